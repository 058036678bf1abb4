/*
 * Checks PeakFilter, which filters each channel of an audio block with a peak band set by sample
 * rate, centre frequency, Q and linear gain factor. One test compares the steady-state gain on a
 * probe sine with the magnitude of the standard biquad peak filter. The other checks per-channel
 * state and reset. prepare fixes the channel count before setSettings and process are used.
 */
#include "engine/PeakFilter.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

// The band filter must answer a steady sine exactly as the biquad peak filter whose magnitude the
// EQ design and the PRO EQ curve assume.
TEST (PeakFilter, SteadyStateGainMatchesTheBiquadPeakResponse)
{
    struct Case { double rate; float f0; float q; float gainDb; double probeHz; };
    const Case cases[] = { { 44100.0, 1000.0f, 4.0f, 12.0f, 1000.0 },  { 44100.0, 1000.0f, 4.0f, 12.0f, 1300.0 },
                           { 48000.0, 80.0f, 1.0f, -9.0f, 80.0 },      { 48000.0, 10000.0f, 0.7f, 6.0f, 14000.0 },
                           { 96000.0, 300.0f, 10.0f, -24.0f, 300.0 },  { 192000.0, 20000.0f, 0.01f, 24.0f, 5000.0 },
                           { 22050.0, 10000.0f, 2.0f, 18.0f, 9000.0 }, { 44100.0, 20.0f, 4.0f, 24.0f, 20.0 } };

    for (const auto& c : cases)
    {
        const auto gain = juce::Decibels::decibelsToGain (c.gainDb);
        PeakFilter filter;
        filter.prepare (1);
        filter.setSettings ({ c.rate, c.f0, c.q, gain });

        // Four seconds are run so the response settles, and only the second that follows is
        // measured.
        const int settle = (int) c.rate * 4;
        const int measure = (int) c.rate;
        auto x = testsignals::sine (settle + measure, c.rate, c.probeHz, 0.1f);
        const auto inputRms = testsignals::rms (x.data() + settle, measure);
        float* channels[] = { x.data() };
        filter.process (juce::dsp::AudioBlock<float> (channels, 1, x.size()));
        // The gain is the ratio of output RMS to input RMS over the same measured second, in
        // decibels.
        const auto measuredDb = testsignals::toDb (testsignals::rms (x.data() + settle, measure) / inputRms);

        // In double: the single-precision biquad itself is off by 0.04 dB at 20 Hz.
        const juce::dsp::IIR::Coefficients<double> biquad (
            juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter (c.rate, c.f0, c.q, gain));
        const auto modelDb = juce::Decibels::gainToDecibels ((float) biquad.getMagnitudeForFrequency (c.probeHz, c.rate));
        EXPECT_NEAR (measuredDb, modelDb, 0.02f) << c.rate << " Hz rate, f0 " << c.f0 << ", probe " << c.probeHz;
    }
}

TEST (PeakFilter, ChannelsAreIndependentAndResetReturnsToRest)
{
    PeakFilter filter;
    filter.prepare (2);
    filter.setSettings ({ 48000.0, 500.0f, 2.0f, 4.0f });

    auto left = testsignals::impulse (256, 0);
    auto right = testsignals::silence (256);
    float* channels[] = { left.data(), right.data() };
    filter.process (juce::dsp::AudioBlock<float> (channels, 2, 256));
    // Sample 0 holds the impulse itself, so the check starts at 1 to see the filter ringing after
    // it.
    EXPECT_GT (testsignals::peak (left.data() + 1, 255), 0.0f);
    EXPECT_EQ (testsignals::peak (right.data(), 256), 0.0f);

    filter.reset();
    auto silent = testsignals::silence (256);
    float* one[] = { silent.data() };
    filter.process (juce::dsp::AudioBlock<float> (one, 1, 256));
    // After reset a silent block stays exactly silent, so no ringing from the left-channel impulse
    // remains in the state.
    EXPECT_EQ (testsignals::peak (silent.data(), 256), 0.0f);
}
