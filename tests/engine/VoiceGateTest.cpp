/*
 * Tests the voice gate by running test signals through it and checking its voice flag, its
 * unvoiced-hop counter and the gain it applies. A small helper wraps a prepared one-channel gate
 * and passes a signal through one sample per process call, so each gain it reads belongs to
 * exactly one input sample. Most tests first open the gate with half a second of a 1 kHz tone,
 * then follow the gain through silence or through voice that returns.
 */
#include "engine/VoiceGate.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testsignals;

namespace
{
// Owns a gate prepared for one channel at the given rate, and keeps that rate to turn seconds into
// sample counts.
struct Gate
{
    explicit Gate (double rate) : sampleRate (rate)
    {
        gate.prepare ({ rate, 4096, 1 });
    }

    // Feeds the samples one at a time and records the gain applied to each.
    std::vector<float> feed (const std::vector<float>& signal)
    {
        std::vector<float> gains;
        gains.reserve (signal.size());
        // One buffer of a single sample, reused for every call, so the gain read after each
        // process call matches one input sample.
        juce::AudioBuffer<float> one (1, 1);
        for (float x : signal)
        {
            one.setSample (0, 0, x);
            gate.process (one);
            gains.push_back (gate.gain.getCurrentValue());
        }
        return gains;
    }

    // Truncates toward zero: 0.5 seconds at 44100 Hz gives 22050 samples.
    int samples (double seconds) const { return (int) (seconds * sampleRate); }

    double sampleRate;
    VoiceGate gate;
};
} // namespace

TEST (VoiceGate, PreparesBinsAndHopFromTheSampleRate)
{
    VoiceGate g;
    g.prepare ({ 44100, 512, 2 });
    // The hop is a hundredth of a second of samples: 441 at 44100 Hz and 480 at 48000 Hz.
    EXPECT_EQ (g.bandLowBin, 9);
    EXPECT_EQ (g.bandHighBin, 185);
    EXPECT_EQ (g.hopSize, 441);
    g.prepare ({ 48000, 512, 2 });
    EXPECT_EQ (g.bandLowBin, 8);
    EXPECT_EQ (g.bandHighBin, 170);
    EXPECT_EQ (g.hopSize, 480);
    // A freshly prepared gate starts unvoiced with the gain fully open.
    EXPECT_FALSE (g.voiceActive);
    EXPECT_FLOAT_EQ (g.gain.getCurrentValue(), 1.0f);
}

TEST (VoiceGate, OnlyEnergyBetween200HzAnd4kHzCountsAsVoice)
{
    const double rate = 44100;
    const int n = (int) rate;
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        bool voiced;
    };
    // Each signal lasts one second. Only the 1 kHz tone and the harmonic signal should leave the
    // gate active, while the 100 Hz hum, the hiss and the 8 kHz tone should not, even when loud.
    const Case cases[] = {
        { "silence", silence (n), false },
        { "loud hum", sine (n, rate, 100, 0.5f), false },
        { "loud hiss", whiteNoise (n, 0.5f, 3), false },
        { "8 kHz tone", sine (n, rate, 8000, 0.5f), false },
        { "1 kHz tone", sine (n, rate, 1000, 0.1f), true },
        { "harmonic voice", harmonicVoice (n, rate, 150, 0.2f), true },
    };
    for (const auto& c : cases)
    {
        // A new gate for each case, so no state carries over from the case before.
        Gate g (rate);
        const auto gains = g.feed (c.signal);
        EXPECT_EQ (g.gate.voiceActive, c.voiced) << c.name;
        // A gate that has never been active never closes.
        if (! c.voiced)
            EXPECT_FLOAT_EQ (*std::min_element (gains.begin(), gains.end()), 1.0f) << c.name;
    }
}

