// Times the painting of the level-history display and of a grid frame, per frame in microseconds,
// with JUCE's software renderer on the calling thread:
//
//     larimen_bench_editor_look [frames]
//
// Targets: a display frame at 219 x 179 under 1 ms; a grid frame repaint (grid already rendered)
// under 0.5 ms.

#include "editor/Frame.h"
#include "editor/SpectrumAnalyzer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
struct Figures
{
    double meanMicroseconds, medianMicroseconds, worstMicroseconds;
};

// Only paintEntireComponent is timed. Building the Graphics and calling beforeFrame (i) before
// each frame are not. Every frame paints into the same ARGB image of the component's size.
Figures timePaints (juce::Component& component, int frames, const std::function<void (int)>& beforeFrame)
{
    juce::Image target (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    std::vector<double> times;
    times.reserve ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        beforeFrame (i);
        juce::Graphics g (target);
        const auto start = std::chrono::steady_clock::now();
        component.paintEntireComponent (g, true);
        const auto end = std::chrono::steady_clock::now();
        times.push_back (std::chrono::duration<double, std::micro> (end - start).count());
    }
    double sum = 0.0;
    for (const double t : times)
        sum += t;
    std::sort (times.begin(), times.end());
    // The median is the element at index size / 2. For 2000 frames that is index 1000, the upper
    // of the two middle values.
    return { sum / frames, times[times.size() / 2], times.back() };
}

// A target of 0: none is set for that case.
void print (const char* what, const Figures& f, double targetMicroseconds)
{
    std::printf ("%-40s mean %8.1f us   median %8.1f us   worst %8.1f us", what, f.meanMicroseconds,
                 f.medianMicroseconds, f.worstMicroseconds);
    if (targetMicroseconds > 0.0)
        std::printf ("   target %4.0f us (median): %s", targetMicroseconds,
                     f.medianMicroseconds < targetMicroseconds ? "met" : "MISSED");
    std::printf ("\n");
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // A count below 10, or text that atoi reads as 0, becomes 10 frames. With no argument the
    // count is 2000.
    const int frames = argc > 1 ? std::max (10, std::atoi (argv[1])) : 2000;
    LarimenProcessor processor;

    // Each case is a width, a height and a target in microseconds. The doubled size has a target
    // of 0, so print shows no verdict for it.
    for (const auto& [w, h, target] : { std::tuple { 219, 179, 1000.0 }, { 438, 358, 0.0 } })
    {
        for (const bool learning : { false, true })
        {
            // A new display is built for each case, so one case's history does not carry into the
            // next.
            SpectrumAnalyzer display (processor);
            display.setVisible (true);
            display.setSize (w, h);
            processor.matchEq.learnState = learning ? LearnState::learning : LearnState::idle;
            // Moving levels, one tick per frame, as while a voice plays.
            auto tick = [&] (int i)
            {
                // Phase i / 9 keeps the input between -31 and -13 dB and the output between -18
                // and -12 dB. At i = 0 they are -22 and -15 dB.
                const float phase = (float) i / 9.0f;
                processor.rider.inputLevelDb = -22.0f + 9.0f * std::sin (phase);
                processor.rider.outputLevelDb = -15.0f + 3.0f * std::sin (1.3f * phase);
                display.timerCallback();
            };
            // The history is filled with five more ticks than it holds, so every timed frame
            // paints a full history. During timing the ticks start again from 0.
            for (int i = 0; i < 5 + SpectrumAnalyzer::historyLength; ++i)
                tick (i);
            const auto label = juce::String ("level history ") + juce::String (w) + " x " + juce::String (h)
                               + (learning ? ", learning" : "");
            print (label.toRawUTF8(), timePaints (display, frames, tick), target);
        }
    }

    Frame grid;
    grid.gridMode = true;
    grid.setSize (657, 211);
    // The callback does nothing, so no frame changes anything before it is painted, and each one
    // repaints the grid as it already stands.
    print ("grid frame 657 x 211 (rendered)", timePaints (grid, frames, [] (int) {}), 500.0);

    Frame plain;
    plain.setSize (219, 179);
    print ("plain frame 219 x 179 (rendered)", timePaints (plain, frames, [] (int) {}), 500.0);
    return 0;
}
