#include "engine/LevelRider.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// A rider prepared with its target and amount already in place, so no parameter ramp runs.
struct Rider
{
    Rider (float targetDb, float amount, float threshold, double rate = 44100.0)
    {
        rider.targetDb = targetDb;
        rider.amount = amount;
        rider.prepare (rate);
        rider.rideThreshold = threshold;
    }

    // Processes a steady level (DC, so the detected level is exactly that value).
    float settle (float level, bool voiceActive, int numSamples = 88200)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int done = 0; done < numSamples; done += 512)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, 512);
            rider.process (buffer, voiceActive);
        }
        return rider.gain;
    }

    LevelRider rider;
};
} // namespace

TEST (LevelRider, SteadyStateGainFollowsTheGainLaw)
{
    struct Case
    {
        float targetDb, amount, threshold, level, gain;
    };
    const Case cases[] = {
        { -14, 0.8f, 0.015849f, 0.05f, 2.355f },  // +7.4 dB
        { -14, 0.8f, 0.015849f, 0.5f, 0.464f },   // -6.7 dB
        { -14, 1.0f, 0.0005f, 0.01f, 7.32f },     // +17.3 dB
        { -14, 0.0f, 0.0005f, 1.0f, 0.8666f },    // "RIDER" 0 changes a full-scale level by 1.24 dB
        { -14, 0.0f, 0.0005f, 0.001f, 1.0397f },  // and a quiet one by +0.34 dB at most
        { -3, 1.0f, 0.0005f, 0.0006f, 16.0f },    // clamped at +24.08 dB
        { -20, 1.0f, 0.0005f, 1.0f, 0.11765f },
        { -20, 1.0f, 0.0005f, 2.0f, 0.0625f },    // clamped at -24.08 dB
    };
    for (const auto& c : cases)
    {
        Rider r (c.targetDb, c.amount, c.threshold);
        EXPECT_NEAR (r.settle (c.level, true), c.gain, c.gain * 0.003f)
            << c.targetDb << " dB, amount " << c.amount << ", level " << c.level;
    }
}

TEST (LevelRider, DoesNotRideUnvoicedOrAtTheThreshold)
{
    Rider voiced (-14, 0.8f, 0.015849f);
    ASSERT_NEAR (voiced.settle (0.05f, true), 2.355f, 0.01f);
    // Without voice the gain relaxes to 1 with the 5 ms smoother.
    EXPECT_NEAR (voiced.settle (0.05f, false, 2205), 1.0f, 1e-3f);

    Rider atThreshold (-14, 0.8f, 0.05f);
    EXPECT_FLOAT_EQ (atThreshold.settle (0.05f, true), 1.0f);
}

TEST (LevelRider, MetersFollowInputAndOutputLevels)
{
    Rider r (-14, 0.8f, 0.015849f);
    r.settle (0.05f, true);
    EXPECT_NEAR (r.rider.inputLevelDb.load(), 20.0f * std::log10 (0.05f), 0.05f);
    EXPECT_NEAR (r.rider.outputLevelDb.load(), 20.0f * std::log10 (0.05f * 2.355f), 0.05f);

    // A block of no samples changes nothing.
    const float in = r.rider.inputLevelDb, out = r.rider.outputLevelDb, env = r.rider.level;
    juce::AudioBuffer<float> empty (2, 0);
    r.rider.process (empty, true);
    EXPECT_EQ (r.rider.inputLevelDb.load(), in);
    EXPECT_EQ (r.rider.outputLevelDb.load(), out);
    EXPECT_EQ (r.rider.level, env);
}

TEST (LevelRider, StageTwoReleasesFasterAfterLoudPeaks)
{
    Rider r (-14, 0.8f, 0.0f);
    const float quiet = r.rider.coeff250ms / (0.0f * r.rider.programDependence + 1.0f);
    const float loud = r.rider.coeff250ms / (1.0f * r.rider.programDependence + 1.0f);
    EXPECT_NEAR (quiet, 0.999909f, 2e-6f);
    EXPECT_NEAR (loud, 0.999609f, 2e-6f);
}

TEST (LevelRider, RecoversOnItsOwnFromNonFiniteState)
{
    // Whatever left a ramp, an envelope or the gain non-finite (a value the processor did not
    // catch), the next blocks ride normally again.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { const char* what; float targetDb; float amount; float sample; };
    const Case cases[] = { { "target", nan, 0.8f, 0.1f },
                           { "amount", -14.0f, nan, 0.1f },
                           { "input", -14.0f, 0.8f, nan } };

    const float expected = Rider (-14.0f, 0.8f, 0.0005f).settle (0.1f, true);
    for (const auto& c : cases)
    {
        Rider r (-14.0f, 0.8f, 0.0005f);
        r.settle (0.1f, true, 4096);
        r.rider.targetDb = c.targetDb;
        r.rider.amount = c.amount;
        r.settle (c.sample, true, 1024);

        r.rider.targetDb = -14.0f;
        r.rider.amount = 0.8f;
        juce::AudioBuffer<float> buffer (1, 512);
        for (int done = 0; done < 88200; done += 512)
        {
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.1f, 512);
            r.rider.process (buffer, true);
        }
        EXPECT_TRUE (std::isfinite (buffer.getSample (0, 511))) << c.what;
        EXPECT_NEAR (r.rider.gain, expected, 1e-3f) << c.what;
        EXPECT_TRUE (std::isfinite (r.rider.inputLevelDb.load())) << c.what;
        EXPECT_TRUE (std::isfinite (r.rider.outputLevelDb.load())) << c.what;
    }
}
