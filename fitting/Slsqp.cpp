/*
 * Runs one step of a reverse-communication SLSQP solver and returns whenever the caller must
 * evaluate something, resuming on the next call at the step that `mode` selects. slsqp checks the
 * work-space lengths, splits w by the offsets from slsqpWorkspace and hands the pieces to slsqpb.
 * slsqpb is a state machine over reset, iterate, trial, evaluate and update, and it carries its
 * scalars between calls in SlsqpState. Each iteration passes the quadratic subproblem to lsq,
 * which recasts it as a constrained least-squares problem for lsei. The quasi-Newton matrix is
 * stored as packed unit lower L with diagonal D, and ldl changes it by rank-one updates.
 */
#include "fitting/Slsqp.h"

#include "fitting/LeastSquares.h"
#include "fitting/VectorRoutines.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace fitting
{

namespace
{
// Once the reset counter passes this, the reset step ends the run with the relaxed test on tol
// instead of starting again from the identity; the first reset at mode 0 counts, so five resets
// are allowed in all.
constexpr int maxResets = 5;
// How many times the augment weight may be multiplied by ten after the augmented subproblem is
// still incompatible: weights run 100, 1e3, up to 1e7.
constexpr int maxAugmentRetries = 5;
// Starting value of the augmented variable's diagonal entry of E, which makes a large relaxation
// s[n] costly.
constexpr double initialAugmentWeight = 100.0;
// After more than this many trial steps the evaluate step accepts the point even if the descent
// test fails.
constexpr int acceptAfterTrials = 10;
// Floor for alpha, so one backtracking step never shrinks s by more than a factor of ten.
constexpr double minStepFactor = 0.1;

// Position of column j's diagonal entry in the packed unit lower triangle of order n; the
// entries of L below it follow directly.
int diagonalPosition (int n, int j)
{
    // Column k stores n - k entries (diagonal plus those below), so the columns before j fill j n
    // - j (j - 1) / 2 slots; for n = 3 the columns start at 0, 3 and 5, and the triangle ends at 6
    // = n (n + 1) / 2.
    return j * n - (j * (j - 1)) / 2;
}

// max (-c_j, e_j) with e_j = c_j for equality rows and 0 otherwise: how far row j is violated.
double violation (int j, int meq, const double* c)
{
    // An equality row gives max (-c, c) = |c|; an inequality row counts only when negative, so c =
    // -2 gives 2 and c = 3 gives max (-3, 0) = 0.
    return std::max (-c[j], j < meq ? c[j] : 0.0);
}

double totalViolation (int m, int meq, const double* c)
{
    double sum = 0.0;

    for (int j = 0; j < m; ++j)
        sum += violation (j, meq, c);

    return sum;
}

// The weighted L1 penalty that, added to f, forms the merit function of the line search.
double penalty (int m, int meq, const double* c, const double* mu)
{
    double sum = 0.0;

    for (int j = 0; j < m; ++j)
        sum += mu[j] * violation (j, meq, c);

    return sum;
}

void resetFactors (int n, double* l)
{
    for (int j = 0; j < n; ++j)
    {
        const int diagonal = diagonalPosition (n, j);
        l[diagonal] = 1.0;

        for (int i = j + 1; i < n; ++i)
            l[diagonal + i - j] = 0.0;
    }
}

// v := g - A^T r over the n variables.
void lagrangianGradient (int m, int la, int n, const double* g, const double* a, const double* r, double* v)
{
    // Column i of a starts at a + i * la, so the ddot runs down that column over the m constraint
    // rows; only the first m entries of r, the constraint multipliers, take part.
    for (int i = 0; i < n; ++i)
        v[i] = g[i] - ddot (m, a + i * la, 1, r, 1);
}

// v := L D L^T s.
void multiplyFactors (int n, const double* l, const double* s, double* v)
{
    // First pass: v_i = d_i (s_i + sum over k > i of l_ki s_k), which is (D L^T s)_i.
    for (int i = 0; i < n; ++i)
    {
        const int diagonal = diagonalPosition (n, i);
        v[i] = (s[i] + ddot (n - 1 - i, l + diagonal + 1, 1, s + i + 1, 1)) * l[diagonal];
    }

    // Second pass applies L; going from the last row upward means every v[k] with k < i is still
    // the first-pass value when row i adds it in.
    for (int i = n - 1; i > 0; --i)
        for (int k = 0; k < i; ++k)
            v[i] += l[diagonalPosition (n, k) + i - k] * v[k];
}

int saturatedMode (long long realLength, long long intLength)
{
    // Each length is raised to at least 10 and the result is clamped to INT_MAX; real length 500
    // and int length 20 give 500020.
    const long long code = 1000 * std::max (10LL, realLength) + std::max (10LL, intLength);
    return code > INT_MAX ? INT_MAX : static_cast<int> (code);
}
} // namespace

SlsqpWorkspace slsqpWorkspace (int m, int meq, int la, int n)
{
    // p counts the variables of the augmented subproblem, and mineq counts its inequality rows:
    // the general inequalities plus two bound rows per variable.
    const int p = n + 1;
    const int mineq = m - meq + 2 * p;

    SlsqpWorkspace layout;
    // Sized for the augmented subproblem, so one split serves both the plain and the augmented lsq
    // call.
    layout.realLength = (3 * p + m) * (p + 1) + (p - meq + 1) * (mineq + 2) + 2 * mineq
                      + (p + mineq) * (p - meq) + 2 * meq + (p * n) / 2 + 2 * m + 3 * n + 4 * p + 1
                      + 2 * std::max (0, la - std::max (1, m));
    layout.intLength = std::max (mineq, p - meq);

    layout.mu = 0;
    // l holds n (n + 1) / 2 triangle entries plus one slot for the augment weight, which is (p *
    // n) / 2 + 1.
    layout.l = layout.mu + la;
    layout.x0 = layout.l + (p * n) / 2 + 1;
    layout.r = layout.x0 + n;
    // r takes la constraint multipliers, then n lower-bound and n upper-bound multipliers, which
    // matches what lsq copies into it.
    layout.s = layout.r + 2 * n + la;
    layout.u = layout.s + p;
    layout.v = layout.u + p;
    layout.rest = layout.v + p;
    return layout;
}

void slsqp (int m, int meq, int la, int n, double* x, const double* xl, const double* xu, double f,
            const double* c, double* g, double* a, double& acc, int& iter, int& mode,
            double* w, int lw, int* jw, int ljw, SlsqpState& state)
{
    const SlsqpWorkspace layout = slsqpWorkspace (m, meq, la, n);

    // When either array is short, only mode is written, so x, iter and state keep their values.
    if (lw < layout.realLength || ljw < layout.intLength)
    {
        mode = saturatedMode (layout.realLength, layout.intLength);
        return;
    }

    slsqpb (m, meq, la, n, x, xl, xu, f, c, g, a, acc, iter, mode,
            w + layout.r, w + layout.l, w + layout.x0, w + layout.mu, w + layout.s,
            w + layout.u, w + layout.v, w + layout.rest, jw, state);
    // Leaves where x0 lies in w, so the caller can find the starting point of the line search.
    state.x0 = w + layout.x0;
}

void slsqpb (int m, int meq, int la, int n, double* x, const double* xl, const double* xu, double f,
             const double* c, double* g, double* a, double& acc, int& iter, int& mode,
             double* r, double* l, double* x0, double* mu, double* s, double* u, double* v,
             double* w, int* jw, SlsqpState& st)
{
    enum class Step { reset, iterate, trial, evaluate, update };
    // Any mode other than 0 or -1 means f and c were just evaluated at a trial point, so the call
    // resumes at the line-search test.
    Step step = Step::evaluate;

    if (mode == 0)
    {
        st.iterationLimit = iter;
        // A negative acc asks for an exact line search; the flag keeps the sign, and acc then
        // becomes its magnitude.
        st.exactLineSearch = acc < 0.0 ? 1 : 0;
        acc = std::fabs (acc);
        // The looser tolerance used by the test that ends the run after too many resets.
        st.tol = 10.0 * acc;
        iter = 0;
        st.resets = 0;
        st.nPlus1 = n + 1;
        st.triangleSize = (n * (n + 1)) / 2;
        st.weightIndex = st.triangleSize + 1;

        // s includes s[n], the augmented variable, so it is cleared through index n.
        for (int i = 0; i <= n; ++i)
            s[i] = 0.0;

        for (int j = 0; j < m; ++j)
            mu[j] = 0.0;

        // The first iteration starts by resetting B to the identity.
        step = Step::reset;
    }
    else if (mode == -1)
    {
        step = Step::update;
    }

    for (;;)
    {
        switch (step)
        {
            case Step::reset:
            {
                if (++st.resets > maxResets)
                {
                    // Relaxed test after repeated resets of the quasi-Newton matrix.
                    st.h3 = totalViolation (m, meq, c);
                    // f0 and s are still those of the last iteration, so this tests how much that
                    // iteration moved.
                    const bool settled = std::fabs (f - st.f0) < st.tol || dnrm2 (n, s, 1) < st.tol;
                    mode = (settled && st.h3 < st.tol) ? SlsqpMode::converged
                                                        : SlsqpMode::positiveDirectionalDerivative;
                    return;
                }

                resetFactors (n, l);
                step = Step::iterate;
                break;
            }

            case Step::iterate:
            {
                ++iter;
                // mode is preset to 9, so the return below reports the iteration limit; a limit of
                // zero or less never stops the run.
                mode = SlsqpMode::iterationLimit;

                if (iter > st.iterationLimit && st.iterationLimit > 0)
                    return;

                // Search direction from the quadratic subproblem.
                for (int i = 0; i < n; ++i)
                {
                    // u and v bound the step, so x + s stays within [xl, xu]; infinite bounds stay
                    // infinite, and lsq turns them into zero rows.
                    u[i] = xl[i] - x[i];
                    v[i] = xu[i] - x[i];
                }

                // h4 = 1 uses the whole penalty in the directional derivative unless the augmented
                // path lowers it.
                st.h4 = 1.0;
                lsq (m, meq, n, false, la, l, g, a, c, u, v, s, r, w, jw, mode);

                // Singular equalities with as many equalities as variables are treated as
                // incompatible, so the augmented path below is tried.
                if (mode == SlsqpMode::singularEqualities && n == meq)
                    mode = SlsqpMode::incompatibleConstraints;

                // Without general constraints only the bounds can clash, and an extra variable
                // that enters no constraint row cannot reconcile them.
                if (mode == SlsqpMode::incompatibleConstraints && m > 0)
                {
                    // Inconsistent linearisation: relax the constraints by the extra variable s[n].
                    for (int j = 0; j < m; ++j)
                        a[j + n * la] = j < meq ? -c[j] : std::max (-c[j], 0.0);

                    for (int i = 0; i <= n; ++i)
                        s[i] = 0.0;

                    st.h3 = 0.0;
                    g[n] = 0.0;
                    // weightIndex is 1-based, so this writes l[n (n + 1) / 2], the entry lsq uses
                    // as E's diagonal for s[n]; with g[n] = 0, u[n] = 0 and v[n] = 1, the only
                    // cost of s[n] in [0, 1] is this weight.
                    l[st.weightIndex - 1] = initialAugmentWeight;
                    s[n] = 1.0;
                    u[n] = 0.0;
                    v[n] = 1.0;
                    st.augmentRetries = 0;

                    for (;;)
                    {
                        lsq (m, meq, n, true, la, l, g, a, c, u, v, s, r, w, jw, mode);
                        // 1 - s[n] is the share of the linearised constraints that the step
                        // honours; it scales the penalty in the merit derivative.
                        st.h4 = 1.0 - s[n];

                        if (mode != SlsqpMode::incompatibleConstraints || st.augmentRetries >= maxAugmentRetries)
                            break;

                        l[st.weightIndex - 1] *= 10.0;
                        ++st.augmentRetries;
                    }
                }

                // Any lsq result other than success is returned to the caller as its error code.
                if (mode != 1)
                    return;

                // Multipliers, penalty weights and the convergence test.
                lagrangianGradient (m, la, n, g, a, r, v);
                st.f0 = f;
                dcopy (n, x, 1, x0, 1);
                st.gs = ddot (n, g, 1, s, 1);
                st.h1 = std::fabs (st.gs);
                st.h2 = 0.0;

                for (int j = 0; j < m; ++j)
                {
                    st.h2 += violation (j, meq, c);
                    const double multiplier = std::fabs (r[j]);
                    // Weights never fall below the current |r_j| and at most halve toward it from
                    // above: mu = 4 with |r| = 1 becomes max (1, 2.5) = 2.5.
                    mu[j] = std::max (multiplier, (mu[j] + multiplier) / 2.0);
                    st.h1 += multiplier * std::fabs (c[j]);
                }

                mode = SlsqpMode::converged;

                // Converged when the predicted change |g . s| + sum |r_j c_j| and the total
                // violation are both below acc.
                if (st.h1 < acc && st.h2 < acc)
                    return;

                // L1 merit function and its directional derivative.
                st.h1 = penalty (m, meq, c, mu);
                st.t0 = f + st.h1;
                // The estimated directional derivative of the merit function along s.
                st.h3 = st.gs - st.h1 * st.h4;

                // A line search from a point whose merit value is not finite could only shrink the
                // step for ever.
                if (! std::isfinite (st.t0))
                {
                    mode = SlsqpMode::nonFiniteStart;
                    return;
                }

                mode = SlsqpMode::positiveDirectionalDerivative;

                // A direction that does not descend the merit function resets B to the identity
                // and solves again.
                if (st.h3 >= 0.0)
                {
                    step = Step::reset;
                    break;
                }

                st.line = 0;
                st.alpha = 1.0;

                // An exact line search is not carried out; the run stops with mode 9.
                if (st.exactLineSearch == 1)
                {
                    mode = SlsqpMode::iterationLimit;
                    return;
                }

                step = Step::trial;
                break;
            }

            case Step::trial:
            {
                ++st.line;
                // Scaling h3 and s together keeps h3 the derivative for the current step; the
                // factors compound, so alpha 0.5 then 0.4 leaves s at 0.2 of the first direction.
                st.h3 *= st.alpha;
                dscal (n, st.alpha, s, 1);

                for (int i = 0; i < n; ++i)
                {
                    double xi = x0[i] + s[i];

                    // The trial point is clipped into [xl, xu] component by component.
                    if (xi > xu[i])
                        xi = xu[i];
                    else if (xi < xl[i])
                        xi = xl[i];

                    x[i] = xi;
                }

                // The caller evaluates f and c at x and calls again; either value lands in the
                // evaluate step.
                mode = st.line == 1 ? SlsqpMode::evaluateFirstTrial : SlsqpMode::evaluateTrial;
                return;
            }

            case Step::evaluate:
            {
                st.t = f + penalty (m, meq, c, mu);
                st.h1 = st.t - st.t0;

                if (! std::isfinite (st.h1))
                {
                    // A non-finite merit value halves alpha, with a floor of 0.1: s becomes 0.5,
                    // then 0.25, so s is 1/8 of the first step after the third trial.
                    st.alpha = std::max (0.5 * st.alpha, minStepFactor);
                    step = Step::trial;
                    break;
                }

                // Accepts when the decrease reaches a tenth of the predicted one (h3 < 0), or when
                // more than ten trials have been taken.
                if (st.h1 <= st.h3 / 10.0 || st.line > acceptAfterTrials)
                {
                    st.h3 = totalViolation (m, meq, c);
                    const bool settled = std::fabs (f - st.f0) < acc || dnrm2 (n, s, 1) < acc;
                    // If not converged, mode -1 asks for g and a at x; the next call enters the
                    // update step.
                    mode = (settled && st.h3 < acc) ? SlsqpMode::converged : SlsqpMode::evaluateGradient;
                    return;
                }

                // Minimiser of the quadratic through t0 with slope h3 and value t0 + h1 at the
                // current step: h3 = -1 and h1 = 0.5 give 1 / 3 of the current step, floored at
                // 0.1.
                st.alpha = std::max (st.h3 / (2.0 * (st.h3 - st.h1)), minStepFactor);
                step = Step::trial;
                break;
            }

            case Step::update:
            {
                // Damped BFGS update of the packed factors.
                lagrangianGradient (m, la, n, g, a, r, u);

                // u becomes y, the change in the Lagrangian gradient; the multipliers r are still
                // those from the old point's subproblem.
                for (int i = 0; i < n; ++i)
                    u[i] -= v[i];

                multiplyFactors (n, l, s, v);
                st.h1 = ddot (n, s, 1, u, 1);
                st.h2 = ddot (n, s, 1, v, 1);
                // h1 = s . y, h2 = s^T B s, and the damping threshold is 0.2 s^T B s.
                st.h3 = 0.2 * st.h2;

                if (st.h1 < st.h3)
                {
                    // Damping mixes y with B s so that s . y becomes exactly the threshold: h2 =
                    // 10 and h1 = 1 give theta = 8/9 and a new s . y of 8/9 + 10/9 = 2.
                    st.h4 = (st.h2 - st.h3) / (st.h2 - st.h1);
                    st.h1 = st.h3;
                    dscal (n, st.h4, u, 1);
                    daxpy (n, 1.0 - st.h4, v, 1, u, 1);
                }

                // B + y y^T / (s . y) - B s s^T B / (s^T B s); ldl overwrites u and v, both of
                // which are scratch after this.
                ldl (n, l, u, 1.0 / st.h1, w);
                ldl (n, l, v, -1.0 / st.h2, w);
                step = Step::iterate;
                break;
            }
        }
    }
}

int lsqWorkspaceLength (int m, int meq, int n, bool augmented)
{
    const int variables = n + (augmented ? 1 : 0);
    const int inequalities = m - meq + 2 * variables;
    // The least-squares matrices and right-hand sides come first in w, and lsei's own work space
    // follows them.
    return (variables + meq + inequalities) * (variables + 1)
         + lseiWorkspaceLength (meq, variables, inequalities, variables);
}

void lsq (int m, int meq, int n, bool augmented, int la, const double* l, const double* g,
          const double* a, const double* c, const double* u, const double* v, double* s,
          double* r, double* w, int* jw, int& mode)
{
    const int variables = n + (augmented ? 1 : 0);
    const int inequalities = m - meq + 2 * variables;
    const int lde = variables;
    // Leading dimensions are at least 1, so an empty block still has a valid stride.
    const int ldc = std::max (1, meq);
    const int ldg = std::max (1, inequalities);

    double* e = w;
    double* f = e + variables * variables;
    double* cm = f + variables;
    double* d = cm + meq * variables;
    double* gm = d + meq;
    double* h = gm + inequalities * variables;
    // lsei's work space begins here; the multipliers are read from its start after the solve.
    double* inner = h + inequalities;

    // E = D^1/2 L^T (upper triangle); the augmented variable has only its weight on the diagonal.
    for (int k = 0; k < variables * variables; ++k)
        e[k] = 0.0;

    // Row j of E is sqrt (d_j) times (1, l_{j+1,j}, ...), so E^T E = L D L^T = B.
    for (int j = 0; j < n; ++j)
    {
        const int diagonal = diagonalPosition (n, j);
        const double root = std::sqrt (l[diagonal]);
        e[j + j * lde] = root;

        for (int k = j + 1; k < n; ++k)
            e[j + k * lde] = root * l[diagonal + k - j];
    }

    if (augmented)
        e[n + n * lde] = l[(n * (n + 1)) / 2];

    // f = -E^-T g.
    for (int i = 0; i < variables; ++i)
        f[i] = (g[i] - ddot (i, e + i * lde, 1, f, 1)) / e[i + i * lde];

    dscal (variables, -1.0, f, 1);

    // The first meq rows of a with d = -c give the linearised equalities c + A s = 0.
    for (int j = 0; j < meq; ++j)
    {
        for (int k = 0; k < variables; ++k)
            cm[j + k * ldc] = a[j + k * la];

        d[j] = -c[j];
    }

    for (int k = 0; k < inequalities * variables; ++k)
        gm[k] = 0.0;

    const int constraintRows = m - meq;

    // The remaining rows give A s >= -c.
    for (int j = 0; j < constraintRows; ++j)
    {
        for (int k = 0; k < variables; ++k)
            gm[j + k * ldg] = a[meq + j + k * la];

        h[j] = -c[meq + j];
    }

    // Bound rows: s >= u, then -s >= -v. An infinite bound gives a row of zeros that never binds.
    for (int i = 0; i < variables; ++i)
    {
        // With 2 general inequalities and 3 variables, lower-bound rows are 2 to 4 and upper-bound
        // rows 5 to 7.
        const int lower = constraintRows + i;
        const int upper = constraintRows + variables + i;
        h[lower] = 0.0;
        h[upper] = 0.0;

        if (std::isfinite (u[i]))
        {
            gm[lower + i * ldg] = 1.0;
            h[lower] = u[i];
        }

        if (std::isfinite (v[i]))
        {
            gm[upper + i * ldg] = -1.0;
            h[upper] = -v[i];
        }
    }

    double residual = 0.0;
    lsei (cm, ldc, d, e, lde, f, gm, ldg, h, meq, variables, inequalities, variables, s, residual,
          inner, jw, mode);

    if (mode != 1)
        return;

    dcopy (m, inner, 1, r, 1);
    // Lower-bound multipliers start at m and upper ones at m + variables; only n of each are
    // copied, so r is laid out as m, n, n whether or not the problem is augmented.
    dcopy (n, inner + m, 1, r + m, 1);
    dcopy (n, inner + m + variables, 1, r + m + n, 1);

    // Clipping keeps x + s within the bounds and s[n] within [0, 1]; infinite bounds let the value
    // through.
    for (int i = 0; i < variables; ++i)
    {
        if (s[i] > v[i])
            s[i] = v[i];
        else if (s[i] < u[i])
            s[i] = u[i];
    }
}

void ldl (int n, double* a, double* z, double sigma, double* w)
{
    // An update without a finite, non-zero weight carries no information.
    if (sigma == 0.0 || ! std::isfinite (sigma))
        return;

    double t = 1.0 / sigma;

    // A downdate first computes w = L^-1 z in place by forward substitution and sums t = 1/sigma +
    // sum w_i^2 / d_i.
    if (sigma < 0.0)
    {
        // Downdate: w = L^-1 z gives t = 1/sigma + sum w_i^2 / d_i, which must stay negative for the
        // result to be positive definite; the t of every column is then recovered backwards from it.
        dcopy (n, z, 1, w, 1);

        for (int i = 0; i < n; ++i)
        {
            const int diagonal = diagonalPosition (n, i);
            const double p = w[i];
            t += p * p / a[diagonal];

            for (int j = i + 1; j < n; ++j)
                w[j] -= p * a[diagonal + j - i];
        }

        // A t that is not negative is replaced by leastSquaresEpsilon / sigma.
        if (t >= 0.0)
            t = leastSquaresEpsilon / sigma;

        // Walking backward, w[j] receives the t after column j, and t ends as the value before
        // column 0, which the main loop starts from.
        for (int j = n - 1; j >= 0; --j)
        {
            const double p = w[j];
            w[j] = t;
            t -= p * p / a[diagonalPosition (n, j)];
        }
    }

    // For one variable, the new diagonal is d (1 + sigma z^2 / d) = d + sigma z^2.
    for (int j = 0; j < n; ++j)
    {
        const int diagonal = diagonalPosition (n, j);
        const double p = z[j];
        const double dj = a[diagonal];
        const double tj = sigma < 0.0 ? w[j] : t + p * p / dj;
        const double ratio = tj / t;
        a[diagonal] = dj * ratio;

        // The last column has no entries below its diagonal, so only d changes.
        if (j == n - 1)
            break;

        const double beta = p / (dj * tj);

        // The two branches give the same L in exact arithmetic, because 1 - beta p = t / tj; this
        // one is taken when the diagonal grows more than fourfold.
        if (ratio > 4.0)
        {
            const double shrink = t / tj;

            for (int i = j + 1; i < n; ++i)
            {
                double& lij = a[diagonal + i - j];
                const double old = lij;
                lij = shrink * old + beta * z[i];
                z[i] -= p * old;
            }
        }
        else
        {
            for (int i = j + 1; i < n; ++i)
            {
                double& lij = a[diagonal + i - j];
                z[i] -= p * lij;
                lij += beta * z[i];
            }
        }

        t = tj;
    }
}

} // namespace fitting
