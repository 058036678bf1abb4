// Processes a minute of a speech-like voice through the whole processor, as a host would, and
// prints how many times faster than real time it runs and its worst block against the block's
// budget; then follows a learn pass from its request to its design, a redesign, a reset and a
// cancelled pass, and prints the worst block of each stage; last, what a state taken and loaded
// again costs on the message thread.
// Usage: larimen_bench_processor [MATCH percent, default 100; 0 leaves the match EQ out]
//                                [sample rate, channels, block size: one configuration only]
//        larimen_bench_processor states    only what a state taken and loaded costs
//
// Speed and worst block come from separate runs over the same material, each on a fresh
// instance set up alike. A speed run reads the clocks once before its loop and once after it,
// so the clocks cost it nothing; the fastest of three runs counts. A worst-block run reads the
// thread's CPU clock around every block (a system call of one to two microseconds here, part
// of every block's figure) and, outside that span, the page faults the block takes.
// Times are the thread's own CPU time. Even so, a loaded or virtual machine charges a thread now
// and then with a millisecond it did not spend on its own work, at random. So every block
// counts with the least it cost in any of three runs of the same blocks: what the engine does in
// a block costs that block the same in every run, while the machine's interruptions rarely hit
// the same block thrice. The single dearest block of all runs is given beside it, and so is a
// fixed piece of arithmetic timed the same way, which shows what the machine alone adds.

#include "ProcessorHarness.h"
#include "TestSignals.h"
#include "ThreadCpuClock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <malloc.h>
#include <memory>
#include <numeric>
#include <string>
#include <sys/resource.h>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int runs = 3;
constexpr float deEsserPercent = 40.0f;
constexpr float deNoiserPercent = 35.0f;

double threadCpuMicroseconds()
{
    return threadCpuSeconds() * 1e6;
}

long threadMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// What each block of one run cost the thread that processed it.
struct BlockCosts
{
    std::vector<double> cpuMicroseconds;
    std::vector<long> faults;

    template <typename Process>
    void time (Process&& process)
    {
        const long faultsBefore = threadMinorFaults();
        const double before = threadCpuMicroseconds();
        process();
        const double cpu = threadCpuMicroseconds() - before;
        const long faultsTaken = threadMinorFaults() - faultsBefore;
        cpuMicroseconds.push_back (cpu);
        faults.push_back (faultsTaken);
    }

    size_t size() const { return cpuMicroseconds.size(); }
};

struct WorstBlock
{
    double cpuMicroseconds = 0.0; // the dearest block, each at the least it cost in any run
    int block = -1;
    long faults = 0;              // the page faults that block took, the least of any run
    long totalFaults = 0;         // the page faults of all blocks, the least of any run
    double dearestMicroseconds = 0.0; // the dearest block of any run
    size_t blocks = 0;
};

// Compares the runs block by block, as far as the shortest of them goes.
WorstBlock worstOf (const std::vector<BlockCosts>& costs)
{
    WorstBlock worst;
    if (costs.empty())
        return worst;

    worst.blocks = costs[0].size();
    worst.totalFaults = std::numeric_limits<long>::max();
    for (const auto& run : costs)
    {
        worst.blocks = std::min (worst.blocks, run.size());
        for (double cpu : run.cpuMicroseconds)
            worst.dearestMicroseconds = std::max (worst.dearestMicroseconds, cpu);
        worst.totalFaults = std::min (worst.totalFaults, std::accumulate (run.faults.begin(), run.faults.end(), 0L));
    }

    for (size_t b = 0; b < worst.blocks; ++b)
    {
        double least = costs[0].cpuMicroseconds[b];
        long faults = costs[0].faults[b];
        for (const auto& run : costs)
        {
            least = std::min (least, run.cpuMicroseconds[b]);
            faults = std::min (faults, run.faults[b]);
        }
        if (least > worst.cpuMicroseconds)
        {
            worst.cpuMicroseconds = least;
            worst.block = (int) b;
            worst.faults = faults;
        }
    }
    return worst;
}

// A prepared instance with a learned noise profile (so the de-noiser decides its mask bin by
// bin, as in use) and the chain's settings.
std::unique_ptr<ProcessorHarness> preparedHost (double sampleRate, int channels, int blockSize, float match)
{
    auto host = std::make_unique<ProcessorHarness> (channels, sampleRate, blockSize);
    testsignals::SpeechOptions withPauses;
    withPauses.pauseSeconds = 0.6;
    if (! host->learn (testsignals::speechLike ((int) (8 * sampleRate), sampleRate, withPauses))
        || host->processor().denoiser.activeThresholds.load() < 0)
        std::printf ("(no noise profile learned: the de-noiser runs open)\n");
    host->setParameter ("DeESSER", deEsserPercent);
    host->setParameter ("DeNOISER", deNoiserPercent);
    host->setParameter ("MATCH", match);
    return host;
}

