// Paints the whole editor, idle, during a learn pass and with the PRO EQ panel open, at the default
// and the largest size, and prints the mean and worst time of a full repaint; then the
// message-thread time one second of the open, idle editor takes: every timer at its own rate and
// the repaints of the level-history display those timers ask for. Runs without a display.

#include "support/WindowScenes.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>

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

// One second of the idle, open editor: each timer called at its own interval, and the display
// repainted whenever a timer asked for it (the level history does so on every tick).
void idleLoad()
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
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::printf ("Full editor repaint (one core, software renderer):\n");
    repaints (900);
    repaints (1800);
    std::printf ("Message-thread load:\n");
    idleLoad();
    return 0;
}
