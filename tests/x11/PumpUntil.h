#pragma once

#include <juce_events/juce_events.h>

// Runs the message loop until the condition holds, for at most the given time: X events, timers
// and repaints happen meanwhile.
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMilliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
