#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PumpUntil.h"
#include "TestSignals.h"

#include <atomic>
#include <chrono>
#include <thread>

// A voice looped through a processor on a thread of its own, block by block: at the pace of a
// sound card, or as fast as the processor goes (to get through a learn pass).
class VoicePlayer
{
public:
    enum class Pace { realTime, fast };

    VoicePlayer (juce::AudioProcessor& processor, double sampleRate, int blockSize)
        : rate (sampleRate), size (blockSize),
          voice (testsignals::speechLike ((int) (30.0 * sampleRate), sampleRate, testsignals::shownVoice())),
          thread ([this, &processor] { run (processor); })
    {
    }

    ~VoicePlayer()
    {
        running = false;
        thread.join();
    }

    void setPace (Pace p) { pace = p; }

    // Plays this much audio as fast as it goes, running the message loop meanwhile, then goes on
    // at the pace of a sound card. Returns whether it got through in time.
    bool fastForward (double seconds)
    {
        const auto target = blocks.load() + (int) (seconds * rate / size);
        pace = Pace::fast;
        const bool reached = pumpUntil ([&] { return blocks.load() >= target; }, 60000);
        pace = Pace::realTime;
        return reached;
    }

    std::atomic<int> blocks { 0 };

private:
    void run (juce::AudioProcessor& processor)
    {
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        const auto blockTime = std::chrono::microseconds ((long long) (1.0e6 * size / rate));
        auto due = std::chrono::steady_clock::now();
        size_t cursor = 0;
        while (running.load())
        {
            for (int i = 0; i < size; ++i, cursor = (cursor + 1) % voice.size())
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, voice[cursor]);
            processor.processBlock (buffer, midi);
            ++blocks;
            due += blockTime;
            if (pace.load() == Pace::realTime)
                std::this_thread::sleep_until (due);
            else
                due = std::chrono::steady_clock::now();
        }
    }

    const double rate;
    const int size;
    const std::vector<float> voice;
    std::atomic<Pace> pace { Pace::realTime };
    std::atomic<bool> running { true };
    std::thread thread;
};
