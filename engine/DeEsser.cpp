#include "engine/DeEsser.h"

namespace
{
constexpr int maxChannels = 2;
}

void DeEsser::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    split.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, maxBlockSize), (juce::uint32) maxChannels });
    appliedCrossoverHz = -1.0f;
}

void DeEsser::process (juce::AudioBuffer<float>& buffer)
{
    const float crossover = crossoverHz.load();
    if (crossover != appliedCrossoverHz)
    {
        split.setCutoffFrequency (crossover);
        appliedCrossoverHz = crossover;
    }

    const int channels = juce::jmin (maxChannels, buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        float* samples = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            float low = 0.0f, high = 0.0f;
            split.processSample (c, samples[i], low, high);
            samples[i] = low + high;
        }
    }
}
