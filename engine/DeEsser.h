#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/** Split-band de-esser. The first two channels are split with a Linkwitz-Riley crossover at
    `crossoverHz`; two cascaded band-passes (Q 2) at `detectorHz` on the unsplit input feed a fast
    peak envelope, linked across the channels, and the high band is turned down by 0.9 dB per dB
    that the envelope exceeds the threshold, by at most 16 dB. The output is low band plus high
    band, so without reduction the block is an all-pass. Channels from index 2 up pass unchanged. */
class DeEsser
{
public:
    DeEsser();

    /** Sizes the work buffers and builds the filters; allocates. */
    void prepare (double sampleRate, int maxBlockSize);

    /** In place; allocates nothing. Blocks longer than the prepared size are processed in
        chunks of it. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Retunes the filters when either frequency changed since the last call, writing the new
        coefficient values into the existing objects (no allocation, filter states kept). */
    void updateFilters();

    /** Brings the split and the detector to rest, keeping their tuning. */
    void resetFilterStates();

    /** Band-pass at min (0.45 sr, frequency) with Q 2, in a new coefficients object. */
    static juce::dsp::IIR::Coefficients<float>::Ptr makeDetectorCoefficients (double sampleRate, float frequency);

    /** Offline run of the split and the detector over mono samples, for the learn job: fills
        highBand with the high band before reduction and envelopeDb with the detector envelope in
        dB, n values each, exactly as process() would compute them on that signal. Uses filters
        of its own; reads only the frequencies, the sample rate and the envelope coefficients. */
    void analyzeCapture (const float* samples, int n, std::vector<float>& highBand, std::vector<float>& envelopeDb) const;

    double sampleRate = 44100.0;
    bool enabled = false;
    bool learning = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> threshold { 40.0f };
    float thresholdDb = -20.0f;
    float envelope = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    std::atomic<float> crossoverHz { 4500.0f };
    std::atomic<float> detectorHz { 6800.0f };
    float appliedCrossoverHz = -1.0f;
    float appliedDetectorHz = -1.0f;
    juce::AudioBuffer<float> lowBand;
    juce::AudioBuffer<float> highBand;
    // The detector signal of both channels side by side, one SIMD register per sample (channel c
    // in lane c, the other lanes zero), so that one filter runs the recursion of both channels.
    using DetectorLanes = juce::dsp::SIMDRegister<float>;
    std::vector<DetectorLanes> detectorBuffer;
    // One crossover gives both bands: its two outputs come from the same filter state, exactly
    // what a low-pass and a high-pass instance would compute separately, at half the cost.
    juce::dsp::LinkwitzRileyFilter<float> split;
    // The two band-passes in series, each for both channels (lanes); own coefficient objects with
    // the same values.
    juce::dsp::IIR::Filter<DetectorLanes> detectorFilters[2];

private:
    static std::array<float, 6> detectorCoefficientValues (double sampleRate, float frequency);
    float limitToBandEdge (float frequency) const noexcept;
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int numChannels);
    void clearNonFiniteState (int numChannels, int n);
    float* detectorLane (int sample) noexcept { return reinterpret_cast<float*> (detectorBuffer.data() + sample); }
};
