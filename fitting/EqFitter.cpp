/*
 * Fits the frequency, Q and gain of a set of EQ bands so that their summed dB response matches a
 * target curve on a frequency grid. The constructor precomputes a phi term per grid point and the
 * grid indices the cost uses. initialParameters places the bands one at a time against the
 * residual still unexplained, and optimize drives the SLSQP routine by reverse communication,
 * supplying the cost and a forward-difference gradient whenever it asks. The parameter vector
 * holds, band by band, log10 frequency, Q and gain for each free parameter; setParameters,
 * appendEntries and the bounds built in fit all depend on that order. Band responses are cached
 * and recomputed only when a band's parameters change.
 */
#include "fitting/EqFitter.h"

#include "fitting/CurvePreparation.h"
#include "fitting/Slsqp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace fitting
{

namespace
{
constexpr double pi = 3.141592653589793;
// Grid points from the one nearest this frequency upwards enter the cost only through their mean
// level.
constexpr double tailStartHz = 10000.0;
// Reported to the solver in place of a NaN or infinite cost, so it always receives a finite
// number.
constexpr double nonFiniteCost = 1.0e10;

// Square root of the double-precision epsilon: the forward-difference step.
constexpr double differenceStep = 1.4901161193847656e-8;

// Boost limit in dB of a peak band at a given Q, beyond which the narrow-boost penalty switches on.
constexpr double boostLimitSlope = 20.575128011847003;
constexpr double boostLimitOffset = 0.09503189270199464;
// Steepness of the logistic weight in cost: the weight is 0.5 at the limit, about 0.73 at 1% over
// it and about 0.27 at 1% under it.
constexpr double penaltySharpness = 100.0;

// Early stop: the error must be below this fraction of the start's, and below this level in dB
// the settle tolerance shrinks in proportion to the error.
constexpr double minimumProgress = 0.75;
constexpr double settleReferenceDb = 2.0;

// Corner search range for shelves, intersected with each band's own frequency range.
constexpr double shelfSearchLowHz = 40.0;
constexpr double shelfSearchHighHz = 10000.0;
constexpr double shelfStartQ = 0.7;
// √2, also the Q given to a peak band when no residual peak lies in its range.
constexpr double peakStartQ = 1.4142135623730951;

// A NaN value passes through unchanged, because both comparisons are false for it.
double clampValue (double value, double lower, double upper)
{
    if (value > upper)
        return upper;

    if (value < lower)
        return lower;

    return value;
}

int freeParameterCount (const FitBand& band)
{
    return (band.fitFreq ? 1 : 0) + (band.fitQ ? 1 : 0) + (band.fitGain ? 1 : 0);
}

// setParameters reads these entries back in the same order, and fit builds its bounds the same
// way.
void appendEntries (const FitBand& band, std::vector<double>& x)
{
    if (band.fitFreq)
        x.push_back (std::log10 (band.freqHz));

    if (band.fitQ)
        x.push_back (band.q);

    if (band.fitGain)
        x.push_back (band.gainDb);
}
} // namespace

EqFitter::EqFitter (std::vector<double> gridHz, double rate, std::vector<FitBand> bandList,
                    std::vector<double> targetDb, const FitOptions& fitOptions)
    : grid (std::move (gridHz)),
      sampleRate (rate),
      bands (std::move (bandList)),
      target (std::move (targetDb)),
      options (fitOptions),
      bandResponses (bands.size())
{
    phi.reserve (grid.size());

    for (const double f : grid)
    {
        // phi = 4·sin²(πf/fs), the frequency term from which the band responses are evaluated; for
        // f = fs/4, a = π/4 and phi = 2.
        const double a = f * 2.0 * pi / sampleRate * 0.5;
        phi.push_back (std::sin (a) * 4.0 * std::sin (a));
    }

    // fitHighIndex is used as an exclusive end in cost.
    fitLowIndex = nearestIndex (options.fitLowHz);
    fitHighIndex = nearestIndex (options.fitHighHz);
    tailIndex = nearestIndex (tailStartHz);
    cached.resize (bands.size());
}

EqFitter::~EqFitter() = default;

// A linear scan for the grid point closest to hz; on a tie the lower index wins, since only a
// strictly smaller distance replaces best.
int EqFitter::nearestIndex (double hz) const
{
    if (grid.size() < 2)
        return 0;

    int best = 0;

    for (size_t i = 1; i < grid.size(); ++i)
        if (std::fabs (grid[i] - hz) < std::fabs (grid[static_cast<size_t> (best)] - hz))
            best = static_cast<int> (i);

    return best;
}

// Brings bandResponses and the cache up to date and rebuilds total as the pointwise sum of every
// band's dB response; the stored sumOfSquares feeds the narrow-boost penalty in cost.
void EqFitter::refreshResponses()
{
    total.assign (grid.size(), 0.0);

    for (size_t b = 0; b < bands.size(); ++b)
    {
        const FitBand& band = bands[b];
        CachedBand& entry = cached[b];

        // Only a band whose parameters changed since its response was computed is evaluated again.
        if (! entry.valid || entry.type != band.type || entry.freqHz != band.freqHz
            || entry.q != band.q || entry.gainDb != band.gainDb)
        {
            band.responseDb (sampleRate, phi, bandResponses[b]);
            entry.valid = true;
            entry.type = band.type;
            entry.freqHz = band.freqHz;
            entry.q = band.q;
            entry.gainDb = band.gainDb;
            entry.sumOfSquares = 0.0;

            for (const double r : bandResponses[b])
                entry.sumOfSquares += r * r;
        }

        const std::vector<double>& response = bandResponses[b];

        for (size_t k = 0; k < total.size(); ++k)
            total[k] += response[k];
    }
}

std::vector<double> EqFitter::totalResponseDb()
{
    refreshResponses();
    return total;
}

// Root of the mean squared error over [fitLowIndex, fitHighIndex), plus, for each peak band,
// weight² times the mean square of its response over the whole grid.
double EqFitter::cost()
{
    refreshResponses();

    const int n = static_cast<int> (grid.size());
    double targetTail = 0.0, modelTail = 0.0;

    // If the grid ends below 10 kHz, tailIndex is the last point, so the tail mean is just that
    // point's level.
    if (tailIndex < n)
    {
        // Above 10 kHz only the mean level counts.
        for (int k = tailIndex; k < n; ++k)
        {
            targetTail += target[static_cast<size_t> (k)];
            modelTail += total[static_cast<size_t> (k)];
        }

        targetTail /= n - tailIndex;
        modelTail /= n - tailIndex;
    }

    double error = 0.0;

    for (int k = fitLowIndex; k < fitHighIndex; ++k)
    {
        const auto uk = static_cast<size_t> (k);
        // Every point at or above tailIndex is compared using the same two means, so detail in the
        // tail is never matched point by point.
        const double t = k >= tailIndex ? targetTail : target[uk];
        const double m = k >= tailIndex ? modelTail : total[uk];
        error += (t - m) * (t - m);
    }

    // The max keeps an empty fit range from dividing by zero; the error is then 0 plus the
    // penalties.
    error /= std::max (1, fitHighIndex - fitLowIndex);

    for (size_t b = 0; b < bands.size(); ++b)
    {
        const FitBand& band = bands[b];

        if (band.type != FitBandType::peak)
            continue;

        // Example: at q = 1 the limit is about 20.48 dB, and at q = 4 it is about 5.05 dB, so
        // narrower bands are penalised at smaller boosts; while the limit is positive, a cut gives
        // z below −1 and a weight near 0.
        const double limit = boostLimitSlope * (1.0 / band.q) - boostLimitOffset;
        const double z = band.gainDb / limit - 1.0;
        const double weight = 1.0 / (1.0 + std::exp (-penaltySharpness * z));
        // The cached sum is valid here because refreshResponses ran at the top.
        error += weight * weight * cached[b].sumOfSquares / n;
    }

    return std::sqrt (error);
}

double EqFitter::finiteCost()
{
    const double value = cost();
    return std::isfinite (value) ? value : nonFiniteCost;
}

// Consumes x in the appendEntries order, raising the frequency entry from log10 back to Hz; x
// needs one entry per free parameter.
void EqFitter::setParameters (const std::vector<double>& x)
{
    size_t next = 0;

    for (FitBand& band : bands)
    {
        if (band.fitFreq)
            band.freqHz = std::pow (10.0, x[next++]);

        if (band.fitQ)
            band.q = x[next++];

        if (band.fitGain)
            band.gainDb = x[next++];
    }
}

// Sort key for initialParameters: a fixed Q adds 3, a fixed frequency adds 6 and the shape adds 0,
// 1 or 2, all scaled by 100, and 1 over the frequency range in octaves orders bands within a
// class. Example: a free-frequency peak band over 100–400 Hz scores 0.5, and a fixed-frequency low
// shelf with free Q scores 700.
double EqFitter::bandPriority (int bandIndex) const
{
    const FitBand& band = bands[static_cast<size_t> (bandIndex)];
    const int shape = band.type == FitBandType::peak ? 0 : (band.type == FitBandType::lowShelf ? 1 : 2);
    const int constrained = (band.fitQ ? 0 : 3) + (band.fitFreq ? 0 : 6) + shape;
    const double narrowness = band.fitFreq ? 1.0 / std::log2 (band.freqMax / band.freqMin) : 0.0;
    return constrained * 100.0 + narrowness;
}

std::vector<double> EqFitter::initialParameters()
{
    std::vector<int> order (bands.size());
    std::iota (order.begin(), order.end(), 0);
    std::vector<double> priorities (bands.size());

    for (size_t b = 0; b < bands.size(); ++b)
        priorities[b] = bandPriority (static_cast<int> (b));

    // Descending priority places the most constrained bands first; stable_sort keeps band order
    // among equal keys.
    std::stable_sort (order.begin(), order.end(),
                      [&] (int a, int b) { return priorities[static_cast<size_t> (a)] > priorities[static_cast<size_t> (b)]; });

    // Each band starts against what the earlier-placed bands left unexplained, and its response is
    // then taken off the residual for the next band.
    std::vector<double> residual = target;
    std::vector<double> response;

    for (const int b : order)
    {
        FitBand& band = bands[static_cast<size_t> (b)];

        if (band.type == FitBandType::peak)
            initialPeakBand (band, residual);
        else
            initialShelfBand (band, residual);

        band.responseDb (sampleRate, phi, response);

        for (size_t k = 0; k < residual.size(); ++k)
            residual[k] -= response[k];
    }

    // The vector is built in band order, not placement order, to match setParameters.
    std::vector<double> x;

    for (const FitBand& band : bands)
        appendEntries (band, x);

    return x;
}

std::vector<EqFitter::PeakCandidate> EqFitter::collectPeaksInRange (const std::vector<double>& positive,
                                                                    const std::vector<double>& negative,
                                                                    int lo, int hi) const
{
    std::vector<PeakCandidate> candidates;

    for (const std::vector<double>* part : { &positive, &negative })
    {
        const std::vector<double>& values = *part;
        // Limits of 0 instead of NaN make findPeaks compute widths, and on these non-negative
        // curves every local maximum passes, because a value equal to its limit passes.
        const PeakList peaks = findPeaks (values, 0.0, 0.0, 0.0);

        for (size_t p = 0; p < peaks.indices.size(); ++p)
        {
            int index = peaks.indices[p];

            // A peak centred just outside the range whose foot (the stretch between its bases)
            // reaches into it is taken at the nearer end of the range, with the level found there.
            if (index < lo && peaks.rightBases[p] >= lo)
                index = lo;
            else if (index > hi && peaks.leftBases[p] <= hi)
                index = hi;

            if (index < lo || index > hi)
                continue;

            // A peak moved to an end of the range takes the curve's level at that end but keeps
            // the width measured at its true centre.
            const double height = index == peaks.indices[p] ? peaks.heights[p] : values[static_cast<size_t> (index)];
            candidates.push_back ({ index, peaks.widths[p], height });
        }
    }

    return candidates;
}

std::vector<double> EqFitter::initialPeakBand (FitBand& band, const std::vector<double>& residual)
{
    // Boosts and cuts are split into two non-negative curves, so both show up as maxima to
    // findPeaks.
    std::vector<double> positive (residual.size()), negative (residual.size());

    for (size_t k = 0; k < residual.size(); ++k)
    {
        positive[k] = std::max (0.0, residual[k]);
        negative[k] = std::max (0.0, -residual[k]);
    }

    const int lo = nearestIndex (band.freqMin);
    const int hi = nearestIndex (band.freqMax);
    const std::vector<PeakCandidate> candidates = collectPeaksInRange (positive, negative, lo, hi);

    if (candidates.empty())
    {
        // With no candidate, the band starts flat at the middle index of its range.
        if (band.fitFreq)
            band.freqHz = grid[static_cast<size_t> ((lo + hi) / 2)];

        if (band.fitQ)
            band.q = peakStartQ;

        if (band.fitGain)
            band.gainDb = 0.0;
    }
    else
    {
        // The largest height·width wins; on a tie the earlier candidate wins, with the positive
        // part ahead of the negative part.
        const PeakCandidate* best = &candidates.front();

        for (const PeakCandidate& candidate : candidates)
            if (candidate.height * candidate.width > best->height * best->width)
                best = &candidate;

        const auto i = static_cast<size_t> (best->index);

        if (band.fitFreq)
            band.freqHz = clampValue (grid[i], band.freqMin, band.freqMax);

        if (band.fitQ)
        {
            // Converts the width in grid points to octaves using the first grid step, so a
            // constant ratio is assumed, then takes Q = √r / (r − 1) with r = 2^octaves. Example:
            // 12 points at 1/12 octave give 1 octave, r = 2 and Q ≈ 1.41.
            const double octavesPerPoint = std::log2 (grid[1] / grid[0]);
            const double bandwidth = std::log2 (std::pow (std::pow (2.0, octavesPerPoint), best->width));
            const double ratio = std::pow (2.0, bandwidth);
            band.q = clampValue (std::sqrt (ratio) / (ratio - 1.0), band.qMin, band.qMax);
        }

        if (band.fitGain)
            band.gainDb = clampValue (residual[i] <= 0.0 ? -best->height : best->height, band.gainMin, band.gainMax);
    }

    std::vector<double> entries;
    appendEntries (band, entries);
    return entries;
}

std::vector<double> EqFitter::initialShelfBand (FitBand& band, const std::vector<double>& residual)
{
    const size_t n = grid.size();

    if (band.fitFreq && n > 0)
    {
        const double searchLow = std::max (band.freqMin, shelfSearchLowHz);
        const double searchHigh = std::min (band.freqMax, shelfSearchHighHz);
        // Both indices are the first grid points at or above each search end; corners are tried in
        // [first, last), so searchHigh itself is excluded.
        const auto first = static_cast<size_t> (std::lower_bound (grid.begin(), grid.end(), searchLow) - grid.begin());
        const auto last = static_cast<size_t> (std::lower_bound (grid.begin(), grid.end(), searchHigh) - grid.begin());

        // The residual's mean below (low shelf) or above (high shelf) each candidate corner.
        std::vector<double> prefix (n + 1, 0.0);

        for (size_t k = 0; k < n; ++k)
            prefix[k + 1] = prefix[k] + residual[k];

        size_t chosen = first;
        double largest = -1.0;

        for (size_t k = first; k < last; ++k)
        {
            // Example: for a low shelf with residual 3, 3, 0, 0 and all four points as candidates,
            // the means are 3, 3, 2 and 1.5, and index 0 wins because only a strictly larger mean
            // replaces it.
            const double mean = band.type == FitBandType::lowShelf
                                    ? prefix[k + 1] / static_cast<double> (k + 1)
                                    : (prefix[n] - prefix[k]) / static_cast<double> (n - k);

            if (std::fabs (mean) > largest)
            {
                largest = std::fabs (mean);
                chosen = k;
            }
        }

        // No grid point at or above the search's lower end: take the top of the grid.
        chosen = std::min (chosen, n - 1);
        band.freqHz = clampValue (grid[chosen], band.freqMin, band.freqMax);
    }

    if (band.fitQ)
        band.q = clampValue (shelfStartQ, band.qMin, band.qMax);

    if (band.fitGain)
    {
        // The gain is the residual's mean weighted by the band's own 1 dB response, so the points
        // the shelf moves most count most; a residual flat at g dB gives exactly g.
        band.gainDb = 1.0;
        std::vector<double> response;
        band.responseDb (sampleRate, phi, response);
        double weighted = 0.0, weights = 0.0;

        for (size_t k = 0; k < response.size(); ++k)
        {
            weighted += response[k] * residual[k];
            weights += response[k];
        }

        band.gainDb = clampValue (weighted / weights, band.gainMin, band.gainMax);
    }

    std::vector<double> entries;
    appendEntries (band, entries);
    return entries;
}

// Uses the lowerBounds and upperBounds set in optimize, which must match x in length.
std::vector<double> EqFitter::clampToBounds (const std::vector<double>& x) const
{
    std::vector<double> clamped (x);

    for (size_t i = 0; i < clamped.size(); ++i)
        clamped[i] = clampValue (clamped[i], lowerBounds[i], upperBounds[i]);

    return clamped;
}

// f0 must be the cost at x. Each probe costs one evaluation, and the bands are left at the last
// probed point.
void EqFitter::numericGradient (const std::vector<double>& x, double f0)
{
    const size_t n = x.size();
    probe = x;

    for (size_t i = 0; i < n; ++i)
    {
        double step = differenceStep;

        if (x[i] + step > upperBounds[i])
            step = -differenceStep;

        // A box narrower than the step on both sides: step to the farther bound instead.
        if (x[i] + step < lowerBounds[i])
            step = (upperBounds[i] - x[i] >= x[i] - lowerBounds[i]) ? upperBounds[i] - x[i] : lowerBounds[i] - x[i];

        // This is the step actually represented after rounding, so the quotient matches the point
        // evaluated; it is 0 when the bounds coincide with x[i] or when the step vanishes against
        // a large x[i].
        const double divisor = (x[i] + step) - x[i];

        if (divisor == 0.0)
        {
            gradient[i] = 0.0;
            continue;
        }

        probe[i] = x[i] + step;
        ++evaluations;
        setParameters (probe);
        const double fi = finiteCost();
        gradient[i] = (fi - f0) / divisor;
        probe[i] = x[i];
    }

    // The slot after the n parameters, sized n + 1 in optimize, is zeroed.
    gradient[n] = 0.0;
}

// Population standard deviation of the last count costs, with count clamped to [0, history size];
// with nothing left it is NaN, which makes every comparison in hasSettled fail.
double EqFitter::costSpread (int count) const
{
    const size_t m = std::min (static_cast<size_t> (std::max (count, 0)), costHistory.size());

    if (m == 0)
        return std::numeric_limits<double>::quiet_NaN();

    const auto first = costHistory.end() - static_cast<std::ptrdiff_t> (m);
    const double mean = std::accumulate (first, costHistory.end(), 0.0) / static_cast<double> (m);
    double sum = 0.0;

    for (auto it = first; it != costHistory.end(); ++it)
        sum += (*it - mean) * (*it - mean);

    return std::sqrt (sum / static_cast<double> (m));
}

// Costs and points are stored in step, so an index into costHistory finds its point in
// parameterHistory.
void EqFitter::record (double f, const std::vector<double>& x)
{
    costHistory.push_back (f);
    parameterHistory.push_back (x);
}

// Needs at least one record; it passes with more than 8 records and a spread below tolerance over
// the last 8, or with more than 4 and a spread below half the tolerance over the last 4.
bool EqFitter::hasSettled() const
{
    const size_t recorded = costHistory.size();
    const double level = costHistory.back();

    // A fit that has not yet taken a quarter off its start error may be creeping along before the
    // solver has learnt the problem's curvature: it is not stopped early.
    if (! (level <= minimumProgress * costHistory.front()))
        return false;

    // Below settleReferenceDb the spread is measured against the cost level: a fit near 0.2 dB
    // has to settle ten times tighter than the plain tolerance.
    const double tolerance = options.convergenceTolerance * std::min (1.0, level / settleReferenceDb);
    return (recorded > 8 && costSpread (8) < tolerance) || (recorded > 4 && costSpread (4) < 0.5 * tolerance);
}

bool EqFitter::optimize (std::vector<double> x, const std::vector<double>& lower, const std::vector<double>& upper)
{
    const int n = static_cast<int> (x.size());
    // There are no general constraints; la is 1 so the constraint arrays still have a row.
    constexpr int m = 0, meq = 0, la = 1;

    lowerBounds = lower;
    upperBounds = upper;

    // All of the solver's real work arrays are offsets into one buffer, and state.x0 points into
    // it as well.
    const SlsqpWorkspace layout = slsqpWorkspace (m, meq, la, n);
    std::vector<double> work (static_cast<size_t> (layout.realLength), 0.0);
    std::vector<int> intWork (static_cast<size_t> (layout.intLength), 0);
    double constraint[1] = { 0.0 };
    std::vector<double> jacobian (static_cast<size_t> (n + 1), 0.0);
    gradient.assign (static_cast<size_t> (n + 1), 0.0);
    SlsqpState state {};

    double* w = work.data();
    state.x0 = w + layout.x0;
    x = clampToBounds (x);

    double acc = options.accuracy;
    int iter = options.maxIterations;
    int mode = 0;
    int previousMode = 0;

    // The start is evaluated before the first slsqpb call, which needs f and the gradient on
    // entry.
    ++evaluations;
    setParameters (x);
    double f = finiteCost();
    numericGradient (x, f);
    record (f, x);

    // slsqpb updates x and sets mode, and each pass supplies what that mode asks for before
    // calling it again.
    for (;;)
    {
        slsqpb (m, meq, la, n, x.data(), lower.data(), upper.data(), f, constraint, gradient.data(),
                jacobian.data(), acc, iter, mode, w + layout.r, w + layout.l, w + layout.x0, w + layout.mu,
                w + layout.s, w + layout.u, w + layout.v, w + layout.rest, intWork.data(), state);

        // An accepted point: f is the cost measured at exactly this x.
        if (mode == SlsqpMode::evaluateGradient)
        {
            record (f, x);

            if (hasSettled())
                return true;
        }

        // Checked after recording, so an accepted point is always stored; a trial and its gradient
        // run without a further check, so the count can end above maxEvaluations.
        if (evaluations >= options.maxEvaluations)
            return false;

        if (mode == SlsqpMode::evaluateTrial || mode == SlsqpMode::evaluateFirstTrial)
        {
            // The trial point is clamped before evaluation, so f is the cost at the clamped point.
            const std::vector<double> point = clampToBounds (x);
            ++evaluations;
            setParameters (point);
            f = finiteCost();

            if (mode == SlsqpMode::evaluateFirstTrial)
                numericGradient (point, f);
        }
        else if (mode == SlsqpMode::evaluateGradient)
        {
            // After a first trial the gradient at this point has already been taken, so it is not
            // computed twice.
            if (previousMode != SlsqpMode::evaluateFirstTrial)
                numericGradient (clampToBounds (x), f);
        }
        else
        {
            // Any other mode ends the fit without the settle test, and fit then leaves the bands
            // at the last point evaluated.
            return false;
        }

        previousMode = mode;
    }
}

void EqFitter::fit()
{
    // The fit needs at least two grid points and one target level per point; otherwise the bands
    // stay as given.
    if (grid.size() < 2 || target.size() != grid.size())
        return;

    const bool anyFree = std::any_of (bands.begin(), bands.end(),
                                      [] (const FitBand& band) { return freeParameterCount (band) > 0; });

    if (! anyFree)
        return;

    const std::vector<double> start = initialParameters();
    std::vector<double> lower, upper;

    // Bounds follow the appendEntries order, with the frequency bounds in log10 Hz to match that
    // parameter.
    for (const FitBand& band : bands)
    {
        if (band.fitFreq)
        {
            lower.push_back (std::log10 (band.freqMin));
            upper.push_back (std::log10 (band.freqMax));
        }

        if (band.fitQ)
        {
            lower.push_back (band.qMin);
            upper.push_back (band.qMax);
        }

        if (band.fitGain)
        {
            lower.push_back (band.gainMin);
            upper.push_back (band.gainMax);
        }
    }

    if (optimize (start, lower, upper))
    {
        // The lowest recorded cost, the first one on a tie, decides which point the bands are left
        // at; it need not be the last point.
        const auto best = std::min_element (costHistory.begin(), costHistory.end());
        setParameters (parameterHistory[static_cast<size_t> (best - costHistory.begin())]);
    }
}

} // namespace fitting
