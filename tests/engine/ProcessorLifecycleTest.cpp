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

TEST (ProcessorLifecycle, AReopenedProjectPlaysEveryBandAtItsSavedGain)
{
    // (depth, band gains): the parameter tree restores in id order, "MATCH" after the bands.
    struct Case { float match; float gains[10]; };
    const Case cases[] = {
        { 50.0f, { 1.0f, -2.0f, 3.0f, -4.0f, 5.0f, -6.0f, 6.0f, 7.5f, -8.0f, 10.0f } },
        { 80.0f, { -10.0f, 9.0f, 0.0f, 2.5f, -3.5f, 4.0f, -1.0f, 12.0f, 0.5f, -7.0f } },
        { 100.0f, { 3.0f, 3.0f, -3.0f, -3.0f, 6.0f, 6.0f, -6.0f, -6.0f, 1.0f, 2.0f } },
        { 25.0f, { 12.0f, -12.0f, 20.0f, -20.0f, 0.0f, 1.0f, -1.0f, 24.0f, -24.0f, 6.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.match);
        juce::MemoryBlock project;
        {
            ProcessorHarness saved;
            saved.setParameter ("MATCH", c.match);
            for (int band = 0; band < 10; ++band)
                saved.setParameter ("EQ" + juce::String (band + 1) + "Gain", c.gains[band]);
            saved.processor().getStateInformation (project);
        }

        ProcessorHarness reopened;
        reopened.processor().setStateInformation (project.getData(), (int) project.getSize());
        ASSERT_NEAR (reopened.parameter ("MATCH"), c.match, 1e-3f);

        const auto bands = reopened.processor().matchEq.getBands();
        for (int band = 0; band < 10; ++band)
        {
            const auto saved = reopened.parameter ("EQ" + juce::String (band + 1) + "Gain");
            ASSERT_NEAR (saved, c.gains[band], 1e-3f) << band + 1;
            EXPECT_NEAR (bands.gainDb[band] * c.match / 100.0f, saved, 1e-3f) << "band " << band + 1;
            EXPECT_NEAR (bands.freqHz[band], reopened.parameter ("EQ" + juce::String (band + 1) + "Freq"), 1e-3f) << band + 1;
        }
    }
}
