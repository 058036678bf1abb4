#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// One write of a parameter from code (not from a control the user holds), in its own units, as a
// gesture of its own. Made on the message thread, it reaches the host at once, and hosts recording
// in touch or latch mode see where it begins and ends; JUCE's VST3 wrapper drops the gesture of a
// write made on any other thread and passes its value on only with the next processed block,
// which a stopped transport never brings. A value already in force (after snapping to the
// parameter's range and interval) is not written again: a host would record it as a change.
// Returns whether it wrote.
inline bool setParameterAsGesture (juce::RangedAudioParameter* parameter, float value)
{
    if (parameter == nullptr)
        return false;
    const float normalised = parameter->convertTo0to1 (value);
    if (parameter->convertFrom0to1 (normalised) == parameter->convertFrom0to1 (parameter->getValue()))
        return false;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
    return true;
}
