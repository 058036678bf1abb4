#include "engine/SampleDelay.h"

void SampleDelay::prepare (int numChannels, int delaySamples)
{
    length = juce::jmax (0, delaySamples);
    lines.assign ((size_t) juce::jmax (0, numChannels), std::vector<float> ((size_t) length, 0.0f));
    pos = 0;
}

void SampleDelay::process (juce::AudioBuffer<float>& buffer)
{
    if (length == 0)
        return;

    const int channels = juce::jmin ((int) lines.size(), buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    int end = pos;
    for (int c = 0; c < channels; ++c)
    {
        float* samples = buffer.getWritePointer (c);
        auto& line = lines[(size_t) c];
        end = pos;
        for (int i = 0; i < numSamples; ++i)
        {
            std::swap (samples[i], line[(size_t) end]);
            if (++end == length)
                end = 0;
        }
    }
    pos = channels > 0 ? end : (int) ((pos + (juce::int64) numSamples) % length);
}
