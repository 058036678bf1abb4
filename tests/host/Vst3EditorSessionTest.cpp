// The built bundle's editor over a whole learn pass, as a user meets it in a host: the window is
// opened, closed and opened again in every state of the pass while a thread plays a voice, the
// host changes parameters while the window is open, and it hides the window the editor sits in.
// In the bundle the editor is built before the host's thread becomes the plug-in's message
// thread, so the attachments deliver their first values later, asynchronously; only a hosted
// editor shows what that does.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "BundleInstance.h"
#include "HostStates.h"
#include "LockstepPlayer.h"
#include "PumpUntil.h"
#include "ScreenGrab.h"
#include "VoicePlayer.h"

#include "JuceX11.h"

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

bool clickAt (juce::Point<int> p)
{
    juce::ChildProcess xdotool;
    return xdotool.start (juce::StringArray { "xdotool", "mousemove", juce::String (p.x), juce::String (p.y), "click", "1" })
        && xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
}

// Where the pointer rests when it must not be over any control of the window.
void movePointerAway()
{
    juce::ChildProcess xdotool;
    xdotool.start (juce::StringArray { "xdotool", "mousemove", "1500", "1000" });
    xdotool.waitForProcessToFinish (10000);
}

// The window at the screen's top left shows a pass in progress: the dimmer darkens its rose
// background while "AUTO" counts.
bool screenShowsAPassRunning()
{
    const auto screen = grabScreen();
    return ! screen.isNull() && screen.getPixelAt (4, 60).getRed() < 170;
}

// Where the window at the screen's top left shows the level history, on the screen.
const juce::Rectangle<int> historyOnScreen { 340, 99, 219, 179 };

// Pixels of the level history's traces on the screen (red clearly above green, as both traces'
// colours and their areas are) in the older half of the history, above the floor of the scale;
// -1 until the window is painted (a window just mapped again is black until it repaints).
int tracePixelsInOlderHistory (const juce::Image& screen)
{
    const bool painted = ! screen.isNull() && screen.getPixelAt (4, 60).getRed() > 200
                      && screen.getPixelAt (historyOnScreen.getCentreX(), historyOnScreen.getY() + 12).getBrightness() > 0.1f;
    if (! painted)
        return -1;
    const auto& h = historyOnScreen;
    int count = 0;
    for (int y = h.getY() + (int) (0.15 * h.getHeight()); y < h.getY() + (int) (0.8 * h.getHeight()); ++y)
        for (int x = h.getX() + 4; x < h.getX() + h.getWidth() / 2; ++x)
        {
            const auto p = screen.getPixelAt (x, y);
            count += p.getRed() > p.getGreen() + 30 && p.getRed() > 90;
        }
    return count;
}

