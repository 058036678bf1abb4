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

    // What the parent draws behind the frame, at the frame's size, one pixel per pixel; an
    // invalid image (or one of another size) withdraws it, and so does a resize. With it the frame
    // composes its background over those pixels once, and an unscaled repaint copies the result
    // instead of blending the background over the parent's drawing again. The parent hands it over
    // whenever its own drawing changes and still paints behind the frame, so the pixels on screen
    // are the same either way.
    void setBackdrop (const juce::Image& behind);
    // The background over the backdrop, at the frame's size (null without a backdrop): what the
    // children have behind them.
    const juce::Image& getComposed() const { return composed; }

private:
    void renderBackground();
    void renderOverlay();
    void drawLayer (juce::Graphics&, const juce::Image& layer) const;

    // Rendered once per size into the top-left corner; the images themselves never change size.
    juce::Image background;
    juce::Image overlay;
    juce::Image composed; // the parent's pixels with the background over them, or null
    // Where the overlay holds anything (the labels' boxes, with a margin): elsewhere it is
    // transparent, and blending it there would change no pixel.
    juce::RectangleList<int> overlayAreas;
    juce::ColourGradient backgroundGradient;
    juce::Colour lineColour { 0xff494a4a };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Frame)
};
