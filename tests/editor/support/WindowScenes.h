#pragma once

#include "TestSignals.h"
#include "WindowEditorHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The editor in the states it is seen in: playing a voice, learning it, and after a pass with the
// PRO EQ panel open. Time moves by calling every timer of the window in turn, 33 ms per step, while
// the processor plays the same span of audio.
class WindowScene : public WindowEditorHost
{
public:
    // Every component of the window with a timer, the window's own first.
    std::vector<juce::Timer*> timers()
    {
        std::vector<juce::Timer*> found { &editor() };
        std::function<void (juce::Component&)> visit = [&] (juce::Component& parent)
        {
            for (auto* child : parent.getChildren())
            {
                if (auto* t = dynamic_cast<juce::Timer*> (child))
                    found.push_back (t);
                visit (*child);
            }
        };
        visit (editor());
        return found;
    }

    // The timers that run while the window is on screen, each with its interval: the window's own,
    // the level display's and the learn cloud's, and with the PRO EQ panel open the spectrum's and
    // the curve's. A window that is not on screen, as this one, runs none of them by itself.
    std::vector<std::pair<juce::Timer*, int>> timersOnScreen (bool proEqOpen)
    {
        std::vector<std::pair<juce::Timer*, int>> running { { &editor(), 250 },
                                                            { &find<SpectrumAnalyzer>(), SpectrumAnalyzer::timerIntervalMs },
                                                            { &find<LearnOverlayCloud>(), LearnOverlayCloud::timerIntervalMs } };
        if (proEqOpen)
        {
            running.emplace_back (&find<EQSpectrumAnalyzer>(), EQSpectrumAnalyzer::timerIntervalMs);
            running.emplace_back (&find<FrequencyCurve>(), FrequencyCurve::pollIntervalMs);
        }
        return running;
    }

    // Plays speech for the given time, stepping every timer once per 33 ms of audio.
    void play (double seconds)
    {
        const int step = (int) (0.033 * host().sampleRate());
        const auto timersNow = timers();
        for (double t = 0.0; t < seconds; t += 0.033)
        {
            host().runMono (nextSpeech (step));
            for (auto* timer : timersNow)
                timer->timerCallback();
        }
    }

    // A pass under way: "AUTO" on, part of the voice measured.
    void learnFor (double seconds)
    {
        click (autoButton());
        processor().followEngine(); // the processor starts the pass the click asked for
        play (seconds);
    }

    // A finished pass applied by the processor, then the PRO EQ panel opened. On screen the
    // spectrum would switch the processor's feed on as it appears; this window is not on screen.
    void learnAndOpenProEq()
    {
        setParameter ("AUTO", 1.0f);
        processor().followEngine();
        host().learn (nextSpeech ((int) (6.0 * host().sampleRate())));
        tick();
        click (button ("PRO EQ"));
        processor().setAnalyzerEnabled (true);
        play (1.5);
    }

private:
    // The next stretch of one continuous voice.
    std::vector<float> nextSpeech (int numSamples)
    {
        if (cursor + (size_t) numSamples > voice.size())
        {
            voice = testsignals::speechLike (juce::jmax (numSamples, (int) (30.0 * host().sampleRate())), host().sampleRate(),
                                             testsignals::shownVoice (++seed));
            cursor = 0;
        }
        std::vector<float> out (voice.begin() + (long) cursor, voice.begin() + (long) (cursor + (size_t) numSamples));
        cursor += (size_t) numSamples;
        return out;
    }

    std::vector<float> voice;
    size_t cursor = 0;
    std::uint32_t seed = 0;
};
