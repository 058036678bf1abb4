#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/ParameterIds.h"

#include <utility>
#include <vector>

// Helpers for driving editor components without a display: snapshots, pixels and mouse events.
namespace prosupport
{
inline juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), false, 1.0f);
}

// Whether two images have the same size and the same pixels.
inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Writes the image, over a dark ground like the panel's, for a look by eye; tests never read it back.
inline void savePng (const juce::Image& component, const juce::String& name)
{
    juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff232425));
        g.drawImageAt (component, 0, 0);
    }

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (stream.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, stream);
}

inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, int clicks = 1,
                                    juce::Point<float> downPosition = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &component, &component, now, downPosition, now, clicks, dragged);
}

// The ten (frequency, gain) parameter pairs in band order, as the editor hands them to the pad.
inline std::vector<std::pair<juce::RangedAudioParameter*, juce::RangedAudioParameter*>>
bandParameters (juce::AudioProcessorValueTreeState& tree)
{
    std::vector<std::pair<juce::RangedAudioParameter*, juce::RangedAudioParameter*>> pairs;
    for (int band = 1; band <= paramIds::numBands; ++band)
        pairs.emplace_back (tree.getParameter (paramIds::bandFreq (band)), tree.getParameter (paramIds::bandGain (band)));
    return pairs;
}
} // namespace prosupport
