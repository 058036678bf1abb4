/*
 * Checks FrequencyCurve, which draws the match EQ's response from the processor's band table.
 * LearnedCurve prepares a processor, writes one band under the band lock and marks it learned;
 * each test then sizes the curve and reads back getCurvePath or a snapshot. The tests cover a peak
 * height that follows the match depth, no curve unless the processor is learned and prepared, and
 * updates that arrive only through timerCallback (after a parameter change, or every refreshTicks
 * ticks). They also cover evaluation held below half the sample rate, and finite paths for
 * out-of-range or non-finite band values.
 */
#include "editor/FrequencyCurve.h"
#include "support/ProSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// One display size for every test here; xOf and yOf map frequencies and levels into it.
constexpr int width = 657, height = 211;

// A processor prepared at a rate whose band table holds one band of gainDb at hz with Q q, every
// other band flat, in the learned state at the given depth.
struct LearnedCurve
{
    // prepareToPlay must come first: without it the curve stays empty even when the state is
    // learned.
    explicit LearnedCurve (double sampleRate = 44100.0)
    {
        processor.prepareToPlay (sampleRate, 512);
        curve.setVisible (true);
    }

    // The first ten gains are zeroed so that only band 0 shapes the curve. The table writes happen
    // under bandLock; depth and learn state are set after the lock is released.
    void setBand (float hz, float gainDb, float q, float depth)
    {
        {
            const juce::SpinLock::ScopedLockType lock (processor.matchEq.bandLock);
            for (int i = 0; i < 10; ++i)
                processor.matchEq.bands.gainDb[i] = 0.0f;
            processor.matchEq.bands.freqHz[0] = hz;
            processor.matchEq.bands.gainDb[0] = gainDb;
            processor.matchEq.bands.q[0] = q;
        }
        processor.matchEq.amount = depth;
        processor.matchEq.learnState = LearnState::learned;
    }

    // Ten octaves from 20 Hz span the width. For example, 1000 Hz gives log2(50) / 10 × 657 ≈
    // 370.8.
    float xOf (double hz) const { return (float) (std::log2 (hz / 20.0) / 10.0 * width); }
    // The scale runs from +24 dB at the top to −24 dB at the bottom, shifted up half a pixel. For
    // example, 12 dB gives 0.25 × 211 − 0.5 = 52.25, and 0 dB gives 105.0.
    static float yOf (float db) { return (1.0f - (db + 24.0f) / 48.0f) * height - 0.5f; }

    LarimenProcessor processor;
    FrequencyCurve curve { processor };
};
} // namespace

TEST (FrequencyCurve, TopOfOneBandFollowsTheMatchDepth)
{
    struct Case
    {
        float depth, expectedTopDb;
    };
    // The depth scales the band's gain, so a 12 dB band at depth 0.5 peaks at 6 dB.
    for (const auto& c : { Case { 1.0f, 12.0f }, Case { 0.5f, 6.0f } })
    {
        SCOPED_TRACE (c.depth);
        LearnedCurve fixture;
        fixture.setBand (1000.0f, 12.0f, 1.0f, c.depth);
        fixture.curve.setSize (width, height);

        const auto bounds = fixture.curve.getCurvePath().getBounds();
        EXPECT_NEAR (bounds.getY(), LearnedCurve::yOf (c.expectedTopDb), 0.05);
        // With no cuts, the lowest point of the path is its flat part at height / 2 = 105.5.
        EXPECT_NEAR (bounds.getBottom(), height / 2.0f, 0.01);   // no band cuts

        // The top sits at 1 kHz: the snapshot is painted there and clear just above it.
        const auto image = prosupport::snapshot (fixture.curve);
        // Column 371 (1 kHz) is painted two rows below the top and clear two rows above it. Column
        // 221, about 206 Hz, is still clear at that row, because the curve is lower there.
        const int x = juce::roundToInt (fixture.xOf (1000.0));
        const int topRow = (int) std::ceil (bounds.getY());
        EXPECT_GT (image.getPixelAt (x, topRow + 2).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (x, topRow - 2).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (x - 150, topRow + 2).getAlpha(), 0);
        prosupport::savePng (image, "curve-1k-depth-" + juce::String (c.depth));
    }
}

TEST (FrequencyCurve, NoCurveUnlessLearned)
{
    // Every state except learned must leave the path empty and the snapshot clear.
    for (int state : { LearnState::idle, LearnState::learning, LearnState::computing })
    {
        SCOPED_TRACE (state);
        LearnedCurve fixture;
        fixture.setBand (1000.0f, 12.0f, 1.0f, 1.0f);
        // This overrides the learned state that setBand just set.
        fixture.processor.matchEq.learnState = state;
        fixture.curve.setSize (width, height);

        EXPECT_TRUE (fixture.curve.getCurvePath().isEmpty());
        const auto image = prosupport::snapshot (fixture.curve);
        // Every third pixel in each direction is sampled.
        for (int y = 0; y < height; y += 3)
            for (int x = 0; x < width; x += 3)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
    }
}

