/*
 * Tests the slsqp solver through its reverse-communication interface: how the workspace is sized
 * and split, that a short workspace is rejected with nothing changed, that trial points stay
 * inside the bounds, how the line search treats non-finite and non-improving costs, and how the
 * iteration limit ends a run. BoxRun drives problems that have only bounds. It evaluates cost and
 * gradient at the start point, then calls slsqp again and again, records each point and mode the
 * solver asks for, and answers each request. The tests then check those records together with the
 * final mode, iteration count and x.
 */
#include "fitting/LeastSquares.h"
#include "fitting/Slsqp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using namespace fitting;
using Vector = std::vector<double>;

// A quiet NaN, used as a cost value in the tests below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A bound-constrained problem driven through reverse communication. The cost and gradient are
// callbacks, so a test can hand the solver whatever values it wants to see.
struct BoxRun
{
    std::function<double (const Vector&)> cost;
    std::function<Vector (const Vector&)> gradient;
    Vector x, lower, upper;
    double accuracy = 1e-6;
    int limit = 100;

    // Outputs of run: the mode that ended it and the value the solver left in its iteration
    // counter.
    int mode = 0, iterations = 0;
    std::vector<Vector> requested;   // every point the solver asked to evaluate
    std::vector<int> requests;       // and the mode it asked with

    // With m = 0 and la = 1, c and the single row of a are placeholders. f and g are filled at the
    // start point before the first call, and iterations starts as the limit. Mode -1 is answered
    // with a new gradient and modes 1 and -2 with a new cost. Any other mode ends the run. Running
    // through maxCalls without an end fails the test.
    void run (int maxCalls = 10000)
    {
        const int n = static_cast<int> (x.size());
        const SlsqpWorkspace layout = slsqpWorkspace (0, 0, 1, n);
        Vector w (static_cast<size_t> (layout.realLength), 0.0), c (1, 0.0), a (static_cast<size_t> (n + 1), 0.0);
        std::vector<int> jw (static_cast<size_t> (layout.intLength), 0);
        SlsqpState state {};
        double f = cost (x);
        Vector g = gradient (x);
        // The solver is given n + 1 gradient entries, and the extra one is always 0 here.
        g.push_back (0.0);
        iterations = limit;
        mode = 0;

        for (int call = 0; call < maxCalls; ++call)
        {
            slsqp (0, 0, 1, n, x.data(), lower.data(), upper.data(), f, c.data(), g.data(), a.data(), accuracy,
                   iterations, mode, w.data(), layout.realLength, jw.data(), layout.intLength, state);

            if (mode != 1 && mode != -2 && mode != -1)
                return;

            // Recorded before evaluating, so requested[i] is exactly the x the solver wrote for
            // request i.
            requested.push_back (x);
            requests.push_back (mode);

            if (mode == -1)
            {
                g = gradient (x);
                g.push_back (0.0);
            }
            else
            {
                f = cost (x);
            }
        }

        // FAIL marks the test failed and returns from run, leaving mode and x as the last call set
        // them.
        FAIL() << "the solver did not end within " << maxCalls << " calls";
    }
};

double rosenbrock (const Vector& x)
{
    return 100.0 * std::pow (x[1] - x[0] * x[0], 2) + std::pow (1.0 - x[0], 2);
}

Vector rosenbrockGradient (const Vector& x)
{
    return { -400.0 * x[0] * (x[1] - x[0] * x[0]) - 2.0 * (1.0 - x[0]), 200.0 * (x[1] - x[0] * x[0]) };
}

BoxRun rosenbrockRun (Vector start, Vector lower, Vector upper)
{
    BoxRun r;
    r.cost = rosenbrock;
    r.gradient = rosenbrockGradient;
    r.x = std::move (start);
    r.lower = std::move (lower);
    r.upper = std::move (upper);
    return r;
}

