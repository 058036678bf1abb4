/*
 * Exercises the constrained least-squares routines. lsei minimises ‖Ex − f‖ subject to Cx = d and
 * Gx ≥ h; it is checked on random feasible problems through the optimality conditions instead of
 * fixed answers, and on small problems built to fail with particular mode codes, while ldp and
 * nnls are called with a zero size. ldl is checked by expanding its packed factor to a dense
 * matrix before and after rank-one updates. Matrices are column-major with explicit leading
 * dimensions, and lsei's work arrays end in canaries that must be untouched afterwards.
 */
#include "fitting/LeastSquares.h"
#include "fitting/Slsqp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace fitting;
using Vector = std::vector<double>;

// A column-major matrix with its row count.
struct Matrix
{
    // Storage holds at least one element and ld is at least 1, so a 0-row matrix still passes a
    // valid pointer and leading dimension; element (i, j) sits at i + j·rows, e.g. (1, 2) of a
    // 3-row matrix at 7.
    int rows = 0, columns = 0;
    Vector values;

    Matrix (int r, int c) : rows (r), columns (c), values (static_cast<size_t> (std::max (1, r * c)), 0.0) {}
    double& operator() (int i, int j) { return values[static_cast<size_t> (i + j * rows)]; }
    double operator() (int i, int j) const { return values[static_cast<size_t> (i + j * rows)]; }
    int ld() const { return std::max (1, rows); }
};

// y = A x; x needs at least columns entries.
Vector multiply (const Matrix& a, const Vector& x)
{
    Vector y (static_cast<size_t> (a.rows), 0.0);

    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.columns; ++j)
            y[static_cast<size_t> (i)] += a (i, j) * x[static_cast<size_t> (j)];

    return y;
}

// x = Aᵀ y, used for the stationarity check.
Vector multiplyTransposed (const Matrix& a, const Vector& y)
{
    Vector x (static_cast<size_t> (a.columns), 0.0);

    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.columns; ++j)
            x[static_cast<size_t> (j)] += a (i, j) * y[static_cast<size_t> (i)];

    return x;
}

// C, d are the equality rows, E, f the rows whose residual is minimised, and G, h the rows that
// must meet Gx ≥ h, as the margin check tests.
struct LseiProblem
{
    Matrix c, e, g;
    Vector d, f, h;
};

// mode is lsei's status, 1 on every solve the random test accepts; multipliers are the first mc +
// mg work entries.
struct LseiResult
{
    int mode = 0;
    Vector x, multipliers;
    double residual = 0.0;
    bool workspaceIntact = true;
};

// Runs lsei on copies, in a work space that ends in canaries, which must survive.
LseiResult solve (LseiProblem p, int n)
{
    // Row counts come from the matrices, so d, f and h must have as many entries as C, E and G
    // have rows.
    const int mc = p.c.rows, me = p.e.rows, mg = p.g.rows;
    const int length = lseiWorkspaceLength (mc, me, mg, n);
    const int intLength = lseiIntWorkspaceLength (mc, mg, n);
    constexpr int canaries = 32;
    const double canary = -12345.678;

    // Each array is its stated length plus 32 slots of a sentinel, different for doubles and ints;
    // any write past the stated length changes one of them.
    Vector work (static_cast<size_t> (length + canaries), 0.0);
    std::vector<int> intWork (static_cast<size_t> (intLength + canaries), 0);
    std::fill (work.begin() + length, work.end(), canary);
    std::fill (intWork.begin() + intLength, intWork.end(), -777);

    LseiResult result;
    result.x.assign (static_cast<size_t> (n), 0.0);
    // The problem is taken by value, so whatever lsei does to its matrices the caller's copies
    // stay as built.
    lsei (p.c.values.data(), p.c.ld(), p.d.data(), p.e.values.data(), p.e.ld(), p.f.data(), p.g.values.data(),
          p.g.ld(), p.h.data(), mc, me, mg, n, result.x.data(), result.residual, work.data(), intWork.data(),
          result.mode);

    // The first mc work entries are read as the equality multipliers and the next mg as the
    // inequality ones, which the test splits into lambda and mu.
    result.multipliers.assign (work.begin(), work.begin() + mc + mg);
    result.workspaceIntact = std::all_of (work.begin() + length, work.end(), [canary] (double v) { return v == canary; })
                          && std::all_of (intWork.begin() + intLength, intWork.end(), [] (int v) { return v == -777; });
    return result;
}

