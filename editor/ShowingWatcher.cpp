#include "editor/ShowingWatcher.h"

ShowingWatcher::ShowingWatcher (juce::Component& watched, std::function<void()> onChange)
    : juce::ComponentMovementWatcher (&watched),
      changed (std::move (onChange))
{
}

void ShowingWatcher::componentPeerChanged()
{
    changed();
}

void ShowingWatcher::componentVisibilityChanged()
{
    changed();
}

// Every visibility change of the component or a parent, not only those that change the watched
// component's own isShowing(): an owner may follow a parent's state rather than its own.
void ShowingWatcher::componentVisibilityChanged (juce::Component&)
{
    changed();
}
