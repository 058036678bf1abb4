#include "editor/FrequencyCurve.h"
#include "engine/ParameterIds.h"

#include "CountingAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

using namespace countingAllocator;

TEST (CurveRealtime, TheCounterSeesAllocations)
{
    allocationsSeen = 0;
    std::thread ([] {
        countAllocations = true;
        std::vector<int> v (10);
        countAllocations = false;
        EXPECT_EQ (v.size(), 10u);
    }).join();
    EXPECT_GE (allocationsSeen.load(), 1);
}

// Host automation reaches the curve's listener on the audio thread: there the change may neither
// allocate nor wait for a lock that the message thread holds, and the curve follows on the next
// tick of the message thread.
TEST (CurveRealtime, ABandChangeOffTheMessageThreadAllocatesNothingAndTakesNoLock)
{
    LarimenProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    FrequencyCurve curve (processor);
    curve.setVisible (true);
    curve.setSize (657, 211);
    ASSERT_TRUE (curve.getCurvePath().isEmpty());

    {
        const juce::SpinLock::ScopedLockType lock (processor.matchEq.bandLock);
        processor.matchEq.bands.gainDb[3] = 9.0f;
    }
    processor.matchEq.amount = 1.0f;
    processor.matchEq.learnState = LearnState::learned;

    std::vector<juce::String> ids;
    for (int band = 1; band <= 10; ++band)
        ids.insert (ids.end(), { paramIds::bandFreq (band), paramIds::bandGain (band) });

    allocationsSeen = 0;
    std::future<void> done;
    {
        // The message thread holds the band table's lock all the while the change is made.
        const juce::SpinLock::ScopedLockType lock (processor.matchEq.bandLock);
        done = std::async (std::launch::async, [&] {
            countAllocations = true;
            for (int round = 0; round < 100; ++round)
                for (const auto& id : ids)
                    curve.parameterChanged (id, 1.0f);
            countAllocations = false;
        });
        EXPECT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    }
    done.get();

    EXPECT_EQ (allocationsSeen.load(), 0);
    EXPECT_TRUE (curve.getCurvePath().isEmpty());

    curve.timerCallback();
    EXPECT_FALSE (curve.getCurvePath().isEmpty());
    EXPECT_LT (curve.getCurvePath().getBounds().getY(), 211.0f / 2.0f - 20.0f);
}
