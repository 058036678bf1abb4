#include "support/GestureLog.h"
#include "support/WindowEditorHost.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The pass under way (one is started if none is) ends with a result of these values, as the learn
// job reports it, and the processor applies it.
void finishPass (WindowEditorHost& e, float levelDb, float denoiser)
{
    auto& p = e.processor();
    auto& eq = e.eq();
    if (e.parameter ("AUTO") < 0.5f)
        e.setParameter ("AUTO", 1.0f);
    e.tick();
    e.block();
    e.tick();
    eq.learnState = LearnState::computing; // the engine has heard enough
    e.tick();

    auto result = std::make_unique<LarimenProcessor::LearnResult>();
    result->frames = 1;
    result->voiceSpectrumDb.assign (4096, -40.0f);
    result->deEssCompensationDb.assign (4096, 0.0f);
    result->levelDb = levelDb;
    result->deEssAmount = 35.0f;
    result->suggestedDenoiserAmount = denoiser;
    for (int i = 0; i < 10; ++i)
    {
        result->bands.gainDb[i] = 0.5f * (float) (i - 4);
        result->bands.freqHz[i] = 100.0f * (float) (i + 1);
    }
    result->profileGeneration = eq.profileGeneration.load();
    p.reportLearnResult (eq.passInEngine.load(), std::move (result));
    e.tick();
}

int commandIn (MatchEq& eq) { return LearnCommand::commandOf (eq.learnCommand.load()); }

juce::String bandGainId (int band) { return "EQ" + juce::String (band) + "Gain"; }
juce::String bandFreqId (int band) { return "EQ" + juce::String (band) + "Freq"; }
} // namespace

TEST (EditorBehaviour, AProfileClickSetsTheVoiceProfileAndTheTimerShowsIt)
{
    WindowEditorHost e;
    WindowEditorHost::click (e.button ("WOMAN"));
    EXPECT_EQ (e.parameter ("VoiceProfile"), 1.0f);

    // Whatever set the profile, the timer keeps exactly its button on.
    e.setParameter ("VoiceProfile", 3.0f);
    e.tick();
    for (const auto* name : { "MAN", "WOMAN", "TENOR", "LOAD" })
        EXPECT_FALSE (e.button (name).getToggleState()) << name;
    EXPECT_TRUE (e.button ("HIGH").getToggleState());
}

TEST (EditorBehaviour, AutoStartsAPassThatLocksTheControlsAndShowsItsProgress)
{
    WindowEditorHost e;
    WindowEditorHost::click (e.autoButton());
    EXPECT_EQ (e.parameter ("AUTO"), 1.0f);
    e.tick();
    EXPECT_EQ (commandIn (e.eq()), LearnCommand::start);
    e.block();
    ASSERT_EQ (e.eq().learnState.load(), LearnState::learning);

    e.eq().learnedSeconds = 7.48f;
    e.eq().lastVoiceTimeMs = juce::Time::getMillisecondCounter();
    e.tick();
    EXPECT_EQ (e.autoButton().getButtonText(), "37%");
    EXPECT_TRUE (e.dimmer().isVisible());
    for (const auto* knob : { "TARGET", "RIDER", "DeNOISER", "DeESSER", "OUTPUT", "MATCH" })
        EXPECT_FALSE (e.knob (knob).isEnabled()) << knob;
    for (const auto* profile : { "MAN", "WOMAN", "TENOR", "HIGH", "LOAD" })
        EXPECT_FALSE (e.button (profile).isEnabled()) << profile;
    EXPECT_TRUE (e.autoButton().isEnabled());

    // No voice for a while.
    e.eq().lastVoiceTimeMs = juce::Time::getMillisecondCounter() - 60000u;
    e.tick();
    EXPECT_EQ (e.autoButton().getButtonText(), "WAIT");

    // Computing: the measured share, capped at 100.
    e.eq().learnedSeconds = 25.0f;
    e.eq().learnState = LearnState::computing;
    e.tick();
    EXPECT_EQ (e.autoButton().getButtonText(), "100%");
}

