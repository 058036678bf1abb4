#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Delays every channel by a fixed number of samples. Channels beyond the prepared count pass
// undelayed.
class SampleDelay
{
public:
    void prepare (int numChannels, int delaySamples);
    // Delays the buffer in place.
    void process (juce::AudioBuffer<float>& buffer);
    // Feeds the line without touching the buffer, so that a later process() continues from this
    // audio. Prepared channels the buffer lacks are fed silence.
    void push (const juce::AudioBuffer<float>& buffer, int numChannels);

private:
    std::vector<std::vector<float>> lines;
    int length = 0;
    int pos = 0;
};
