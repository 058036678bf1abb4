/*
 * Drives LarimenProcessor through a stereo test harness to check how learn commands, the learn
 * state, band parameters and voice profile changes reach MatchEq, Denoiser and the de-esser. A
 * command is written to the atomic learnCommand and taken up by the next processed block. Pool
 * jobs such as redesigns and profile changes are awaited with waitUntil. Tests set engine state
 * directly to put the processor in a given phase before a block.
 */
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testsignals;

namespace
{
struct ControlHost : ProcessorHarness
{
    // Two channels at 44100 Hz in blocks of 256 samples; the capture size checked below follows
    // from this rate.
    ControlHost() : ProcessorHarness (2, 44100, 256) {}

    MatchEq& eq() { return processor().matchEq; }
    Denoiser& denoiser() { return processor().denoiser; }

    // Only stores the command; nothing happens until a block runs the processor.
    void command (int c) { eq().learnCommand = c; }
    // One block of mono silence, enough for the audio thread to take a pending command.
    void block() { runMono (silence (256)); }
    void block (const std::vector<float>& left, const std::vector<float>& right) { run ({ left, right }); }

    EqBandTable bands() { return eq().getBands(); }
};
} // namespace

TEST (LearnCommands, StartBeginsAPassAndClearsItsProgress)
{
    ControlHost host;
    host.eq().learnedLevelDb = -3.0f;
    host.eq().hopPeaks.assign (10, 0.5f);
    host.eq().voicedSamples = 99;
    host.command (LearnCommand::start);
    host.block();

    EXPECT_EQ (host.eq().learnState.load(), LearnState::learning);
    EXPECT_EQ (host.eq().learnCommand.load(), LearnCommand::none);
    EXPECT_EQ (host.eq().voicedSamples, 0);
    // The level in force stays until the pass has a result of its own.
    EXPECT_FLOAT_EQ (host.eq().learnedLevelDb.load(), -3.0f);
    EXPECT_TRUE (host.eq().hopPeaks.empty());
    EXPECT_TRUE (host.denoiser().captureEnabled);
    EXPECT_EQ (host.denoiser().activeThresholds.load(), -1);
    EXPECT_TRUE (host.processor().deEsser.learning);

    // A second start during the pass is used up without effect.
    host.eq().voicedSamples = 5;
    host.command (LearnCommand::start);
    host.block();
    EXPECT_EQ (host.eq().voicedSamples, 5);
    EXPECT_EQ (host.eq().learnCommand.load(), LearnCommand::none);
}

TEST (LearnCommands, CaptureHoldsTheChainInputAveragedOverChannels)
{
    ControlHost host;
    host.command (LearnCommand::start);
    host.block(); // the capture switches on at the end of the block that begins the pass
    EXPECT_EQ (host.denoiser().captureCount, 0);
    host.block (constant (256, 0.2f), constant (256, 0.4f));
    EXPECT_EQ (host.denoiser().captureCount, 256);
    EXPECT_EQ (host.denoiser().captureWritePos, 256);
    // Channels are averaged before capture: (0.2 + 0.4) / 2 = 0.3.
    EXPECT_FLOAT_EQ (host.denoiser().capture[0], 0.3f);
    EXPECT_FLOAT_EQ (host.denoiser().capture[255], 0.3f);
    // The capture holds 60 seconds at the harness rate, 44100 * 60 samples.
    EXPECT_EQ (host.denoiser().capture.size(), (size_t) 44100 * 60);
}

TEST (LearnCommands, CancelAndResetEndAPassAndSwitchTheCaptureOff)
{
    for (int command : { (int) LearnCommand::cancel, (int) LearnCommand::reset })
    {
        ControlHost host;
        host.command (LearnCommand::start);
        host.block();
        host.eq().hopPeaks.assign (3, 0.1f);
        host.command (command);
        host.block();
        EXPECT_EQ (host.eq().learnState.load(), LearnState::idle) << command;
        EXPECT_FALSE (host.denoiser().captureEnabled) << command;
        EXPECT_FALSE (host.processor().deEsser.learning);
        if (command == LearnCommand::cancel)
            EXPECT_EQ (host.eq().hopPeaks.size(), 3u); // a cancel keeps the measured peaks
    }
}

