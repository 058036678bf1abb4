#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Delays every channel by a fixed number of samples. Channels beyond the prepared count pass
// undelayed.
class SampleDelay
{
public:
    void prepare (int numChannels, int delaySamples);
    void process (juce::AudioBuffer<float>& buffer);

private:
    std::vector<std::vector<float>> lines;
    int length = 0;
    int pos = 0;
};
