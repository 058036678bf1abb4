// The editor in a desktop window under a virtual X server, driven by real pointer events
// (xdotool), where what a control does depends on the pointer being over it.
#include "PumpUntil.h"
#include "ScreenGrab.h"
#include "TestSignals.h"
#include "support/GestureLog.h"
#include "support/ProSupport.h"
#include "support/WindowEditorHost.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "JuceX11.h"

namespace
{
bool xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    juce::ChildProcess process;
    return process.start (command) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}

// The editor shown in a window of its own at the top left of the screen.
struct ShownEditor : WindowEditorHost
{
    ShownEditor()
    {
        editor().setTopLeftPosition (0, 0);
        editor().addToDesktop (0);
        editor().setVisible (true);
        EXPECT_TRUE (pumpUntil ([this] { return editor().isShowing() && editor().getPeer() != nullptr; }));
        pumpUntil ([] { return false; }, 200); // the first paint and the window's map
    }

    ~ShownEditor() { editor().removeFromDesktop(); }

    juce::Point<int> centreOf (juce::Component& c) { return c.getScreenBounds().getCentre(); }

    // Moves the real pointer over the control and waits until the window knows.
    bool hover (juce::Component& c, juce::Point<int> offset = {})
    {
        const auto p = centreOf (c) + offset;
        return xdotool ({ "mousemove", juce::String (p.x), juce::String (p.y) })
            && pumpUntil ([&c] { return c.isMouseOver (true); });
    }

    bool clickOn (juce::Component& c, std::function<bool()> done)
    {
        return hover (c) && xdotool ({ "click", "1" }) && pumpUntil (done);
    }

    // Presses over the control, moves the pointer by (dx, dy) in steps and lets go.
    bool drag (juce::Component& c, int dx, int dy)
    {
        if (! hover (c) || ! xdotool ({ "mousedown", "1" }))
            return false;
        pumpUntil ([&c] { return c.isMouseButtonDown(); });
        for (int step = 1; step <= 4; ++step)
        {
            const auto p = centreOf (c) + juce::Point<int> (dx * step / 4, dy * step / 4);
            xdotool ({ "mousemove", juce::String (p.x), juce::String (p.y) });
            pumpUntil ([] { return false; }, 30);
        }
        return xdotool ({ "mouseup", "1" }) && pumpUntil ([&c] { return ! c.isMouseButtonDown(); });
    }


    void openProEq()
    {
        click (button ("PRO EQ"));
        pumpUntil ([] { return false; }, 100);
    }
};
} // namespace

TEST (EditorWindow, TheScreenShowsTheEditor)
{
    ShownEditor e;
    const auto screen = grabScreen();
    ASSERT_FALSE (screen.isNull());
    const auto snapshot = e.snapshot();

    // Where nothing animates, the screen holds what the editor paints: the rose background, the
    // dark panel, the knobs and the buttons. A blank or generic window matches none of them.
    int same = 0, checked = 0;
    for (int y = 5; y < 345; y += 17)
        for (int x = 5; x < 895; x += 23)
        {
            if (e.displayFrame().getBounds().expanded (4).contains (x, y))
                continue;
            const auto a = screen.getPixelAt (x, y), b = snapshot.getPixelAt (x, y);
            ++checked;
            same += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                        + std::abs (a.getBlue() - b.getBlue()) < 24;
        }
    EXPECT_GT (same, checked * 95 / 100) << same << " of " << checked;
    EXPECT_GT (screen.getPixelAt (4, 60).getRed(), 200);
    EXPECT_LT (screen.getPixelAt (40, 300).getBrightness(), 0.4f);
}

TEST (EditorWindow, OnClickedWhileLearningStopsThePassAndBypassesAtOnce)
{
    ShownEditor e;
    WindowEditorHost::click (e.autoButton());
    e.tick();
    e.block();
    ASSERT_EQ (e.eq().learnState.load(), LearnState::learning);
    e.processor().bypassed = false;

    // "AUTO" goes off from the message loop, moments after the click.
    ASSERT_TRUE (e.clickOn (e.powerButton(), [&] { return e.parameter ("ON") == 0.0f && e.parameter ("AUTO") == 0.0f; }));
    EXPECT_EQ (LearnCommand::commandOf (e.eq().learnCommand.load()), LearnCommand::cancel);
    EXPECT_TRUE (e.processor().bypassed.load());

    // And back on: the processor hears it at once, without waiting for the next block.
    ASSERT_TRUE (e.clickOn (e.powerButton(), [&] { return e.parameter ("ON") == 1.0f; }));
    EXPECT_FALSE (e.processor().bypassed.load());
}