TEST (Slsqp, AShortWorkspaceIsReportedAndNothingElseChanges)
{
    // Each row is {m, meq, n}.
    const int shapes[][3] = { { 0, 0, 30 }, { 2, 1, 4 }, { 0, 0, 1 } };

    for (const auto& shape : shapes)
    {
        const int m = shape[0], meq = shape[1], n = shape[2], la = std::max (1, m);
        const SlsqpWorkspace layout = slsqpWorkspace (m, meq, la, n);

        for (const bool shortReal : { true, false })
        {
            // Each shape is tried twice: once one short in the real workspace, once one short in
            // the integer workspace.
            const int lw = layout.realLength - (shortReal ? 1 : 0);
            const int ljw = layout.intLength - (shortReal ? 0 : 1);
            Vector x (static_cast<size_t> (n), 0.5), xl (static_cast<size_t> (n), 0.0), xu (static_cast<size_t> (n), 1.0);
            Vector c (static_cast<size_t> (la), 0.25), g (static_cast<size_t> (n + 1), 1.0);
            Vector a (static_cast<size_t> (la * (n + 1)), 2.0), w (static_cast<size_t> (layout.realLength), 7.0);
            std::vector<int> jw (static_cast<size_t> (layout.intLength), 3);
            SlsqpState state {};
            double acc = 1e-6;
            int iter = 100, mode = 0;

            slsqp (m, meq, la, n, x.data(), xl.data(), xu.data(), 1.0, c.data(), g.data(), a.data(), acc, iter, mode,
                   w.data(), lw, jw.data(), ljw, state);

            // The code packs both required lengths as 1000 * real + int, each at least 10. For n =
            // 30 with no constraints that is 1000 * 8711 + 62 = 8711062.
            EXPECT_EQ (mode, 1000 * std::max (10, layout.realLength) + std::max (10, layout.intLength));
            EXPECT_EQ (x, Vector (static_cast<size_t> (n), 0.5));
            EXPECT_EQ (w, Vector (static_cast<size_t> (layout.realLength), 7.0));
            EXPECT_EQ (jw, std::vector<int> (static_cast<size_t> (layout.intLength), 3));
            EXPECT_EQ (g, Vector (static_cast<size_t> (n + 1), 1.0));
            EXPECT_EQ (iter, 100);
            EXPECT_EQ (acc, 1e-6);
            const double scalars[] = { state.t, state.f0, state.h1, state.h2, state.h3, state.h4, state.t0,
                                       state.gs, state.tol, state.alpha };
            const int counters[] = { state.nPlus1, state.triangleSize, state.weightIndex, state.line,
                                     state.exactLineSearch, state.augmentRetries, state.resets, state.iterationLimit };
            EXPECT_TRUE (std::all_of (std::begin (scalars), std::end (scalars), [] (double v) { return v == 0.0; }));
            EXPECT_TRUE (std::all_of (std::begin (counters), std::end (counters), [] (int v) { return v == 0; }));
            EXPECT_EQ (state.x0, nullptr);
        }
    }

    // The band fitter's thirty parameters need exactly this much.
    EXPECT_EQ (slsqpWorkspace (0, 0, 1, 30).realLength, 8711);
    EXPECT_EQ (slsqpWorkspace (0, 0, 1, 30).intLength, 62);
}

TEST (Slsqp, TheWorkspaceSplitLeavesTheSubproblemEnoughRoom)
{
    for (int n = 1; n <= 32; ++n)
    {
        for (int m = 0; m <= 5; ++m)
        {
            for (int meq = 0; meq <= m; ++meq)
            {
                const SlsqpWorkspace layout = slsqpWorkspace (m, meq, std::max (1, m), n);
                // room is the part of the real workspace from rest to its end, and the subproblem
                // must fit in it.
                const int room = layout.realLength - layout.rest;
                EXPECT_LE (lsqWorkspaceLength (m, meq, n, false), room) << n << " " << m << " " << meq;
                EXPECT_LE (n, room);

                // Only constraint rows can call for the augmented problem.
                if (m > 0)
                    EXPECT_LE (lsqWorkspaceLength (m, meq, n, true), room) << n << " " << m << " " << meq;

                // Two bound rows for each of the n + 1 augmented variables are added to the m -
                // meq inequalities. For n = 30, m = 2, meq = 1 that gives 1 + 62 = 63.
                const int augmentedInequalities = m - meq + 2 * (n + 1);
                EXPECT_LE (lseiIntWorkspaceLength (meq, augmentedInequalities, n + 1), layout.intLength);
            }
        }
    }
}

TEST (Slsqp, TrialPointsNeverLeaveTheBox)
{
    // The unconstrained minimum (1, 1) lies outside the box [-0.5, 0.8] x [-0.3, 0.6], so the
    // solution is pressed against a bound.
    BoxRun r = rosenbrockRun ({ -0.4, 0.5 }, { -0.5, -0.3 }, { 0.8, 0.6 });
    r.run();

    EXPECT_EQ (r.mode, 0);
    ASSERT_FALSE (r.requested.empty());
    int onBound = 0;

    for (const Vector& point : r.requested)
    {
        for (size_t i = 0; i < point.size(); ++i)
        {
            EXPECT_TRUE (point[i] >= r.lower[i] && point[i] <= r.upper[i]) << point[0] << " " << point[1];
            // Counts coordinates that sit exactly on a bound.
            onBound += point[i] == r.lower[i] || point[i] == r.upper[i];
        }
    }

    // The constrained minimum lies on the upper bound of x1, which many steps run into.
    EXPECT_GT (onBound, 3);
    EXPECT_EQ (r.x[1], 0.6);
    // With x1 held at 0.6, the 100 * (x1 - x0^2)^2 term pulls x0 close to sqrt(0.6), about 0.7746,
    // which is inside the upper bound 0.8.
    EXPECT_NEAR (r.x[0], std::sqrt (0.6), 2e-3);
}

