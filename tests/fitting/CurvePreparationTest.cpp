#include "VoiceShapeTargets.h"

#include "fitting/CurvePreparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{
using namespace fitting;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<double> ramp (int n, double start, double step)
{
    std::vector<double> v (static_cast<size_t> (n));

    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] = start + step * i;

    return v;
}

TEST (LogGrid, DesignGridsHaveTheirPointCountsAndEnds)
{
    const std::vector<double> fine = makeLogGrid (20.0, 20000.0, 1.01);
    ASSERT_EQ (fine.size(), 695u);
    EXPECT_DOUBLE_EQ (fine[0], 20.0);
    EXPECT_DOUBLE_EQ (fine[1], 20.2);
    EXPECT_DOUBLE_EQ (fine[2], 20.402);
    EXPECT_NEAR (fine.back(), 19955.536, 1e-3);

    const std::vector<double> coarse = makeLogGrid (20.0, 20000.0, 1.02);
    ASSERT_EQ (coarse.size(), 349u);
    EXPECT_NEAR (coarse.back(), 19673.87, 1e-2);

    for (size_t i = 1; i < coarse.size(); ++i)
        EXPECT_EQ (coarse[i], coarse[i - 1] * 1.02);
}

TEST (LogGrid, ArgumentsThatCannotMakeAGridGiveNone)
{
    // Each of these would otherwise loop for ever or produce nonsense.
    const double cases[][3] = { { 1000.0, 20.0, 1.02 }, { 20.0, 20000.0, 1.0 }, { 20.0, 20000.0, 0.5 },
                                { 0.0, 20000.0, 1.02 }, { -5.0, 20000.0, 1.02 }, { 20.0, inf, 1.02 },
                                { nan, 20000.0, 1.02 }, { 20.0, 20000.0, nan }, { 20.0, 20000.0, inf } };

    for (const auto& c : cases)
        EXPECT_TRUE (makeLogGrid (c[0], c[1], c[2]).empty()) << c[0] << " " << c[1] << " " << c[2];
}

TEST (Interpolation, IsLinearInLogFrequencyAndExtendsItsEndSegments)
{
    const std::vector<double> hz { 100.0, 1000.0, 10000.0 };
    const std::vector<double> db { 0.0, 10.0, -10.0 };
    const std::vector<double> targets { 10.0, 100.0, 316.22776601683796, 1000.0, 3162.2776601683795, 10000.0, 100000.0 };
    const std::vector<double> expected { -10.0, 0.0, 5.0, 10.0, 0.0, -10.0, -30.0 };
    const std::vector<double> result = interpolateLogFrequency (hz, db, targets);

    ASSERT_EQ (result.size(), targets.size());

    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_NEAR (result[i], expected[i], 1e-12) << targets[i];

    EXPECT_TRUE (interpolateLogFrequency (hz, db, {}).empty());
}

TEST (Interpolation, DegenerateSourcesNeitherReadOutsideNorDivideByZero)
{
    const std::vector<double> targets { 10.0, 100.0, 1000.0 };

    EXPECT_TRUE (interpolateLogFrequency ({}, {}, targets).empty());
    EXPECT_EQ (interpolateLogFrequency ({ 100.0 }, { 4.0 }, targets), std::vector<double> (3, 4.0));

    // Duplicate frequencies at both ends and all through: the nearer end's value, never NaN or Inf.
    const std::vector<double> ends = interpolateLogFrequency ({ 100.0, 100.0, 500.0, 1000.0, 1000.0 },
                                                              { 1.0, 2.0, 3.0, 4.0, 5.0 }, { 50.0, 300.0, 2000.0 });
    EXPECT_EQ (ends[0], 1.0);
    EXPECT_TRUE (std::isfinite (ends[1]));
    EXPECT_EQ (ends[2], 5.0);

    const std::vector<double> same = interpolateLogFrequency ({ 200.0, 200.0 }, { 1.0, 2.0 }, targets);
    EXPECT_EQ (same, (std::vector<double> { 1.0, 1.0, 2.0 }));
}