bool historiesDiffer (const juce::Image& a, const juce::Image& b)
{
    if (a.isNull() || b.isNull())
        return false;
    for (int y = historyOnScreen.getY(); y < historyOnScreen.getBottom(); ++y)
        for (int x = historyOnScreen.getX(); x < historyOnScreen.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;
    return false;
}

class Vst3EditorSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { initialiser.reset(); }

    void SetUp() override
    {
        instance = makeInstance();
        ASSERT_NE (instance, nullptr);
        movePointerAway();
        player = std::make_unique<VoicePlayer> (*instance, sampleRate, blockSize);
    }

    // Another instance of the bundle, prepared as the host prepares it.
    static std::unique_ptr<juce::AudioPluginInstance> makeInstance() { return loadPreparedBundleInstance (sampleRate, blockSize); }

    void TearDown() override
    {
        editor.reset();
        player.reset();
        pumpUntil ([] { return false; }, 100);
        instance.reset();
        pumpUntil ([] { return false; }, 100);
    }

    // Opens the editor in a desktop window at the screen's top left, as a host shows it, and runs
    // the message loop long enough for the attachments' late first values and a few timer ticks.
    void openEditor()
    {
        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpUntil ([] { return false; }, 1000);
    }

    // Hides or shows the window the editor sits in, as a host does that keeps the view: the
    // request leaves at once, as a GTK host's requests do (JUCE leaves it in Xlib's buffer until
    // its connection is next read).
    void showHostWindow (bool shown)
    {
        editor->setVisible (shown);
        xlib().xSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
    }

    void closeEditor()
    {
        editor.reset();
        pumpUntil ([] { return false; }, 200);
    }

    juce::AudioProcessorParameter& parameter (const juce::String& name) const { return parameterOf (*instance, name); }

    static juce::AudioProcessorParameter& parameterOf (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        if (auto* p = parameterNamed (plugin, name))
            return *p;
        ADD_FAILURE() << "no parameter " << name;
        return *plugin.getParameters()[0];
    }

    // A change the host makes, as one gesture.
    static void setByHost (juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
    {
        auto& p = parameterOf (plugin, name);
        p.beginChangeGesture();
        p.setValueNotifyingHost (normalised);
        p.endChangeGesture();
    }

    bool autoIsOn() const { return parameter ("AUTO").getValue() > 0.5f; }
    float value (const juce::String& name) const { return parameter (name).getValue(); }

    std::vector<float> bandGains() const
    {
        std::vector<float> gains;
        for (int band = 1; band <= 10; ++band)
            gains.push_back (parameter ("EQ" + juce::String (band) + " Gain").getValue());
        return gains;
    }

    // Every band gain away from 0 dB (0.5 normalised): what a fitted design writes.
    bool bandsLookLearned() const
    {
        int moved = 0;
        for (auto g : bandGains())
            moved += std::abs (g - 0.5f) > 1.0e-4f ? 1 : 0;
        return moved >= 5;
    }

    std::vector<float> allValues() const { return valuesOf (*instance); }

    static std::vector<float> valuesOf (juce::AudioPluginInstance& plugin)
    {
        std::vector<float> values;
        for (auto* p : plugin.getParameters())
            values.push_back (p->getValue());
        return values;
    }

    // "AUTO" clicked with the pointer, the pass started; some of it measured.
    void startPassWithAClick()
    {
        ASSERT_TRUE (clickAt ({ 449, 22 }));
        ASSERT_TRUE (pumpUntil ([this] { return autoIsOn(); }));
        movePointerAway();
        ASSERT_TRUE (player->fastForward (3.0));
        pumpUntil ([] { return false; }, 300);
        ASSERT_TRUE (autoIsOn());
    }

    // Plays the rest of the pass as fast as it goes until the open editor applies it.
    bool passIsApplied()
    {
        player->setPace (VoicePlayer::Pace::fast);
        const bool applied = pumpUntil ([this] { return ! autoIsOn(); }, 90000);
        player->setPace (VoicePlayer::Pace::realTime);
        pumpUntil ([] { return false; }, 600);
        return applied && std::abs (value ("MATCH") - 1.0f) < 1.0e-6f && bandsLookLearned();
    }

    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<VoicePlayer> player;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> Vst3EditorSession::initialiser;
} // namespace

TEST_F (Vst3EditorSession, ReopeningDuringAPassLetsThePassGoOnAndApplyItsResult)
{
    openEditor();
    startPassWithAClick();
    ASSERT_TRUE (pumpUntil (screenShowsAPassRunning));
    const auto during = allValues();

    closeEditor();
    player->fastForward (1.0);
    openEditor();
    EXPECT_TRUE (autoIsOn()) << "the reopened window cancelled the pass";
    EXPECT_EQ (allValues(), during);
    EXPECT_TRUE (screenShowsAPassRunning()) << "the reopened window shows no pass";

    EXPECT_TRUE (passIsApplied());
}

TEST_F (Vst3EditorSession, APassThatEndsWhileTheWindowIsClosedIsAppliedAtOnce)
{
    openEditor();
    startPassWithAClick();
    closeEditor();

    // Far more voice than a pass measures, and time for the learn job.
    ASSERT_TRUE (player->fastForward (60.0));
    EXPECT_TRUE (pumpUntil ([this] { return ! autoIsOn(); }, 5000)) << "the pass waits for a window";
    EXPECT_FLOAT_EQ (value ("MATCH"), 1.0f);
    EXPECT_TRUE (bandsLookLearned());
    const auto applied = allValues();

    // The window shows it and starts nothing; nothing runs on.
    openEditor();
    EXPECT_FALSE (autoIsOn()) << "the reopened window started a new pass";
    EXPECT_EQ (allValues(), applied);
    player->fastForward (30.0);
    pumpUntil ([] { return false; }, 1500);
    EXPECT_EQ (allValues(), applied);
}

TEST_F (Vst3EditorSession, APassDroppedByAPreparationBehindAClosedWindowPutsEverythingBack)
{
    openEditor();
    startPassWithAClick();
    ASSERT_TRUE (passIsApplied());
    const auto before = allValues();

    // A second pass measures when the host stops, releases and prepares the plug-in again, the
    // window closed, and then plays on.
    startPassWithAClick();
    closeEditor();
    player.reset();
    pumpUntil ([] { return false; }, 300);
    instance->releaseResources();
    instance->prepareToPlay (sampleRate, blockSize);
    player = std::make_unique<VoicePlayer> (*instance, sampleRate, blockSize);

    // At once, in the host's view, with no window: "AUTO" off and the band gains back.
    EXPECT_TRUE (pumpUntil ([this] { return ! autoIsOn(); }, 3000));
    EXPECT_EQ (allValues(), before);

    // A project saved now holds that too.
    juce::MemoryBlock project;
    instance->getStateInformation (project);
    auto reopened = makeInstance();
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (project.getData(), (int) project.getSize());
    pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (valuesOf (*reopened), before);
    reopened.reset();

    // The window shows that result and starts no pass.
    openEditor();
    EXPECT_FALSE (autoIsOn());
    EXPECT_EQ (allValues(), before);
    EXPECT_FALSE (screenShowsAPassRunning());
}

TEST_F (Vst3EditorSession, OpeningAndClosingALearnedInstanceChangesNoParameter)
{
    openEditor();
    startPassWithAClick();
    ASSERT_TRUE (passIsApplied());
    closeEditor();

    const auto before = allValues();
    for (int cycle = 0; cycle < 10; ++cycle)
    {
        openEditor();
        closeEditor();
        EXPECT_EQ (allValues(), before) << "cycle " << cycle;
    }
}

TEST_F (Vst3EditorSession, TheHostSeesTheBandGainsClearedWhenItSwitchesAutoOn)
{
    openEditor();
    startPassWithAClick();
    ASSERT_TRUE (passIsApplied());
    ASSERT_TRUE (bandsLookLearned());

    // The host switches "AUTO" on, with the window open, or closed and no audio running: the
    // processor starts a pass and clears the band gains, and the host's own view of the
    // parameters shows that.
    for (bool windowOpen : { true, false })
    {
        SCOPED_TRACE (windowOpen ? "window open" : "window closed, no audio");
        if (! windowOpen)
        {
            setByHost (*instance, "AUTO", 0.0f);
            ASSERT_TRUE (pumpUntil ([this] { return bandsLookLearned(); }, 3000));
            closeEditor();
            player.reset();
        }
        setByHost (*instance, "AUTO", 1.0f);
        EXPECT_TRUE (pumpUntil ([this]
                                {
                                    for (auto g : bandGains())
                                        if (std::abs (g - 0.5f) > 1.0e-6f)
                                            return false;
                                    return true;
                                }, 3000));
    }
}

TEST_F (Vst3EditorSession, ADoubleClickOnAutoKeepsTheLearnedResult)
{
    openEditor();
    startPassWithAClick();
    ASSERT_TRUE (passIsApplied());
    const auto before = allValues();

    // On, then off again while the new pass measures.
    juce::ChildProcess xdotool;
    ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "mousemove", "449", "22", "click", "--repeat", "2", "--delay", "300", "1" }));
    xdotool.waitForProcessToFinish (10000);
    movePointerAway();
    pumpUntil ([] { return false; }, 1000);

    EXPECT_FALSE (autoIsOn());
    EXPECT_EQ (allValues(), before);
}

