#include "engine/Denoiser.h"

namespace
{
constexpr double captureSeconds = 60.0;
}

void Denoiser::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = juce::jmax (1, (int) spec.numChannels);
    fftOrder = sampleRate <= 50000.0 ? 9 : (sampleRate <= 100000.0 ? 10 : 11);
    fftSize = 1 << fftOrder;

    delay.prepare (numChannels, fftSize);

    capture.assign ((size_t) (sampleRate * captureSeconds), 0.0f);
    captureWritePos = captureCount = 0;

    applyLearnedProfile();
}

void Denoiser::process (juce::AudioBuffer<float>& buffer)
{
    delay.process (buffer);
}

void Denoiser::applyLearnedProfile()
{
    // No profile can be learned yet.
    activeThresholds = -1;
}