TEST (Peaks, FlatTopsEdgesAndLimits)
{
    std::vector<double> flat4 (14, 0.0);
    std::fill (flat4.begin() + 5, flat4.begin() + 9, 3.0);
    EXPECT_EQ (findPeaks (flat4, nan, nan, nan).indices, std::vector<int> { 6 });

    std::vector<double> flat3 (14, 0.0);
    std::fill (flat3.begin() + 5, flat3.begin() + 8, 3.0);
    EXPECT_EQ (findPeaks (flat3, nan, nan, nan).indices, std::vector<int> { 6 });

    // Maxima on the first and last sample, and a plateau running into the end, are no peaks.
    EXPECT_TRUE (findPeaks ({ 5.0, 1.0, 2.0, 3.0, 3.0 }, nan, nan, nan).indices.empty());
    EXPECT_TRUE (findPeaks ({ 1.0, 2.0 }, nan, nan, nan).indices.empty());

    // A value equal to its limit passes; widths are only measured when asked for.
    const std::vector<double> x { 0.0, 1.0, 0.0, 2.0, 0.0 };
    const PeakList unlimited = findPeaks (x, nan, nan, nan);
    EXPECT_EQ (unlimited.widths, (std::vector<double> { 0.0, 0.0 }));
    EXPECT_EQ (findPeaks (x, 2.0, nan, nan).indices, std::vector<int> { 3 });
    EXPECT_EQ (findPeaks (x, nan, 1.0, nan).indices, (std::vector<int> { 1, 3 }));
    const PeakList wide = findPeaks (x, 0.0, 0.0, 1.0);
    EXPECT_EQ (wide.indices, (std::vector<int> { 1, 3 }));
    EXPECT_EQ (wide.widths, (std::vector<double> { 1.0, 1.0 }));
    EXPECT_TRUE (findPeaks (x, 0.0, 0.0, 1.0 + 1e-12).indices.empty());
}

TEST (SavitzkyGolay, ReproducesQuadraticsIncludingTheEdges)
{
    std::vector<double> quadratic;

    for (int i = 0; i < 40; ++i)
        quadratic.push_back (0.25 * i * i - 3.0 * i + 7.0);

    for (const int window : { 3, 5, 7, 15, 39 })
    {
        const std::vector<double> smoothed = savitzkyGolay (quadratic, window);

        for (size_t i = 0; i < quadratic.size(); ++i)
            EXPECT_NEAR (smoothed[i], quadratic[i], 1e-9) << "window " << window << " at " << i;
    }
}

TEST (SavitzkyGolay, FivePointInteriorAndWindowsThatCannotBeUsed)
{
    std::vector<double> impulse (11, 0.0);
    impulse[5] = 35.0;
    const std::vector<double> response = savitzkyGolay (impulse, 5);
    const double expected[] = { -3.0, 12.0, 17.0, 12.0, -3.0 };

    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR (response[static_cast<size_t> (3 + k)], expected[k], 1e-12);

    const std::vector<double> data = ramp (6, 1.0, 0.5);
    EXPECT_EQ (savitzkyGolay (data, 1), data);
    EXPECT_EQ (savitzkyGolay (data, 7), data);
    EXPECT_EQ (savitzkyGolay (data, 6), data);   // an even window the length of the data
    EXPECT_EQ (savitzkyGolay ({}, 3), std::vector<double> {});
}

TEST (SmoothingWindow, LengthsOnTheDesignGrids)
{
    const std::vector<double> fine = makeLogGrid (20.0, 20000.0, 1.01);
    const std::vector<double> coarse = makeLogGrid (20.0, 20000.0, 1.02);

    EXPECT_EQ (smoothingWindowLength (fine, 1.0 / 12.0), 7);
    EXPECT_EQ (smoothingWindowLength (fine, 2.0), 139);
    EXPECT_EQ (smoothingWindowLength (fine, 0.2), 15);
    EXPECT_EQ (smoothingWindowLength (coarse, 1.0 / 12.0), 3);
    EXPECT_EQ (smoothingWindowLength (coarse, 2.0), 71);
    EXPECT_EQ (smoothingWindowLength (coarse, 0.2), 7);

    EXPECT_EQ (smoothingWindowLength ({ 100.0 }, 1.0), 1);
    EXPECT_EQ (smoothingWindowLength ({ 100.0, 100.0 }, 1.0), 1);
}

