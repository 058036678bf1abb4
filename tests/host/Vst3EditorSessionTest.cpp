// The built bundle's editor over a whole learn pass, as a user meets it in a host: the window is
// opened, closed and opened again in every state of the pass while a thread plays a voice, and
// the host changes parameters while the window is open. In the bundle the editor is built before
// the host's thread becomes the plug-in's message thread, so the attachments deliver their first
// values later, asynchronously; only a hosted editor shows what that does.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "PumpUntil.h"
#include "ScreenGrab.h"
#include "VoicePlayer.h"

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

class Vst3EditorSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { initialiser.reset(); }

    void SetUp() override
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::File (LARIMEN_VST3_BUNDLE).getFullPathName());
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->prepareToPlay (sampleRate, blockSize);
        pumpUntil ([] { return false; }, 100);
        movePointerAway();
        player = std::make_unique<VoicePlayer> (*instance, sampleRate, blockSize);
    }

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

    void closeEditor()
    {
        editor.reset();
        pumpUntil ([] { return false; }, 200);
    }

    juce::AudioProcessorParameter& parameter (const juce::String& name) const
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                return *p;
        ADD_FAILURE() << "no parameter " << name;
        return *instance->getParameters()[0];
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

    std::vector<float> allValues() const
    {
        std::vector<float> values;
        for (auto* p : instance->getParameters())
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

TEST_F (Vst3EditorSession, APassThatEndedWhileClosedIsAppliedWhenTheWindowOpens)
{
    openEditor();
    startPassWithAClick();
    closeEditor();

    // Far more voice than a pass measures, and time for the learn job.
    ASSERT_TRUE (player->fastForward (60.0));
    pumpUntil ([] { return false; }, 3000);
    ASSERT_TRUE (autoIsOn());
    ASSERT_EQ (value ("MATCH"), 0.0f);

    openEditor();
    EXPECT_TRUE (pumpUntil ([this] { return ! autoIsOn(); }, 3000)) << "the reopened window started a new pass";
    EXPECT_FLOAT_EQ (value ("MATCH"), 1.0f);
    EXPECT_TRUE (bandsLookLearned());

    // Nothing runs on: the applied values stay.
    const auto applied = allValues();
    player->fastForward (30.0);
    pumpUntil ([] { return false; }, 1500);
    EXPECT_EQ (allValues(), applied);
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

TEST_F (Vst3EditorSession, TheHostSeesTheBandGainsThatTheEditorWritesWhenItSwitchesAutoOn)
{
    openEditor();
    startPassWithAClick();
    ASSERT_TRUE (passIsApplied());
    ASSERT_TRUE (bandsLookLearned());

    // The host switches "AUTO" on: the editor starts a pass and clears the band gains, and the
    // host's own view of the parameters must show that.
    auto& autoParameter = parameter ("AUTO");
    autoParameter.beginChangeGesture();
    autoParameter.setValueNotifyingHost (1.0f);
    autoParameter.endChangeGesture();
    EXPECT_TRUE (pumpUntil ([this]
                            {
                                for (auto g : bandGains())
                                    if (std::abs (g - 0.5f) > 1.0e-6f)
                                        return false;
                                return true;
                            }, 3000));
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

TEST_F (Vst3EditorSession, ANewProfileAfterAPassShowsItsBandsInTheParameters)
{
    openEditor();
    startPassWithAClick();
    ASSERT_TRUE (passIsApplied());
    const auto learned = bandGains();

    // "WOMAN": the processor designs the bands anew, and the host's parameters follow.
    ASSERT_TRUE (clickAt ({ 370, 70 }));
    movePointerAway();
    ASSERT_TRUE (pumpUntil ([this] { return parameter ("Voice Profile").getCurrentValueAsText() == "1"; }));
    EXPECT_TRUE (pumpUntil ([&] { return bandGains() != learned; }, 5000));
    EXPECT_TRUE (bandsLookLearned());
}
