#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Keeps a knob's value-box text in step with the pointer: rose while the knob is hovered and
// enabled (the knob and all its parents), grey otherwise. The colour is set on the value box when
// the hover or enabled state changes, never while painting: changing one of a slider's own colours
// makes JUCE delete and rebuild its value box.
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
    // JUCE tells a component's listeners only of its own setEnabled, so the tracker listens to
    // every parent as well, and follows the knob when it moves to other parents.
    void componentEnablementChanged (juce::Component&) override { update(); }
    void componentParentHierarchyChanged (juce::Component&) override;
    void listenToParents();
    void stopListeningToParents();

    juce::Component::SafePointer<juce::Slider> tracked;
    std::vector<juce::Component::SafePointer<juce::Component>> parents;
};
