#pragma once

// Sequential least-squares quadratic programming (Kraft's SLSQP), driven by reverse communication.
//
// Problem: minimise f(x) subject to c_j(x) = 0 for j < meq, c_j(x) >= 0 for meq <= j < m, and
// xl <= x <= xu (an infinite bound is no bound). The solver never calls the cost: on every return
// `mode` says what the caller must evaluate before calling again (see SlsqpMode). All memory is the
// caller's: the solver keeps no static data and allocates nothing, so independent runs may proceed
// on different threads at the same time.
//
// Arrays (all contiguous, matrices by columns, indices 0-based):
//   x (n)            the current point; on every return the point at which to evaluate
//   xl, xu (n)       bounds
//   c (la)           constraint values at x; la = max (1, m)
//   g (n + 1)        cost gradient at x; g[n] is work space (set it to 0)
//   a (la x (n + 1)) constraint Jacobian, leading dimension la; column n is work space
//   w, jw            work space, sized by slsqpWorkspace ()

namespace fitting
{

// Values of `mode` on return.
struct SlsqpMode
{
    enum : int
    {
        converged = 0,
        evaluateTrial = 1,            // f and c at a later trial point of the line search
        evaluateFirstTrial = -2,      // f and c at the first trial point of a line search
        evaluateGradient = -1,        // g and a at the accepted point
        badSubproblemSize = 2,        // more equality constraints than variables, or an empty subproblem
        nnlsIterationLimit = 3,
        incompatibleConstraints = 4,
        singularLeastSquares = 5,
        singularEqualities = 6,
        rankDeficientEqualities = 7,
        positiveDirectionalDerivative = 8,
        iterationLimit = 9,           // also: an exact line search was asked for
        nonFiniteStart = 10           // the merit value at the start of a line search is not finite
    };
};

// The solver's scalars, carried from one call to the next. Zero-fill before the first call and
// leave alone between calls.
struct SlsqpState
{
    double t = 0.0;             // merit value at the trial point
    double f0 = 0.0;            // f at the start of the line search
    double h1 = 0.0, h2 = 0.0;
    double h3 = 0.0;            // during the line search: directional derivative for the current step
    double h4 = 0.0;            // during the line search: 1 - s[n] of the augmented problem
    int nPlus1 = 0;
    int triangleSize = 0;       // n (n + 1) / 2
    int weightIndex = 0;        // n (n + 1) / 2 + 1: the 1-based position of the augmented weight in l
    double t0 = 0.0;            // merit value at the start of the line search
    double gs = 0.0;            // g . s
    double tol = 0.0;           // 10 acc
    int line = 0;               // trial steps taken in this line search
    double alpha = 0.0;         // current step factor
    int exactLineSearch = 0;    // 1 when acc was negative
    int augmentRetries = 0;
    int resets = 0;             // resets of the quasi-Newton matrix
    int iterationLimit = 0;
    double* x0 = nullptr;       // where the line search's starting point lies in w
};

// Lengths and split of the work space for a problem with m constraints (meq equalities), leading
// dimension la and n variables. Offsets are into w.
struct SlsqpWorkspace
{
    int realLength = 0;
    int intLength = 0;
    int mu = 0;                 // la L1 penalty weights
    int l = 0;                  // (n + 1) n / 2 + 1 packed factors of B = L D L^T
    int x0 = 0;                 // n: the line search's starting point
    int r = 0;                  // 2 n + la Lagrange multipliers of the subproblem
    int s = 0;                  // n + 1: the search direction
    int u = 0;                  // n + 1 lower step bounds
    int v = 0;                  // n + 1 upper step bounds
    int rest = 0;               // the subproblem's work space, to realLength
};

SlsqpWorkspace slsqpWorkspace (int m, int meq, int la, int n);

// Entry point: checks the work-space lengths (when one is too short, mode becomes
// 1000 * max (10, required real length) + max (10, required int length) and nothing else changes),
// splits w and takes one step of the method.
//
// Before the first call: mode = 0; f, c, g and a evaluated at x; state and w zero-filled.
// acc is the accuracy (a negative value asks for an exact line search, which ends the run with
// mode 9); iter is the iteration limit on the first call (0 or less: no limit) and the number of
// iterations begun on every return.
void slsqp (int m, int meq, int la, int n, double* x, const double* xl, const double* xu, double f,
            const double* c, double* g, double* a, double& acc, int& iter, int& mode,
            double* w, int lw, int* jw, int ljw, SlsqpState& state);

// One step of the method, from one request to the next, on a work space split as slsqpWorkspace
// describes (w being its rest).
void slsqpb (int m, int meq, int la, int n, double* x, const double* xl, const double* xu, double f,
             const double* c, double* g, double* a, double& acc, int& iter, int& mode,
             double* r, double* l, double* x0, double* mu, double* s, double* u, double* v,
             double* w, int* jw, SlsqpState& state);

// The quadratic subproblem as a least-squares problem: minimise ||E s - f|| with E = D^1/2 L^T and
// f = -D^-1/2 L^-1 g, subject to the linearised constraints and u <= s <= v. With `augmented` the
// problem has the extra variable s[n] of the inconsistent linearisation, whose diagonal entry of E
// is l[n (n + 1) / 2]. On success s is clipped into [u, v] and r holds the multipliers (m for the
// constraints, then n for the lower and n for the upper bounds).
void lsq (int m, int meq, int n, bool augmented, int la, const double* l, const double* g,
          const double* a, const double* c, const double* u, const double* v, double* s,
          double* r, double* w, int* jw, int& mode);
int lsqWorkspaceLength (int m, int meq, int n, bool augmented);

// Rank-one update of packed factors: L D L^T := L D L^T + sigma z z^T. z is overwritten;
// w (n doubles) is work space used when sigma < 0.
void ldl (int n, double* a, double* z, double sigma, double* w);

} // namespace fitting
