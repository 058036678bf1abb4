#pragma once

#include <juce_core/juce_core.h>

// The ids of the host-visible parameters. Both the engine and the editor address parameters by
// these strings, so they are spelled once, here.
namespace paramIds
{
inline constexpr const char* target = "TARGET";
inline constexpr const char* rider = "RIDER";
inline constexpr const char* output = "OUTPUT";
inline constexpr const char* deEsser = "DeESSER";
inline constexpr const char* match = "MATCH";
inline constexpr const char* deNoiser = "DeNOISER";
inline constexpr const char* autoSet = "AUTO";
inline constexpr const char* on = "ON";
inline constexpr const char* voiceProfile = "VoiceProfile";

inline constexpr int numBands = 10;

// Band numbers run from 1 to 10: "EQ1Freq" … "EQ10Freq", "EQ1Gain" … "EQ10Gain".
inline juce::String bandFreq (int band) { return "EQ" + juce::String (band) + "Freq"; }
inline juce::String bandGain (int band) { return "EQ" + juce::String (band) + "Gain"; }
} // namespace paramIds