TEST (Lsei, SolutionsMeetTheOptimalityConditions)
{
    std::mt19937 random (11);
    std::normal_distribution<double> normal (0.0, 1.0);
    std::uniform_real_distribution<double> slack (0.0, 2.0);

    // equality rows, rows of E, inequality rows, variables
    const int shapes[][4] = { { 0, 6, 4, 4 }, { 2, 6, 5, 5 }, { 3, 8, 12, 6 }, { 1, 5, 0, 4 }, { 2, 4, 3, 4 },
                              { 0, 10, 20, 10 }, { 4, 4, 6, 4 } };

    for (const auto& shape : shapes)
    {
        // Four fresh random problems per shape; shapes with mg 0 or mc 0 leave one constraint kind
        // empty.
        for (int trial = 0; trial < 4; ++trial)
        {
            const int mc = shape[0], me = shape[1], mg = shape[2], n = shape[3];
            LseiProblem p { Matrix (mc, n), Matrix (me, n), Matrix (mg, n), {}, {}, {} };
            Vector feasible (static_cast<size_t> (n));

            for (double& v : feasible)
                v = normal (random);

            for (double& v : p.c.values)
                v = normal (random);

            for (double& v : p.e.values)
                v = normal (random);

            for (double& v : p.g.values)
                v = normal (random);

            // Constraints that a known point meets, the inequalities with some slack, and a target
            // for E that pulls the solution against several of them.
            p.d = multiply (p.c, feasible);
            // With slack drawn from [0, 2), feasible meets each inequality with a margin of up to
            // 2.
            p.h = multiply (p.g, feasible);

            for (double& v : p.h)
                v -= slack (random);

            p.f = multiply (p.e, feasible);

            for (double& v : p.f)
                v += 3.0 * normal (random);

            const LseiResult r = solve (p, n);
            const std::string where = "shape " + std::to_string (mc) + "/" + std::to_string (me) + "/"
                                    + std::to_string (mg) + "/" + std::to_string (n) + " trial " + std::to_string (trial);
            // ASSERT ends the trial on failure because every check below assumes a solution.
            ASSERT_EQ (r.mode, 1) << where;
            EXPECT_TRUE (r.workspaceIntact) << where;

            const Vector lambda (r.multipliers.begin(), r.multipliers.begin() + mc);
            const Vector mu (r.multipliers.begin() + mc, r.multipliers.end());
            const Vector cx = multiply (p.c, r.x), gx = multiply (p.g, r.x), ex = multiply (p.e, r.x);
            Vector residual (static_cast<size_t> (me));

            for (int i = 0; i < me; ++i)
                residual[static_cast<size_t> (i)] = ex[static_cast<size_t> (i)] - p.f[static_cast<size_t> (i)];

            // The equalities must hold to 1e-10.
            for (int i = 0; i < mc; ++i)
                EXPECT_NEAR (cx[static_cast<size_t> (i)], p.d[static_cast<size_t> (i)], 1e-10) << where;

            // Feasibility, non-negative multipliers, and complementary slackness: each μᵢ times
            // its margin must be near zero, so only rows the solution touches may carry a
            // multiplier.
            for (int i = 0; i < mg; ++i)
            {
                const double margin = gx[static_cast<size_t> (i)] - p.h[static_cast<size_t> (i)];
                EXPECT_GE (margin, -1e-10) << where;
                EXPECT_GE (mu[static_cast<size_t> (i)], -1e-12) << where;
                EXPECT_NEAR (mu[static_cast<size_t> (i)] * margin, 0.0, 1e-9) << where;
            }

            // Stationarity: E^T (E x - f) = C^T lambda + G^T mu.
            const Vector left = multiplyTransposed (p.e, residual);
            const Vector fromC = multiplyTransposed (p.c, lambda), fromG = multiplyTransposed (p.g, mu);

            for (int j = 0; j < n; ++j)
                EXPECT_NEAR (left[static_cast<size_t> (j)],
                             (mc > 0 ? fromC[static_cast<size_t> (j)] : 0.0) + (mg > 0 ? fromG[static_cast<size_t> (j)] : 0.0),
                             1e-9)
                    << where;

            double norm = 0.0;

            for (const double v : residual)
                norm += v * v;

            // The returned residual must be ‖Ex − f‖, recomputed from the returned x.
            EXPECT_NEAR (r.residual, std::sqrt (norm), 1e-10) << where;
        }
    }
}

