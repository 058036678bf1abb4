#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// A peaking (bell) filter in the trapezoidal state-variable form. Its response equals that of
// the classic biquad peak filter (JUCE's makePeakFilter) for the same frequency, Q and gain, but
// its two states are the integrators' own values, so they stay meaningful when the coefficients
// jump: frequency or gain automation, however fast, cannot pump them up the way it pumps the
// states of a direct-form biquad. One state pair per channel.
class PeakFilter
{
public:
    struct Settings
    {
        double sampleRate = 44100.0;
        float frequencyHz = 1000.0f;
        float q = 4.0f;
        float gainFactor = 1.0f; // linear, above 0
    };

    // The filter's gain in dB at a frequency, from its transfer function.
    static double magnitudeDb (const Settings& settings, double frequencyHz);

    void prepare (int numChannels);
    void reset();
    void setSettings (const Settings& newSettings);
    const Settings& getSettings() const noexcept { return settings; }

    // Filters the block's channels in place. A channel whose state is no longer finite starts
    // again from rest, and its non-finite samples of this block are silenced.
    void process (const juce::dsp::AudioBlock<float>& block);

    // Work area of processCascade for blocks of up to maxBlockSize samples.
    class CascadeScratch
    {
    public:
        void prepare (int maxBlockSize);
        int capacity() const noexcept { return samples; }
        float* interleaved() noexcept;

    private:
        std::vector<float> storage;
        int samples = 0;
    };

    // Runs the bands in series over the block, as calling process on each band in turn does, and
    // gives exactly the same samples and states: the same operations per channel in the same
    // order. It only interleaves the work: every sample goes through all bands at once, and up to
    // a SIMD register's worth of channels side by side, so that the bands' recursions overlap
    // instead of waiting on one another. All bands must be prepared for the same channels.
    static void processCascade (PeakFilter* bands, int numBands, const juce::dsp::AudioBlock<float>& block,
                                CascadeScratch& scratch);

private:
    void processChannels (const juce::dsp::AudioBlock<float>& block, int firstChannel, int endChannel);

    struct State
    {
        float ic1 = 0.0f;
        float ic2 = 0.0f;
    };

    Settings settings;
    float a1 = 1.0f, a2 = 0.0f, a3 = 0.0f, m1 = 0.0f;
    std::vector<State> states;
    std::vector<State> statesBeforeCascade; // lets processCascade redo a chunk band by band
};
