/*
 * Checks the band-fitting EQ solver against targets whose answers are known: single-band
 * responses, the start placement that initialParameters derives from the residual, the boost
 * penalty inside cost, bound handling in numericGradient, and whole fits through fit. Most targets
 * are sums of band responses built by sumOfResponses, so an exact fit exists and the remaining
 * error can be asserted in dB. Each EqFitter is built from a grid, a sample rate, start bands, a
 * target and options. Tests that call numericGradient directly call optimize first, because
 * optimize stores the bounds the gradient respects. costHistory and parameterHistory grow in step,
 * one recorded cost per recorded parameter vector.
 */
#include "VoiceShapeTargets.h"

#include "fitting/CurvePreparation.h"
#include "fitting/EqFitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

namespace
{
using namespace fitting;
using Vector = std::vector<double>;

// The rate used by every helper and test here; only the shelf test beyond the grid builds a fitter
// at 96 kHz.
constexpr double sampleRate = 48000.0;

// For each grid frequency f gives 4·sin²(πf/fs), the form responseDb takes next to the rate; e.g.
// at 12 kHz and 48 kHz, sin(π/4)² = 0.5, so 2.
Vector phiOf (const Vector& grid)
{
    Vector phi;

    for (const double f : grid)
    {
        const double s = std::sin (3.141592653589793 * f / sampleRate);
        phi.push_back (4.0 * s * s);
    }

    return phi;
}

// Starts from the first design start band and changes only frequency, Q and gain, so the band
// keeps that band's type, bounds and fit flags unless a test overrides them.
FitBand peak (double hz, double q, double gain)
{
    FitBand band = testdata::designStartBands().front();
    band.freqHz = hz;
    band.q = q;
    band.gainDb = gain;
    return band;
}

// The dB responses of all bands added point by point, i.e. the dB response of the bands in
// cascade; an empty list gives all zeros. response is one buffer that responseDb refills to the
// grid's length on each call.
Vector sumOfResponses (const std::vector<FitBand>& bands, const Vector& grid)
{
    Vector total (grid.size(), 0.0), response;

    for (const FitBand& band : bands)
    {
        band.responseDb (sampleRate, phiOf (grid), response);

        for (size_t k = 0; k < total.size(); ++k)
            total[k] += response[k];
    }

    return total;
}

// Frequency gets a relative slack of 1e-12 on either side, while Q and gain are compared exactly;
// the frequency parameter is a base-10 logarithm, as the start vector test shows, so converting it
// back may round just past a bound.
void expectWithinBounds (const std::vector<FitBand>& bands)
{
    for (const FitBand& b : bands)
    {
        EXPECT_GE (b.freqHz, b.freqMin * (1.0 - 1e-12));
        EXPECT_LE (b.freqHz, b.freqMax * (1.0 + 1e-12));
        EXPECT_GE (b.q, b.qMin);
        EXPECT_LE (b.q, b.qMax);
        EXPECT_GE (b.gainDb, b.gainMin);
        EXPECT_LE (b.gainDb, b.gainMax);
    }
}

// At 0 dB every type, including the unlisted 7, must be flat to 1e-9; a peak band evaluated at its
// own centre frequency must return its gain, for a deep cut and a small boost alike.
TEST (FitBand, ResponsesAtZeroGainAndAtThePeakFrequency)
{
    const Vector grid = testdata::fitGrid();
    Vector response;

    for (const int type : { int { FitBandType::lowShelf }, int { FitBandType::peak }, int { FitBandType::highShelf }, 7 })
    {
        FitBand band = peak (800.0, 2.5, 0.0);
        band.type = type;
        band.responseDb (sampleRate, phiOf (grid), response);
        ASSERT_EQ (response.size(), grid.size());

        for (const double r : response)
            EXPECT_NEAR (r, 0.0, 1e-9) << "type " << type;
    }

    for (const double hz : { 150.0, 1000.0, 6000.0 })
    {
        for (const double gain : { -18.0, 2.5 })
        {
            peak (hz, 3.0, gain).responseDb (sampleRate, phiOf ({ hz }), response);
            EXPECT_NEAR (response[0], gain, 1e-9);
        }
    }
}

// 150 and 250 each lie midway between two grid points, and the lower index must win; queries
// outside the grid clamp to its ends, and a one-point grid answers 0.
TEST (EqFitter, NearestIndexPrefersTheLowerOfTwoEqualDistances)
{
    EqFitter fitter ({ 100.0, 200.0, 300.0 }, sampleRate, {}, { 0.0, 0.0, 0.0 }, FitOptions {});
    EXPECT_EQ (fitter.nearestIndex (150.0), 0);
    EXPECT_EQ (fitter.nearestIndex (250.0), 1);
    EXPECT_EQ (fitter.nearestIndex (10.0), 0);
    EXPECT_EQ (fitter.nearestIndex (1e6), 2);

    EqFitter single ({ 100.0 }, sampleRate, {}, { 0.0 }, FitOptions {});
    EXPECT_EQ (single.nearestIndex (1e6), 0);
}

// Each fitter's target is its single band's own response, so cost is the narrow-boost penalty
// alone. The checks show it scales the band's RMS response by a weight: exactly 0.5 at the gain
// limit for the band's Q, about 1 above it, about 1e-9 at 0.8 of it, and nothing for a cut.
TEST (EqFitter, TheNarrowBoostPenaltySwitchesOnAtTheLimitOfItsQ)
{
    const Vector grid = testdata::fitGrid();
    auto costOf = [&grid] (const FitBand& band)
    {
        EqFitter fitter (grid, sampleRate, { band }, sumOfResponses ({ band }, grid), testdata::designFitOptions());
        return fitter.cost();   // the error term is zero: only the penalty remains
    };
    // The root mean square of the band's dB response over the grid, the quantity the penalty
    // weight is compared against.
    auto rmsResponse = [&grid] (const FitBand& band)
    {
        const Vector r = sumOfResponses ({ band }, grid);
        return std::sqrt (std::inner_product (r.begin(), r.end(), r.begin(), 0.0) / static_cast<double> (r.size()));
    };

    // The gain limit at Q 1 is the difference of these two given constants; the check pins it near
    // 20.48 dB.
    const double limitAtQ1 = 20.575128011847003 - 0.09503189270199464;
    EXPECT_NEAR (limitAtQ1, 20.48, 0.005);

    const FitBand atLimit = peak (1000.0, 1.0, limitAtQ1);
    EXPECT_NEAR (costOf (atLimit), 0.5 * rmsResponse (atLimit), 1e-9);

    const FitBand above = peak (1000.0, 4.0, 6.0);   // limit 5.05 dB at Q 4
    EXPECT_NEAR (costOf (above), rmsResponse (above), 0.01 * rmsResponse (above));

    EXPECT_LT (costOf (peak (1000.0, 4.0, 4.0)), 1e-8);   // 0.8 of the limit: weight about 1e-9
    EXPECT_LT (costOf (peak (1000.0, 1.0, -15.0)), 1e-20);
}

// initialParameters puts each band at the residual's extremum: frequency on that grid point, gain
// equal to its value, Q from its width at half height. If neighbouring grid points are 2% apart,
// 35 points span one octave (1.02^35 ≈ 2.0), where the usual bandwidth-to-Q relation gives √2/(2 −
// 1) ≈ 1.414; 70 points span two octaves, giving 2/(4 − 1) ≈ 0.667.
TEST (EqFitter, StartPlacementFollowsTheResidual)
{
    const Vector grid = testdata::fitGrid();
    const int centre = 170;

    // A triangle of the given half-height width in grid points, positive or negative.
    auto triangle = [&grid] (int middle, double height, double halfHeightWidth)
    {
        // Peaks at middle and falls linearly to zero halfHeightWidth points to either side, so it
        // is at half height halfHeightWidth/2 points out; e.g. width 35 is half height at middle ±
        // 17.5.
        Vector t (grid.size(), 0.0);

        for (int k = 0; k < static_cast<int> (grid.size()); ++k)
            t[static_cast<size_t> (k)] = height * std::max (0.0, 1.0 - std::abs (k - middle) / halfHeightWidth);

        return t;
    };

    // Bounds widened so the placement's Q and gain are not clipped by the band's own limits.
    FitBand wide = peak (1000.0, 1.0, 0.0);
    wide.qMin = 0.1;
    wide.qMax = 10.0;
    wide.gainMin = -20.0;
    wide.gainMax = 20.0;

    // About one octave at half height gives Q 1.414, two octaves Q 0.667.
    for (const auto& [width, q] : { std::pair { 35, 1.414 }, std::pair { 70, 0.667 } })
    {
        EqFitter fitter (grid, sampleRate, { wide }, triangle (centre, 6.0, width), FitOptions {});
        fitter.initialParameters();
        EXPECT_EQ (fitter.bands[0].freqHz, grid[centre]);
        EXPECT_NEAR (fitter.bands[0].q, q, 0.002);
        EXPECT_EQ (fitter.bands[0].gainDb, 6.0);
    }

    // A dip: minus its depth.
    {
        EqFitter fitter (grid, sampleRate, { wide }, triangle (centre, -9.0, 20), FitOptions {});
        fitter.initialParameters();
        EXPECT_EQ (fitter.bands[0].gainDb, -9.0);
    }

    // Nothing to place on: the middle of the band's index range, Q sqrt 2 and 0 dB.
    {
        EqFitter fitter (grid, sampleRate, { wide }, Vector (grid.size(), 0.0), FitOptions {});
        // The start vector is {log10 frequency, Q, gain}, three entries because all three are
        // fitted; with a zero residual the frequency is the grid point at the integer midpoint of
        // the band's index range.
        const Vector x = fitter.initialParameters();
        const int lo = fitter.nearestIndex (wide.freqMin), hi = fitter.nearestIndex (wide.freqMax);
        EXPECT_EQ (x, (Vector { std::log10 (grid[static_cast<size_t> ((lo + hi) / 2)]), std::sqrt (2.0), 0.0 }));
    }

    // Identical bands are placed in band order, each on what the ones before it left.
    {
        // The −8 dB dip at 120 is the deeper extremum and must take the first band. The second
        // band sees only what the first band's response left, so it must land within two 2% steps
        // of 230 and keep more than 2 of the 2.5 dB.
        Vector target = triangle (120, -8.0, 12);
        const Vector second = triangle (230, 2.5, 10);
        std::transform (target.begin(), target.end(), second.begin(), target.begin(), std::plus<double>());
        EqFitter fitter (grid, sampleRate, { wide, wide }, target, FitOptions {});
        fitter.initialParameters();
        EXPECT_EQ (fitter.bands[0].freqHz, grid[120]);
        EXPECT_EQ (fitter.bands[0].gainDb, -8.0);
        EXPECT_NEAR (std::log (fitter.bands[1].freqHz / grid[230]), 0.0, 2.0 * std::log (1.02));
        EXPECT_GT (fitter.bands[1].gainDb, 2.0);
    }
}

TEST (EqFitter, APeakJustOutsideTheBandRangeStillGetsTheBand)
{
    const Vector grid = testdata::fitGrid();
    FitBand band = peak (1000.0, 1.0, 0.0);   // 100 Hz .. 10 kHz
    EqFitter probe (grid, sampleRate, { band }, Vector (grid.size(), 0.0), FitOptions {});
    // lo is the grid index nearest the band's lower frequency limit.
    const int lo = probe.nearestIndex (band.freqMin);

    // A broad dip centred four points below the range, reaching well into it.
    Vector target (grid.size(), 0.0);

    // Centred at lo − 4 with half-height width 30, so at lo it is −10·(1 − 4/30) ≈ −8.67 dB, deep
    // enough for the −8 check.
    for (int k = 0; k < static_cast<int> (grid.size()); ++k)
        target[static_cast<size_t> (k)] = -10.0 * std::max (0.0, 1.0 - std::abs (k - (lo - 4)) / 30.0);

    EqFitter fitter (grid, sampleRate, { band }, target, FitOptions {});
    fitter.initialParameters();
    // The extremum lies below the range, so the band is clamped to freqMin and takes the target
    // value at lo, not the dip's full depth.
    EXPECT_EQ (fitter.bands[0].freqHz, band.freqMin);
    EXPECT_EQ (fitter.bands[0].gainDb, target[static_cast<size_t> (lo)]);
    EXPECT_LT (fitter.bands[0].gainDb, -8.0);

    // One whose foot ends before the range gets no band.
    Vector far (grid.size(), 0.0);

    // Centred at lo − 20 and zero from 10 points away, so it ends at lo − 10 and the band's range
    // sees only zeros; the gain stays 0 dB.
    for (int k = 0; k < static_cast<int> (grid.size()); ++k)
        far[static_cast<size_t> (k)] = -10.0 * std::max (0.0, 1.0 - std::abs (k - (lo - 20)) / 10.0);

    EqFitter other (grid, sampleRate, { band }, far, FitOptions {});
    other.initialParameters();
    EXPECT_EQ (other.bands[0].gainDb, 0.0);
}

TEST (EqFitter, ShelfStartsAndAShelfAboveTheGrid)
{
    const Vector grid = testdata::fitGrid();
    // Shelves with Q fixed, so only frequency and gain are fitted; the high shelf copies the low
    // one except for type and frequency range.
    FitBand low = peak (100.0, 0.7, 0.0);
    low.type = FitBandType::lowShelf;
    low.freqMin = 30.0;
    low.freqMax = 2000.0;
    low.gainMin = -12.0;
    low.gainMax = 12.0;
    low.fitQ = false;
    FitBand high = low;
    high.type = FitBandType::highShelf;
    high.freqMin = 1000.0;
    high.freqMax = 15000.0;

    FitBand trueLow = low, trueHigh = high;
    trueLow.freqHz = 250.0;
    trueLow.gainDb = -6.0;
    trueHigh.freqHz = 4000.0;
    trueHigh.gainDb = 4.0;
    // An exact two-shelf response, so a correct fit recovers 250 Hz at −6 dB and 4 kHz at +4 dB
    // within the tolerances below.
    const Vector target = sumOfResponses ({ trueLow, trueHigh }, grid);

    FitOptions options = testdata::designFitOptions();
    options.fitLowHz = 20.0;
    options.fitHighHz = 20000.0;
    EqFitter fitter (grid, sampleRate, { low, high }, target, options);
    fitter.fit();
    expectWithinBounds (fitter.bands);
    EXPECT_LT (testdata::rmsErrorDb (fitter.bands, target, sampleRate), 0.01);
    EXPECT_NEAR (fitter.bands[0].freqHz, 250.0, 2.5);
    EXPECT_NEAR (fitter.bands[0].gainDb, -6.0, 0.02);
    EXPECT_NEAR (fitter.bands[1].freqHz, 4000.0, 40.0);
    EXPECT_NEAR (fitter.bands[1].gainDb, 4.0, 0.02);

    // A shelf whose lower frequency limit lies above every grid point (at a rate that allows it).
    FitBand beyond = high;
    beyond.freqMin = 30000.0;
    beyond.freqMax = 40000.0;
    // At 96 kHz the Nyquist frequency is 48 kHz, so a 30–40 kHz range is valid though no grid
    // point reaches it; initialShelfBand must clamp the frequency to freqMin and still return a
    // finite gain.
    EqFitter above (grid, 96000.0, { beyond }, target, options);
    const Vector entries = above.initialShelfBand (above.bands[0], target);
    ASSERT_EQ (entries.size(), 2u);   // frequency and gain
    EXPECT_EQ (above.bands[0].freqHz, 30000.0);
    EXPECT_TRUE (std::isfinite (entries[1]));
}

// Only the gain is fitted, so each parameter vector has a single entry, against a flat 1 dB
// target.
TEST (EqFitter, GradientStepsStayInsideTheBounds)
{
    const Vector grid = testdata::fitGrid();
    FitBand band = peak (1000.0, 2.0, 0.0);
    band.fitFreq = band.fitQ = false;
    const Vector target (grid.size(), 1.0);

    struct Case
    {
        double lower, upper, value;
    };

    // At the upper bound, inside a box narrower than the step, and in a box of zero width.
    for (const Case c : { Case { -20.0, 3.0, 3.0 }, Case { 2.0, 2.0 + 1e-9, 2.0 + 0.5e-9 }, Case { 1.0, 1.0, 1.0 } })
    {
        FitBand b = band;
        b.gainMin = c.lower;
        b.gainMax = c.upper;
        EqFitter fitter (grid, sampleRate, { b }, target, testdata::designFitOptions());
        // optimize sets the bounds the gradient uses; a budget of one evaluation stops it at once.
        fitter.options.maxEvaluations = 1;
        fitter.optimize ({ c.value }, { c.lower }, { c.upper });
        // before holds what optimize spent, so the check on the zero-width box isolates the
        // gradient's own evaluations.
        const int before = fitter.evaluations;
        fitter.setParameters ({ c.value });
        const double f = fitter.cost();
        // numericGradient leaves the band at the point it last probed, which the checks below read
        // back.
        fitter.numericGradient ({ c.value }, f);

        EXPECT_GE (fitter.bands[0].gainDb, c.lower);
        EXPECT_LE (fitter.bands[0].gainDb, c.upper);

        // A zero-width box leaves no room to probe, so no evaluation may be spent; at the upper
        // bound a forward step would leave the box, so the probe must lie one step below it.
        if (c.upper == c.lower)
            EXPECT_EQ (fitter.evaluations, before);
        else if (c.value == c.upper)
            EXPECT_EQ (fitter.bands[0].gainDb, c.upper - 1.4901161193847656e-8);
    }
}

// With every fit flag off there are no parameters, so fit must return without evaluating or
// recording anything.
TEST (EqFitter, NothingToFitChangesNothing)
{
    const Vector grid = testdata::fitGrid();
    FitBand fixed = peak (500.0, 2.0, -3.0);
    fixed.fitFreq = fixed.fitQ = fixed.fitGain = false;

    EqFitter fitter (grid, sampleRate, { fixed, fixed }, Vector (grid.size(), 2.0), testdata::designFitOptions());
    fitter.fit();
    EXPECT_EQ (fitter.evaluations, 0);
    EXPECT_TRUE (fitter.costHistory.empty());
    EXPECT_TRUE (fitter.parameterHistory.empty());
    EXPECT_EQ (fitter.bands[1].gainDb, -3.0);

    // Neither does a grid too short to fit on, or a target that does not match the grid.
    EqFitter tiny ({ 1000.0 }, sampleRate, testdata::designStartBands(), { 3.0 }, testdata::designFitOptions());
    tiny.fit();
    EXPECT_EQ (tiny.evaluations, 0);

    EqFitter mismatched (grid, sampleRate, testdata::designStartBands(), { 3.0, 2.0 }, testdata::designFitOptions());
    mismatched.fit();
    EXPECT_EQ (mismatched.evaluations, 0);
    // bands[0] still holds the first start band's 1000 Hz, so no start placement ran either.
    EXPECT_EQ (mismatched.bands[0].freqHz, 1000.0);
}

TEST (EqFitter, ANonFiniteTargetEndsTheFitWithBandsInBounds)
{
    const Vector grid = testdata::fitGrid();

    for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        Vector target (grid.size(), -3.0);
        target[150] = bad;
        EqFitter fitter (grid, sampleRate, testdata::designStartBands(), target, testdata::designFitOptions());
        // One bad point at index 150 is enough; fit must stop in under 100 evaluations and leave
        // every band within its bounds.
        fitter.fit();
        expectWithinBounds (fitter.bands);
        EXPECT_LT (fitter.evaluations, 100);
    }
}