TEST (LearnCommands, UselessCommandsAreUsedUpWithoutEffect)
{
    struct Case
    {
        int state, command;
    };
    // A cancel with no pass running, and the command values 7 and -1 outside the known ones, must
    // all be cleared without changing the state.
    const Case cases[] = { { LearnState::idle, LearnCommand::cancel },
                           { LearnState::learned, LearnCommand::cancel },
                           { LearnState::idle, 7 },
                           { LearnState::learned, -1 } };
    for (const auto& c : cases)
    {
        ControlHost host;
        host.eq().learnState = c.state;
        host.command (c.command);
        host.block();
        EXPECT_EQ (host.eq().learnState.load(), c.state);
        EXPECT_EQ (host.eq().learnCommand.load(), LearnCommand::none);
    }
}

TEST (LearnCommands, ResetRestoresTheDefaultBands)
{
    ControlHost host;
    host.setParameter ("EQ4Gain", 5.0f);
    ASSERT_FLOAT_EQ (host.bands().gainDb[3], 5.0f);
    host.eq().learnState = LearnState::learned;
    // Cleared first, so the check below shows that the reset itself marks the bands changed.
    host.eq().bandsChanged = false;
    host.command (LearnCommand::reset);
    host.block();
    EXPECT_EQ (host.eq().learnState.load(), LearnState::idle);
    EXPECT_FLOAT_EQ (host.bands().gainDb[3], 0.0f);
    EXPECT_TRUE (host.eq().bandsChanged.load());
}

TEST (LearnCommands, AResetWhileAProfileChangeRedesignsLeavesTheDefaultBands)
{
    // A profile change after a pass redesigns the bands on the pool while the audio thread may
    // take a reset at any moment: before the job looks at the pass, while it fits, or after it
    // has stored its design. Whichever it meets, the reset wins.
    ControlHost host;
    int profile = 0;
    for (int delayMs : { 0, 1, 2, 5, 10, 20 })
    {
        SCOPED_TRACE (juce::String ("reset ") + juce::String (delayMs) + " ms after the profile change");
        // The analysed frame count and the learned state are set again before each round, so the
        // profile change has a pass to redesign from.
        host.eq().framesAnalysed = 1;
        host.eq().learnState = LearnState::learned;
        // Profiles cycle by one on each change, so every change differs from the one before.
        profile = (profile + 1) % 4;
        host.processor().parameterChanged ("VoiceProfile", (float) profile);
        juce::Thread::sleep (delayMs);
        host.command (LearnCommand::reset);
        host.block();

        // Jobs run in order: once the next profile is in, the redesign has ended.
        profile = (profile + 1) % 4;
        host.processor().parameterChanged ("VoiceProfile", (float) profile);
        ASSERT_TRUE (waitUntil ([&host, expected = profile] { return host.eq().voiceProfile.load() == expected; }));
        // One more block runs after the jobs, so the checks see what the audio thread holds after
        // them.
        host.block();

        EXPECT_EQ (host.eq().learnState.load(), LearnState::idle);
        // No design is left ready, and all ten gains are back at 0 dB.
        EXPECT_FALSE (host.eq().newEqReady.load());
        const auto bands = host.bands();
        for (int band = 0; band < 10; ++band)
            EXPECT_FLOAT_EQ (bands.gainDb[band], 0.0f) << band;
    }
}

