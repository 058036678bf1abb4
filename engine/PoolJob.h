#pragma once

#include <juce_core/juce_core.h>

// Whether the worker job running on this thread has been asked to stop (the processor is being
// prepared anew or destroyed). False off the pool's thread.
inline bool poolJobShouldExit()
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}