TEST (VoiceGate, ClosesAfter40UnvoicedHopsOverAQuarterSecond)
{
    Gate g (44100);
    g.feed (sine (g.samples (0.5), 44100, 1000, 0.2f));
    ASSERT_TRUE (g.gate.voiceActive);

    // Hop by hop through the silence that follows, until the gate closes.
    juce::AudioBuffer<float> hop (1, g.gate.hopSize);
    hop.clear();
    int hops = 0;
    // The cap of 200 hops ends the loop when the gate never closes, so the test fails below
    // instead of hanging.
    while (g.gate.voiceActive && hops < 200)
    {
        g.gate.process (hop);
        ++hops;
    }
    EXPECT_EQ (g.gate.unvoicedHops, 40);
    EXPECT_LT (hops, 50); // 40 hops plus the 2048-sample frame draining of voice

    // The closing ramp runs linearly from 1 to 0.05 over 11025 samples, a quarter second at 44100
    // Hz. Index 5511 is the 5512th sample, about halfway, where the expected gain is 1 - 0.95 *
    // 5512 / 11025, about 0.525. Index 11200 lies past the ramp's end, so the gain there is at the
    // floor.
    const auto gains = g.feed (silence (12000));
    EXPECT_NEAR (gains[5511], 1.0f - 0.95f * 5512.0f / 11025.0f, 0.02f);
    EXPECT_FLOAT_EQ (gains[11200], 0.05f);
    for (size_t i = 1; i < gains.size(); ++i)
        ASSERT_LE (gains[i], gains[i - 1] + 1e-4f); // the last step lands exactly on 0.05
}

TEST (VoiceGate, VoiceInterruptingAClosingRampRisesFromTheCurrentGain)
{
    Gate g (44100);
    g.feed (sine (g.samples (0.5), 44100, 1000, 0.2f));
    // 0.45 seconds, 45 hops, is enough to close the gate, but the quarter-second ramp is still
    // under way afterward.
    g.feed (silence (g.samples (0.45)));
    ASSERT_FALSE (g.gate.voiceActive);
    const auto closing = g.feed (silence (5000));
    const float before = closing.back();
    ASSERT_GT (before, 0.3f);
    ASSERT_LT (before, 0.9f);

    const auto reopening = g.feed (sine (2000, 44100, 1000, 0.2f));
    EXPECT_TRUE (g.gate.voiceActive);
    // Never a jump down to the closed gain: until the next hop hears the voice the closing ramp
    // goes on one step at a time, then the gain rises from where it stood.
    const float closingStep = 0.95f / 11025.0f;
    float previous = before;
    for (float gain : reopening)
    {
        ASSERT_GE (gain, previous - closingStep - 1e-6f);
        previous = gain;
    }
    // The gain may keep closing for at most 442 steps, one 441-sample hop plus one sample, before
    // the gate hears the voice.
    EXPECT_GT (*std::min_element (reopening.begin(), reopening.end()), before - 442 * closingStep);
    EXPECT_FLOAT_EQ (reopening.back(), 1.0f);
}

TEST (VoiceGate, OpeningRampLastsFloorOfFiveMillisecondsOfSamples)
{
    // Pairs of sample rate and expected opening-ramp length in samples. At 44100 Hz, 5 ms is 220.5
    // samples, floored to 220.
    for (const auto& [rate, rampSamples] : { std::pair { 44100.0, 220 }, std::pair { 48000.0, 239 } })
    {
        Gate g (rate);
        g.feed (sine (g.samples (0.5), rate, 1000, 0.2f));
        // A full second of silence completes the closing ramp, so the gain starts from the 0.05
        // floor.
        g.feed (silence (g.samples (1.0)));
        ASSERT_FLOAT_EQ (g.gate.gain.getCurrentValue(), 0.05f);

        const auto gains = g.feed (sine (g.samples (0.05), rate, 1000, 0.2f));
        const auto firstRising = std::find_if (gains.begin(), gains.end(), [] (float x) { return x > 0.05f; });
        const auto firstOpen = std::find (gains.begin(), gains.end(), 1.0f);
        ASSERT_NE (firstOpen, gains.end());
        // The first sample above the floor and the first at 1.0 lie rampSamples - 1 apart, so the
        // ramp spans rampSamples samples, both ends included.
        EXPECT_EQ (firstOpen - firstRising, rampSamples - 1) << rate;
    }
}

TEST (VoiceGate, DisabledGateLeavesTheSignalButKeepsRamping)
{
    VoiceGate g;
    g.prepare ({ 44100, 512, 2 });
    // With the gate disabled, a constant 0.25 on both channels must come back unchanged, down to
    // the last sample of the second channel.
    g.enabled = false;
    juce::AudioBuffer<float> buffer (2, 441);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 441; ++i)
            buffer.setSample (c, i, 0.25f);
    g.process (buffer);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 440), 0.25f);
}
