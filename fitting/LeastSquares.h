#pragma once

// Lawson–Hanson least-squares routines beneath the SLSQP solver.
//
// Matrices are stored by columns: element (i, j) of a matrix with leading dimension ld lies at
// [i + j * ld]. Indices are 0-based. None of these routines allocates: every work array is passed in
// by the caller, with the lengths given below. Each routine reports through `mode`: 1 is success,
// the other values are listed with the routine.

namespace fitting
{

// Machine accuracy used by the rank and singularity tests.
constexpr double leastSquaresEpsilon = 2.22e-16;

// Householder transformation Q = I + b * u * u^T with b = 1 / (up * u[pivot]).
// The vector u has its pivot element at index `pivot` and the elements to be annihilated at indices
// first .. count - 1 (index k lies at u[k * uStride]); the other elements take no part.
// mode 1 constructs the transformation from u (overwriting u[pivot] and setting up) and applies it;
// mode 2 applies a transformation constructed earlier. It is applied to `vectorCount` vectors, the
// k-th starting at c + k * cVectorStride with elements cElementStride apart.
// Nothing happens when pivot >= first or first >= count.
void h12 (int mode, int pivot, int first, int count, double* u, int uStride, double& up,
          double* c, int cElementStride, int cVectorStride, int vectorCount);

// Non-negative least squares: minimise ||A x - b|| subject to x >= 0, A being m x n.
// A and b are overwritten (A with Q A, b with Q b). On return x holds the solution, rnorm the
// residual norm and w the dual vector. Work space: zz (m doubles), index (n ints).
// mode: 1 success, 2 m <= 0 or n <= 0, 3 more than 3 n iterations.
void nnls (double* a, int lda, int m, int n, double* b, double* x, double& rnorm,
           double* w, double* zz, int* index, int& mode);

// Least squares of possibly deficient rank by Householder triangulation with column interchanges:
// minimise ||A x - b|| for the m x n matrix A, with the pseudo-rank krank taken as the number of
// leading diagonal entries of the triangle larger than tau in magnitude; of the solutions of the
// truncated problem x is the one of least length. A and b are overwritten; rnorm is the residual
// norm. Work space: h and g (n doubles each), ip (n ints).
void hfti (double* a, int lda, int m, int n, double* b, double* x, double tau, int& krank,
           double& rnorm, double* h, double* g, int* ip);

// Least distance programming: minimise ||x|| subject to G x >= h, G being m x n, through the dual
// non-negative least-squares problem. On success x is the solution, xnorm its norm and
// multipliers (m values) the Lagrange multipliers of the rows of G.
// Work space: ldpWorkspaceLength (m, n) doubles and m ints.
// mode: 1 success, 2 n <= 0 (or m <= 0, from nnls), 3 from nnls, 4 constraints incompatible.
void ldp (const double* g, int ldg, int m, int n, const double* h, double* x, double& xnorm,
          double* multipliers, double* work, int* intWork, int& mode);
int ldpWorkspaceLength (int m, int n);

// Least squares with inequality constraints: minimise ||E x - f|| subject to G x >= h, E being
// me x n with me >= n and of full rank, G being mg x n. E, f, G and h are overwritten.
// Work space: ldpWorkspaceLength (mg, n) doubles and mg ints.
// mode: 1 success, 5 E singular (or me < n), else as ldp.
void lsi (double* e, int lde, double* f, double* g, int ldg, double* h, int me, int mg, int n,
          double* x, double& xnorm, double* multipliers, double* work, int* intWork, int& mode);

// Least squares with equality and inequality constraints: minimise ||E x - f|| subject to
// C x = d (mc rows) and G x >= h (mg rows), with n variables. C, d, E, f, G and h are overwritten.
// On success x holds the solution, xnorm the residual norm, and work[0 .. mc + mg) the Lagrange
// multipliers: those of the equality rows first, then those of the inequality rows.
// Work space: lseiWorkspaceLength (mc, me, mg, n) doubles and lseiIntWorkspaceLength (mc, mg, n) ints.
// mode: 1 success, 2 mc > n, 6 an equality pivot below the machine accuracy, 7 the unconstrained
// remainder (no inequality rows) of lower rank than its number of variables, else as lsi.
void lsei (double* c, int ldc, double* d, double* e, int lde, double* f, double* g, int ldg,
           double* h, int mc, int me, int mg, int n, double* x, double& xnorm,
           double* work, int* intWork, int& mode);
int lseiWorkspaceLength (int mc, int me, int mg, int n);
int lseiIntWorkspaceLength (int mc, int mg, int n);

} // namespace fitting