TEST (LeastSquares, FailuresAreReportedByMode)
{
    // More equality rows than variables.
    {
        LseiProblem p { Matrix (3, 2), Matrix (2, 2), Matrix (0, 2), { 1.0, 2.0, 3.0 }, { 0.0, 0.0 }, {} };
        p.c (0, 0) = p.c (1, 1) = p.c (2, 0) = 1.0;
        p.e (0, 0) = p.e (1, 1) = 1.0;
        EXPECT_EQ (solve (p, 2).mode, 2);
    }

    // An equality row of zeros.
    {
        LseiProblem p { Matrix (1, 2), Matrix (2, 2), Matrix (1, 2), { 1.0 }, { 0.0, 0.0 }, { -1.0 } };
        p.e (0, 0) = p.e (1, 1) = 1.0;
        p.g (0, 0) = 1.0;
        EXPECT_EQ (solve (p, 2).mode, 6);
    }

    // No inequality rows and an E of deficient rank.
    {
        LseiProblem p { Matrix (0, 3), Matrix (4, 3), Matrix (0, 3), {}, { 1.0, 2.0, 3.0, 4.0 }, {} };

        for (int i = 0; i < 4; ++i)
        {
            // Column 1 is twice column 0, so E has rank 2 with three unknowns.
            p.e (i, 0) = i + 1.0;
            p.e (i, 1) = 2.0 * (i + 1.0);
            p.e (i, 2) = 1.0;
        }

        EXPECT_EQ (solve (p, 3).mode, 7);
    }

    // A singular E under inequality constraints.
    {
        LseiProblem p { Matrix (0, 2), Matrix (2, 2), Matrix (1, 2), {}, { 1.0, 1.0 }, { 0.0 } };
        // Only column 0 of E is nonzero, so the objective says nothing about x₁, which the
        // inequality bounds from one side only.
        p.e (0, 0) = p.e (1, 0) = 1.0;
        p.g (0, 1) = 1.0;
        EXPECT_EQ (solve (p, 2).mode, 5);
    }

    // x >= 1 and -x >= 0 cannot both hold.
    {
        LseiProblem p { Matrix (0, 1), Matrix (1, 1), Matrix (2, 1), {}, { 0.0 }, { 1.0, 0.0 } };
        p.e (0, 0) = 1.0;
        p.g (0, 0) = 1.0;
        p.g (1, 0) = -1.0;
        EXPECT_EQ (solve (p, 1).mode, 4);
    }

    // Empty problems.
    Vector work (16, 0.0), x (2, 0.0), multipliers (2, 0.0), w (2), zz (2);
    std::vector<int> intWork (4, 0);
    double norm = 0.0;
    int mode = 0;
    // One buffer is passed for several array arguments; with a zero size both routines must return
    // mode 2.
    ldp (work.data(), 1, 1, 0, work.data(), x.data(), norm, multipliers.data(), work.data(), intWork.data(), mode);
    EXPECT_EQ (mode, 2);
    nnls (work.data(), 1, 0, 2, work.data(), x.data(), norm, w.data(), zz.data(), intWork.data(), mode);
    EXPECT_EQ (mode, 2);
}

// Packed unit lower triangle with the diagonal D, column after column, to a dense L D L^T.
Matrix densify (int n, const Vector& packed)
{
    // Rebuilds Σₘ lᵢₘ dₘ lⱼₘ; e.g. for n = 2 the packed {1, 0, 1} gives the identity.
    Matrix l (n, n), result (n, n);
    Vector d (static_cast<size_t> (n));
    size_t k = 0;

    for (int j = 0; j < n; ++j)
    {
        d[static_cast<size_t> (j)] = packed[k++];
        l (j, j) = 1.0;

        for (int i = j + 1; i < n; ++i)
            l (i, j) = packed[k++];
    }

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int m = 0; m < n; ++m)
                result (i, j) += l (i, m) * d[static_cast<size_t> (m)] * l (j, m);

    return result;
}

TEST (Ldl, RankOneUpdatesMatchTheDenseMatrix)
{
    std::mt19937 random (5);
    std::normal_distribution<double> normal (0.0, 1.0);
    std::uniform_real_distribution<double> positive (0.5, 2.0);
    const int n = 6;

    for (int trial = 0; trial < 20; ++trial)
    {
        // Diagonal entries in [0.5, 2) and small off-diagonal ones give a positive definite start.
        Vector packed;

        for (int j = 0; j < n; ++j)
        {
            packed.push_back (positive (random));

            for (int i = j + 1; i < n; ++i)
                packed.push_back (0.5 * normal (random));
        }

        Vector z (static_cast<size_t> (n));

        for (double& v : z)
            v = normal (random);

        const Matrix before = densify (n, packed);
        // Even trials add with σ 0.7, odd ones with 1.3, and added repeats that choice for the
        // expected matrix; update is refilled from z before each call so z stays intact for the
        // expected values.
        const double sigma = trial % 2 == 0 ? 0.7 : 0.0;
        Vector update = z, work (static_cast<size_t> (n));
        ldl (n, packed.data(), update.data(), sigma == 0.0 ? 1.3 : sigma, work.data());
        const double added = sigma == 0.0 ? 1.3 : sigma;
        Matrix after = densify (n, packed);

        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                EXPECT_NEAR (after (i, j), before (i, j) + added * z[static_cast<size_t> (i)] * z[static_cast<size_t> (j)], 1e-10);

        // Taking half of it away again: a downdate that keeps the matrix positive definite.
        update = z;
        ldl (n, packed.data(), update.data(), -0.5 * added, work.data());
        after = densify (n, packed);

        // Two updates deep, the tolerance is loosened to 1e-9.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                EXPECT_NEAR (after (i, j), before (i, j) + 0.5 * added * z[static_cast<size_t> (i)] * z[static_cast<size_t> (j)], 1e-9);
    }

    // A downdate that would leave the matrix indefinite keeps every diagonal entry positive.
    Vector identity { 1.0, 0.0, 1.0 };
    // I − 10 z zᵀ with z = (1, 1) has the eigenvalue 1 − 20 = −19, so the exact result is
    // indefinite, yet both diagonal entries of D must stay positive.
    Vector z { 1.0, 1.0 }, work (2);
    ldl (2, identity.data(), z.data(), -10.0, work.data());
    EXPECT_GT (identity[0], 0.0);
    EXPECT_GT (identity[2], 0.0);
}

} // namespace
