#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

// The states a host with an undo history, or a backup on a timer, takes of the plug-in: one every
// few milliseconds for this long, with the message loop and `between` run between two takes. Each
// state differing from the one taken before it, in the order taken.
template <typename Between>
std::vector<juce::MemoryBlock> statesTakenFor (juce::AudioPluginInstance& plugin, int milliseconds, Between&& between)
{
    std::vector<juce::MemoryBlock> states;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        if (states.empty() || states.back() != state)
            states.push_back (std::move (state));
        between();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return states;
}

// Prepared anew from rest, every stage of each in the same phase of its frames. JUCE's hosting
// passes a preparation at the rate and size in force to a plug-in that is active only after
// releasing it.
inline void prepareAnew (std::initializer_list<juce::AudioPluginInstance*> instances, double sampleRate, int blockSize)
{
    for (auto* plugin : instances)
    {
        plugin->releaseResources();
        plugin->prepareToPlay (sampleRate, blockSize);
    }
}

inline float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = a.size() == b.size() ? 0.0f : 1.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}
