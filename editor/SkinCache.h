#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// Skin images drawn at the sizes the controls have. Resampling a skin on every repaint costs more
// than anything else a knob or a button draws; for an unscaled context a skin is drawn once per
// size into a transparent image of its own, which repaints blit. A scaled context (a display with
// more pixels than points) still gets the drawing itself, for the sharpness its pixels allow.
class SkinCache
{
public:
    // How a skin is drawn: into g, with the skin's top left at the given origin.
    using Drawing = std::function<void (juce::Graphics& g, juce::Point<int> origin)>;

    // Draws the skin into area, the drawing known by the image it draws and a recipe number.
    void draw (juce::Graphics& g, juce::Rectangle<int> area, const juce::Image& image, int recipe, const Drawing& drawing);

private:
    struct Entry
    {
        juce::Image image;   // held, so that the pixels the entry is known by stay the same
        int recipe;
        juce::Point<int> size;
        juce::Image drawn;
        juce::uint32 lastUse;
    };

    const juce::Image& drawn (juce::Point<int> size, const juce::Image& image, int recipe, const Drawing& drawing);

    std::vector<Entry> entries;
    juce::uint32 uses = 0;
};