void copyBlock (juce::AudioBuffer<float>& buffer, const std::vector<float>& signal, int pos)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, signal.data() + pos, buffer.getNumSamples());
}

// Kept out of line, so that a profiler can collect this loop alone (callgrind --toggle-collect).
__attribute__ ((noinline)) void processSignal (LarimenProcessor& processor, int channels, int blockSize,
                                               const std::vector<float>& signal)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos + blockSize <= (int) signal.size(); pos += blockSize)
    {
        copyBlock (buffer, signal, pos);
        processor.processBlock (buffer, midi);
    }
}

BlockCosts processSignalTimingEachBlock (LarimenProcessor& processor, int channels, int blockSize,
                                         const std::vector<float>& signal)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    BlockCosts costs;
    for (int pos = 0; pos + blockSize <= (int) signal.size(); pos += blockSize)
    {
        copyBlock (buffer, signal, pos);
        costs.time ([&] { processor.processBlock (buffer, midi); });
    }
    return costs;
}

struct Figures
{
    double cpuRealTimeFactor = 0.0;
    double wallRealTimeFactor = 0.0;
    WorstBlock worst;
    double budgetMicroseconds = 0.0;
};

Figures measure (double sampleRate, int channels, int blockSize, const std::vector<float>& signal, float match)
{
    const double seconds = (double) signal.size() / sampleRate;
    Figures figures;
    figures.budgetMicroseconds = blockSize / sampleRate * 1e6;

    for (int run = 0; run < runs; ++run)
    {
        const auto host = preparedHost (sampleRate, channels, blockSize, match);
        const auto wallStart = Clock::now();
        const double cpuStart = threadCpuMicroseconds();
        processSignal (host->processor(), channels, blockSize, signal);
        const double cpuSeconds = (threadCpuMicroseconds() - cpuStart) * 1e-6;
        const double wallSeconds = std::chrono::duration<double> (Clock::now() - wallStart).count();
        figures.cpuRealTimeFactor = std::max (figures.cpuRealTimeFactor, seconds / cpuSeconds);
        figures.wallRealTimeFactor = std::max (figures.wallRealTimeFactor, seconds / wallSeconds);
    }

    std::vector<BlockCosts> costs;
    for (int run = 0; run < runs; ++run)
    {
        const auto host = preparedHost (sampleRate, channels, blockSize, match);
        costs.push_back (processSignalTimingEachBlock (host->processor(), channels, blockSize, signal));
    }
    figures.worst = worstOf (costs);
    return figures;
}

// What the machine alone adds: a fixed piece of arithmetic of a few microseconds, timed as the
// blocks are, as often as a minute of 64-sample blocks at 48 kHz.
struct MachineReference
{
    double typicalMicroseconds;
    WorstBlock worst;
};

MachineReference machineReference()
{
    constexpr int blocks = 45000, steps = 2000;
    std::vector<BlockCosts> costs (runs);
    volatile double sink = 0.0;
    for (auto& run : costs)
        for (int b = 0; b < blocks; ++b)
            run.time ([&sink]
                      {
                          double x = 1.0;
                          for (int i = 0; i < steps; ++i)
                              x = x * 1.0000001 + 1e-9;
                          sink = sink + x;
                      });

    auto sorted = costs[0].cpuMicroseconds;
    std::nth_element (sorted.begin(), sorted.begin() + blocks / 2, sorted.end());
    return { sorted[(size_t) blocks / 2], worstOf (costs) };
}

std::vector<float> voiceMaterial (int numSamples, double rate)
{
    return testsignals::speechLike (numSamples, rate, testsignals::shownVoice());
}

std::vector<float> testSignal (double rate)
{
    return testsignals::mix (voiceMaterial ((int) (60 * rate), rate), testsignals::pinkNoise ((int) (60 * rate), 0.005f, 11));
}

void printRow (double rate, int channels, int block, const Figures& f)
{
    std::printf ("%-9.0f %-7s %-6d %9.1f %9.1f %9.1f %9.1f %9.1f %8.2f %7ld %8ld %9.1f\n", rate,
                 channels == 1 ? "mono" : "stereo", block, f.cpuRealTimeFactor, f.wallRealTimeFactor,
                 f.budgetMicroseconds, f.worst.cpuMicroseconds, 100.0 * f.worst.cpuMicroseconds / f.budgetMicroseconds,
                 f.worst.block * (double) block / rate, f.worst.totalFaults, f.worst.faults, f.worst.dearestMicroseconds);
}