TEST (LearnCommands, CommandsWaitWhileTheLearnJobIsPending)
{
    ControlHost host;
    // While a learn job is computing, commands wait. The reset stays in learnCommand across two
    // blocks and is taken only once the state is learned, which then goes to idle.
    host.eq().learnState = LearnState::computing;
    host.command (LearnCommand::reset);
    host.block();
    host.block();
    EXPECT_EQ (host.eq().learnCommand.load(), LearnCommand::reset);
    EXPECT_EQ (host.eq().learnState.load(), LearnState::computing);

    host.eq().learnState = LearnState::learned;
    host.block();
    EXPECT_EQ (host.eq().learnCommand.load(), LearnCommand::none);
    EXPECT_EQ (host.eq().learnState.load(), LearnState::idle);
}

TEST (LearnCommands, TheEndOfMeasuringPostsTheLearnJob)
{
    ControlHost host;
    host.setParameter ("AUTO", 1.0f);
    host.processor().followEngine();
    host.block();
    // Three analysed frames give the job something to fit, so it ends in learned rather than
    // failing as in the next test.
    host.eq().framesAnalysed = 3;
    host.eq().learnState = LearnState::computing; // as the engine sets it after enough voice
    host.block();
    EXPECT_TRUE (host.processor().deEsser.learning);
    // Each poll calls followEngine and waits for the pool job to move the state from computing to
    // learned. The de-esser keeps learning until a block runs after that.
    EXPECT_TRUE (waitUntil ([&] { host.processor().followEngine(); return host.eq().learnState.load() == LearnState::learned; }));
    host.block();
    EXPECT_FALSE (host.processor().deEsser.learning);
}

TEST (LearnCommands, APassThatAnalysedNothingFailsAndKeepsWhatWasLearned)
{
    // From idle the engine goes back to idle; from a learned design, back to that design, which
    // fades in again.
    for (int before : { (int) LearnState::idle, (int) LearnState::learned })
    {
        SCOPED_TRACE (before);
        ControlHost host;
        host.setParameter ("EQ5Gain", -3.0f);
        host.eq().learnState = before;
        const auto bands = host.bands();

        host.setParameter ("AUTO", 1.0f);
        host.processor().followEngine();
        host.block();
        // With the analysed frame count left at zero, the job fails.
        host.eq().learnState = LearnState::computing; // no frame was ever analysed
        host.block();
        EXPECT_TRUE (waitUntil ([&] { host.processor().followEngine(); return host.eq().learnState.load() == before; }));
        EXPECT_EQ (host.eq().newEqReady.load(), before == LearnState::learned);
        host.block();
        EXPECT_FALSE (host.denoiser().captureEnabled);
        // A failed pass switches AUTO back off and leaves no denoiser suggestion (-1) and no
        // learned de-ess band.
        EXPECT_EQ (host.parameter ("AUTO"), 0.0f);
        EXPECT_FLOAT_EQ (host.processor().suggestedDenoiserAmount.load(), -1.0f);
        EXPECT_FALSE (host.processor().hasLearnedDeEssBand.load());
        EXPECT_FLOAT_EQ (host.bands().gainDb[4], bands.gainDb[4]);
    }
}