TEST (EqFitter, TenBandsMatchATargetMadeOfFour)
{
    const Vector grid = testdata::fitGrid();
    const std::vector<FitBand> truth { peak (180.0, 1.2, -7.0), peak (900.0, 3.0, 2.0), peak (2500.0, 0.8, -4.0),
                                       peak (7000.0, 4.0, -9.0) };
    const Vector target = sumOfResponses (truth, grid);
    EqFitter fitter (grid, sampleRate, testdata::designStartBands(), target, testdata::designFitOptions());
    fitter.fit();
    expectWithinBounds (fitter.bands);
    EXPECT_LT (testdata::rmsErrorDb (fitter.bands, target, sampleRate), 0.01);
}

// One design: the two shape indices whose spectra form the target, and the ripple in dB added to
// the voice spectrum.
struct DesignCase
{
    int voice, profile;
    double rippleDb;
};

// Every ordered pair of distinct shapes; the ripple is 2 dB where voice equals (2·profile) % 4,
// e.g. profile 1 with voice 2 or profile 2 with voice 0, and 0 dB otherwise.
std::vector<DesignCase> designCases()
{
    std::vector<DesignCase> cases;

    for (int voice = 0; voice < testdata::voiceShapeCount; ++voice)
        for (int profile = 0; profile < testdata::voiceShapeCount; ++profile)
            if (voice != profile)
                cases.push_back ({ voice, profile, voice == 2 * profile % 4 ? 2.0 : 0.0 });

    return cases;
}

