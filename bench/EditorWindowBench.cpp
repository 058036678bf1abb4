// Paints the whole editor, idle, during a learn pass and with the PRO EQ panel open, at the default
// and the largest size, and prints the mean and worst time of a full repaint; then the
// message-thread time one second of the open, idle editor takes: every timer at its own rate and
// the repaints of the level-history display those timers ask for. Runs without a display.
//
//     larimen_bench_editor_window            all figures
//     larimen_bench_editor_window idle [N]   only the idle load, N runs of 5 s and their median,
//                                            just after playback stops, long after, and while a voice plays
//     larimen_bench_editor_window --png DIR  PNGs of the window in those states (the same pictures
//                                            on every run, for comparing renders before and after)

#include "support/WindowScenes.h"

#include "TestSignals.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
// The time this thread spends on the processor, not the time that passes: on a shared machine
// the other processes' share of the core would otherwise count as the editor's.
struct Clock
{
    using time_point = double;
    static time_point now()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }
};

double millisecondsSince (Clock::time_point start)
{
    return Clock::now() - start;
}

struct Figures
{
    double median = 0.0, mean = 0.0, worst = 0.0;
};

// Full repaints of the window into an image of its size, the timers stepped between them so that
// the displays have something new to draw, as they would on screen.
Figures repaint (WindowScene& scene, int repaints)
{
    auto& editor = scene.editor();
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), false);
    {
        // The first paint after a layout also draws the window's background once.
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }
    std::vector<double> times;
    for (int i = 0; i < repaints; ++i)
    {
        scene.play (0.033);
        juce::Graphics g (image);
        const auto start = Clock::now();
        editor.paintEntireComponent (g, true);
        times.push_back (millisecondsSince (start));
    }
    // On a shared machine the median is the figure to go by; the mean and the worst show the noise.
    Figures f;
    for (const double ms : times)
        f.mean += ms / repaints;
    std::sort (times.begin(), times.end());
    f.median = times[times.size() / 2];
    f.worst = times.back();
    return f;
}

void report (const char* state, WindowScene& scene, double budget)
{
    const auto f = repaint (scene, 60);
    std::printf ("  %-10s %4d x %-4d  median %6.2f ms  mean %6.2f ms  worst %6.2f ms  (target %.0f ms)\n", state,
                 scene.editor().getWidth(), scene.editor().getHeight(), f.median, f.mean, f.worst, budget);
}

void repaints (int width)
{
    const double budget = width > 900 ? 10.0 : 4.0;
    {
        WindowScene scene;
        scene.editor().setSize (width, juce::roundToInt ((float) width * 350.0f / 900.0f));
        scene.play (2.0);
        report ("idle", scene, budget);
        scene.learnFor (4.0);
        report ("learning", scene, budget);
    }
    WindowScene scene;
    scene.learnAndOpenProEq();
    scene.editor().setSize (width, juce::roundToInt ((float) width * 630.0f / 900.0f));
    report ("PRO EQ", scene, budget);
}

void savePicture (juce::Component& c, const juce::File& folder, const juce::String& name, float scale = 1.0f)
{
    const auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds(), true, scale), stream))
        std::printf ("  could not write %s\n", file.getFullPathName().toRawUTF8());
}

void pictures (const juce::File& folder)
{
    folder.createDirectory();
    for (const int width : { 900, 1800 })
    {
        WindowScene scene;
        scene.editor().setSize (width, juce::roundToInt ((float) width * 350.0f / 900.0f));
        scene.play (2.0);
        const auto size = juce::String (width);
        savePicture (scene.editor(), folder, "idle-" + size + ".png");
        if (width == 900)
            savePicture (scene.editor(), folder, "idle-900-scale2.png", 2.0f);
        scene.learnFor (4.0);
        savePicture (scene.editor(), folder, "learning-" + size + ".png");
    }
    WindowScene scene;
    scene.learnAndOpenProEq();
    scene.play (0.5);
    savePicture (scene.editor(), folder, "pro-eq-900.png");
}

// Notes the repaints that a component asks for, and paints it as it would paint itself.
struct RepaintRecorder : juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::Component& c) : component (c) {}
    void paint (juce::Graphics& g) override { component.paint (g); }
    bool invalidateAll() override { return asked = true; }
    bool invalidate (const juce::Rectangle<int>&) override { return asked = true; }
    void releaseResources() override {}

    juce::Component& component;
    bool asked = false;
};

