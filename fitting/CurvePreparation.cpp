/*
 * Turns a measured curve on a log-spaced frequency grid into a smoothed, slope-limited target. The
 * helpers build and resample grids, find peaks with prominence and width, and smooth with a
 * quadratic Savitzky-Golay window whose length is set in octaves of the grid. shapeTargetCurve
 * chains these steps: it smooths with a width that changes across the crossover, then finds peaks
 * and valleys of at least 1 dB prominence and masks the regions around interior valleys. Next it
 * limits rises from the low end and falls from the high end, takes the lower of the two and the
 * boost limit, and finally smooths once more at 0.2 octave. Peak and valley lists come out
 * ascending, which the later steps rely on.
 */
#include "fitting/CurvePreparation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace fitting
{

namespace
{
constexpr double finalSmoothingOctaves = 0.2;
constexpr double shapingProminenceDb = 1.0;

// Rounds to the nearest integer, ties to even, independently of the floating-point environment.
double roundHalfToEven (double value)
{
    const double lower = std::floor (value);
    const double fraction = value - lower;

    if (fraction > 0.5)
        return lower + 1.0;

    if (fraction < 0.5)
        return lower;

    // An exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 (lower -3, fmod
    // -1) gives -2.
    return std::fmod (lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

// The smaller of two values; NaN when either is NaN.
double minOrNan (double a, double b)
{
    // std::min returns either operand depending on argument order when one is NaN, so NaN is
    // passed on explicitly here.
    if (std::isnan (a) || std::isnan (b))
        return std::numeric_limits<double>::quiet_NaN();

    return std::min (a, b);
}
} // namespace

std::vector<double> makeLogGrid (double startHz, double endHz, double ratio)
{
    std::vector<double> grid;

    // Each of these cases would stop the loop from ever ending, so they return an empty grid.
    if (! (startHz > 0.0) || ! (ratio > 1.0)
        || ! std::isfinite (startHz) || ! std::isfinite (endHz) || ! std::isfinite (ratio))
        return grid;

    // endHz is included only when it is reached exactly, and repeated multiplication can land just
    // above it. An endHz below startHz gives an empty grid.
    for (double f = startHz; f <= endHz; f *= ratio)
        grid.push_back (f);

    return grid;
}

std::vector<double> interpolateLogFrequency (const std::vector<double>& sourceHz,
                                             const std::vector<double>& sourceValues,
                                             const std::vector<double>& targetHz)
{
    // Entries beyond the shorter of the two source vectors are ignored.
    const auto n = static_cast<std::ptrdiff_t> (std::min (sourceHz.size(), sourceValues.size()));

    if (n == 0)
        return {};

    // With a single source point, the result is that point's value everywhere.
    std::vector<double> result (targetHz.size(), sourceValues.front());

    if (n == 1)
        return result;

    const double* s = sourceHz.data();
    const double* v = sourceValues.data();

    for (size_t t = 0; t < targetHz.size(); ++t)
    {
        const double f = targetHz[t];
        // sourceHz must be ascending. k is the segment below f, clamped so that targets outside
        // the range extrapolate along the first or last segment. With 100 Hz at 0 and 1000 Hz at
        // 10, 316.2 Hz gives 5 and 10 kHz gives 20.
        std::ptrdiff_t k = (std::upper_bound (s, s + n, f) - s) - 1;
        k = std::min (k, n - 2);
        k = std::max (k, std::ptrdiff_t { 0 });

        const double lowLog = std::log10 (s[k]);
        const double span = std::log10 (s[k + 1]) - lowLog;

        // When neighbouring frequencies are equal or non-finite, the value steps to whichever side
        // f has reached instead of dividing by the span.
        if (span > 0.0 && std::isfinite (span))
            result[t] = v[k] + (std::log10 (f) - lowLog) / span * (v[k + 1] - v[k]);
        else
            result[t] = f >= s[k + 1] ? v[k + 1] : v[k];
    }

    return result;
}

PeakList findPeaks (const std::vector<double>& values, double minHeight, double minProminence, double minWidth)
{
    PeakList peaks;
    const int n = static_cast<int> (values.size());

    if (n < 3)
        return peaks;

    const double* x = values.data();
    std::vector<int> candidates;

    for (int i = 1; i < n - 1; ++i)
    {
        // A rise starts a candidate. Equal values after it form a plateau, and its middle index
        // (rounded down) is kept only if the plateau then falls: 0, 2, 2, 2, 1 gives index 2. The
        // first and last samples are never candidates.
        if (x[i] > x[i - 1])
        {
            int ahead = i + 1;

            while (ahead < n - 1 && x[ahead] == x[i])
                ++ahead;

            if (x[i] > x[ahead])
            {
                candidates.push_back ((i + ahead - 1) / 2);
                // This jumps past the plateau, and the loop increment then moves one further.
                i = ahead;
            }
        }
    }

    for (const int p : candidates)
    {
        const double height = x[p];

        if (! std::isnan (minHeight) && height < minHeight)
            continue;

        // Each side is scanned until a higher sample or the end of the data, keeping the lowest
        // point as that side's base.
        double leftMin = height;
        int leftBase = p;

        for (int j = p; j >= 0 && x[j] <= height; --j)
        {
            if (x[j] < leftMin)
            {
                leftMin = x[j];
                leftBase = j;
            }
        }

        double rightMin = height;
        int rightBase = p;

        for (int j = p; j < n && x[j] <= height; ++j)
        {
            if (x[j] < rightMin)
            {
                rightMin = x[j];
                rightBase = j;
            }
        }

        // Prominence is measured from the higher base. In 0, 5, 1, 3, 0 the peak at index 3 has a
        // left minimum of 1 (the scan stops at the 5) and a right minimum of 0, so its prominence
        // is 3 - 1 = 2.
        const double prominence = height - std::max (leftMin, rightMin);

        if (! std::isnan (minProminence) && prominence < minProminence)
            continue;

        double width = 0.0;

        if (! std::isnan (minWidth))
        {
            // Width is taken at half prominence, with crossings interpolated linearly between
            // samples. It is computed only when a width limit is given and is otherwise reported
            // as 0.
            const double reference = height - 0.5 * prominence;

            int i = p;

            while (i > leftBase && x[i] > reference)
                --i;

            double leftPosition = i;

            // The walk stopped below the reference, so the crossing lies part of the way toward
            // the next sample inward.
            if (x[i] < reference)
                leftPosition += (reference - x[i]) / (x[i + 1] - x[i]);

            i = p;

            while (i < rightBase && x[i] > reference)
                ++i;

            double rightPosition = i;

            if (x[i] < reference)
                rightPosition -= (reference - x[i]) / (x[i - 1] - x[i]);

            width = rightPosition - leftPosition;

            if (width < minWidth)
                continue;
        }

        peaks.indices.push_back (p);
        peaks.heights.push_back (height);
        peaks.prominences.push_back (prominence);
        peaks.widths.push_back (width);
        peaks.leftBases.push_back (leftBase);
        peaks.rightBases.push_back (rightBase);
    }

    return peaks;
}

// Fits a least-squares quadratic through count samples (at least 3 for a solvable system) and
// evaluates it at x, counted in samples from y[0].
double quadraticFitAt (const double* y, int count, double x)
{
    const double centre = (count - 1) / 2.0;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    double y0 = 0.0, y1 = 0.0, y2 = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const double t = i - centre;
        const double t2 = t * t;
        s0 += 1.0;
        s1 += t;
        s2 += t2;
        s3 += t2 * t;
        s4 += t2 * t2;
        y0 += y[i];
        y1 += y[i] * t;
        y2 += y[i] * t2;
    }

    // Normal equations [s0 s1 s2; s1 s2 s3; s2 s3 s4] a = [y0 y1 y2], by Cramer's rule.
    auto determinant = [] (double a, double b, double c, double d, double e, double f, double g, double h, double i)
    {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };

    const double det = determinant (s0, s1, s2, s1, s2, s3, s2, s3, s4);
    const double a0 = determinant (y0, s1, s2, y1, s2, s3, y2, s3, s4) / det;
    const double a1 = determinant (s0, y0, s2, s1, y1, s3, s2, y2, s4) / det;
    const double a2 = determinant (s0, s1, y0, s1, s2, y1, s2, s3, y2) / det;

    const double offset = x - centre;
    return a0 + a1 * offset + a2 * offset * offset;
}

std::vector<double> savitzkyGolay (const std::vector<double>& values, int window)
{
    const int n = static_cast<int> (values.size());

    if (window < 3 || window > n)
        return values;

    // An even window is widened by one: 4 gives half 2 and length 5, which may then exceed n.
    const int half = window / 2;
    const int length = 2 * half + 1;

    if (length > n)
        return values;

    std::vector<double> coefficients (static_cast<size_t> (length));
    const double hh = static_cast<double> (half);
    // These are the quadratic smoothing weights for half-width m; with m = 2 they are -3, 12, 17,
    // 12, -3 over 35.
    const double denominator = (2.0 * hh - 1.0) * (2.0 * hh + 1.0) * (2.0 * hh + 3.0);

    for (int k = -half; k <= half; ++k)
        coefficients[static_cast<size_t> (k + half)] = (3.0 * (3.0 * hh * hh + 3.0 * hh - 1.0) - 15.0 * k * k) / denominator;

    std::vector<double> result (values.size());
    const double* x = values.data();

    for (int j = half; j < n - half; ++j)
    {
        double sum = 0.0;

        for (int k = -half; k <= half; ++k)
            sum += coefficients[static_cast<size_t> (k + half)] * x[j + k];

        result[static_cast<size_t> (j)] = sum;
    }

    // The outer half samples at each end cannot be centred, so each takes the quadratic fitted to
    // the outermost length samples at its own position. With length 5 and n = 10, indices 8 and 9
    // are positions 3 and 4 of the fit over samples 5 to 9.
    for (int i = 0; i < half; ++i)
    {
        result[static_cast<size_t> (i)] = quadraticFitAt (x, length, i);
        result[static_cast<size_t> (n - half + i)] = quadraticFitAt (x + n - length, length, half + 1 + i);
    }

    return result;
}

int smoothingWindowLength (const std::vector<double>& grid, double octaves)
{
    const size_t n = grid.size();

    if (n < 2)
        return 1;

    double sum = 0.0;

    for (size_t i = 1; i < n; ++i)
        sum += grid[i] / grid[i - 1];

    const double meanRatio = sum / static_cast<double> (n - 1);
    // This is the number of grid steps spanning the given octaves: 48 points per octave at 0.2
    // octave gives 9.6, which rounds to 10 and then becomes 11 to be odd.
    const double length = roundHalfToEven (std::log (std::pow (2.0, octaves)) / std::log (meanRatio));

    // A window that cannot be formed leaves the values as they are.
    if (! std::isfinite (length) || std::fabs (length) > 1.0e9)
        return 1;

    const int window = static_cast<int> (length);
    // savitzkyGolay needs an odd window, and a window of 1 or anything below 3 leaves the values
    // unchanged.
    return window % 2 == 0 ? window + 1 : window;
}

std::vector<double> smoothVariableOctave (const std::vector<double>& grid, const std::vector<double>& values,
                                          double octavesLow, double octavesHigh,
                                          double crossoverLowHz, double crossoverHighHz)
{
    const int lowWindow = smoothingWindowLength (grid, octavesLow);
    const int highWindow = smoothingWindowLength (grid, octavesHigh);
    std::vector<double> low = savitzkyGolay (values, lowWindow);

    if (highWindow == lowWindow)
        return low;

    const std::vector<double> high = savitzkyGolay (values, highWindow);
    // A logistic crossfade is centred on the geometric mean of the crossover frequencies. For 200
    // Hz and 2 kHz the centre is 632 Hz with a spread of 0.125 decade, so the weight of the
    // high-octave curve is about 0.02 at 200 Hz and 0.98 at 2 kHz.
    const double centreLog = std::log10 (std::sqrt (crossoverHighHz / crossoverLowHz) * crossoverLowHz);
    const double spread = (std::log10 (crossoverHighHz) - centreLog) * 0.25;

    for (size_t i = 0; i < low.size(); ++i)
    {
        const double weight = 1.0 / (1.0 + std::exp (-(std::log10 (grid[i]) - centreLog) / spread));
        low[i] = weight * high[i] + (1.0 - weight) * low[i];
    }

    return low;
}

// Masks a span around each interior valley, from just right of the last sample on its left that
// reaches the previous valley's level to just left of the first sample on its right that reaches
// the next valley's level. The first valley serves only as a level, and a valley with no such
// sample on either side is left unmasked.
std::vector<bool> markValleyRegions (const std::vector<double>& values, const std::vector<int>& peaks,
                                     std::vector<int> valleys)
{
    const int n = static_cast<int> (values.size());
    std::vector<bool> mask (values.size(), false);

    if (n == 0)
        return mask;

    std::vector<double> levels;
    levels.reserve (valleys.size() + 1);

    for (const int v : valleys)
        levels.push_back (values[static_cast<size_t> (v)]);

    // A final level is appended so that the last real valley has a right neighbour. It is the
    // curve's overall minimum when no peak follows the last valley, and otherwise the lowest point
    // after the last peak.
    if (peaks.empty() || (! valleys.empty() && peaks.back() <= valleys.back()))
    {
        // Stands for the last index, at the level of the curve's minimum.
        valleys.push_back (-1);
        levels.push_back (*std::min_element (values.begin(), values.end()));
    }
    else
    {
        const auto from = values.begin() + peaks.back();
        const auto lowest = std::min_element (from, values.end());
        valleys.push_back (static_cast<int> (lowest - values.begin()));
        levels.push_back (*lowest);
    }

    for (size_t k = 1; k + 1 < valleys.size(); ++k)
    {
        const int centre = valleys[k];
        int first = -1;

        for (int j = centre - 1; j >= 0; --j)
        {
            if (values[static_cast<size_t> (j)] >= levels[k - 1])
            {
                first = j + 1;
                break;
            }
        }

        if (first < 0)
            continue;

        int last = -1;

        for (int j = centre; j < n; ++j)
        {
            if (values[static_cast<size_t> (j)] >= levels[k + 1])
            {
                last = j - 1;
                break;
            }
        }

        if (last < 0)
            continue;

        for (int j = first; j <= last; ++j)
            mask[static_cast<size_t> (j)] = true;
    }

    return mask;
}

// Walks upward in frequency from start and caps how fast the output may rise above the previous
// output, in dB per octave, except at masked points; falls are never capped. A capped run that
// ends with no peak inside it is put back to the input. With one-octave steps, a limit of 6 and
// values 0, 12, 12, index 1 is capped at 6 and index 2 ends the run, which stays at 6 only if
// index 1 is a peak.
std::vector<double> limitSlope (const std::vector<double>& grid, const std::vector<double>& values,
                                double maxSlopeDbPerOctave, int start, const std::vector<int>& peaks,
                                const std::vector<bool>& mask)
{
    const int n = static_cast<int> (grid.size());
    std::vector<double> out (values.begin(), values.begin() + n);
    std::vector<bool> limited (grid.size(), false);
    int runStart = 0;
    const double log2 = std::log (2.0);

    for (int i = 1; i < n; ++i)
    {
        // Points up to and including start keep their input values.
        if (i <= start)
            continue;

        const auto ui = static_cast<size_t> (i);
        const double octaves = std::log (grid[ui] / grid[ui - 1]) / log2;
        const double slope = (values[ui] - out[ui - 1]) / octaves;

        // A NaN slope counts as within the limit.
        if (! (slope > maxSlopeDbPerOctave) || mask[ui])
        {
            out[ui] = values[ui];

            if (limited[ui - 1])
            {
                // The run that began at runStart has ended; without a peak in it the ramp is undone.
                const bool hasPeak = std::any_of (peaks.begin(), peaks.end(),
                                                  [&] (int p) { return p >= runStart && p < i; });

                if (! hasPeak)
                {
                    for (int j = runStart; j < i; ++j)
                    {
                        out[static_cast<size_t> (j)] = values[static_cast<size_t> (j)];
                        limited[static_cast<size_t> (j)] = false;
                    }
                }
            }
        }
        else
        {
            if (! limited[ui - 1])
                runStart = i;

            out[ui] = out[ui - 1] + octaves * maxSlopeDbPerOctave;
            limited[ui] = true;
        }
    }

    return out;
}

// Mirrors values, mask, peaks and start, then runs limitSlope, which caps how fast the curve falls
// toward high frequencies. Points at and above start keep their input values.
std::vector<double> limitSlopeReversed (const std::vector<double>& grid, const std::vector<double>& values,
                                        double maxSlopeDbPerOctave, int start, const std::vector<int>& peaks,
                                        const std::vector<bool>& mask)
{
    const int n = static_cast<int> (grid.size());
    std::vector<double> reversedValues (values.rbegin() + static_cast<std::ptrdiff_t> (values.size() - grid.size()),
                                        values.rend());
    std::vector<bool> reversedMask (mask.rbegin() + static_cast<std::ptrdiff_t> (mask.size() - grid.size()),
                                    mask.rend());
    std::vector<int> reversedPeaks;
    reversedPeaks.reserve (peaks.size());

    for (const int p : peaks)
        reversedPeaks.push_back (n - 1 - p);

    std::vector<double> out = limitSlope (grid, reversedValues, maxSlopeDbPerOctave, n - 1 - start,
                                          reversedPeaks, reversedMask);
    std::reverse (out.begin(), out.end());
    return out;
}

std::vector<double> shapeTargetCurve (const std::vector<double>& grid, const std::vector<double>& curve,
                                      const CurveShapeOptions& options)
{
    const double noLimit = std::numeric_limits<double>::quiet_NaN();
    const int n = static_cast<int> (grid.size());

    std::vector<double> smoothed = smoothVariableOctave (grid, curve, options.smoothingOctavesLow,
                                                         options.smoothingOctavesHigh,
                                                         options.crossoverLowHz, options.crossoverHighHz);

    const std::vector<int> peaks = findPeaks (smoothed, noLimit, shapingProminenceDb, noLimit).indices;

    std::vector<double> negated (smoothed.size());
    std::transform (smoothed.begin(), smoothed.end(), negated.begin(), [] (double v) { return -v; });
    const std::vector<int> valleys = findPeaks (negated, noLimit, shapingProminenceDb, noLimit).indices;

    // With no peak or valley of at least 1 dB there is nothing to limit, so the final smoothing is
    // skipped as well.
    if (peaks.empty() && valleys.empty())
        return smoothed;

    const std::vector<bool> mask = markValleyRegions (smoothed, peaks, valleys);

    // Where the reversed pass starts: after the last peak, once the curve is back down.
    int reversedStart = n - 1;

    // When the curve ends on a valley, the reversed pass starts there. Otherwise it starts where
    // the curve after the last peak first falls to the last valley's level, or to the higher
    // endpoint when there is no valley, and at the last index if it never does.
    if (peaks.empty() || (! valleys.empty() && peaks.back() <= valleys.back()))
    {
        reversedStart = valleys.back();
    }
    else
    {
        const double floor = valleys.empty() ? std::max (smoothed.front(), smoothed.back())
                                             : smoothed[static_cast<size_t> (valleys.back())];

        for (int i = peaks.back(); i < n; ++i)
        {
            if (smoothed[static_cast<size_t> (i)] <= floor)
            {
                reversedStart = i;
                break;
            }
        }
    }

    const std::vector<double> up = limitSlope (grid, smoothed, options.maxSlopeDbPerOctave, 0, peaks, mask);
    const std::vector<double> down = limitSlopeReversed (grid, smoothed, options.maxSlopeDbPerOctave,
                                                         reversedStart, peaks, mask);

    std::vector<double> limited (smoothed.size());

    // A capped point lies below its smoothed value, so taking the lowest of the two passes and
    // maxBoostDb keeps every cap. A NaN in any of the three yields NaN.
    for (size_t i = 0; i < limited.size(); ++i)
        limited[i] = minOrNan (options.maxBoostDb, minOrNan (up[i], down[i]));

    // One 0.2-octave window over the whole grid smooths the corners that the slope caps leave
    // behind.
    return smoothVariableOctave (grid, limited, finalSmoothingOctaves, finalSmoothingOctaves,
                                 options.crossoverLowHz, options.crossoverHighHz);
}

} // namespace fitting