TEST (FrequencyCurve, NoCurveBeforeTheProcessorIsPrepared)
{
    LarimenProcessor processor;
    FrequencyCurve curve (processor);
    // Learned with full depth, but never prepared, the path must still be empty.
    processor.matchEq.learnState = LearnState::learned;
    processor.matchEq.amount = 1.0f;
    curve.setSize (width, height);
    EXPECT_TRUE (curve.getCurvePath().isEmpty());
}

TEST (FrequencyCurve, ABandParameterChangeIsPickedUpOnTheNextTick)
{
    LearnedCurve fixture;
    fixture.curve.setSize (width, height);
    // setBand has not run yet, so the state is not learned and nothing is drawn.
    ASSERT_TRUE (fixture.curve.getCurvePath().isEmpty());

    fixture.setBand (500.0f, -9.0f, 2.0f, 1.0f);
    // The change notification alone must not rebuild the path; the rebuild happens on the next
    // timerCallback.
    fixture.curve.parameterChanged (paramIds::bandGain (1), -9.0f);
    EXPECT_TRUE (fixture.curve.getCurvePath().isEmpty());   // nothing computed where the change arrived

    fixture.curve.timerCallback();
    // A −9 dB cut puts the lowest point at (1 − 15 / 48) × 211 − 0.5 ≈ 144.56.
    EXPECT_NEAR (fixture.curve.getCurvePath().getBounds().getBottom(), LearnedCurve::yOf (-9.0f), 0.05);
}

TEST (FrequencyCurve, TheCurveRefreshesEveryQuarterSecondWithoutAParameterChange)
{
    LearnedCurve fixture;
    fixture.curve.setSize (width, height);
    fixture.setBand (3000.0f, 6.0f, 1.0f, 1.0f);

    // refreshTicks − 1 ticks leave the path empty, and the refreshTicks-th tick builds it.
    // Together the ticks span 250 ms.
    for (int tick = 1; tick < FrequencyCurve::refreshTicks; ++tick)
        fixture.curve.timerCallback();
    EXPECT_TRUE (fixture.curve.getCurvePath().isEmpty());
    fixture.curve.timerCallback();
    EXPECT_FALSE (fixture.curve.getCurvePath().isEmpty());
    EXPECT_EQ (FrequencyCurve::pollIntervalMs * FrequencyCurve::refreshTicks, 250);
}

TEST (FrequencyCurve, PointsAboveHalfTheSampleRateAreEvaluatedJustBelowIt)
{
    // At 32 kHz the grid passes 16 kHz; a response asked above it would mirror the 12 kHz boost
    // back up towards 20 kHz.
    LearnedCurve fixture (32000.0);
    // At 32 kHz half the sample rate is 16 kHz, which falls at x ≈ 633.6 of 657.
    fixture.setBand (12000.0f, 12.0f, 1.0f, 1.0f);
    fixture.curve.setSize (width, height);

    const auto& path = fixture.curve.getCurvePath();
    ASSERT_FALSE (path.isEmpty());

    // The peaking filter is flat at half the sample rate, and every point beyond it is evaluated
    // there: the tail of the curve stays level at 0 dB.
    const float nyquistX = fixture.xOf (16000.0);
    std::vector<float> beyond;
    for (juce::Path::Iterator it (path); it.next();)
    {
        // Only line segments count, and points at the right edge are skipped because they may
        // close the path rather than sample the response.
        if (it.elementType != juce::Path::Iterator::lineTo || it.x1 >= (float) width - 0.01f)
            continue;
        ASSERT_TRUE (std::isfinite (it.y1));
        if (it.x1 > nyquistX)
            beyond.push_back (it.y1);
    }
    // More than ten sampled points must lie beyond 16 kHz, so the check below is meaningful.
    ASSERT_GT (beyond.size(), 10u);
    for (float y : beyond)
    {
        // Every point beyond 16 kHz must equal the first one and lie near 0 dB (y = 105.0).
        EXPECT_FLOAT_EQ (y, beyond.front());
        EXPECT_NEAR (y, LearnedCurve::yOf (0.0f), 0.1);
    }
}

TEST (FrequencyCurve, OutOfRangeBandValuesDrawAFiniteCurve)
{
    struct Case
    {
        float hz, gainDb, q;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The cases are a frequency below 20 Hz, one above the grid, a zero Q, an extreme cut with a
    // very high Q, all NaN, and infinities.
    for (const auto& c : { Case { 5.0f, 12.0f, 1.0f }, Case { 40000.0f, 12.0f, 1.0f }, Case { 1000.0f, 12.0f, 0.0f },
                           Case { 1000.0f, -500.0f, 50.0f }, Case { nan, nan, nan }, Case { inf, inf, -inf } })
    {
        SCOPED_TRACE (juce::String (c.hz) + " Hz " + juce::String (c.gainDb) + " dB Q " + juce::String (c.q));
        LearnedCurve fixture;
        fixture.setBand (c.hz, c.gainDb, c.q, 1.0f);
        fixture.curve.setSize (width, height);

        for (juce::Path::Iterator it (fixture.curve.getCurvePath()); it.next();)
            ASSERT_TRUE (std::isfinite (it.x1) && std::isfinite (it.y1));
        // Painting the path is exercised too; its pixels are not checked.
        prosupport::snapshot (fixture.curve);
    }
}
