// JUCE's X11 declarations (its window system and symbol table) come with Xlib's headers, which
// define macros such as None and Bool; they stay inside this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/NativeWindowWatcher.h"

#include <utility>

namespace
{
enum class Answer { viewable, hidden, unreadable };

#if JUCE_LINUX || JUCE_BSD
// One round trip. A window that no longer exists fails the query: its error goes wherever the
// plug-in's connection sends errors, and the answer is that it cannot be read.
Answer askServer (juce::ComponentPeer& peer)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    auto* xlib = juce::X11Symbols::getInstanceWithoutCreating();
    if (display == nullptr || xlib == nullptr)
        return Answer::viewable;

    const auto window = (::Window) peer.getNativeHandle();
    if (window == 0)
        return Answer::unreadable;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    XWindowAttributes attributes {};
    if (xlib->xGetWindowAttributes (display, window, &attributes) == 0)
        return Answer::unreadable;
    return attributes.map_state == IsViewable ? Answer::viewable : Answer::hidden;
}
#else
// The question is one of X's windows; elsewhere the window counts as viewable.
Answer askServer (juce::ComponentPeer&)
{
    return Answer::viewable;
}
#endif
} // namespace

NativeWindowWatcher::NativeWindowWatcher (juce::Component& content)
    : juce::ComponentMovementWatcher (&content),
      watched (content)
{
}

NativeWindowWatcher::~NativeWindowWatcher()
{
    stopTimer();
}

NativeWindowWatcher* NativeWindowWatcher::find (juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (auto* holder = dynamic_cast<Holder*> (c))
            return &holder->getNativeWindowWatcher();
    return nullptr;
}

// JUCE has put the component on screen or taken it off, or given it another window: JUCE's
// account is all that is known now. The server is asked at the next check, not at once: JUCE
// tells of a window it shows before it maps it. Off screen by JUCE's account, it needs no asking.
void NativeWindowWatcher::restart()
{
    setViewable (true);
    if (watched.getPeer() != nullptr && watched.isShowing())
        startTimer (hiddenIntervalMs);
    else
        stopTimer();
}

void NativeWindowWatcher::ask()
{
    auto* peer = watched.getPeer();
    const auto answer = peer != nullptr ? askServer (*peer) : Answer::unreadable;
    if (answer == Answer::unreadable)
    {
        // Asking again would only fail again.
        stopTimer();
    }
    else
    {
        // Hidden, nothing else runs: asking often costs little and brings the window back at once.
        const int interval = answer == Answer::viewable ? viewableIntervalMs : hiddenIntervalMs;
        if (getTimerInterval() != interval)
            startTimer (interval);
    }
    setViewable (answer == Answer::viewable);
}

void NativeWindowWatcher::setViewable (bool isNowViewable)
{
    if (std::exchange (viewable, isNowViewable) != isNowViewable)
        listeners.call ([] (Listener& listener) { listener.nativeWindowViewabilityChanged(); });
}
