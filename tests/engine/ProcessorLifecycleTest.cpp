// The processor across its life as a host drives it: preparations while other threads change
// parameters, and projects saved and reopened.

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Runs an action whenever the processor reports a latency change, which it does in the middle of
// a preparation.
struct DuringPreparation : juce::AudioProcessorListener
{
    std::function<void()> action;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged && action)
            action();
    }
};
} // namespace

TEST (ProcessorLifecycle, NoJobRunsWhileThePluginIsPrepared)
{
    ProcessorHarness host (2, 44100.0, 512);
    auto& eq = host.processor().matchEq;

    // A profile chosen while the processor is prepared at a new rate (with a new latency): its job
    // must wait until the preparation is over.
    bool ranDuringPreparation = false;
    DuringPreparation listener;
    listener.action = [&]
    {
        host.setParameter ("VoiceProfile", 3.0f);
        ranDuringPreparation = waitUntil ([&] { return eq.voiceProfile.load() == 3; }, 500);
    };
    host.processor().addListener (&listener);
    host.prepare (96000.0, 512);
    host.processor().removeListener (&listener);

    EXPECT_FALSE (ranDuringPreparation);
    ASSERT_TRUE (waitUntil ([&] { return eq.voiceProfile.load() == 3; }));

    // "HIGH" at the new rate is the profile in force.
    MatchEq expected;
    expected.voiceProfile = 3;
    expected.prepare ({ 96000.0, 512, 2 });
    EXPECT_EQ (eq.profileSpectrumDb, expected.profileSpectrumDb);
}