// Only the voice spectrum gets the ripple and the extra unsigned argument, 41 plus the profile
// index, so cases sharing a voice differ in it; the profile spectrum uses the defaults.
Vector targetFor (const DesignCase& c)
{
    return testdata::designFitTarget (testdata::voiceSpectrumDb (c.voice, sampleRate, c.rippleDb, 41u + static_cast<unsigned> (c.profile)),
                                      testdata::voiceSpectrumDb (c.profile, sampleRate), sampleRate);
}

TEST (EqFitter, RealisticDesignsStopNearTheirOptimum)
{
    for (const DesignCase& c : designCases())
    {
        const Vector target = targetFor (c);
        const std::string name = std::string (testdata::voiceShapeName (c.voice)) + " -> " + testdata::voiceShapeName (c.profile);

        // early keeps the design stopping rule; full sets convergenceTolerance to 0 so it cannot
        // stop on convergence, giving the cost early is compared with.
        EqFitter early (testdata::fitGrid(), sampleRate, testdata::designStartBands(), target, testdata::designFitOptions());
        early.fit();

        FitOptions unstopped = testdata::designFitOptions();
        unstopped.convergenceTolerance = 0.0;
        EqFitter full (testdata::fitGrid(), sampleRate, testdata::designStartBands(), target, unstopped);
        full.fit();

        expectWithinBounds (early.bands);
        EXPECT_LE (early.evaluations, early.options.maxEvaluations + 30) << name;
        EXPECT_LE (early.cost(), full.cost() + 0.05) << name;
        // costHistory.front() is the first recorded cost, so the fit must cut it by at least a
        // quarter.
        EXPECT_LT (early.cost(), 0.75 * early.costHistory.front()) << name;
        EXPECT_LT (testdata::rmsErrorDb (early.bands, target, sampleRate), 1.5) << name;
    }
}

