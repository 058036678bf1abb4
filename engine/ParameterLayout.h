#pragma once

#include "engine/DefaultBands.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>


// Value texts of the percentage parameters.
juce::String riderValueToText (float value, int maximumLength);
juce::String percentValueToText (float value, int maximumLength);

// Factories, maps and texts of the twenty band parameters.
namespace eq
{
float frequencyFrom0to1 (float rangeStart, float rangeEnd, float normalised);
float frequencyTo0to1 (float rangeStart, float rangeEnd, float frequencyHz);

juce::String formatFrequency (float frequencyHz, int maximumLength);
// Reads back what formatFrequency shows: "1.20 kHz" and "1.2k" are 1200 Hz, "150 Hz" is 150 Hz.
float frequencyFromText (const juce::String& text);

juce::String gainToText (float gainDb, int maximumLength);
float gainFromText (const juce::String& text);

std::unique_ptr<juce::AudioParameterFloat> makePrmFreq (const juce::String& id, const juce::String& name,
                                                        float defaultHz);
std::unique_ptr<juce::AudioParameterFloat> makePrmDb (const juce::String& id, const juce::String& name);
} // namespace eq
