/*
 * Delays each channel through its own circular line, and all lines share one position: process
 * swaps each sample with the one the line holds, push writes new samples without producing output,
 * and both move the position on by the block length.
 */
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
            // The swap outputs the sample stored length samples ago and keeps the new one in its
            // place.
            std::swap (samples[i], line[(size_t) end]);
            if (++end == length)
                end = 0;
        }
    }
    // Every channel ends at the same position; with no channels the position still advances,
    // summed in 64 bits against overflow.
    pos = channels > 0 ? end : (int) ((pos + (juce::int64) numSamples) % length);
}

void SampleDelay::push (const juce::AudioBuffer<float>& buffer, int numChannels)
{
    if (length == 0)
        return;

    const int numSamples = buffer.getNumSamples();
    // Only the newest samples can still come out.
    const int skip = juce::jmax (0, numSamples - length);
    // Example: length 4, block of 10 gives skip 6, so only the last 4 samples are written,
    // starting where sample 6 lands.
    const int start = (int) ((pos + (juce::int64) skip) % length);
    const int count = numSamples - skip;
    const int available = juce::jmin (numChannels, buffer.getNumChannels());

    for (int c = 0; c < (int) lines.size(); ++c)
    {
        auto& line = lines[(size_t) c];
        const float* samples = c < available ? buffer.getReadPointer (c, skip) : nullptr;
        int end = start;
        for (int i = 0; i < count; ++i)
        {
            line[(size_t) end] = samples != nullptr ? samples[i] : 0.0f;
            if (++end == length)
                end = 0;
        }
    }
    pos = (int) ((pos + (juce::int64) numSamples) % length);
}