TEST (EditorBehaviour, AutoOffWhileLearningCancelsThePass)
{
    WindowEditorHost e;
    WindowEditorHost::click (e.autoButton());
    e.tick();
    e.block();
    ASSERT_EQ (e.eq().learnState.load(), LearnState::learning);

    WindowEditorHost::click (e.autoButton());
    e.processor().followEngine();
    EXPECT_EQ (commandIn (e.eq()), LearnCommand::cancel);
    e.block();
    EXPECT_EQ (e.eq().learnState.load(), LearnState::idle);
    e.tick();
    EXPECT_EQ (e.autoButton().getButtonText(), "AUTO");
    EXPECT_FALSE (e.dimmer().isVisible());
    EXPECT_TRUE (e.knob ("TARGET").isEnabled());
}

TEST (EditorBehaviour, AutoOffBeforePlaybackWithdrawsTheStart)
{
    WindowEditorHost e;
    WindowEditorHost::click (e.autoButton());
    e.tick();
    ASSERT_EQ (commandIn (e.eq()), LearnCommand::start);
    WindowEditorHost::click (e.autoButton());
    e.tick();
    EXPECT_EQ (commandIn (e.eq()), LearnCommand::cancel); // in place of the start
    e.block();
    EXPECT_EQ (e.eq().learnState.load(), LearnState::idle);
}

TEST (EditorBehaviour, AutoAfterAFinishedPassStartsAFreshOne)
{
    WindowEditorHost e;
    finishPass (e, -20.0f, -1.0f);
    e.setParameter ("EQ3Gain", 5.0f);

    WindowEditorHost::click (e.autoButton());
    e.processor().followEngine();
    // The pass replaces the finished one only once it has a result of its own.
    EXPECT_EQ (commandIn (e.eq()), LearnCommand::start);
    for (int band = 1; band <= 10; ++band)
        EXPECT_EQ (e.parameter (bandGainId (band)), 0.0f) << band;

    // Until the audio thread takes the start (no playback yet), the processor leaves the old pass
    // alone: it neither re-applies it nor switches "AUTO" off nor rewrites the gains.
    e.tick();
    e.tick();
    EXPECT_EQ (e.parameter ("AUTO"), 1.0f);
    EXPECT_EQ (e.parameter ("EQ10Gain"), 0.0f);

    e.block();
    EXPECT_EQ (e.eq().learnState.load(), LearnState::learning);
}