TEST (EditorWindow, TheBandButtonSwitchesTheSelectedBandOffAndOn)
{
    ShownEditor e;
    e.openProEq();
    e.setParameter ("EQ1Gain", 4.5f);
    e.tick();
    ASSERT_TRUE (e.bandButton().getToggleState());
    GestureLog gain (*e.processor().apvts.getParameter ("EQ1Gain"));

    ASSERT_TRUE (e.clickOn (e.bandButton(), [&] { return e.parameter ("EQ1Gain") == 0.0f; }));
    EXPECT_EQ (gain.events, "[v]");
    ASSERT_TRUE (e.clickOn (e.bandButton(), [&] { return e.parameter ("EQ1Gain") != 0.0f; }));
    EXPECT_NEAR (e.parameter ("EQ1Gain"), 4.5f, 0.051f);
    EXPECT_EQ (gain.events, "[v][v]");
}

TEST (EditorWindow, DraggingABandKnobIsOneGesture)
{
    for (const auto* knob : { "GAIN", "FREQ" })
    {
        ShownEditor e;
        e.openProEq();
        e.tick();
        const juce::String id = juce::String ("EQ1") + (juce::String (knob) == "GAIN" ? "Gain" : "Freq");
        const float before = e.parameter (id);
        GestureLog log (*e.processor().apvts.getParameter (id));

        ASSERT_TRUE (e.drag (e.knob (knob), 0, -60)) << knob;
        EXPECT_GT (e.parameter (id), before) << knob;
        EXPECT_TRUE (log.isOneGesture()) << knob << " " << log.events;
    }
}

TEST (EditorWindow, TheQKnobWritesTheBandTableWithinItsLimits)
{
    ShownEditor e;
    e.openProEq();
    e.tick();
    e.eq().bandsChanged = false;
    ASSERT_TRUE (e.drag (e.knob ("Q"), 0, 400)); // far below its minimum
    EXPECT_NEAR (e.eq().getBands().q[0], 0.1f, 1e-6f);
    EXPECT_TRUE (e.eq().bandsChanged.load());

    ASSERT_TRUE (e.drag (e.knob ("Q"), 600, -300)); // far above its maximum
    EXPECT_NEAR (e.eq().getBands().q[0], 10.0f, 1e-6f);
}

TEST (EditorWindow, TheTimerLeavesAKnobUnderThePointerAlone)
{
    ShownEditor e;
    e.openProEq();
    e.tick();
    ASSERT_TRUE (e.hover (e.knob ("GAIN")));
    e.setParameter ("EQ1Gain", 6.0f); // the host automating the selected band
    e.tick();
    EXPECT_NEAR (e.knob ("GAIN").getValue(), 0.0, 1e-6);

    ASSERT_TRUE (e.hover (e.displayFrame()));
    e.tick();
    EXPECT_NEAR (e.knob ("GAIN").getValue(), 6.0, 1e-6);
}

namespace
{
// The editor while a voice plays through the processor, block by block as a host's audio thread
// would play it, with the message loop running meanwhile.
struct PlayingEditor : WindowEditorHost
{
    explicit PlayingEditor (std::vector<float> voiceToPlay) : voice (std::move (voiceToPlay)) {}

    static void pump (int milliseconds) { pumpUntil ([] { return false; }, milliseconds); }

    // Plays the voice for the given time while the message loop runs.
    void play (int milliseconds)
    {
        const int block = 512;
        for (int elapsed = 0; elapsed < milliseconds; elapsed += 12)
        {
            if (cursor + block > voice.size())
                cursor = 0;
            host().runMono (std::vector<float> (voice.begin() + (long) cursor, voice.begin() + (long) (cursor + block)));
            cursor += block;
            pump (12);
        }
    }

    // Which of the window's timers run, in the order editor, level display, learn cloud, EQ
    // spectrum, EQ curve, and whether the processor feeds the spectrum: "+" runs, "-" stands.
    juce::String running()
    {
        juce::String state;
        for (juce::Timer* timer : std::initializer_list<juce::Timer*> {
                 &editor(), &find<SpectrumAnalyzer>(), &find<LearnOverlayCloud>(),
                 &find<EQSpectrumAnalyzer>(), &find<FrequencyCurve>() })
            state << (timer->isTimerRunning() ? "+" : "-");
        return state << " feed " << (processor().analyzerEnabled.load() ? "+" : "-");
    }

