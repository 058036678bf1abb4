#include "engine/VoiceGate.h"

#include "engine/SharedFft.h"

#include <cmath>

namespace
{
constexpr double bandLowHz = 200.0;
constexpr double bandHighHz = 4000.0;
constexpr double hopSeconds = 0.01;
constexpr float voicedBandShare = 0.35f;
constexpr float minimumTotalPower = 1e-10f;
constexpr float minimumBandPower = 1e-8f;
constexpr double voicedSecondsToOpen = 0.01;
constexpr double unvoicedSecondsSinceOpen = 0.2;
constexpr double unvoicedSecondsToClose = 0.4;
} // namespace

void VoiceGate::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    fft = sharedFft (fftOrder);
    fftBuffer.assign (2 * frameSize, 0.0f);
    window = cachedHannWindow (frameSize, false);
    ring.assign (frameSize, 0.0f);

    ringWritePos = samplesSinceHop = 0;
    voicedHops = unvoicedHops = unvoicedHopsSinceActivation = 0;
    voiceActive = false;
    gain.setCurrentAndTargetValue (openGain);

    const double binWidth = sampleRate / frameSize;
    bandLowBin = (int) (bandLowHz / binWidth);
    bandHighBin = (int) (bandHighHz / binWidth);
    hopSize = juce::jmax (1, (int) (sampleRate * hopSeconds));
}

void VoiceGate::process (juce::AudioBuffer<float>& buffer)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (ring.empty())
        return;

    float* const* channels = buffer.getArrayOfWritePointers();
    const float channelScale = numChannels > 0 ? 1.0f / (float) numChannels : 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            sum += channels[c][i];
        ring[(size_t) ringWritePos] = sum * channelScale;
        ringWritePos = (ringWritePos + 1) & ringMask;

        if (++samplesSinceHop >= hopSize)
        {
            samplesSinceHop = 0;
            detectVoice();
        }

        const float g = gain.getNextValue();
        if (enabled)
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] *= g;
    }
}

void VoiceGate::detectVoice()
{
    for (int k = 0; k < frameSize; ++k)
        fftBuffer[(size_t) k] = ring[(size_t) ((ringWritePos + k) & ringMask)] * window[(size_t) k];
    std::fill (fftBuffer.begin() + frameSize, fftBuffer.end(), 0.0f);

    fft->performRealOnlyForwardTransform (fftBuffer.data(), false);

    float total = 0.0f, band = 0.0f;
    for (int k = 1; k < frameSize / 2; ++k)
    {
        const float re = fftBuffer[(size_t) (2 * k)];
        const float im = fftBuffer[(size_t) (2 * k + 1)];
        const float power = re * re + im * im;
        total += power;
        if (k >= bandLowBin && k <= bandHighBin)
            band += power;
    }

    const bool voiced = total > minimumTotalPower && band / total > voicedBandShare && band > minimumBandPower;

    if (voiced)
    {
        ++voicedHops;
        unvoicedHops = 0;
        if (voicedHops >= (int) (sampleRate * voicedSecondsToOpen / hopSize) && ! voiceActive)
        {
            voiceActive = true;
            unvoicedHopsSinceActivation = 0;
            rampGainTo (openGain, (double) attackSeconds);
        }
    }
    else
    {
        ++unvoicedHops;
        voicedHops = 0;
        if (voiceActive)
        {
            ++unvoicedHopsSinceActivation;
            if (unvoicedHopsSinceActivation >= (int) (sampleRate * unvoicedSecondsSinceOpen / hopSize)
                && unvoicedHops >= (int) (sampleRate * unvoicedSecondsToClose / hopSize))
            {
                voiceActive = false;
                rampGainTo (closedGain, (double) releaseSeconds);
            }
        }
    }
}

void VoiceGate::rampGainTo (float target, double rampSeconds)
{
    // Changing the ramp length makes SmoothedValue jump to its old target; keep the gain where it
    // stands instead, so that voice interrupting a closing ramp rises from there without a click.
    const float current = gain.getCurrentValue();
    gain.reset ((int) std::floor (rampSeconds * sampleRate));
    gain.setCurrentAndTargetValue (current);
    gain.setTargetValue (target);
}