TEST_F (Vst3EditorSession, StatesTakenJustAfterAClickCancelsAPassRecallWhatPlayedBeforeIt)
{
    // An undo history takes the state every few milliseconds after the user's click on "AUTO"
    // that cancels a pass, before the plug-in's follower has put the band gains back. Recalled
    // into the same instance, every state plays what played before the pass.
    openEditor();
    startPassWithAClick();
    ASSERT_TRUE (passIsApplied());
    const auto before = allValues();
    auto playedNow = [this]
    {
        player.reset();
        prepareAnew ({ instance.get() }, sampleRate, blockSize);
        const auto played = LockstepPlayer ({ instance.get() }, sampleRate, blockSize).playProbe (2.0)[0];
        player = std::make_unique<VoicePlayer> (*instance, sampleRate, blockSize);
        return played;
    };
    const auto playedBefore = playedNow();

    std::vector<juce::MemoryBlock> taken;
    for (int pass = 0; pass < 3; ++pass)
    {
        startPassWithAClick();
        ASSERT_TRUE (clickAt ({ 449, 22 }));
        for (auto& state : statesTakenFor (*instance, 200, [] {}))
            taken.push_back (std::move (state));
        movePointerAway();
        ASSERT_TRUE (pumpUntil ([&] { return largestDifference (allValues(), before) < 1.0e-6f; }, 2000))
            << "pass " << pass << " did not give back the settings from before it";
    }

    closeEditor();
    int wrong = 0;
    for (const auto& state : taken)
    {
        instance->setStateInformation (state.getData(), (int) state.getSize());
        pumpUntil ([] { return false; }, 200);
        const bool same = largestDifference (allValues(), before) < 1.0e-6f && largestDifference (playedNow(), playedBefore) < 1.0e-5f;
        wrong += same ? 0 : 1;
    }
    EXPECT_EQ (wrong, 0) << "of " << taken.size() << " states recalled";
}

