#include "fitting/LeastSquares.h"

#include "fitting/VectorRoutines.h"

#include <algorithm>
#include <cmath>

namespace fitting
{

namespace
{
// Tolerance of the rank decision in the equality-constrained remainder: the square root of the
// machine accuracy.
constexpr double rankTolerance = 1.489966442575134e-8;

// Plane rotation that maps (a, b) onto (sig, 0): c * a + s * b = sig, c * b - s * a = 0.
void constructRotation (double a, double b, double& c, double& s, double& sig)
{
    if (std::fabs (a) > std::fabs (b))
    {
        const double ratio = b / a;
        const double root = std::sqrt (1.0 + ratio * ratio);
        c = std::copysign (1.0 / root, a);
        s = c * ratio;
        sig = std::fabs (a) * root;
    }
    else if (b != 0.0)
    {
        const double ratio = a / b;
        const double root = std::sqrt (1.0 + ratio * ratio);
        s = std::copysign (1.0 / root, b);
        c = s * ratio;
        sig = std::fabs (b) * root;
    }
    else
    {
        sig = 0.0;
        c = 0.0;
        s = 1.0;
    }
}

// Solves the triangle of the columns in the positive set: the leading `count` rows of A, with the
// columns named by index[0 .. count), against zz, in place.
void solvePositiveSet (const double* a, int lda, const int* index, int count, double* zz)
{
    for (int position = count - 1; position >= 0; --position)
    {
        const double* column = a + index[position] * lda;
        zz[position] /= column[position];

        for (int row = 0; row < position; ++row)
            zz[row] -= column[row] * zz[position];
    }
}
} // namespace

void h12 (int mode, int pivot, int first, int count, double* u, int uStride, double& up,
          double* c, int cElementStride, int cVectorStride, int vectorCount)
{
    if (pivot < 0 || pivot >= first || first >= count)
        return;

    double& uPivot = u[pivot * uStride];
    double scale = std::fabs (uPivot);

    if (mode == 1)
    {
        for (int k = first; k < count; ++k)
            scale = std::fmax (std::fabs (u[k * uStride]), scale);

        if (scale <= 0.0)
            return;

        const double inverse = 1.0 / scale;
        double sum = (uPivot * inverse) * (uPivot * inverse);

        for (int k = first; k < count; ++k)
        {
            const double scaled = u[k * uStride] * inverse;
            sum += scaled * scaled;
        }

        scale *= std::sqrt (sum);

        if (uPivot > 0.0)
            scale = -scale;

        up = uPivot - scale;
        uPivot = scale;
    }
    else if (scale <= 0.0)
    {
        return;
    }

    if (vectorCount <= 0)
        return;

    double b = up * uPivot;

    if (b >= 0.0)
        return;

    b = 1.0 / b;

    for (int vector = 0; vector < vectorCount; ++vector)
    {
        double* v = c + vector * cVectorStride;
        double sum = v[pivot * cElementStride] * up;

        for (int k = first; k < count; ++k)
            sum += v[k * cElementStride] * u[k * uStride];

        if (sum == 0.0)
            continue;

        sum *= b;
        v[pivot * cElementStride] += sum * up;

        for (int k = first; k < count; ++k)
            v[k * cElementStride] += sum * u[k * uStride];
    }
}

void nnls (double* a, int lda, int m, int n, double* b, double* x, double& rnorm,
           double* w, double* zz, int* index, int& mode)
{
    mode = 1;
    rnorm = 0.0;

    if (m <= 0 || n <= 0)
    {
        mode = 2;
        return;
    }

    auto at = [a, lda] (int row, int column) -> double& { return a[row + column * lda]; };

    const int maxIterations = 3 * n;
    int iterations = 0;

    for (int j = 0; j < n; ++j)
    {
        x[j] = 0.0;
        w[j] = 0.0;
        index[j] = j;
    }

    // index[0 .. setSize) is the positive set P, index[setSize .. n) the zero set Z.
    int setSize = 0;

    while (setSize < n && setSize < m)
    {
        for (int position = setSize; position < n; ++position)
        {
            const int j = index[position];
            w[j] = ddot (m - setSize, &at (setSize, j), 1, b + setSize, 1);
        }

        // Pick the column with the largest dual value whose Householder pivot is numerically
        // independent of the positive set and whose trial coefficient comes out positive.
        int chosen = -1;
        double up = 0.0;

        for (;;)
        {
            double largest = 0.0;
            int candidate = -1;

            for (int position = setSize; position < n; ++position)
            {
                const int j = index[position];

                if (w[j] > largest)
                {
                    largest = w[j];
                    candidate = position;
                }
            }

            if (candidate < 0)
                break;

            const int j = index[candidate];
            const double saved = at (setSize, j);
            h12 (1, setSize, setSize + 1, m, &at (0, j), 1, up, nullptr, 1, 1, 0);
            const double aboveNorm = dnrm2 (setSize, &at (0, j), 1);

            if ((aboveNorm + std::fabs (at (setSize, j)) * 0.01) - aboveNorm > 0.0)
            {
                dcopy (m, b, 1, zz, 1);
                h12 (2, setSize, setSize + 1, m, &at (0, j), 1, up, zz, 1, 1, 1);

                if (zz[setSize] / at (setSize, j) > 0.0)
                {
                    chosen = candidate;
                    break;
                }
            }

            at (setSize, j) = saved;
            w[j] = 0.0;
        }

        if (chosen < 0)
            break;

        // Move the column into the positive set and triangularise it.
        const int entering = index[chosen];
        dcopy (m, zz, 1, b, 1);
        index[chosen] = index[setSize];
        index[setSize] = entering;
        ++setSize;

        for (int position = setSize; position < n; ++position)
            h12 (2, setSize - 1, setSize, m, &at (0, entering), 1, up, &at (0, index[position]), 1, lda, 1);

        for (int row = setSize; row < m; ++row)
            at (row, entering) = 0.0;

        w[entering] = 0.0;
        solvePositiveSet (a, lda, index, setSize, zz);

        // Step back towards feasibility while a coefficient of the new solution is not positive.
        for (;;)
        {
            if (++iterations > maxIterations)
            {
                mode = 3;
                rnorm = setSize < m ? dnrm2 (m - setSize, b + setSize, 1) : 0.0;
                return;
            }

            double alpha = 1.0;
            int blocking = -1;

            for (int position = 0; position < setSize; ++position)
            {
                if (zz[position] <= 0.0)
                {
                    const int l = index[position];
                    const double t = -x[l] / (zz[position] - x[l]);

                    if (alpha > t)
                    {
                        alpha = t;
                        blocking = position;
                    }
                }
            }

            if (blocking < 0)
                break;

            for (int position = 0; position < setSize; ++position)
            {
                const int l = index[position];
                x[l] += alpha * (zz[position] - x[l]);
            }

            // Move every coefficient that has reached zero back into the zero set, keeping the
            // positive set's columns triangular with plane rotations.
            while (blocking >= 0)
            {
                const int leaving = index[blocking];
                x[leaving] = 0.0;

                for (int position = blocking + 1; position < setSize; ++position)
                {
                    const int column = index[position];
                    index[position - 1] = column;
                    double cs = 0.0, sn = 0.0, sig = 0.0;
                    constructRotation (at (position - 1, column), at (position, column), cs, sn, sig);
                    dsrot (n, &at (position - 1, 0), lda, &at (position, 0), lda, cs, sn);
                    dsrot (1, b + position - 1, 1, b + position, 1, cs, sn);
                    at (position - 1, column) = sig;
                    at (position, column) = 0.0;
                }

                --setSize;
                index[setSize] = leaving;

                blocking = -1;

                for (int position = 0; position < setSize; ++position)
                {
                    if (x[index[position]] <= 0.0)
                    {
                        blocking = position;
                        break;
                    }
                }
            }

            dcopy (m, b, 1, zz, 1);
            solvePositiveSet (a, lda, index, setSize, zz);
        }

        for (int position = 0; position < setSize; ++position)
            x[index[position]] = zz[position];
    }

    rnorm = setSize < m ? dnrm2 (m - setSize, b + setSize, 1) : 0.0;
}

void hfti (double* a, int lda, int m, int n, double* b, double* x, double tau, int& krank,
           double& rnorm, double* h, double* g, int* ip)
{
    constexpr double recomputeFactor = 0.001;
    auto at = [a, lda] (int row, int column) -> double& { return a[row + column * lda]; };

    const int diagonal = std::min (m, n);
    double largestNorm = 0.0;

    for (int j = 0; j < diagonal; ++j)
    {
        int pivot = j;
        bool recompute = (j == 0);

        if (! recompute)
        {
            // Downdate the squared lengths of the remaining columns.
            for (int l = j; l < n; ++l)
            {
                h[l] -= at (j - 1, l) * at (j - 1, l);

                if (h[l] > h[pivot])
                    pivot = l;
            }

            recompute = (largestNorm + recomputeFactor * h[pivot]) - largestNorm <= 0.0;
        }

        if (recompute)
        {
            pivot = j;

            for (int l = j; l < n; ++l)
            {
                h[l] = 0.0;

                for (int row = j; row < m; ++row)
                    h[l] += at (row, l) * at (row, l);

                if (h[l] > h[pivot])
                    pivot = l;
            }

            largestNorm = h[pivot];
        }

        ip[j] = pivot;

        if (pivot != j)
        {
            for (int row = 0; row < m; ++row)
                std::swap (at (row, j), at (row, pivot));

            h[pivot] = h[j];
        }

        // h[j] now serves as the transformation's extra element.
        h12 (1, j, j + 1, m, &at (0, j), 1, h[j], &at (0, std::min (j + 1, n - 1)), 1, lda, n - j - 1);
        h12 (2, j, j + 1, m, &at (0, j), 1, h[j], b, 1, 1, 1);
    }

    krank = 0;

    while (krank < diagonal && std::fabs (at (krank, krank)) > tau)
        ++krank;

    rnorm = krank < m ? dnrm2 (m - krank, b + krank, 1) : 0.0;

    for (int j = 0; j < n; ++j)
        x[j] = 0.0;

    if (krank == 0)
        return;

    // A deficient rank: transform the trapezoid [R11 R12] to a triangle from the right so that the
    // solution of least length can be formed.
    if (krank < n)
        for (int i = krank - 1; i >= 0; --i)
            h12 (1, i, krank, n, &at (i, 0), lda, g[i], a, lda, 1, i);

    for (int i = krank - 1; i >= 0; --i)
        x[i] = (b[i] - ddot (krank - 1 - i, &at (i, i + 1), lda, x + i + 1, 1)) / at (i, i);

    if (krank < n)
        for (int i = 0; i < krank; ++i)
            h12 (2, i, krank, n, &at (i, 0), lda, g[i], x, 1, 1, 1);

    for (int j = diagonal - 1; j >= 0; --j)
        if (ip[j] != j)
            std::swap (x[j], x[ip[j]]);
}

int ldpWorkspaceLength (int m, int n)
{
    return (n + 1) * (m + 2) + m;
}

void ldp (const double* g, int ldg, int m, int n, const double* h, double* x, double& xnorm,
          double* multipliers, double* work, int* intWork, int& mode)
{
    xnorm = 0.0;

    if (n <= 0)
    {
        mode = 2;
        return;
    }

    // The dual problem: minimise ||E u - f|| for u >= 0, with E = [G^T; h^T] and f = (0, ..., 0, 1).
    const int rows = n + 1;
    double* e = work;
    double* f = e + rows * m;
    double* dual = f + rows;
    double* zz = dual + m;
    double* u = multipliers;

    for (int j = 0; j < m; ++j)
    {
        for (int i = 0; i < n; ++i)
            e[i + j * rows] = g[j + i * ldg];

        e[n + j * rows] = h[j];
    }

    for (int i = 0; i < n; ++i)
        f[i] = 0.0;

    f[n] = 1.0;

    double rnorm = 0.0;
    nnls (e, rows, rows, m, f, u, rnorm, dual, zz, intWork, mode);

    if (mode != 1)
        return;

    mode = 4;

    if (rnorm <= 0.0)
        return;

    double fac = 1.0 - ddot (m, h, 1, u, 1);

    if (! ((1.0 + fac) - 1.0 > 0.0))
        return;

    mode = 1;
    fac = 1.0 / fac;

    for (int i = 0; i < n; ++i)
        x[i] = fac * ddot (m, g + i * ldg, 1, u, 1);

    xnorm = dnrm2 (n, x, 1);
    dscal (m, fac, u, 1);
}

void lsi (double* e, int lde, double* f, double* g, int ldg, double* h, int me, int mg, int n,
          double* x, double& xnorm, double* multipliers, double* work, int* intWork, int& mode)
{
    auto eAt = [e, lde] (int row, int column) -> double& { return e[row + column * lde]; };
    auto gAt = [g, ldg] (int row, int column) -> double& { return g[row + column * ldg]; };

    mode = 5;

    if (me < n)
        return;

    // E = Q R; f := Q^T f.
    for (int i = 0; i < n; ++i)
    {
        double up = 0.0;
        h12 (1, i, i + 1, me, &eAt (0, i), 1, up, &eAt (0, std::min (i + 1, n - 1)), 1, lde, n - i - 1);
        h12 (2, i, i + 1, me, &eAt (0, i), 1, up, f, 1, 1, 1);
    }

    for (int i = 0; i < n; ++i)
        if (std::fabs (eAt (i, i)) < leastSquaresEpsilon)
            return;

    // With z = R x - f1 the problem becomes: minimise ||z|| subject to (G R^-1) z >= h - G R^-1 f1.
    for (int row = 0; row < mg; ++row)
    {
        for (int j = 0; j < n; ++j)
            gAt (row, j) = (gAt (row, j) - ddot (j, &gAt (row, 0), ldg, &eAt (0, j), 1)) / eAt (j, j);

        h[row] -= ddot (n, &gAt (row, 0), ldg, f, 1);
    }

    ldp (g, ldg, mg, n, h, x, xnorm, multipliers, work, intWork, mode);

    if (mode != 1)
        return;

    daxpy (n, 1.0, f, 1, x, 1);

    for (int i = n - 1; i >= 0; --i)
        x[i] = (x[i] - ddot (n - 1 - i, &eAt (i, i + 1), lde, x + i + 1, 1)) / eAt (i, i);

    const double tail = me > n ? dnrm2 (me - n, f + n, 1) : 0.0;
    xnorm = std::sqrt (xnorm * xnorm + tail * tail);
}

int lseiWorkspaceLength (int mc, int me, int mg, int n)
{
    const int free = n - mc;
    return 2 * mc + me + (me + mg) * free + ldpWorkspaceLength (mg, free) + mg;
}

int lseiIntWorkspaceLength (int mc, int mg, int n)
{
    return std::max (mg, n - mc);
}

void lsei (double* c, int ldc, double* d, double* e, int lde, double* f, double* g, int ldg,
           double* h, int mc, int me, int mg, int n, double* x, double& xnorm,
           double* work, int* intWork, int& mode)
{
    auto cAt = [c, ldc] (int row, int column) -> double& { return c[row + column * ldc]; };
    auto eAt = [e, lde] (int row, int column) -> double& { return e[row + column * lde]; };
    auto gAt = [g, ldg] (int row, int column) -> double& { return g[row + column * ldg]; };

    xnorm = 0.0;
    mode = 2;

    if (mc > n)
        return;

    // Work space: the Householder elements of the equality rows, the equality multipliers, a copy
    // of the reduced right-hand side, copies of the reduced E and G, the inner solver's space and
    // the inequality multipliers.
    const int free = n - mc;
    double* up = work;
    double* lambda = up + mc;
    double* reducedF = lambda + mc;
    double* reducedE = reducedF + me;
    double* reducedG = reducedE + me * free;
    double* inner = reducedG + mg * free;
    double* mu = inner + ldpWorkspaceLength (mg, free);

    // Triangularise C from the right: C Q = [L 0]; E := E Q and G := G Q.
    for (int i = 0; i < mc; ++i)
    {
        up[i] = 0.0;
        h12 (1, i, i + 1, n, &cAt (i, 0), ldc, up[i], &cAt (std::min (i + 1, mc - 1), 0), ldc, 1, mc - i - 1);
        h12 (2, i, i + 1, n, &cAt (i, 0), ldc, up[i], e, lde, 1, me);
        h12 (2, i, i + 1, n, &cAt (i, 0), ldc, up[i], g, ldg, 1, mg);
    }

    mode = 6;

    for (int i = 0; i < mc; ++i)
        if (std::fabs (cAt (i, i)) < leastSquaresEpsilon)
            return;

    // The leading mc transformed variables follow from L y = d.
    for (int i = 0; i < mc; ++i)
        x[i] = (d[i] - ddot (i, &cAt (i, 0), ldc, x, 1)) / cAt (i, i);

    for (int row = 0; row < mg; ++row)
        mu[row] = 0.0;

    mode = 1;

    if (free > 0)
    {
        for (int row = 0; row < me; ++row)
            reducedF[row] = f[row] - ddot (mc, &eAt (row, 0), lde, x, 1);

        for (int row = 0; row < mg; ++row)
            h[row] -= ddot (mc, &gAt (row, 0), ldg, x, 1);

        for (int j = 0; j < free; ++j)
        {
            dcopy (me, &eAt (0, mc + j), 1, reducedE + j * me, 1);
            dcopy (mg, &gAt (0, mc + j), 1, reducedG + j * mg, 1);
        }

        if (mg > 0)
        {
            double innerNorm = 0.0;
            lsi (reducedE, me, reducedF, reducedG, mg, h, me, mg, free, x + mc, innerNorm, mu, inner,
                 intWork, mode);

            if (mode != 1)
                return;
        }
        else
        {
            int rank = 0;
            double innerNorm = 0.0;
            hfti (reducedE, std::max (1, me), me, free, reducedF, x + mc, rankTolerance, rank, innerNorm,
                  inner, inner + free, intWork);

            if (rank != free)
            {
                mode = 7;
                return;
            }
        }
    }

    // Multipliers of the equality rows from E^T (E x - f) = C^T lambda + G^T mu, in the
    // transformed variables: L^T lambda equals the leading mc entries of the left side.
    for (int row = 0; row < me; ++row)
        reducedF[row] = ddot (n, &eAt (row, 0), lde, x, 1) - f[row];

    xnorm = dnrm2 (me, reducedF, 1);

    for (int i = 0; i < mc; ++i)
        lambda[i] = ddot (me, &eAt (0, i), 1, reducedF, 1) - ddot (mg, &gAt (0, i), 1, mu, 1);

    for (int i = mc - 1; i >= 0; --i)
        lambda[i] = (lambda[i] - ddot (mc - 1 - i, &cAt (i + 1, i), 1, lambda + i + 1, 1)) / cAt (i, i);

    for (int i = mc - 1; i >= 0; --i)
        h12 (2, i, i + 1, n, &cAt (i, 0), ldc, up[i], x, 1, 1, 1);

    // The multipliers go to the front of the work space; what lay there is no longer needed.
    std::copy (lambda, lambda + mc, work);
    std::copy (mu, mu + mg, work + mc);
}

} // namespace fitting
