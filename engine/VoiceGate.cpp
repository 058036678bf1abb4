#include "engine/VoiceGate.h"

#include "engine/RealFft.h"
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
    fft = sharedRealFft (fftOrder);
    spectrum = RealFft::makeBuffer (fftBuffer, fft->spectrumFloats());
    frame = RealFft::makeBuffer (frameBuffer, frameSize);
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

    // The block runs from one analysis to the next: the run's mono samples go into the ring, the
    // gain steps for all of it but the analysed sample, and that sample takes its gain after the
    // analysis, as sample-by-sample processing orders it.
    for (int i = 0; i < numSamples;)
    {
        const int toHop = juce::jmax (1, hopSize - samplesSinceHop);
        const int length = juce::jmin (numSamples - i, toHop);
        const bool endsOnHop = length == toHop;

        for (int j = i; j < i + length; ++j)
        {
            float sum = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                sum += channels[c][j];
            ring[(size_t) ringWritePos] = sum * channelScale;
            ringWritePos = (ringWritePos + 1) & ringMask;
        }

        samplesSinceHop += length;
        applyGain (channels, numChannels, i, endsOnHop ? length - 1 : length);

        if (endsOnHop)
        {
            samplesSinceHop = 0;
            detectVoice();
            applyGain (channels, numChannels, i + length - 1, 1);
        }

        i += length;
    }
}

void VoiceGate::applyGain (float* const* channels, int numChannels, int start, int count)
{
    const int end = start + count;
    int i = start;

    for (; i < end && gain.isSmoothing(); ++i)
    {
        const float g = gain.getNextValue();
        if (enabled)
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] *= g;
    }

    // Once the ramp has ended every further step returns its target.
    if (i < end && enabled)
    {
        const float g = gain.getTargetValue();
        for (int c = 0; c < numChannels; ++c)
            for (int j = i; j < end; ++j)
                channels[c][j] *= g;
    }
}

void VoiceGate::detectVoice()
{
    // The oldest sample first; only the positive frequencies are summed.
    const int tail = frameSize - ringWritePos;
    const auto* w = window.data();

    for (int k = 0; k < tail; ++k)
        frame[k] = ring[(size_t) (ringWritePos + k)] * w[k];
    for (int k = tail; k < frameSize; ++k)
        frame[k] = ring[(size_t) (k - tail)] * w[k];

    fft->forward (frame, spectrum);

    // Bins 1 .. frameSize / 2 - 1, summed in that order; the band's bins also into their own sum.
    float total = 0.0f, band = 0.0f;
    constexpr int lastBin = frameSize / 2 - 1;
    const int bandFirst = juce::jlimit (1, lastBin + 1, bandLowBin);
    const int bandEnd = juce::jlimit (bandFirst, lastBin + 1, bandHighBin + 1);

    const auto* bins = spectrum;
    auto power = [bins] (int k) { return bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1]; };

    for (int k = 1; k < bandFirst; ++k)
        total += power (k);

    for (int k = bandFirst; k < bandEnd; ++k)
    {
        const float p = power (k);
        total += p;
        band += p;
    }

    for (int k = bandEnd; k <= lastBin; ++k)
        total += power (k);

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
