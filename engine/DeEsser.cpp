#include "engine/DeEsser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr float offThresholdDb = 40.0f;   // no realistic envelope reaches it: reduction off
    constexpr double thresholdRampSeconds = 0.03;
    constexpr float detectorQ = 2.0f;
    constexpr float maxBandFraction = 0.45f;  // filter frequencies stay below 0.45 sr
    constexpr float reductionRatio = 0.9f;    // dB of reduction per dB over the threshold
    constexpr float maxReductionDb = 16.0f;
    constexpr float envelopeFloorDb = -100.0f;
    constexpr int maxChannels = 2;

    float envelopeToDb (float envelope) noexcept
    {
        return envelope <= 0.0f ? envelopeFloorDb : std::max (20.0f * std::log10 (envelope), envelopeFloorDb);
    }

    float followPeak (float envelope, float peak, float attack, float release) noexcept
    {
        return (envelope - peak) * (peak > envelope ? attack : release) + peak;
    }
}

DeEsser::DeEsser() = default;

float DeEsser::limitToBandEdge (float frequency) const noexcept
{
    return std::min (maxBandFraction * (float) sampleRate, frequency);
}

std::array<float, 6> DeEsser::detectorCoefficientValues (double rate, float frequency)
{
    const float limited = std::min (maxBandFraction * (float) rate, frequency);
    return juce::dsp::IIR::ArrayCoefficients<float>::makeBandPass (rate, limited, detectorQ);
}

juce::dsp::IIR::Coefficients<float>::Ptr DeEsser::makeDetectorCoefficients (double rate, float frequency)
{
    return new juce::dsp::IIR::Coefficients<float> (detectorCoefficientValues (rate, frequency));
}

void DeEsser::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 44100.0;
    const int size = std::max (1, maxBlockSize);
    lowBand.setSize (maxChannels, size);
    highBand.setSize (maxChannels, size);
    detectorBuffer.assign ((size_t) size, DetectorLanes (0.0f));

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) size, (juce::uint32) maxChannels };
    split.prepare (spec);

    for (auto& filter : detectorFilters)
    {
        filter.coefficients = makeDetectorCoefficients (sampleRate, detectorHz.load());
        filter.reset();
    }

    appliedCrossoverHz = appliedDetectorHz = -1.0f;
    updateFilters();

    const auto s = (float) sampleRate;
    attackCoeff = std::exp (-1.0f / (s * 0.0001f));
    releaseCoeff = std::exp (-1.0f / (s * 0.03f));
    envelope = 0.0f;

    threshold.reset (sampleRate, thresholdRampSeconds);
    threshold.setCurrentAndTargetValue (enabled && ! learning ? thresholdDb : offThresholdDb);
}

void DeEsser::resetFilterStates()
{
    split.reset();
    for (auto& filter : detectorFilters)
        filter.reset();
}

void DeEsser::updateFilters()
{
    const float crossover = crossoverHz.load();
    const float detector = detectorHz.load();

    if (crossover == appliedCrossoverHz && detector == appliedDetectorHz)
        return;

    appliedCrossoverHz = crossover;
    appliedDetectorHz = detector;

    split.setCutoffFrequency (limitToBandEdge (crossover));

    const auto values = detectorCoefficientValues (sampleRate, detector);

    for (auto& filter : detectorFilters)
        *filter.coefficients = values;
}

void DeEsser::process (juce::AudioBuffer<float>& buffer)
{
    updateFilters();
    threshold.setTargetValue (enabled && ! learning ? thresholdDb : offThresholdDb);

    const int c = std::min (maxChannels, buffer.getNumChannels());
    const int total = buffer.getNumSamples();
    const int capacity = lowBand.getNumSamples();

    if (c == 0 || capacity == 0)
        return;

    for (int start = 0; start < total; start += capacity)
        processChunk (buffer, start, std::min (capacity, total - start), c);
}