void printHeader()
{
    std::printf ("%-9s %-7s %-6s %9s %9s %9s %9s %9s %8s %7s %8s %9s\n", "rate", "layout", "block", "x rt cpu",
                 "x rt wall", "budget us", "worst us", "% budget", "at s", "faults", "in worst", "dearest");
}

//==============================================================================
// A learn pass as the editor asks for one, followed through every stage the audio thread meets,
// then a redesign after a change of voice profile, a reset and a pass that is cancelled. The
// stages come in the same order in every run; their blocks are compared stage by stage.
class LearnPassRun
{
public:
    struct Stage
    {
        const char* name;
        BlockCosts costs;
    };

    LearnPassRun (double sampleRate, int channels, int blockSize)
        : host (channels, sampleRate, blockSize), processor (host.processor()), eq (processor.matchEq),
          voice (voiceMaterial ((int) (40 * sampleRate), sampleRate)), buffer (channels, blockSize)
    {
        host.setParameter ("DeESSER", deEsserPercent);
        host.setParameter ("DeNOISER", deNoiserPercent);
        host.setParameter ("MATCH", 100.0f);
        host.runMono (voiceMaterial ((int) (2 * sampleRate), sampleRate)); // a host that has been playing
    }

    std::vector<Stage> run()
    {
        switchAuto (true);
        stage ("pass start", 1);
        stageWhile ("measuring", [this] { return eq.learnState.load() == LearnState::learning; },
                    "end of measuring, job posted");
        // A design is taken by the first block that finds it, which may be the block in which the
        // pool raises it: the block after which the EQ fades is the one that took it.
        stageWhile ("learn job running", [this] { return ! eq.fading; }, "design lands");
        stageWhile ("its fade-in", [this] { return eq.fading; });
        stage ("learned", oneSecond());

        host.setParameter ("VoiceProfile", 1.0f); // a profile change: the pool designs anew
        stageWhile ("redesign running", [this] { return ! eq.crossfading; }, "redesign lands");
        stageWhile ("its cross-fade", [this] { return eq.crossfading; });
        stage ("learned", oneSecond());

        eq.learnCommand = LearnCommand::reset; // as the editor stores it
        stage ("reset", 1);
        stage ("idle", oneSecond());

        switchAuto (true);
        stage ("second pass start", 1);
        stage ("measuring", oneSecond());
        switchAuto (false);
        stage ("cancel", 1);
        stage ("idle", oneSecond());
        return std::move (stages);
    }

private:
    int oneSecond() const { return std::max (1, (int) host.sampleRate() / buffer.getNumSamples()); }

    // "AUTO" from this thread, which stands for the message thread, and the processor's answer.
    void switchAuto (bool on)
    {
        host.setParameter ("AUTO", on ? 1.0f : 0.0f);
        processor.followEngine();
    }

    // The processor's follower ticks every 50 ms of audio, outside the timed blocks, as the
    // message thread's timer does beside the audio thread.
    void processOne (BlockCosts& costs)
    {
        copyBlock (buffer, voice, pos);
        pos = (pos + buffer.getNumSamples()) % ((int) voice.size() - buffer.getNumSamples());
        costs.time ([this] { processor.processBlock (buffer, midi); });
        samplesSinceTick += buffer.getNumSamples();
        if (samplesSinceTick >= (int) (0.05 * host.sampleRate()))
        {
            samplesSinceTick = 0;
            processor.followEngine();
        }
    }

    void stage (const char* name, int blocks)
    {
        stages.push_back ({ name, {} });
        for (int i = 0; i < blocks; ++i)
            processOne (stages.back().costs);
    }

    // Processes blocks while the condition holds before them, for at most a minute. The block
    // after which it no longer holds makes a stage of its own, endName, when one is given.
    void stageWhile (const char* name, const std::function<bool()>& condition, const char* endName = nullptr)
    {
        Stage during { name, {} }, end { endName, {} };
        const auto deadline = Clock::now() + std::chrono::minutes (1);
        while (condition() && Clock::now() < deadline)
        {
            BlockCosts one;
            processOne (one);
            auto& into = endName != nullptr && ! condition() ? end.costs : during.costs;
            into.cpuMicroseconds.push_back (one.cpuMicroseconds[0]);
            into.faults.push_back (one.faults[0]);
        }
        stages.push_back (std::move (during));
        if (endName != nullptr)
            stages.push_back (std::move (end));
    }

    ProcessorHarness host;
    LarimenProcessor& processor;
    MatchEq& eq;
    std::vector<float> voice;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int pos = 0;
    int samplesSinceTick = 0;
    std::vector<Stage> stages;
};