TEST (EditorBehaviour, AFinishedPassIsAppliedOnceAndAutoGoesOff)
{
    struct Case
    {
        float levelDb, target, denoiser, expectedDenoiser;
    };
    const Case cases[] = {
        { -30.0f, -20.0f, -1.0f, 40.0f }, // no proposal: "DeNOISER" keeps its value
        { -10.0f, -12.0f, 62.0f, 62.0f },
        { 0.0f, -3.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        WindowEditorHost e;
        e.setParameter ("DeNOISER", 40.0f);
        e.setParameter ("AUTO", 1.0f); // a pass starts ...
        e.tick();
        e.block();
        finishPass (e, c.levelDb, c.denoiser); // ... and ends
        e.tick();

        EXPECT_EQ (e.parameter ("AUTO"), 0.0f) << c.levelDb;
        EXPECT_FALSE (e.autoButton().getToggleState());
        EXPECT_EQ (e.parameter ("DeESSER"), 35.0f);
        EXPECT_EQ (e.parameter ("DeNOISER"), c.expectedDenoiser) << c.levelDb;
        EXPECT_EQ (e.parameter ("MATCH"), 100.0f);
        EXPECT_EQ (e.parameter ("RIDER"), 50.0f);
        EXPECT_NEAR (e.parameter ("TARGET"), c.target, 0.051f) << c.levelDb;
        for (int band = 1; band <= 10; ++band)
        {
            EXPECT_NEAR (e.parameter (bandGainId (band)), 0.5f * (float) (band - 5), 0.051f) << band;
            EXPECT_NEAR (e.parameter (bandFreqId (band)), 100.0f * (float) band, 1.0f) << band;
        }
        EXPECT_TRUE (e.knob ("MATCH").isEnabled());
        // The processor's own writes of the band parameters did not flow back into the band table.
        EXPECT_FLOAT_EQ (e.eq().getBands().gainDb[9], 2.5f);

        // Applied once: a user's later change stays.
        e.setParameter ("RIDER", 70.0f);
        e.tick();
        EXPECT_EQ (e.parameter ("RIDER"), 70.0f);
    }
}

TEST (EditorBehaviour, MatchRescalesTheBandGains)
{
    WindowEditorHost e;
    finishPass (e, -20.0f, -1.0f);
    e.setParameter ("MATCH", 100.0f);
    e.tick();
    e.setParameter ("MATCH", 50.0f);
    e.tick();
    for (int band = 1; band <= 10; ++band)
        EXPECT_NEAR (e.parameter (bandGainId (band)), 0.25f * (float) (band - 5), 0.051f) << band;

    // One step of "MATCH" rewrites all ten.
    e.setParameter ("MATCH", 51.0f);
    e.tick();
    EXPECT_NEAR (e.parameter ("EQ10Gain"), 0.51f * 2.5f, 0.051f);

    // At depth 0 a band write that flowed back into the table would store its 0 dB as the learned
    // gain (nothing to divide by), and turning "MATCH" up again would bring back no EQ.
    e.setParameter ("MATCH", 0.0f);
    e.tick();
    EXPECT_EQ (e.parameter ("EQ10Gain"), 0.0f);
    EXPECT_FLOAT_EQ (e.eq().getBands().gainDb[9], 2.5f);
    e.setParameter ("MATCH", 100.0f);
    e.tick();
    EXPECT_NEAR (e.parameter ("EQ10Gain"), 2.5f, 0.051f);
}

TEST (EditorBehaviour, AutoFromIdleZeroesTheBandParametersNotTheTable)
{
    // A table the profile filled, shown at depth 0: the zeros "AUTO" writes stay out of it.
    WindowEditorHost e;
    {
        const juce::SpinLock::ScopedLockType lock (e.eq().bandLock);
        e.eq().bands.gainDb[9] = 2.5f;
    }
    ASSERT_EQ (e.eq().learnState.load(), LearnState::idle);
    e.setParameter ("EQ10Gain", 2.5f);
    e.setParameter ("MATCH", 0.0f);
    WindowEditorHost::click (e.autoButton());
    e.processor().followEngine();
    EXPECT_EQ (e.parameter ("EQ10Gain"), 0.0f);
    EXPECT_FLOAT_EQ (e.eq().getBands().gainDb[9], 2.5f);
}

TEST (EditorBehaviour, EveryWriteFromCodeIsAGestureOfItsOwn)
{
    WindowEditorHost e;
    auto& tree = e.processor().apvts;
    GestureLog profile (*tree.getParameter ("VoiceProfile"));
    GestureLog gain (*tree.getParameter ("EQ4Gain"));
    GestureLog freq (*tree.getParameter ("EQ4Freq"));
    GestureLog target (*tree.getParameter ("TARGET"));

    e.setParameter ("AUTO", 1.0f); // band gains set to 0: already 0, so no value change
    e.tick();
    e.block();
    finishPass (e, -10.0f, -1.0f);
    e.tick();
    EXPECT_EQ (target.events, "[v]");
    EXPECT_FALSE (gain.events.contains ("!")) << gain.events;
    EXPECT_TRUE (gain.events.startsWith ("[v]")) << gain.events;
    EXPECT_EQ (freq.events, "[v]");

    // Last: the profile loads on the pool, and would cancel a pass started while it loads.
    WindowEditorHost::click (e.button ("TENOR"));
    EXPECT_EQ (profile.events, "[v]");
}

TEST (EditorBehaviour, ClosingDuringABandKnobDragEndsItsGesture)
{
    WindowEditorHost e;
    WindowEditorHost::click (e.button ("PRO EQ"));
    auto& tree = e.processor().apvts;
    GestureLog gain (*tree.getParameter ("EQ1Gain"));
    GestureLog freq (*tree.getParameter ("EQ1Freq"));

    // The button is still held when the host closes the window: no drag end reaches the knobs.
    e.knob ("GAIN").onDragStart();
    e.knob ("FREQ").onDragStart();
    EXPECT_EQ (gain.events, "[");
    e.close();
    EXPECT_EQ (gain.events, "[]");
    EXPECT_EQ (freq.events, "[]");
}

TEST (EditorBehaviour, PowerOffWhileLearningSwitchesAutoOffAndCancels)
{
    // The host automating "ON": "AUTO" goes off, the pass is cancelled, and the bypass is left to
    // the processor because no pointer is over the button.
    WindowEditorHost e;
    WindowEditorHost::click (e.autoButton());
    e.tick();
    e.block();
    ASSERT_EQ (e.eq().learnState.load(), LearnState::learning);
    e.processor().bypassed = false;

    e.setParameter ("ON", 0.0f);
    e.processor().followEngine();
    EXPECT_EQ (e.parameter ("AUTO"), 0.0f);
    EXPECT_EQ (commandIn (e.eq()), LearnCommand::cancel);
    EXPECT_FALSE (e.processor().bypassed.load());
    e.tick();
    EXPECT_FALSE (e.autoButton().isEnabled());
}

TEST (EditorBehaviour, TheProEqKnobsFollowTheSelectedBand)
{
    WindowEditorHost e;
    WindowEditorHost::click (e.button ("PRO EQ"));
    e.setParameter ("EQ1Gain", 4.5f);
    e.setParameter ("EQ1Freq", 120.0f);
    e.tick();
    EXPECT_NEAR (e.knob ("GAIN").getValue(), 4.5, 1e-4);
    EXPECT_NEAR (e.knob ("FREQ").getValue(), 120.0, 1e-4);
    EXPECT_NEAR (e.knob ("Q").getValue(), 4.0, 1e-4);
    EXPECT_TRUE (e.bandButton().getToggleState());

    // A band within 0.1 dB of flat shows off.
    e.setParameter ("EQ1Gain", 0.05f);
    e.tick();
    EXPECT_FALSE (e.bandButton().getToggleState());
}

TEST (EditorBehaviour, AnEditorNotOnScreenRunsNoTimerNorFeedAndClosingKeepsEveryParameter)
{
    // A host may create the editor well before it attaches it to a window, and some never do.
    WindowEditorHost e;
    EXPECT_FALSE (e.processor().analyzerEnabled.load());
    for (juce::Timer* timer : std::initializer_list<juce::Timer*> {
             &e.editor(), &e.find<SpectrumAnalyzer>(), &e.find<LearnOverlayCloud>(),
             &e.find<EQSpectrumAnalyzer>(), &e.find<FrequencyCurve>() })
        EXPECT_FALSE (timer->isTimerRunning()) << typeid (*timer).name();
    e.block();
    EXPECT_EQ (e.processor().analyzerFifo.getNumReady(), 0);

    e.tick();
    std::vector<float> before;
    for (auto* p : e.processor().getParameters())
        before.push_back (p->getValue());

    e.close();
    EXPECT_FALSE (e.processor().analyzerEnabled.load());
    const auto& after = e.processor().getParameters();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (after[(int) i]->getValue(), before[i]) << after[(int) i]->getName (32);
}

TEST (EditorBehaviour, CreateEditorMakesWhatTheFactoryMakes)
{
    LarimenProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> generic (processor.createEditor());
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (generic.get()), nullptr);
    generic.reset();

    // As the plug-in's entry installs it.
    processor.editorFactory = [] (LarimenProcessor& p) -> juce::AudioProcessorEditor* { return new LarimenProcessorEditor (p, p.apvts); };
    std::unique_ptr<juce::AudioProcessorEditor> own (processor.createEditor());
    EXPECT_NE (dynamic_cast<LarimenProcessorEditor*> (own.get()), nullptr);
    EXPECT_EQ (own->getWidth(), 900);
}