TEST (EqFitter, EveryRecordedCostBelongsToItsRecordedPoint)
{
    for (const DesignCase& c : { DesignCase { testdata::man, testdata::woman, 2.0 }, DesignCase { testdata::high, testdata::tenor, 0.0 } })
    {
        const Vector target = targetFor (c);
        // A fresh probe fitter replays every recorded parameter vector; each replayed cost must
        // match its recorded cost to 1e-12, so no cost may be stored against a different point.
        EqFitter fitter (testdata::fitGrid(), sampleRate, testdata::designStartBands(), target, testdata::designFitOptions());
        fitter.fit();

        ASSERT_EQ (fitter.costHistory.size(), fitter.parameterHistory.size());
        ASSERT_GT (fitter.costHistory.size(), 5u);
        // The cost of the bands fit leaves, checked below against the best recorded cost.
        const double applied = fitter.cost();

        EqFitter probe (testdata::fitGrid(), sampleRate, testdata::designStartBands(), target, testdata::designFitOptions());

        for (size_t k = 0; k < fitter.costHistory.size(); ++k)
        {
            probe.setParameters (fitter.parameterHistory[k]);
            EXPECT_NEAR (probe.cost(), fitter.costHistory[k], 1e-12) << k;
        }

        // The bands that the fit leaves are at least as good as every point it recorded.
        EXPECT_LE (applied, *std::min_element (fitter.costHistory.begin(), fitter.costHistory.end()) + 1e-9);
    }
}

} // namespace
