#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

// Split-band de-esser: the high band above the crossover is turned down while a band-pass
// detector at the detector frequency finds sibilance.
//
// Incomplete: this version only splits the first two channels at the crossover and sums the
// bands again, which is what the full de-esser does while "DeESSER" is 0; the detector and the
// reduction replace it.
class DeEsser
{
public:
    void prepare (double newSampleRate, int maxBlockSize);
    void process (juce::AudioBuffer<float>& buffer);

    double sampleRate = 44100.0;
    bool enabled = false;
    bool learning = false;
    float thresholdDb = -20.0f;
    std::atomic<float> crossoverHz { 4500.0f };
    std::atomic<float> detectorHz { 6800.0f };

private:
    juce::dsp::LinkwitzRileyFilter<float> split;
    float appliedCrossoverHz = -1.0f;
};
