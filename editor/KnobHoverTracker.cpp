/*
 * Implements the tracker: the constructor subscribes to the slider's mouse and component events
 * and to each of its ancestors, and every event leads to update, which recolours the slider's
 * label children. Ancestor subscriptions are rebuilt when the slider is re-parented. SafePointers
 * let teardown skip a slider or parent that is already deleted.
 */
#include "editor/KnobHoverTracker.h"

namespace
{
const juce::Colour hoveredValueText { 0xFFD2827D };
const juce::Colour valueText { 0xFF969798 };
} // namespace

KnobHoverTracker::KnobHoverTracker (juce::Slider& slider) : tracked (&slider)
{
    // The true flag also reports mouse events over the slider's children, such as the value box
    // itself.
    slider.addMouseListener (this, true);
    slider.addComponentListener (this);
    listenToParents();
}

KnobHoverTracker::~KnobHoverTracker()
{
    stopListeningToParents();
    if (auto* slider = tracked.getComponent())
    {
        slider->removeMouseListener (this);
        slider->removeComponentListener (this);
    }
}

void KnobHoverTracker::componentParentHierarchyChanged (juce::Component&)
{
    listenToParents();
    update();
}

void KnobHoverTracker::listenToParents()
{
    // Clearing first drops the old ancestors after a re-parent and keeps any ancestor from being
    // registered twice.
    stopListeningToParents();
    if (auto* slider = tracked.getComponent())
    {
        for (auto* parent = slider->getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        {
            parent->addComponentListener (this);
            parents.emplace_back (parent);
        }
    }
}

void KnobHoverTracker::stopListeningToParents()
{
    for (auto& parent : parents)
        if (auto* p = parent.getComponent())
            p->removeComponentListener (this);
    parents.clear();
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

    // The grey colour is used when the slider is disabled, even while it is hovered.
    const auto colour = valueTextColour (slider->isMouseOverOrDragging() && slider->isEnabled());
    // The value box is the slider's only label child.
    for (auto* child : slider->getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            box->setColour (juce::Label::textColourId, colour);
}
