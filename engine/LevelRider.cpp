/*
 * Rides the voice's level block by block, and `prepare` must run before `process` because it
 * derives every coefficient from the sample rate and resets the ramps, envelopes and gain. For
 * each sample, `process` takes the peak across all channels and passes it through four chained
 * envelopes. It then turns the level into a target gain and eases the applied gain towards it.
 * After each block it updates the smoothed meters and repairs any non-finite state before
 * publishing them.
 */
#include "engine/LevelRider.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr double parameterRampSeconds = 0.3;
constexpr float meterSeconds = 0.05f;
constexpr float programDependenceAt44k = 0.0003f;

// Softening term of the gain law: 5 at amount 0, 0.02 at amount 1.
float softening (float amount) { return 5.0f * std::pow (0.004f, amount); }
} // namespace

void LevelRider::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const float s = (float) sampleRate;
    coeff20ms = std::exp (-1.0f / (s * 0.02f));
    coeff200ms = std::exp (-1.0f / (s * 0.2f));
    // Scales the per-sample release modulation by the rate, so 48 kHz gives 44100/48000 × 0.0003 ≈
    // 0.000276.
    programDependence = 44100.0f / s * programDependenceAt44k;
    coeff250ms = std::exp (-1.0f / (s * 0.25f));
    gainCoeff = std::exp (-1.0f / (s * 0.005f));

    // Target and amount changes ramp over 0.3 s, which is 14400 samples at 48 kHz.
    const int rampSamples = (int) std::floor (sampleRate * parameterRampSeconds);
    smoothedTargetDb.reset (rampSamples);
    smoothedTargetDb.setCurrentAndTargetValue (targetDb.load());
    smoothedAmount.reset (rampSamples);
    smoothedAmount.setCurrentAndTargetValue (amount.load());

    envelope1 = envelope2 = envelope3 = level = 0.0f;
    gain = 1.0f;
    inputMeterDb = outputMeterDb = -60.0f;
    inputLevelDb = -60.0f;
    outputLevelDb = -60.0f;
}

void LevelRider::process (juce::AudioBuffer<float>& buffer, bool voiceActive)
{
    smoothedTargetDb.setTargetValue (targetDb.load());
    smoothedAmount.setTargetValue (amount.load());

    // These gain-law terms are computed once per block and recomputed per sample only while a ramp
    // runs. For example, amount 0.5 gives b = 5·0.004^0.5 ≈ 0.316, and target −14 dB gives c ≈
    // 0.200 + 0.316 = 0.516.
    float b = softening (smoothedAmount.getCurrentValue());
    float c = std::pow (10.0f, smoothedTargetDb.getCurrentValue() / 20.0f) + b;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    float* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        if (smoothedAmount.isSmoothing() || smoothedTargetDb.isSmoothing())
        {
            const float a = smoothedAmount.getNextValue();
            const float t = smoothedTargetDb.getNextValue();
            b = softening (a);
            c = std::pow (10.0f, t / 20.0f) + b;
        }

        float peak = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
            peak = std::max (peak, std::abs (channels[ch][i]));

        envelope1 = peak > envelope1 ? peak : (envelope1 - peak) * coeff200ms + peak;

        // The louder `envelope1` is, the smaller `release2` gets, so the second stage releases
        // faster on loud programme.
        const float release2 = coeff250ms / (envelope1 * programDependence + 1.0f);
        envelope2 = peak > envelope2 ? peak : (envelope2 - peak) * release2 + peak;
        envelope3 = envelope2 > envelope3 ? envelope2 : (envelope3 - envelope2) * coeff20ms + envelope2;
        level = envelope3 > level ? envelope3 : (level - envelope3) * coeff20ms + envelope3;

        float target = 1.0f;
        // With b and c from above, level 0.1 gives 0.516/0.416 ≈ 1.24. When no voice is active or
        // the level is below the threshold, the gain drifts back to unity.
        if (voiceActive && level > rideThreshold)
            target = juce::jlimit (minimumGain, maximumGain, c / (level + b));

        gain = (gain - target) * gainCoeff + target;

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= gain;
    }

    const float s = (float) sampleRate;
    // The meter smoothing is per block: 512 samples at 48 kHz give f = exp(−0.0107/0.05) ≈ 0.81.
    const float f = std::exp (-((float) numSamples / s) / meterSeconds);
    inputMeterDb = (20.0f * std::log10 (level + 1e-20f) - inputMeterDb) * (1.0f - f) + inputMeterDb;
    outputMeterDb = (20.0f * std::log10 (gain * level + 1e-20f) - outputMeterDb) * (1.0f - f) + outputMeterDb;
    // This runs before the meters are published, so the atomics receive the reset −60 dB rather
    // than NaN.
    recoverFromNonFiniteState (buffer);
    inputLevelDb = inputMeterDb;
    outputLevelDb = outputMeterDb;
}

void LevelRider::recoverFromNonFiniteState (juce::AudioBuffer<float>& buffer)
{
    const float state[] = { smoothedTargetDb.getCurrentValue(), smoothedTargetDb.getTargetValue(),
                            smoothedAmount.getCurrentValue(), smoothedAmount.getTargetValue(),
                            envelope1, envelope2, envelope3, level, gain, inputMeterDb, outputMeterDb };
    if (std::all_of (std::begin (state), std::end (state), [] (float v) { return std::isfinite (v); }))
        return;

    const float t = targetDb.load(), a = amount.load();
    // If the stored parameter is itself non-finite, the ramp restarts from the class default.
    smoothedTargetDb.setCurrentAndTargetValue (std::isfinite (t) ? t : defaultTargetDb);
    smoothedAmount.setCurrentAndTargetValue (std::isfinite (a) ? a : defaultAmount);
    envelope1 = envelope2 = envelope3 = level = 0.0f;
    gain = 1.0f;
    inputMeterDb = outputMeterDb = -60.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}