TEST (VariableSmoothing, BlendsTheTwoSmoothingsAroundTheCrossover)
{
    // A grid of ratio 1.01 on which the crossover centre is a grid point.
    const double centre = std::sqrt (8000.0 / 6000.0) * 6000.0;
    EXPECT_NEAR (centre, 6928.2, 0.05);
    std::vector<double> grid { centre };

    while (grid.front() > 20.0)
        grid.insert (grid.begin(), grid.front() / 1.01);

    while (grid.back() < 20000.0)
        grid.push_back (grid.back() * 1.01);

    const auto centreIndex = static_cast<size_t> (std::find (grid.begin(), grid.end(), centre) - grid.begin());

    std::mt19937 random (7);
    std::normal_distribution<double> noise (0.0, 2.0);
    std::vector<double> values;

    for (size_t i = 0; i < grid.size(); ++i)
        values.push_back (noise (random));

    const std::vector<double> low = savitzkyGolay (values, 7);
    const std::vector<double> high = savitzkyGolay (values, 139);
    const std::vector<double> blended = smoothVariableOctave (grid, values, 1.0 / 12.0, 2.0, 6000.0, 8000.0);

    EXPECT_NEAR (blended[centreIndex], 0.5 * (low[centreIndex] + high[centreIndex]), 1e-9);

    for (size_t i = 0; i < grid.size(); ++i)
    {
        if (grid[i] < 3000.0)
            EXPECT_NEAR (blended[i], low[i], 1e-9);
        else if (grid[i] > 16000.0)
            EXPECT_NEAR (blended[i], high[i], 1e-9);
    }

    EXPECT_EQ (smoothVariableOctave (grid, values, 0.2, 0.2, 6000.0, 8000.0), savitzkyGolay (values, 15));
}

TEST (ValleyRegions, MarkTheStretchBelowBothNeighbouringValleys)
{
    //                               0    1    2    3    4    5    6    7    8    9   10   11   12
    const std::vector<double> v { 5.0, 2.0, 6.0, 4.0, 1.0, 0.5, 1.5, 7.0, 3.0, 8.0, 6.0, 6.5, 9.0 };
    // Valleys at 1, 5 and 8; the last peak (9) lies after the last valley, so the list is completed
    // with the first minimum from index 9 on (index 10, level 6). Valley 5 lies below level 2 from
    // index 4 (index 3 holds 4) and below level 3 up to index 6; valley 8 is below 0.5 nowhere to its
    // left beyond itself and below 6 only at index 8.
    const std::vector<bool> mask = markValleyRegions (v, { 2, 7, 9 }, { 1, 5, 8 });
    const std::vector<bool> expected { false, false, false, false, true, true, true, false, true, false, false, false, false };
    EXPECT_EQ (mask, expected);

    EXPECT_EQ (markValleyRegions ({}, {}, {}), std::vector<bool> {});
    EXPECT_EQ (markValleyRegions (v, {}, {}), std::vector<bool> (v.size(), false));
}

