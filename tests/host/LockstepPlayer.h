#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PumpUntil.h"
#include "TestSignals.h"

#include <vector>

// Plays the same voice into several instances, block for block on this thread, as fast as they
// go, with the message loop run between blocks.
class LockstepPlayer
{
public:
    LockstepPlayer (std::vector<juce::AudioPluginInstance*> instancesToPlay, double sampleRate, int blockSize)
        : instances (std::move (instancesToPlay)), rate (sampleRate), size (blockSize),
          voice (testsignals::speechLike ((int) (30.0 * sampleRate), sampleRate, testsignals::shownVoice()))
    {
    }

    template <typename Condition>
    bool playUntil (Condition&& condition, int timeoutMilliseconds = 60000)
    {
        return pumpUntil ([&]
                          {
                              if (condition())
                                  return true;
                              for (int i = 0; i < 8; ++i)
                                  playBlock();
                              return false;
                          },
                          timeoutMilliseconds);
    }

    // This much of the voice through each instance, with the message loop run meanwhile.
    void play (double seconds)
    {
        for (int blocks = (int) (seconds * rate / size); blocks > 0; blocks -= 8)
        {
            for (int i = 0; i < juce::jmin (8, blocks); ++i)
                playBlock();
            pumpUntil ([] { return false; }, 1);
        }
    }

    // A few seconds of another voice through each instance; channel 0 of what came out of each.
    std::vector<std::vector<float>> playProbe (double seconds)
    {
        const auto probe = testsignals::speechLike ((int) (seconds * rate), rate, testsignals::shownVoice (9));
        std::vector<std::vector<float>> outputs (instances.size());
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        for (size_t n = 0; n < instances.size(); ++n)
            for (size_t start = 0; start + (size_t) size <= probe.size(); start += (size_t) size)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, probe.data() + start, size);
                instances[n]->processBlock (buffer, midi);
                outputs[n].insert (outputs[n].end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + size);
            }
        return outputs;
    }

private:
    void playBlock()
    {
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        for (auto* plugin : instances)
        {
            for (int i = 0; i < size; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, voice[(cursor + (size_t) i) % voice.size()]);
            plugin->processBlock (buffer, midi);
        }
        cursor = (cursor + (size_t) size) % voice.size();
    }

    std::vector<juce::AudioPluginInstance*> instances;
    const double rate;
    const int size;
    const std::vector<float> voice;
    size_t cursor = 0;
};
