// Processes a minute of speech-like material through the whole processor, as a host would, and
// prints how many times faster than real time it runs and the worst block against its budget.
// Usage: larimen_bench_processor [MATCH percent, default 100; 0 leaves the match EQ out]
//                                [sample rate, channels, block size: one configuration only]
// The worst block is given twice: in wall-clock time, which includes any time the system gave
// the thread's core to something else, and in the thread's own CPU time, which does not.

#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
struct Worst
{
    double wallMicroseconds = 0.0;
    double cpuMicroseconds = 0.0;
};

struct Figures
{
    double realTimeFactor;
    Worst worstBlock;
    double budgetMicroseconds;
};

using Clock = std::chrono::steady_clock;

double threadCpuMicroseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e6 + (double) t.tv_nsec * 1e-3;
}

// Kept out of line, so that a profiler can collect this loop alone (callgrind --toggle-collect).
__attribute__ ((noinline)) Worst processSignal (LarimenProcessor& processor, int channels, int blockSize,
                                                const std::vector<float>& signal)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    Worst worst;
    const int length = (int) signal.size();
    for (int pos = 0; pos + blockSize <= length; pos += blockSize)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, signal.data() + pos, blockSize);
        const auto before = Clock::now();
        const auto cpuBefore = threadCpuMicroseconds();
        processor.processBlock (buffer, midi);
        worst.cpuMicroseconds = std::max (worst.cpuMicroseconds, threadCpuMicroseconds() - cpuBefore);
        worst.wallMicroseconds = std::max (worst.wallMicroseconds,
                                           std::chrono::duration<double, std::micro> (Clock::now() - before).count());
    }
    return worst;
}

// The worst block while a learn pass measures the voice (20 s of it), up to the block that
// hands the pass to the learn job.
Worst measureLearnPass (double sampleRate, int channels, int blockSize)
{
    ProcessorHarness host (channels, sampleRate, blockSize);
    auto& processor = host.processor();
    host.setParameter ("DeESSER", 40.0f);
    host.setParameter ("DeNOISER", 35.0f);
    processor.matchEq.learnCommand = LearnCommand::start;
    const auto signal = testsignals::speechLike ((int) (40 * sampleRate), sampleRate);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    Worst worst;
    for (int pos = 0; pos + blockSize <= (int) signal.size(); pos += blockSize)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, signal.data() + pos, blockSize);
        const bool learning = processor.matchEq.learnState.load() != LearnState::computing;
        const auto before = Clock::now();
        const auto cpuBefore = threadCpuMicroseconds();
        processor.processBlock (buffer, midi);
        if (! learning)
            break;
        worst.cpuMicroseconds = std::max (worst.cpuMicroseconds, threadCpuMicroseconds() - cpuBefore);
        worst.wallMicroseconds = std::max (worst.wallMicroseconds,
                                           std::chrono::duration<double, std::micro> (Clock::now() - before).count());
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
    const auto worst = processSignal (processor, channels, blockSize, signal);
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
    std::printf ("%-9.0f %-7s %-6d %12.1f %12.1f %12.1f %11.1f %10.1f\n", rate, channels == 1 ? "mono" : "stereo", block,
                 f.realTimeFactor, f.worstBlock.wallMicroseconds, f.worstBlock.cpuMicroseconds, f.budgetMicroseconds,
                 100.0 * f.worstBlock.cpuMicroseconds / f.budgetMicroseconds);
}

void printHeader()
{
    std::printf ("%-9s %-7s %-6s %12s %12s %12s %11s %10s\n", "rate", "layout", "block", "x real time", "worst wall",
                 "worst cpu", "budget us", "cpu % bud");
}
} // namespace

int main (int argc, char** argv)
{
    const float match = argc > 1 ? (float) std::atof (argv[1]) : 100.0f;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::printf ("whole chain, learned noise profile, \"DeESSER\" 40, \"DeNOISER\" 35, \"MATCH\" %.0f\n", match);
    printHeader();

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

    const auto learning = measureLearnPass (48000.0, 2, 64);
    std::printf ("during a learn pass, 48000 stereo, 64-sample blocks: worst block %.1f us wall, %.1f us cpu "
                 "(%.1f %% of the 1333.3 us budget)\n",
                 learning.wallMicroseconds, learning.cpuMicroseconds, 100.0 * learning.cpuMicroseconds / 1333.3);
    return 0;
}