TEST (EditorBehaviour, TheOnButtonShowsTheOnParameter)
{
    WindowEditorHost e;
    EXPECT_TRUE (e.powerButton().getToggleState());
    const auto image = e.snapshot();
    const auto centre = e.powerButton().getBounds().getCentre();
    // The rose power symbol of the switched-on state, not the grey one.
    bool rose = false;
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = -6; dx <= 6; ++dx)
        {
            const auto c = image.getPixelAt (centre.x + dx, centre.y + dy);
            rose = rose || (c.getRed() > 150 && c.getRed() > c.getGreen() + 40);
        }
    EXPECT_TRUE (rose);

    e.setParameter ("ON", 0.0f);
    EXPECT_FALSE (e.powerButton().getToggleState());
}

TEST (EditorBehaviour, AutoOnAndOffAgainBeforeThePassEndsPutsEverythingBack)
{
    // A finished pass shown at "MATCH" 60, then a click on "AUTO" and another one while the new
    // pass measures, or before the audio thread has even taken its start.
    for (bool measuring : { true, false })
    {
        SCOPED_TRACE (measuring ? "measuring" : "not started");
        WindowEditorHost e;
        finishPass (e, -20.0f, -1.0f);
        e.setParameter ("MATCH", 60.0f);
        e.tick();
        e.block();
        std::vector<float> before;
        for (auto* p : e.processor().getParameters())
            before.push_back (p->getValue());
        const auto table = e.eq().getBands();

        WindowEditorHost::click (e.autoButton());
        e.processor().followEngine();
        ASSERT_EQ (e.parameter ("EQ10Gain"), 0.0f);
        if (measuring)
        {
            e.block();
            ASSERT_EQ (e.eq().learnState.load(), LearnState::learning);
        }
        e.tick();
        WindowEditorHost::click (e.autoButton());
        e.processor().followEngine(); // before the next block
        e.block();
        e.tick();

        EXPECT_EQ (e.eq().learnState.load(), LearnState::learned);
        std::vector<float> after;
        for (auto* p : e.processor().getParameters())
            after.push_back (p->getValue());
        EXPECT_EQ (after, before);
        const auto bands = e.eq().getBands();
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE (bands.gainDb[i] == table.gainDb[i] && bands.freqHz[i] == table.freqHz[i]) << i;
    }
}