    std::vector<float> voice;
    size_t cursor = 0;
};

// The editor inside a window of the host's, the way a plug-in wrapper holds it: a host that
// hides its window hides this parent, while the editor's own visibility flag stays set.
struct EditorInHostWindow : PlayingEditor
{
    EditorInHostWindow() : PlayingEditor (testsignals::harmonicVoice (10 * 44100, 44100.0, 150.0, 0.3f))
    {
        hostWindow.setBounds (editor().getBounds());
        hostWindow.addAndMakeVisible (editor());
        hostWindow.addToDesktop (0);
        hostWindow.setVisible (true);
        EXPECT_TRUE (pumpUntil ([this] { return editor().isShowing(); }));
        pump (100);
    }

    ~EditorInHostWindow() { hostWindow.removeFromDesktop(); }

    void hide() { hostWindow.setVisible (false); pump (50); }
    void show() { hostWindow.setVisible (true); }

    juce::Component hostWindow;
};

// Pixels of the level display's traces (red clearly above green, as both traces' colours and
// their areas are) in the older three quarters of the history, above the floor of the scale.
int tracePixelsInOlderHistory (juce::Component& display)
{
    const auto image = display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
    int count = 0;
    for (int y = (int) (0.15 * image.getHeight()); y < (int) (0.8 * image.getHeight()); ++y)
        for (int x = 4; x < (int) (0.7 * image.getWidth()); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            count += p.getRed() > p.getGreen() + 30 && p.getRed() > 90;
        }
    return count;
}
} // namespace

TEST (EditorWindow, TimersAndTheSpectrumFeedRunForWhatIsOnScreenOnly)
{
    EditorInHostWindow e;
    EXPECT_EQ (e.running(), "+++-- feed -"); // the PRO EQ panel closed

    WindowEditorHost::click (e.button ("PRO EQ"));
    EXPECT_EQ (e.running(), "+++++ feed +");
    WindowEditorHost::click (e.button ("PRO EQ"));
    EXPECT_EQ (e.running(), "+++-- feed -");

    WindowEditorHost::click (e.button ("PRO EQ"));
    e.hide();
    EXPECT_EQ (e.running(), "----- feed -");
    e.block();
    EXPECT_EQ (e.processor().analyzerFifo.getNumReady(), 0);

    e.show();
    EXPECT_EQ (e.running(), "+++++ feed +");
}

TEST (EditorWindow, ShownAgainItCatchesUpAtOnceAndShowsNothingFromBeforeTheHide)
{
    EditorInHostWindow e;
    e.play (3000);
    const int before = tracePixelsInOlderHistory (e.displayFrame());
    EXPECT_GT (before, 500);

    // While hidden nothing follows the engine: the profile buttons keep showing the old profile.
    e.hide();
    e.setParameter ("VoiceProfile", 2.0f);
    e.play (600);
    EXPECT_FALSE (e.button ("TENOR").getToggleState());

    // Shown again, the window catches up without waiting for its next quarter-second tick, and
    // the level history starts afresh instead of showing the levels from before the hide as new.
    e.show();
    EXPECT_TRUE (pumpUntil ([&] { return e.button ("TENOR").getToggleState(); }, 200));
    EXPECT_LT (tracePixelsInOlderHistory (e.displayFrame()), before / 10);
}

TEST (EditorWindow, TheSpectrumShowsNoAudioFromBeforeThePanelOpened)
{
    EditorInHostWindow e;
    WindowEditorHost::click (e.button ("PRO EQ"));
    e.play (1500);
    auto& spectrum = e.find<EQSpectrumAnalyzer>();
    const auto loudest = [&spectrum]
    {
        float level = -60.0f;
        for (int x = 0; x < spectrum.getWidth(); ++x)
            level = std::max (level, spectrum.levelDbAt (x));
        return level;
    };
    ASSERT_GT (loudest(), -50.0f);

    // Audio that plays while the panel is closed is not kept for it.
    WindowEditorHost::click (e.button ("PRO EQ"));
    for (int i = 0; i < 40; ++i)
        e.block();
    WindowEditorHost::click (e.button ("PRO EQ"));
    EXPECT_EQ (e.processor().analyzerFifo.getNumReady(), 0);
    EXPECT_EQ (loudest(), -60.0f);
    e.play (500);
    EXPECT_GT (loudest(), -50.0f);
}

TEST (EditorWindow, ASpectrumShownBeforePlaybackGetsItsFeed)
{
    LarimenProcessor processor;
    LarimenProcessorEditor editor (processor, processor.apvts);
    editor.addToDesktop (0);
    editor.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return editor.isShowing(); }));
    for (auto* child : editor.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "PRO EQ")
            WindowEditorHost::click (*button);

    processor.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.analyzerFifo.getNumReady(), 512);
    editor.removeFromDesktop();
}

