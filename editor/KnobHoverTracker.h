#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps a knob's value-box text in step with the pointer: rose while the knob is hovered and
// enabled, grey otherwise (it follows the pointer and the knob's enabled state). The colour is set on the value box when the hover state changes, never
// while painting: changing one of a slider's own colours makes JUCE delete and rebuild its value
// box.
class KnobHoverTracker : private juce::MouseListener,
                         private juce::ComponentListener
{
public:
    explicit KnobHoverTracker (juce::Slider&);
    ~KnobHoverTracker() override;

    // The slider this tracker follows, or null once that slider is gone.
    const juce::Slider* slider() const { return tracked.getComponent(); }

    static juce::Colour valueTextColour (bool hovered);

    // Sets the value box's text colour from the slider's current hover and enabled state.
    void update();

private:
    void mouseEnter (const juce::MouseEvent&) override { update(); }
    void mouseExit (const juce::MouseEvent&) override { update(); }
    void mouseDown (const juce::MouseEvent&) override { update(); }
    void mouseUp (const juce::MouseEvent&) override { update(); }
    void componentEnablementChanged (juce::Component&) override { update(); }

    juce::Component::SafePointer<juce::Slider> tracked;
};
