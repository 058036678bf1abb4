/*
 * Starts and stops the watched component's timer as its on-screen state changes; every visibility,
 * parent, peer or native-window notification lands in update(). Each update first re-attaches to
 * the window watcher now found for the component, then compares the wanted state with the timer's
 * own running state.
 */
#include "editor/TimerWhileShowing.h"

TimerWhileShowing::TimerWhileShowing (juce::Component& watched, juce::Timer& timerToRun, int intervalMs)
    : juce::ComponentMovementWatcher (&watched),
      component (watched),
      timer (timerToRun),
      interval (intervalMs)
{
}

TimerWhileShowing::~TimerWhileShowing()
{
    // Unhooked here so the window watcher never calls back into a destroyed listener.
    if (auto* watcher = windowWatcher.get())
        watcher->removeListener (this);
}

// The watcher of the window the component is in now: the component may have moved to another.
void TimerWhileShowing::followWindowWatcher()
{
    auto* current = NativeWindowWatcher::find (component);
    if (current == windowWatcher.get())
        return;
    if (auto* previous = windowWatcher.get())
        previous->removeListener (this);
    windowWatcher = current;
    if (current != nullptr)
        current->addListener (this);
}

void TimerWhileShowing::update()
{
    followWindowWatcher();
    const bool onScreen = isShown != nullptr ? isShown() : component.isShowing();
    const auto* watcher = windowWatcher.get();
    // With no window watcher found, JUCE's account alone decides.
    const bool shown = onScreen && (watcher == nullptr || watcher->isViewable());
    // Repeated notifications without a change return here, so onShown and onHidden fire only on a
    // real transition.
    if (shown == timer.isTimerRunning())
        return;
    if (shown)
    {
        timer.startTimer (interval);
        if (onShown != nullptr)
            onShown();
    }
    else
    {
        timer.stopTimer();
        if (onHidden != nullptr)
            onHidden();
    }
}