TEST (SlopeLimit, RampsUpToAPeakAndUndoesRunsWithoutOne)
{
    // One octave per grid step: the limit 6 dB per octave is 6 dB per step.
    const std::vector<double> grid { 100.0, 200.0, 400.0, 800.0, 1600.0, 3200.0, 6400.0, 12800.0 };
    const std::vector<double> rise { 0.0, 0.0, 20.0, 20.0, 30.0, 10.0, 0.0, 0.0 };
    const std::vector<bool> none (grid.size(), false);

    const std::vector<double> toPeak = limitSlope (grid, rise, 6.0, 0, { 4 }, none);
    EXPECT_EQ (toPeak, (std::vector<double> { 0.0, 0.0, 6.0, 12.0, 18.0, 10.0, 0.0, 0.0 }));

    // The same rise without a peak in the run is set back when the run ends.
    EXPECT_EQ (limitSlope (grid, rise, 6.0, 0, { 7 }, none), rise);

    // Masked indices take the input value; indices up to start are left alone.
    std::vector<bool> masked (grid.size(), false);
    masked[2] = true;
    EXPECT_EQ (limitSlope (grid, rise, 6.0, 0, { 4 }, masked),
               (std::vector<double> { 0.0, 0.0, 20.0, 20.0, 26.0, 10.0, 0.0, 0.0 }));
    EXPECT_EQ (limitSlope (grid, rise, 6.0, 4, { 4 }, none), rise);

    // The reversed pass limits falls towards higher frequencies below its start and leaves the
    // indices from start on alone.
    const std::vector<double> fall { 10.0, 10.0, 30.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
    EXPECT_EQ (limitSlopeReversed (grid, fall, 6.0, 7, { 2 }, none),
               (std::vector<double> { 10.0, 10.0, 6.0, 0.0, 0.0, 0.0, 0.0, 0.0 }));
    EXPECT_EQ (limitSlopeReversed (grid, fall, 6.0, 2, { 2 }, none), fall);
}

TEST (ShapeTarget, LimitsSlopesAroundPeaksAndCapsBoosts)
{
    const std::vector<double> grid = testdata::designGrid();
    const CurveShapeOptions options = testdata::designShapeOptions();   // cap 3 dB, 18 dB/octave

    // Without any extremum of 1 dB prominence the first smoothing comes back, uncapped.
    std::vector<double> gentle;

    for (const double f : grid)
        gentle.push_back (5.0 + 0.5 * std::log10 (f));

    EXPECT_EQ (shapeTargetCurve (grid, gentle, options),
               smoothVariableOctave (grid, gentle, 1.0 / 12.0, 2.0, 6000.0, 8000.0));

    // A narrow 12 dB boost at 1 kHz on a -6 dB floor: its flanks become 18 dB/octave ramps, which
    // over the bump's narrow flanks leave it well below 0 dB; the final smoothing may overshoot the
    // ramps' slope a little at the apex, and nothing rises above the smoothed input.
    auto bumpCurve = [&grid] (double heightDb, double sigmaOctaves)
    {
        std::vector<double> curve;

        for (const double f : grid)
        {
            const double octaves = std::log2 (f / 1000.0);
            curve.push_back (-6.0 + heightDb * std::exp (-octaves * octaves / (2.0 * sigmaOctaves * sigmaOctaves)));
        }

        return curve;
    };

    const std::vector<double> narrow = bumpCurve (18.0, 0.1);
    const std::vector<double> shaped = shapeTargetCurve (grid, narrow, options);
    const std::vector<double> smoothed = smoothVariableOctave (grid, narrow, 1.0 / 12.0, 2.0, 6000.0, 8000.0);
    double steepest = 0.0;

    for (size_t i = 1; i < grid.size(); ++i)
    {
        EXPECT_LE (shaped[i], smoothed[i] + 0.1);
        steepest = std::max (steepest, std::fabs (shaped[i] - shaped[i - 1]) / std::log2 (grid[i] / grid[i - 1]));
    }

    EXPECT_LT (steepest, 18.0 * 1.25);
    EXPECT_LT (*std::max_element (shaped.begin(), shaped.end()), 0.0);

    // A broad boost rises gently enough to pass the slope limit and is capped at 3 dB.
    const std::vector<double> broad = shapeTargetCurve (grid, bumpCurve (18.0, 1.0), options);
    EXPECT_NEAR (*std::max_element (broad.begin(), broad.end()), 3.0, 0.05);

    // A NaN in the input shows in the result.
    std::vector<double> withNan = narrow;
    withNan[300] = nan;
    const std::vector<double> shapedNan = shapeTargetCurve (grid, withNan, options);
    EXPECT_TRUE (std::isnan (shapedNan[300]));
}

} // namespace