void DeEsser::processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int c)
{
    // The split of every channel sample by sample side by side, so that the two channels'
    // recursions overlap. The detector band-passes run through JUCE's block process, which keeps
    // the filter state in registers and ends by snapping tiny states to zero: the same arithmetic
    // as its per-sample call, without a call and a check of the coefficients per sample.
    const float* in[maxChannels] = {};
    float* lowOut[maxChannels] = {};
    float* highOut[maxChannels] = {};

    for (int ch = 0; ch < c; ++ch)
    {
        in[ch] = buffer.getReadPointer (ch, start);
        lowOut[ch] = lowBand.getWritePointer (ch);
        highOut[ch] = highBand.getWritePointer (ch);
    }

    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < c; ++ch)
            split.processSample (ch, in[ch][i], lowOut[ch][i], highOut[ch][i]);

    // The detector: both channels in the lanes of one register, through JUCE's block process
    // (state in registers). Each lane sees its channel's samples in order, with the scalar
    // filter's operations; the lanes of a register cannot be snapped to zero, which changes
    // nothing above 1e-8.
    for (int i = 0; i < n; ++i)
    {
        float* lanes = detectorLane (i);
        lanes[0] = in[0][i];
        lanes[1] = c > 1 ? in[1][i] : 0.0f;
    }

    {
        DetectorLanes* data = detectorBuffer.data();
        juce::dsp::AudioBlock<DetectorLanes> block (&data, 1, (size_t) n);
        const juce::dsp::ProcessContextReplacing<DetectorLanes> context (block);
        detectorFilters[0].process (context);
        detectorFilters[1].process (context);
    }

    clearNonFiniteState (c, n);

    const auto* d = reinterpret_cast<const float*> (detectorBuffer.data());
    constexpr int laneCount = (int) DetectorLanes::SIMDNumElements;
    float* h[maxChannels] = { highBand.getWritePointer (0), highBand.getWritePointer (c > 1 ? 1 : 0) };

    // Below this envelope the reduction is surely 0 for the threshold t it was made for: a
    // relative 1e-5 under 10^(t / 20), far beyond the rounding of the logarithm, so the log is
    // taken only where it can matter.
    float boundFor = std::numeric_limits<float>::quiet_NaN(), noReductionBelow = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        // Linked detection: the louder channel sets the gain of both.
        float peak = 0.0f;
        for (int ch = 0; ch < c; ++ch)
            peak = std::max (peak, std::abs (d[laneCount * i + ch]));

        envelope = followPeak (envelope, peak, attackCoeff, releaseCoeff);

        const float t = threshold.getNextValue();

        if (t != boundFor)
        {
            boundFor = t;
            noReductionBelow = std::pow (10.0f, t * 0.05f) * (1.0f - 1e-5f);
        }

        if (envelope < noReductionBelow)
            continue;

        const float e = envelopeToDb (envelope);
        const float r = std::max (std::min ((t - e) * reductionRatio, 0.0f), -maxReductionDb);

        if (r < 0.0f)
        {
            const float gain = std::pow (10.0f, r * 0.05f);
            for (int ch = 0; ch < c; ++ch)
                h[ch][i] *= gain;
        }
    }

    for (int ch = 0; ch < c; ++ch)
        juce::FloatVectorOperations::add (buffer.getWritePointer (ch, start), lowBand.getReadPointer (ch),
                                          highBand.getReadPointer (ch), n);
}

void DeEsser::clearNonFiniteState (int c, int n)
{
    // A recursive filter that once holds NaN or Inf never recovers by itself. Its state shows in
    // its last output, so one look per chunk finds it; the filter is then cleared and its output
    // for this chunk silenced, and the next chunk works normally again.
    auto settle = [n] (float* x, auto&& resetFilter)
    {
        if (std::isfinite (x[n - 1]))
            return;

        resetFilter();

        for (int i = 0; i < n; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    };

    // The detector's lanes share their filters: a channel that blew up clears both.
    bool detectorFinite = true;
    for (int ch = 0; ch < c; ++ch)
        detectorFinite = detectorFinite && std::isfinite (detectorLane (n - 1)[ch]);

    if (! detectorFinite)
    {
        for (auto& filter : detectorFilters)
            filter.reset();

        auto* lanes = detectorLane (0);
        for (int i = 0; i < n * (int) DetectorLanes::SIMDNumElements; ++i)
            if (! std::isfinite (lanes[i]))
                lanes[i] = 0.0f;
    }

    for (int ch = 0; ch < c; ++ch)
    {
        settle (lowBand.getWritePointer (ch), [this] { split.reset(); });
        settle (highBand.getWritePointer (ch), [this] { split.reset(); });
    }

    if (! std::isfinite (envelope))
        envelope = 0.0f;
}

void DeEsser::analyzeCapture (const float* samples, int n, std::vector<float>& highBandOut,
                              std::vector<float>& envelopeDb) const
{
    juce::dsp::LinkwitzRileyFilter<float> crossover;
    crossover.prepare ({ sampleRate, 4096, 1 });
    crossover.setCutoffFrequency (limitToBandEdge (crossoverHz.load()));

    juce::dsp::IIR::Filter<float> first (makeDetectorCoefficients (sampleRate, detectorHz.load()));
    juce::dsp::IIR::Filter<float> second (makeDetectorCoefficients (sampleRate, detectorHz.load()));

    const int count = std::max (0, n);
    highBandOut.resize ((size_t) count);
    envelopeDb.resize ((size_t) count);
    float env = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        float low = 0.0f;
        crossover.processSample (0, samples[i], low, highBandOut[(size_t) i]); // as process () splits
        const float p = std::abs (second.processSample (first.processSample (samples[i])));
        env = followPeak (env, p, attackCoeff, releaseCoeff);
        envelopeDb[(size_t) i] = envelopeToDb (env);
    }
}
