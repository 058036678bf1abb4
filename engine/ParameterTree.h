#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The parameter tree as the processor saves and loads it: a child for each parameter, holding its
// id and its value in the parameter's own units.
namespace parameterTree
{
struct Names
{
    const juce::Identifier id { "id" }, value { "value" };
    const juce::Identifier child { "PARAM" }; // the type of a parameter's child, as the tree gives it
};

inline const Names& names()
{
    static const Names spelled;
    return spelled;
}

inline juce::ValueTree childOf (const juce::ValueTree& state, const juce::String& id)
{
    return state.getChildWithProperty (names().id, id);
}

// The value as the parameter holds it once set: within its range and on its grid.
inline float asHeld (const juce::RangedAudioParameter& parameter, float value)
{
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
}

// Sets the parameter's value in the state, as the parameter would hold it.
inline void setValue (const juce::ValueTree& state, const juce::RangedAudioParameter& parameter, float value)
{
    if (auto child = childOf (state, parameter.paramID); child.isValid())
        child.setProperty (names().value, asHeld (parameter, value), nullptr);
}
} // namespace parameterTree
