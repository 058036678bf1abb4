#pragma once

#include <juce_core/juce_core.h>

#include <array>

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

// Band numbers run from 1 to 10: "EQ1Freq" … "EQ10Freq", "EQ1Gain" … "EQ10Gain". Each table is
// built once, when the parameter layout first asks for it, so that comparing against the ids (on
// the audio thread, for automation) never builds a string.
using BandIdTable = std::array<juce::String, numBands>;

inline BandIdTable makeBandIds (const char* suffix)
{
    BandIdTable ids;
    for (int band = 1; band <= numBands; ++band)
        ids[(size_t) band - 1] = "EQ" + juce::String (band) + suffix;
    return ids;
}

inline const juce::String& bandFreq (int band)
{
    static const BandIdTable ids = makeBandIds ("Freq");
    return ids[(size_t) band - 1];
}

inline const juce::String& bandGain (int band)
{
    static const BandIdTable ids = makeBandIds ("Gain");
    return ids[(size_t) band - 1];
}
} // namespace paramIds
