#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The panel behind a display: a pre-rendered background under the children and a pre-rendered
// overlay over them. In grid mode the background carries a dB and log-frequency grid and the
// overlay its labels, so the labels stay readable above whatever the children draw.
class Frame : public juce::Component
{
public:
    Frame();
    ~Frame() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // Set once by the owner, before the frame first gets a size.
    bool gridMode = false;

private:
    void renderBackground();
    void renderOverlay();

    // Rendered once per size into the top-left corner; the images themselves never change size.
    juce::Image background;
    juce::Image overlay;
    juce::ColourGradient backgroundGradient;
    juce::Colour lineColour { 0xff494a4a };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Frame)
};