enum class Idle
{
    justStopped,   // the first seconds of silence after a voice played
    stopped,       // silence for long enough that the level history holds nothing else
    playing        // a voice playing all along
};

const char* name (Idle idle)
{
    return idle == Idle::justStopped ? "playback just stopped" : idle == Idle::stopped ? "playback stopped     " : "voice playing        ";
}

// Seconds of the idle, open editor: each timer that runs on screen called at its own interval,
// and the window repainted over the display whenever the display asked for it, as a window
// would.
double idleLoad (Idle idle)
{
    const bool voice = idle == Idle::playing;
    WindowScene scene;
    scene.play (2.0);
    if (idle == Idle::stopped)
        for (int i = 0; i < 8 * 30; ++i)
        {
            scene.host().runMono (std::vector<float> (1455, 0.0f));
            for (auto* timer : scene.timers())
                timer->timerCallback();
        }
    // What a window repaints for the display: the window clipped to the display's bounds.
    auto& editor = scene.editor();
    const auto displayArea = scene.displayFrame().getBounds();
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), false);
    auto& display = scene.find<SpectrumAnalyzer>();
    auto* recorder = new RepaintRecorder (display);
    display.setCachedComponentImage (recorder);

    const int blockSamples = 485;   // 11 ms at 44.1 kHz
    const auto speech = testsignals::speechLike (20 * 44100, 44100.0, testsignals::shownVoice (5));
    size_t cursor = 0;
    double timersMs = 0.0, paintMs = 0.0;
    const int seconds = 5;
    const auto timers = scene.timersOnScreen (false);
    for (int tick = 0; tick < seconds * 1000; ++tick)
    {
        if (tick % 11 == 0) // audio, untimed
        {
            std::vector<float> block (blockSamples, 0.0f);
            if (voice)
            {
                std::copy (speech.begin() + (long) cursor, speech.begin() + (long) cursor + blockSamples, block.begin());
                cursor = (cursor + blockSamples) % (speech.size() - blockSamples);
            }
            scene.host().runMono (block);
        }
        // Only ticks on which a timer is due are timed: reading the clock costs time of its own.
        if (std::any_of (timers.begin(), timers.end(), [tick] (const auto& t) { return tick % t.second == 0; }))
        {
            const auto start = Clock::now();
            for (const auto& [timer, interval] : timers)
                if (tick % interval == 0)
                    timer->timerCallback();
            timersMs += millisecondsSince (start);
        }
        if (std::exchange (recorder->asked, false))
        {
            juce::Graphics g (image);
            g.reduceClipRegion (displayArea);
            const auto paintStart = Clock::now();
            editor.paintEntireComponent (g, true);
            paintMs += millisecondsSince (paintStart);
        }
    }
    display.setCachedComponentImage (nullptr);
    const double perSecond = (timersMs + paintMs) / seconds;
    std::printf ("  idle editor, %s: timers %.2f ms/s, display repaints %.2f ms/s: %.2f %% of one core (target 2 %%)\n",
                 name (idle), timersMs / seconds, paintMs / seconds, perSecond / 10.0);
    return perSecond / 10.0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (argc > 1 && std::strcmp (argv[1], "idle") == 0)
    {
        const int runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 5;
        for (const auto idle : { Idle::justStopped, Idle::stopped, Idle::playing })
        {
            std::vector<double> percent;
            for (int i = 0; i < runs; ++i)
                percent.push_back (idleLoad (idle));
            std::sort (percent.begin(), percent.end());
            std::printf ("  median of %d runs, %s: %.2f %% of one core (target 2 %%)\n", runs, name (idle),
                         percent[percent.size() / 2]);
        }
        return 0;
    }
    if (argc > 2 && std::strcmp (argv[1], "--png") == 0)
    {
        pictures (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        return 0;
    }
    std::printf ("Full editor repaint (one core, software renderer, thread CPU time):\n");
    repaints (900);
    repaints (1800);
    std::printf ("Message-thread load:\n");
    for (const auto idle : { Idle::justStopped, Idle::stopped, Idle::playing })
        idleLoad (idle);
    return 0;
}
