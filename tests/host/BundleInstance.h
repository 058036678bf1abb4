#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "PumpUntil.h"

#include <memory>

// An instance of the built VST3 bundle, loaded through JUCE's VST3 hosting as a host loads it.
// Null, with the reason in error, when the bundle holds not exactly one plug-in or will not load.
inline std::unique_ptr<juce::AudioPluginInstance> loadBundleInstance (double sampleRate, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (LARIMEN_VST3_BUNDLE).getFullPathName());
    if (types.size() != 1)
    {
        error = juce::String (types.size()) + " plug-ins in " + LARIMEN_VST3_BUNDLE;
        return {};
    }
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

// The hosted plug-in's parameter with that name, or null.
inline juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// An instance of the built bundle, prepared as a host prepares it, with the message loop run for
// the moment in which the latency reaches the host. A test fails where it cannot load.
inline std::unique_ptr<juce::AudioPluginInstance> loadPreparedBundleInstance (double sampleRate, int blockSize)
{
    juce::String error;
    auto made = loadBundleInstance (sampleRate, blockSize, error);
    EXPECT_NE (made, nullptr) << error;
    if (made != nullptr)
        made->prepareToPlay (sampleRate, blockSize);
    pumpUntil ([] { return false; }, 100);
    return made;
}
