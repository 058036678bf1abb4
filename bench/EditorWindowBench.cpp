// Paints the whole editor, idle, during a learn pass and with the PRO EQ panel open, at the default
// and the largest size, and prints the mean and worst time of a full repaint; then the
// message-thread time one second of the open, idle editor takes: every timer at its own rate and
// the repaints of the level-history display those timers ask for. Runs without a display.
//
//     larimen_bench_editor_window            all figures
//     larimen_bench_editor_window idle [N]   only the idle load, N runs of 5 s and their median
//     larimen_bench_editor_window --png DIR  PNGs of the window in those states (the same pictures
//                                            on every run, for comparing renders before and after)

#include "support/WindowScenes.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

struct Figures
{
    double mean = 0.0, worst = 0.0;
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
    Figures f;
    double total = 0.0;
    for (int i = 0; i < repaints; ++i)
    {
        scene.play (0.033);
        juce::Graphics g (image);
        const auto start = Clock::now();
        editor.paintEntireComponent (g, true);
        const double ms = millisecondsSince (start);
        total += ms;
        f.worst = std::max (f.worst, ms);
    }
    f.mean = total / repaints;
    return f;
}

void report (const char* state, WindowScene& scene, double budget)
{
    const auto f = repaint (scene, 60);
    std::printf ("  %-10s %4d x %-4d  mean %6.2f ms  worst %6.2f ms  (target %.0f ms)\n", state,
                 scene.editor().getWidth(), scene.editor().getHeight(), f.mean, f.worst, budget);
}

void repaints (int width)
{
    const double budget = width > 900 ? 16.0 : 5.0;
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

// One second of the idle, open editor: each timer called at its own interval, and the display
// repainted whenever a timer asked for it (the level history does so on every tick).
double idleLoad()
{
    WindowScene scene;
    scene.play (2.0);
    // What a window repaints for the display: the window clipped to the display's bounds.
    auto& editor = scene.editor();
    const auto displayArea = scene.displayFrame().getBounds();
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), false);

    double timersMs = 0.0, paintMs = 0.0;
    const int seconds = 5;
    for (int tick = 0; tick < seconds * 1000; ++tick)
    {
        if (tick % 11 == 0)
            scene.host().runMono (std::vector<float> (485, 0.0f)); // 11 ms of audio, untimed
        const auto start = Clock::now();
        bool displayAsked = false;
        for (auto* timer : scene.timers())
        {
            const int interval = timer->getTimerInterval();
            if (interval > 0 && tick % interval == 0)
            {
                timer->timerCallback();
                displayAsked = displayAsked || interval < 100;
            }
        }
        timersMs += millisecondsSince (start);
        if (displayAsked)
        {
            juce::Graphics g (image);
            g.reduceClipRegion (displayArea);
            const auto paintStart = Clock::now();
            editor.paintEntireComponent (g, true);
            paintMs += millisecondsSince (paintStart);
        }
    }
    const double perSecond = (timersMs + paintMs) / seconds;
    std::printf ("  idle editor: timers %.2f ms/s, display repaints %.2f ms/s: %.2f %% of one core (target 3 %%)\n",
                 timersMs / seconds, paintMs / seconds, perSecond / 10.0);
    return perSecond / 10.0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (argc > 1 && std::strcmp (argv[1], "idle") == 0)
    {
        const int runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 5;
        std::vector<double> percent;
        for (int i = 0; i < runs; ++i)
            percent.push_back (idleLoad());
        std::sort (percent.begin(), percent.end());
        std::printf ("  median of %d runs: %.2f %% of one core (target 3 %%)\n", runs, percent[percent.size() / 2]);
        return 0;
    }
    if (argc > 2 && std::strcmp (argv[1], "--png") == 0)
    {
        pictures (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        return 0;
    }
    std::printf ("Full editor repaint (one core, software renderer):\n");
    repaints (900);
    repaints (1800);
    std::printf ("Message-thread load:\n");
    idleLoad();
    return 0;
}
