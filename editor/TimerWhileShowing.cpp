#include "editor/TimerWhileShowing.h"

TimerWhileShowing::TimerWhileShowing (juce::Component& watched, juce::Timer& timerToRun, int intervalMs)
    : juce::ComponentMovementWatcher (&watched),
      component (watched),
      timer (timerToRun),
      interval (intervalMs)
{
}

void TimerWhileShowing::update()
{
    const bool shown = isShown != nullptr ? isShown() : component.isShowing();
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