void printLearnPass (double rate, int channels, int blockSize)
{
    const double budget = blockSize / rate * 1e6;
    std::printf ("\nlearn pass, %.0f Hz %s, %d-sample blocks (budget %.1f us), \"MATCH\" 100:\n", rate,
                 channels == 1 ? "mono" : "stereo", blockSize, budget);

    std::vector<std::vector<LearnPassRun::Stage>> passes;
    for (int run = 0; run < runs; ++run)
        passes.push_back (LearnPassRun (rate, channels, blockSize).run());

    std::printf ("%-30s %9s %9s %9s %7s %8s %9s\n", "stage", "blocks", "worst us", "% budget", "faults", "in worst",
                 "dearest");
    double worstOfAll = 0.0;
    for (size_t s = 0; s < passes[0].size(); ++s)
    {
        std::vector<BlockCosts> costs;
        for (const auto& pass : passes)
            costs.push_back (pass[s].costs);
        const auto worst = worstOf (costs);
        worstOfAll = std::max (worstOfAll, worst.cpuMicroseconds);
        std::printf ("%-30s %9zu %9.1f %9.1f %7ld %8ld %9.1f\n", passes[0][s].name, worst.blocks, worst.cpuMicroseconds,
                     100.0 * worst.cpuMicroseconds / budget, worst.totalFaults, worst.faults, worst.dearestMicroseconds);
    }
    std::printf ("worst block of the pass: %.1f us, %.1f %% of the budget\n", worstOfAll, 100.0 * worstOfAll / budget);
}

// A state taken and loaded again, as a host's undo history does after every edit, on the
// message thread of an instance that plays: the mean and the dearest of each, in wall-clock time.
void printStateRoundTrips()
{
    constexpr int trips = 500;
    ProcessorHarness host (2, 48000.0, 512);
    auto& processor = host.processor();
    host.runMono (testSignal (48000.0));
    double takeTotal = 0.0, takeWorst = 0.0, loadTotal = 0.0, loadWorst = 0.0;
    juce::MemoryBlock state;
    for (int i = 0; i < trips; ++i)
    {
        state.reset();
        const auto start = Clock::now();
        processor.getStateInformation (state);
        const auto taken = Clock::now();
        processor.setStateInformation (state.getData(), (int) state.getSize());
        const auto loaded = Clock::now();
        const double take = std::chrono::duration<double, std::micro> (taken - start).count();
        const double load = std::chrono::duration<double, std::micro> (loaded - taken).count();
        takeTotal += take;
        loadTotal += load;
        takeWorst = std::max (takeWorst, take);
        loadWorst = std::max (loadWorst, load);
    }
    std::printf ("\nstate of %zu bytes, %d times: taken %.1f us (dearest %.1f), loaded %.1f us (dearest %.1f)\n",
                 state.getSize(), trips, takeTotal / trips, takeWorst, loadTotal / trips, loadWorst);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::string (argv[1]) == "states")
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        printStateRoundTrips();
        return 0;
    }
    const float match = argc > 1 ? (float) std::atof (argv[1]) : 100.0f;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Every large block gets pages of its own from the system, as in a host that has held no
    // such block before, rather than memory that an instance measured earlier has touched.
    mallopt (M_MMAP_THRESHOLD, 1 << 20);

    const auto reference = machineReference();
    std::printf ("the machine alone: a fixed %.1f us of arithmetic, timed as the blocks are, %d runs of %zu: "
                 "worst %.1f us, dearest %.1f us\n\n",
                 reference.typicalMicroseconds, runs, reference.worst.blocks, reference.worst.cpuMicroseconds,
                 reference.worst.dearestMicroseconds);

    std::printf ("whole chain, learned noise profile, \"DeESSER\" %.0f, \"DeNOISER\" %.0f, \"MATCH\" %.0f; "
                 "worst block = the dearest block at the least it cost in %d runs\n",
                 deEsserPercent, deNoiserPercent, match, runs);
    printHeader();

    if (argc > 4)
    {
        const double rate = std::atof (argv[2]);
        const int channels = std::clamp (std::atoi (argv[3]), 1, 2);
        const int block = std::max (1, std::atoi (argv[4]));
        printRow (rate, channels, block, measure (rate, channels, block, testSignal (rate), match));
        printLearnPass (rate, channels, block);
        printStateRoundTrips();
        return 0;
    }

    for (double rate : { 44100.0, 48000.0 })
    {
        const auto signal = testSignal (rate);
        for (int channels : { 1, 2 })
            for (int block : { 64, 512, 2048 })
                printRow (rate, channels, block, measure (rate, channels, block, signal, match));
    }

    printLearnPass (48000.0, 2, 64);
    printStateRoundTrips();
    return 0;
}
