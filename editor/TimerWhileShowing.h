#pragma once

#include "editor/NativeWindowWatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Runs a component's timer exactly while the component is on screen: from when it, all its
// parents and its window are shown until any of them is hidden, taken off the desktop or
// minimised, or the host hides a window above the component's own. JUCE tells a component only
// of changes to its own visibility flag, not of a parent's or of its window's, so this follows
// the whole chain of parents; and JUCE knows nothing of a host's window, so this follows the
// NativeWindowWatcher of the nearest component in the chain that holds one (the editor). A
// component that is never put on screen (one a host creates and never shows) never runs its
// timer.
class TimerWhileShowing : private juce::ComponentMovementWatcher,
                          private NativeWindowWatcher::Listener
{
public:
    TimerWhileShowing (juce::Component& watched, juce::Timer& timer, int intervalMs);
    ~TimerWhileShowing() override;

    // What counts as on screen by JUCE's account, when not the watched component's own
    // isShowing(). Either way the component's native window must be viewable too.
    std::function<bool()> isShown;
    // Called right after the timer has started, and right after it has stopped.
    std::function<void()> onShown, onHidden;

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    // Every visibility change along the chain, not only those that change the watched
    // component's own isShowing(): what counts as on screen may be a parent's state. A change of
    // parents comes here too.
    void componentVisibilityChanged (juce::Component&) override { update(); }
    void nativeWindowViewabilityChanged() override { update(); }
    void followWindowWatcher();
    void update();

    juce::Component& component;
    juce::Timer& timer;
    const int interval;
    juce::WeakReference<NativeWindowWatcher> windowWatcher;

    JUCE_DECLARE_NON_COPYABLE (TimerWhileShowing)
};
