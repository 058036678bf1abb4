#include "editor/KnobHoverTracker.h"

namespace
{
const juce::Colour hoveredValueText { 0xFFD2827D };
const juce::Colour valueText { 0xFF969798 };
} // namespace

KnobHoverTracker::KnobHoverTracker (juce::Slider& slider) : tracked (&slider)
{
    slider.addMouseListener (this, true);
    slider.addComponentListener (this);
}

KnobHoverTracker::~KnobHoverTracker()
{
    if (auto* slider = tracked.getComponent())
    {
        slider->removeMouseListener (this);
        slider->removeComponentListener (this);
    }
}

juce::Colour KnobHoverTracker::valueTextColour (bool hovered)
{
    return hovered ? hoveredValueText : valueText;
}

void KnobHoverTracker::update()
{
    auto* slider = tracked.getComponent();
    if (slider == nullptr)
        return;

    const auto colour = valueTextColour (slider->isMouseOverOrDragging() && slider->isEnabled());
    // The value box is the slider's only label child.
    for (auto* child : slider->getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            box->setColour (juce::Label::textColourId, colour);
}
