// Processes a minute of speech-like material through the whole processor, as a host would, and
// prints how many times faster than real time it runs and the worst block against its budget.
// Usage: larimen_bench_processor [MATCH percent, default 100; 0 leaves the match EQ out]
//                                [sample rate, channels, block size: one configuration only]

#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Figures
{
    double realTimeFactor;
    double worstBlockMicroseconds;
    double budgetMicroseconds;
};

using Clock = std::chrono::steady_clock;

// Kept out of line, so that a profiler can collect this loop alone (callgrind --toggle-collect).
__attribute__ ((noinline)) double processSignal (LarimenProcessor& processor, int channels, int blockSize,
                                                 const std::vector<float>& signal)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    double worst = 0.0;
    const int length = (int) signal.size();
    for (int pos = 0; pos + blockSize <= length; pos += blockSize)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, signal.data() + pos, blockSize);
        const auto before = Clock::now();
        processor.processBlock (buffer, midi);
        worst = std::max (worst, std::chrono::duration<double, std::micro> (Clock::now() - before).count());
    }
    return worst;
}

Figures measure (double sampleRate, int channels, int blockSize, const std::vector<float>& signal, float match)
{
    ProcessorHarness host (channels, sampleRate, blockSize);
    auto& processor = host.processor();

    // With a learned noise profile the de-noiser decides its mask bin by bin, as in use.
    testsignals::SpeechOptions withPauses;
    withPauses.pauseSeconds = 0.6;
    if (! host.learn (testsignals::speechLike ((int) (8 * sampleRate), sampleRate, withPauses))
        || processor.denoiser.activeThresholds.load() < 0)
        std::printf ("(no noise profile learned: the de-noiser runs open)\n");
    host.setParameter ("DeESSER", 40.0f);
    host.setParameter ("DeNOISER", 35.0f);
    host.setParameter ("MATCH", match);

    const auto start = Clock::now();
    const double worst = processSignal (processor, channels, blockSize, signal);
    const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
    return { (signal.size() / sampleRate) / seconds, worst, blockSize / sampleRate * 1e6 };
}

std::vector<float> testSignal (double rate)
{
    return testsignals::mix (testsignals::speechLike ((int) (60 * rate), rate),
                             testsignals::pinkNoise ((int) (60 * rate), 0.005f, 11));
}

void printRow (double rate, int channels, int block, const Figures& f)
{
    std::printf ("%-9.0f %-7s %-6d %12.1f %16.1f %14.1f %10.1f\n", rate, channels == 1 ? "mono" : "stereo", block,
                 f.realTimeFactor, f.worstBlockMicroseconds, f.budgetMicroseconds,
                 100.0 * f.worstBlockMicroseconds / f.budgetMicroseconds);
}
} // namespace

int main (int argc, char** argv)
{
    const float match = argc > 1 ? (float) std::atof (argv[1]) : 100.0f;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::printf ("whole chain, learned noise profile, \"DeESSER\" 40, \"DeNOISER\" 35, \"MATCH\" %.0f\n", match);
    std::printf ("%-9s %-7s %-6s %12s %16s %14s %10s\n", "rate", "layout", "block", "x real time", "worst block us",
                 "budget us", "worst %");

    if (argc > 4)
    {
        const double rate = std::atof (argv[2]);
        const int channels = std::clamp (std::atoi (argv[3]), 1, 2);
        const int block = std::max (1, std::atoi (argv[4]));
        printRow (rate, channels, block, measure (rate, channels, block, testSignal (rate), match));
        return 0;
    }

    for (double rate : { 44100.0, 48000.0 })
    {
        const auto signal = testSignal (rate);
        for (int channels : { 1, 2 })
            for (int block : { 64, 512, 2048 })
                printRow (rate, channels, block, measure (rate, channels, block, signal, match));
    }
    return 0;
}
