#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether the native window a component is drawn in is viewable: mapped, with every window above
// it mapped too. A host that hides the window the plug-in sits in instead of closing the plug-in's
// view (Ardour does) changes nothing JUCE knows of, so isShowing() stays true; and X tells a
// window nothing when it stops being viewable because a window above it is unmapped. So while
// JUCE has the component on screen this asks the X server, a few times a second while the window
// is viewable and more often while it is not, so that a window shown again is back at work at
// once. Where there is no X server, or JUCE has the component off screen anyway, the window
// counts as viewable: nothing is known against it. A window whose attributes cannot be read (one
// destroyed under the plug-in) counts as not viewable, and is asked about again only when JUCE
// gives the component another window or shows it again.
class NativeWindowWatcher : private juce::ComponentMovementWatcher,
                            private juce::Timer
{
public:
    explicit NativeWindowWatcher (juce::Component& content);
    ~NativeWindowWatcher() override;

    // The answer of the last question asked; message thread.
    bool isViewable() const noexcept { return viewable; }

    // Told, on the message thread, whenever the answer changes.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void nativeWindowViewabilityChanged() = 0;
    };

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    // A component that watches its own window with a watcher (the editor), so that the components
    // inside it find that watcher.
    class Holder
    {
    public:
        virtual ~Holder() = default;
        virtual NativeWindowWatcher& getNativeWindowWatcher() = 0;
    };

    // The watcher held by the component or the nearest of its parents that holds one; null if none.
    static NativeWindowWatcher* find (juce::Component& component);

    static constexpr int viewableIntervalMs = 250;
    static constexpr int hiddenIntervalMs = 40;

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { restart(); }
    void componentVisibilityChanged() override { restart(); }
    void timerCallback() override { ask(); }

    void restart();
    void ask();
    void setViewable (bool isNowViewable);

    juce::Component& watched;
    bool viewable = true;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (NativeWindowWatcher)
    JUCE_DECLARE_NON_COPYABLE (NativeWindowWatcher)
};