namespace
{
// The editor in a window of another X client, as a host embeds it: the host maps, unmaps and
// destroys that window on a connection of its own, and JUCE hears of none of it. The PRO EQ panel
// is open, so that every timer of the window runs and the processor feeds the spectrum.
struct EditorInForeignWindow : PlayingEditor
{
    EditorInForeignWindow()
        : PlayingEditor (testsignals::speechLike (20 * 44100, 44100.0, testsignals::shownVoice())),
          connection (xlib().xOpenDisplay (nullptr))
    {
        parent = xlib().xCreateWindow (connection, xlib().xDefaultRootWindow (connection), 0, 0, 900, 630, 0,
                                       CopyFromParent, InputOutput, nullptr, 0, nullptr);
        map();
        editor().setTopLeftPosition (0, 0);
        editor().addToDesktop (0, (void*) parent);
        editor().setVisible (true);
        EXPECT_TRUE (pumpUntil ([this] { return editor().isShowing(); }));
        click (button ("PRO EQ"));
        play (500);
    }

    ~EditorInForeignWindow()
    {
        editor().removeFromDesktop();
        if (parent != 0)
            xlib().xDestroyWindow (connection, parent);
        xlib().xCloseDisplay (connection);
    }

    void map()
    {
        xlib().xMapWindow (connection, parent);
        xlib().xSync (connection, False);
    }

    void unmap()
    {
        xlib().xUnmapWindow (connection, parent);
        xlib().xSync (connection, False);
    }

    void destroy()
    {
        xlib().xDestroyWindow (connection, std::exchange (parent, 0));
        xlib().xSync (connection, False);
    }

    // What the level history shows now.
    juce::Image history()
    {
        auto& display = find<SpectrumAnalyzer>();
        return display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
    }

    // Plays on until the condition holds, for at most the given time.
    template <typename Condition>
    bool playUntil (Condition&& condition, int timeoutMilliseconds)
    {
        for (int elapsed = 0; ! condition(); elapsed += 48)
        {
            if (elapsed > timeoutMilliseconds)
                return false;
            play (48);
        }
        return true;
    }

    ::Display* connection;
    ::Window parent = 0;
};

enum class HostWindow { keptShown, unmapped, mappedAgain, destroyed };
} // namespace

// JUCE keeps the editor on screen by its own account whatever the host does to its window; the
// editor's work follows the window itself. While the window is hidden (or gone) nothing of the
// editor runs and the level history stands still; shown again, all of it is back in a moment.
TEST (EditorWindow, NothingRunsWhileTheHostHidesItsWindow)
{
    struct Step
    {
        HostWindow action;
        bool works;
    };
    const std::pair<const char*, std::vector<Step>> cases[] = {
        { "never hidden", { { HostWindow::keptShown, true } } },
        { "hidden and shown again, twice", { { HostWindow::unmapped, false }, { HostWindow::mappedAgain, true },
                                             { HostWindow::unmapped, false }, { HostWindow::mappedAgain, true } } },
        { "destroyed while hidden", { { HostWindow::unmapped, false }, { HostWindow::destroyed, false } } },
        { "destroyed while shown", { { HostWindow::destroyed, false } } },
    };
    constexpr int generousMs = 3000;

    for (const auto& [name, steps] : cases)
    {
        SCOPED_TRACE (name);
        EditorInForeignWindow e;
        ASSERT_EQ (e.running(), "+++++ feed +");
        for (const auto& step : steps)
        {
            switch (step.action)
            {
                case HostWindow::keptShown:   e.play (1500); break;
                case HostWindow::unmapped:    e.unmap(); break;
                case HostWindow::mappedAgain: e.map(); break;
                case HostWindow::destroyed:   e.destroy(); break;
            }

            if (step.works)
            {
                EXPECT_TRUE (e.playUntil ([&] { return e.running() == "+++++ feed +"; }, generousMs)) << e.running();
                const auto before = e.history();
                EXPECT_TRUE (e.playUntil ([&] { return ! prosupport::sameImage (e.history(), before); }, generousMs))
                    << "the level history stands still";
            }
            else
            {
                EXPECT_TRUE (e.playUntil ([&] { return e.running() == "----- feed -"; }, generousMs)) << e.running();
                const auto before = e.history();
                e.play (600);
                EXPECT_TRUE (prosupport::sameImage (e.history(), before)) << "the level history moves";
                EXPECT_EQ (e.running(), "----- feed -");
            }
        }
    }
}