TEST_F (Vst3EditorSession, ANewProfileAfterAPassShowsItsBandsInTheParameters)
{
    // Two instances learn the same voice, block for block from rest; then "WOMAN" designs the
    // bands of each anew, by a click in the first one's window and by the host in the twin. A
    // project saved from the first and reopened in the twin plays what the first plays: the first
    // one's band parameters describe the EQ it plays, not only something new.
    player.reset();
    auto twin = makeInstance();
    ASSERT_NE (twin, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);
    openEditor();
    // A pass clears the band gains as it asks for its start: with a gain set, that shows when
    // both have asked, before either hears a block.
    for (auto* plugin : { instance.get(), twin.get() })
        setByHost (*plugin, "EQ1 Gain", 0.75f);
    ASSERT_TRUE (clickAt ({ 449, 22 }));
    movePointerAway();
    setByHost (*twin, "AUTO", 1.0f);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return parameter ("EQ1 Gain").getValue() == 0.5f
                                    && parameterOf (*twin, "EQ1 Gain").getValue() == 0.5f;
                            }));

    LockstepPlayer lockstep ({ instance.get(), twin.get() }, sampleRate, blockSize);
    ASSERT_TRUE (lockstep.playUntil ([&] { return ! autoIsOn() && parameterOf (*twin, "AUTO").getValue() < 0.5f; }));
    ASSERT_TRUE (bandsLookLearned());
    ASSERT_EQ (valuesOf (*twin), allValues());
    const auto learned = bandGains();
    // Ticks of the window's timer, which unlocks the profile buttons after a pass.
    lockstep.playUntil ([] { return false; }, 600);

    ASSERT_TRUE (clickAt ({ 370, 70 }));
    movePointerAway();
    setByHost (*twin, "Voice Profile", parameterOf (*twin, "Voice Profile").getValueForText ("1"));
    ASSERT_TRUE (lockstep.playUntil ([&] { return parameter ("Voice Profile").getCurrentValueAsText() == "1"; }, 5000));
    auto twinGains = [&]
    {
        std::vector<float> gains;
        for (int band = 1; band <= 10; ++band)
            gains.push_back (parameterOf (*twin, "EQ" + juce::String (band) + " Gain").getValue());
        return gains;
    };
    ASSERT_TRUE (lockstep.playUntil ([&] { return bandGains() != learned && twinGains() != learned; }, 10000));
    lockstep.playUntil ([] { return false; }, 500);
    ASSERT_EQ (valuesOf (*twin), allValues()) << "the same design for the same voice";

    juce::MemoryBlock project;
    instance->getStateInformation (project);
    twin->setStateInformation (project.getData(), (int) project.getSize());
    pumpUntil ([] { return false; }, 300);

    // Prepared anew, both start every stage from rest.
    instance->prepareToPlay (sampleRate, blockSize);
    twin->prepareToPlay (sampleRate, blockSize);
    const auto outputs = lockstep.playProbe (2.0);
    float largest = 0.0f;
    for (size_t i = 0; i < outputs[0].size(); ++i)
        largest = std::max (largest, std::abs (outputs[0][i] - outputs[1][i]));
    EXPECT_LT (largest, 1.0e-6f);
}

// A host that hides the window the editor sits in instead of closing the view (Ardour does): the
// plug-in's JUCE hears nothing of it, yet its editor records nothing while hidden. Shown again
// after longer than the level history spans, the history starts afresh instead of showing what
// the voice did while nobody could see it, and it moves at once.
TEST_F (Vst3EditorSession, AWindowTheHostHidesRecordsNothingAndMovesAtOnceWhenShownAgain)
{
    openEditor();
    // The older half of the history shows the voice.
    int full = -1;
    ASSERT_TRUE (pumpUntil ([&] { return (full = tracePixelsInOlderHistory (grabScreen())) > 1000; }, 15000))
        << full << " pixels of voice in the older history";

    showHostWindow (false);
    constexpr int longerThanTheHistoryMs = 6000;
    pumpUntil ([] { return false; }, longerThanTheHistoryMs);

    showHostWindow (true);
    int shown = -1;
    EXPECT_TRUE (pumpUntil ([&] { return (shown = tracePixelsInOlderHistory (grabScreen())) >= 0 && shown < full / 20; }, 2000))
        << shown << " pixels of voice in the older history, " << full << " before the hide: it recorded while hidden";
    auto earlier = grabScreen();
    EXPECT_TRUE (pumpUntil ([&]
                            {
                                auto now = grabScreen();
                                const bool moved = historiesDiffer (earlier, now);
                                earlier = now;
                                return moved;
                            }, 3000))
        << "the level history stands still";
}
