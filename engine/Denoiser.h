#pragma once

#include "engine/SampleDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

// Spectral de-noiser, first block of the chain. It also owns the learn capture.
//
// Incomplete: this version only delays the signal by fftSize samples, which is what the full
// de-noiser does while no noise profile has been learned; the spectral gate and the learning of
// thresholds replace it.
class Denoiser
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer);
    void applyLearnedProfile();

    double sampleRate = 44100.0;
    int numChannels = 2;
    int fftOrder = 9;
    int fftSize = 0;
    float amount = 0.0f;
    std::atomic<int> activeThresholds { -1 };

    std::vector<float> capture;
    int captureWritePos = 0;
    int captureCount = 0;
    bool captureEnabled = false;

private:
    SampleDelay delay;
};