TEST (ParameterChanges, TheGainInForceIsTheBandGainParameterAtAnyDepth)
{
    // The table holds gains at full depth and the engine scales them by the depth again, so what
    // plays is the parameter's gain whatever "MATCH" is.
    struct Case
    {
        float match, gain, stored;
    };
    // The stored gain is gain * 100 / MATCH, so scaling by the depth gives the parameter back.
    // MATCH 25 with 12 dB stores 48 dB; MATCH 2 with -24 dB stores -1200 dB.
    const Case cases[] = {
        { 0.0f, 3.0f, 3.0f },    // no depth: stored as it is, nothing plays
        { 1.0f, 3.0f, 300.0f },
        { 25.0f, 12.0f, 48.0f },
        { 50.0f, 20.0f, 40.0f },
        { 50.0f, 3.0f, 6.0f },
        { 100.0f, -7.5f, -7.5f },
        { 10.0f, 24.0f, 240.0f },
        { 2.0f, -24.0f, -1200.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("MATCH ") + juce::String (c.match) + ", gain " + juce::String (c.gain));
        ControlHost host;
        host.eq().learnState = LearnState::learned;
        host.setParameter ("MATCH", c.match);
        host.setParameter ("EQ7Gain", c.gain);
        EXPECT_NEAR (host.bands().gainDb[6], c.stored, 1e-3f);

        host.block();
        const float depth = host.eq().amount.load();
        // With MATCH at 0 nothing plays, so the gain in force is 0 dB.
        const float inForce = c.match > 0.0f ? c.gain : 0.0f;
        EXPECT_NEAR (depth * host.eq().activeBands.gainDb[6], inForce, 1e-3f);
        if (c.match > 0.0f)
            EXPECT_NEAR (host.eq().filters()[6].getSettings().gainFactor, juce::Decibels::decibelsToGain (c.gain), 1e-4f);
    }

    ControlHost host;
    // A frequency change is stored as set and marks the bands changed.
    host.setParameter ("EQ10Freq", 12000.0f);
    EXPECT_NEAR (host.bands().freqHz[9], 12000.0f, 0.01f);
    EXPECT_TRUE (host.eq().bandsChanged.load());
}

TEST (ParameterChanges, VoiceProfileChangesRunOnThePoolTruncatedAndClamped)
{
    // The profile value is truncated toward zero and held to 0..4: 4.9 gives 4, -0.5 gives 0 and
    // 9.0 gives 4.
    const std::pair<float, int> cases[] = { { 4.9f, 4 }, { -0.5f, 0 }, { 2.0f, 2 }, { 9.0f, 4 } };
    for (const auto& [value, index] : cases)
    {
        ControlHost host;
        // Starting from a different profile means the wait can only succeed once the job has
        // stored the new one.
        host.eq().voiceProfile = index == 0 ? 3 : 0;
        host.processor().parameterChanged ("VoiceProfile", value);
        EXPECT_TRUE (waitUntil ([&, expected = index] { return host.eq().voiceProfile.load() == expected; })) << value;
    }
}

TEST (ParameterChanges, ARefusedReferenceChangesNothing)
{
    ControlHost host;
    host.setParameter ("VoiceProfile", 2.0f);
    // The file does not exist, so the reference is refused; the sleep gives background work time
    // to act before the check.
    host.processor().loadCustomReference (juce::File ("/nonexistent/reference.wav"));
    juce::Thread::sleep (100);
    EXPECT_EQ (host.parameter ("VoiceProfile"), 2.0f);
}

TEST (DeEsserBands, FollowTheVoiceProfileUntilABandIsLearned)
{
    ControlHost host;
    auto& d = host.processor().deEsser;
    // With the default profile and nothing learned, a 3000 Hz crossover and a 4500 Hz detector are
    // in force.
    EXPECT_FLOAT_EQ (d.crossoverHz.load(), 3000.0f);
    EXPECT_FLOAT_EQ (d.detectorHz.load(), 4500.0f);

    host.setParameter ("VoiceProfile", 1.0f);
    host.block();
    // A profile change reaches the de-esser at the next block.
    EXPECT_NEAR (d.crossoverHz.load(), 4472.47f, 0.01f);
    EXPECT_FLOAT_EQ (d.detectorHz.load(), 6779.0f);

    host.processor().learnedDeEssCrossoverHz = 2500.0f;
    host.processor().learnedDeEssPeakHz = 9000.0f;
    host.processor().hasLearnedDeEssBand = true;
    host.block();
    // Once a band is learned it replaces the profile's band, but the values are not used as they
    // are: the learned 2500 Hz crossover and 9000 Hz peak come out as 3000 Hz and 8500 Hz.
    EXPECT_FLOAT_EQ (d.crossoverHz.load(), 3000.0f);
    EXPECT_FLOAT_EQ (d.detectorHz.load(), 8500.0f);
}