TEST (EditorBehaviour, ANewProfileAfterAPassWritesItsBandsIntoTheParameters)
{
    // After a real pass, shown at "MATCH" 70: a profile click designs the bands anew on the pool,
    // and the band parameters take them at that depth, though the window closed before the design
    // landed.
    {
        WindowEditorHost e;
        testsignals::SpeechOptions voice;
        voice.pauseSeconds = 0.3;
        ASSERT_TRUE (e.host().learn (testsignals::speechLike (30 * 44100, 44100.0, voice)));
        e.setParameter ("MATCH", 70.0f);
        e.tick();
        const auto learned = e.eq().getBands();

        WindowEditorHost::click (e.button ("WOMAN"));
        e.close();
        ASSERT_TRUE (waitUntil ([&]
                                {
                                    e.processor().followEngine();
                                    const auto now = e.eq().getBands();
                                    return std::memcmp (&now, &learned, sizeof (EqBandTable)) != 0;
                                }));

        const auto bands = e.eq().getBands();
        for (int band = 1; band <= 10; ++band)
        {
            EXPECT_NEAR (e.parameter (bandGainId (band)), 0.7f * bands.gainDb[band - 1], 1.0e-4f) << band;
            EXPECT_NEAR (e.parameter (bandFreqId (band)), bands.freqHz[band - 1], 1.0e-3f) << band;
        }
    }
}

TEST (EditorBehaviour, APassThatEndsWithoutAResultSwitchesAutoOffAndKeepsTheUsersSettings)
{
    // The user has moved the knobs since the last pass was applied; a new pass then fails, or a
    // preparation of the host drops it. Nothing of the earlier pass is applied again.
    for (bool dropped : { true, false })
    {
        SCOPED_TRACE (dropped ? "dropped" : "failed");
        WindowEditorHost e;
        e.setParameter ("AUTO", 1.0f);
        e.tick();
        e.block();
        finishPass (e, -20.0f, -1.0f);
        e.tick();
        ASSERT_EQ (e.parameter ("AUTO"), 0.0f);
        e.setParameter ("MATCH", 60.0f);
        e.setParameter ("RIDER", 80.0f);
        e.setParameter ("TARGET", -10.0f);
        e.tick();
        std::vector<float> before;
        for (auto* p : e.processor().getParameters())
            before.push_back (p->getValue());

        WindowEditorHost::click (e.autoButton());
        e.tick();
        e.block();
        ASSERT_EQ (e.eq().learnState.load(), LearnState::learning);
        if (dropped)
        {
            e.host().prepare (44100.0, 512);
        }
        else
        {
            e.eq().learnState = LearnState::computing; // no frame was ever analysed
            e.block();
            ASSERT_TRUE (waitUntil ([&] { e.processor().followEngine(); return e.eq().learnState.load() != LearnState::computing; }));
        }
        EXPECT_EQ (e.eq().learnState.load(), LearnState::learned);
        e.tick();

        std::vector<float> after;
        for (auto* p : e.processor().getParameters())
            after.push_back (p->getValue());
        EXPECT_EQ (after, before);
    }
}