TEST (Slsqp, NonFiniteTrialsShrinkTheStep)
{
    // (x - 5)^2, but undefined from x = 0.01 on: from x = 0 the full step of 10 lands on NaN, and
    // every further NaN halves the step factor, but not below 0.1.
    BoxRun r;
    r.cost = [] (const Vector& x) { return x[0] < 0.01 ? (x[0] - 5.0) * (x[0] - 5.0) : nan; };
    r.gradient = [] (const Vector& x) { return Vector { 2.0 * (x[0] - 5.0) }; };
    r.x = { 0.0 };
    r.lower = { -100.0 };
    r.upper = { 100.0 };
    r.limit = 3;
    r.run();

    // Step factors 0.5, 0.25, 0.125, then 0.1 twice give 10, 5, 1.25, 0.15625, 0.015625 and
    // 0.0015625. The last is the first below 0.01 and so the first with a finite cost.
    const double trials[] = { 10.0, 10.0 * 0.5, 10.0 * 0.5 * 0.25, 10.0 * 0.5 * 0.25 * 0.125,
                              10.0 * 0.5 * 0.25 * 0.125 * 0.1, 10.0 * 0.5 * 0.25 * 0.125 * 0.1 * 0.1 };
    ASSERT_GE (r.requested.size(), 6u);
    EXPECT_EQ (r.requests[0], -2);

    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR (r.requested[i][0], trials[i], 1e-12 * trials[i]) << i;

    EXPECT_EQ (r.requests[6], -1);   // the finite one is accepted
}

TEST (Slsqp, TheEleventhTrialIsAcceptedWhateverItsCost)
{
    // A gradient that promises descent and costs that never deliver it.
    BoxRun r;
    // Only the start point costs 0, so no trial ever improves on it.
    r.cost = [] (const Vector& x) { return x[0] == 0.0 ? 0.0 : 1.0; };
    r.gradient = [] (const Vector&) { return Vector { -1.0 }; };
    r.x = { 0.0 };
    r.lower = { -10.0 };
    r.upper = { 10.0 };
    r.accuracy = 1e-14;
    r.limit = 1;
    r.run();

    // requests[0] is the first trial and requests[1] to [10] are ten more, so requests[10] is the
    // eleventh trial. requests[11] asks for the gradient at that point.
    ASSERT_EQ (r.requests.size(), 12u);
    EXPECT_EQ (r.requests[0], -2);

    for (size_t i = 1; i < 11; ++i)
        EXPECT_EQ (r.requests[i], 1);

    EXPECT_EQ (r.requests[11], -1);
    // With limit 1, the accepted step is followed by the iteration-limit mode.
    EXPECT_EQ (r.mode, 9);
}

TEST (Slsqp, ANonFiniteStartEndsTheRunInsteadOfShrinkingForEver)
{
    // Both a NaN and an infinite starting cost must end the run.
    for (const double start : { nan, std::numeric_limits<double>::infinity() })
    {
        BoxRun r;
        r.cost = [start] (const Vector& x) { return x[0] == 0.0 ? start : x[0] * x[0]; };
        r.gradient = [] (const Vector& x) { return Vector { 2.0 * x[0] - 1.0 }; };
        r.x = { 0.0 };
        r.lower = { -10.0 };
        r.upper = { 10.0 };
        // Only 50 calls are allowed, so a solver that shrank its step without end would fail
        // inside run.
        r.run (50);

        EXPECT_EQ (r.mode, SlsqpMode::nonFiniteStart);
        EXPECT_TRUE (r.requested.empty());
        EXPECT_EQ (r.x[0], 0.0);
    }
}

TEST (Slsqp, IterationLimits)
{
    auto runWith = [] (int limit, double accuracy)
    {
        BoxRun r = rosenbrockRun ({ -1.2, 1.0 }, { -2.0, -2.0 }, { 2.0, 2.0 });
        r.limit = limit;
        r.accuracy = accuracy;
        r.run();
        return r;
    };

    // Here a limit of 0 produces exactly the run that a limit of 100 does.
    const BoxRun unlimited = runWith (0, 1e-6);
    const BoxRun limited = runWith (100, 1e-6);
    EXPECT_EQ (unlimited.mode, 0);
    EXPECT_EQ (unlimited.iterations, limited.iterations);
    EXPECT_EQ (unlimited.x, limited.x);
    EXPECT_NEAR (unlimited.x[0], 1.0, 1e-3);

    // The limit ends the run when the iteration after the last allowed one would begin.
    const BoxRun five = runWith (5, 1e-6);
    EXPECT_EQ (five.mode, 9);
    // The counter ends one past the limit: the sixth iteration was about to begin, after five
    // gradient requests.
    EXPECT_EQ (five.iterations, 6);
    EXPECT_EQ (std::count (five.requests.begin(), five.requests.end(), -1), 5);

    // There is no exact line search: a negative accuracy ends the run at the first line search.
    const BoxRun exact = runWith (100, -1e-6);
    EXPECT_EQ (exact.mode, 9);
    EXPECT_EQ (exact.iterations, 1);
    EXPECT_TRUE (exact.requested.empty());
}

} // namespace
