#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Tells its owner whenever a component may have started or stopped being on screen: when the
// component or any of its parents is shown or hidden, when it moves to other parents, and when
// its window goes on or off the desktop or is minimised. JUCE tells a component only of changes
// to its own visibility flag, not of a parent's or of its window's. The owner asks isShowing()
// (or whatever it follows) and compares with what it last saw: calls come more often than the
// answer changes.
class ShowingWatcher : private juce::ComponentMovementWatcher
{
public:
    ShowingWatcher (juce::Component& watched, std::function<void()> onChange);

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    void componentVisibilityChanged (juce::Component&) override;

    std::function<void()> changed;

    JUCE_DECLARE_NON_COPYABLE (ShowingWatcher)
};
