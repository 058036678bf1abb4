#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Records what one parameter hears, in order: "[" a gesture's start, "]" its end, "v" a value
// change inside a gesture and "!" one outside any.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { events += inGesture ? "v" : "!"; }
    void parameterGestureChanged (int, bool starting) override
    {
        inGesture = starting;
        events += starting ? "[" : "]";
    }

    // "[vv…v]": the changes of one drag inside one gesture.
    bool isOneGesture() const
    {
        return events.length() >= 3 && events.startsWith ("[") && events.endsWith ("]")
            && events.substring (1, events.length() - 1).containsOnly ("v");
    }

    juce::AudioProcessorParameter& parameter;
    juce::String events;
    bool inGesture = false;
};
