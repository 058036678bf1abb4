#include "CountingAllocator.h"
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// The next allocation on the worker pool's thread can be made to fail, which throws out of the
// job that runs there.
namespace
{
using namespace countingAllocator;
std::atomic<bool> failNextPoolAllocation { false };

bool onPoolThread()
{
    char name[16] = {};
    return pthread_getname_np (pthread_self(), name, sizeof (name)) == 0 && std::strcmp (name, "Pool") == 0;
}

bool failsOnThePool()
{
    return failNextPoolAllocation.load() && onPoolThread() && failNextPoolAllocation.exchange (false);
}

const bool poolFailureInstalled = [] { shouldFail = failsOnThePool; return true; }();
} // namespace

using namespace testsignals;

TEST (Realtime, TheCounterSeesAllocations)
{
    allocationsSeen = 0;
    {
        const CountingScope counting;
        std::vector<int> v (10);
        EXPECT_EQ (v.size(), 10u);
    }
    EXPECT_GE (allocationsSeen.load(), 1);
}

TEST (Realtime, ProcessBlockAllocatesNothingAfterWarmUp)
{
    for (int channels : { 1, 2 })
    {
        for (int blockSize : { 1, 64, 333, 512, 2048 })
        {
            SCOPED_TRACE (juce::String (channels) + " channels, blocks of " + juce::String (blockSize));
            ProcessorHarness host (channels, 48000, 512);
            auto& p = host.processor();
            p.setAnalyzerEnabled (true);

            const auto signal = mix (speechLike (48000, 48000), whiteNoise (48000, 0.003f, 5));
            juce::AudioBuffer<float> buffer (channels, blockSize);
            juce::MidiBuffer midi;
            auto processFrom = [&] (int start)
            {
                for (int c = 0; c < channels; ++c)
                    buffer.copyFrom (c, 0, signal.data() + (start % (48000 - blockSize)), blockSize);
                p.processBlock (buffer, midi);
            };

            // A learned noise profile, from a learn pass over speech with long pauses.
            SpeechOptions withPauses;
            withPauses.pauseSeconds = 0.6;
            ASSERT_TRUE (host.learn (speechLike (8 * 48000, 48000, withPauses)));
            ASSERT_GE (p.denoiser.activeThresholds.load(), 0);

            // Parameter values as a host would leave them between blocks.
            host.setParameter ("DeESSER", 60.0f);
            host.setParameter ("DeNOISER", 50.0f);
            host.setParameter ("MATCH", 80.0f);
            for (int i = 0; i < 20; ++i)
                processFrom (i * blockSize);

            int start = 0;
            auto processCounted = [&] (int blocks)
            {
                const CountingScope counting;
                for (int i = 0; i < blocks; ++i, start += blockSize)
                    processFrom (start);
            };

            allocationsSeen = 0;
            processCounted (30);
            host.setParameter ("ON", 0.0f);       // cross-fade to the de-noised signal and stay there
            processCounted (std::max (1, 2000 / blockSize) + 5);
            host.setParameter ("ON", 1.0f);
            host.setParameter ("OUTPUT", -6.0f);
            host.setParameter ("RIDER", 20.0f);
            host.setParameter ("VoiceProfile", 1.0f); // moves the de-esser's bands
            processCounted (30);
            p.learnedDeEssCrossoverHz = 3500.0f;       // a learned sibilance band moves them again
            p.learnedDeEssPeakHz = 7600.0f;
            p.hasLearnedDeEssBand = true;
            processCounted (30);
            EXPECT_EQ (p.deEsser.appliedDetectorHz, 7600.0f);
            p.matchEq.learnCommand = LearnCommand::start;
            processCounted (30);
            p.matchEq.learnCommand = LearnCommand::cancel; // brings the learned profile back
            processCounted (5);
            EXPECT_EQ (allocationsSeen.load(), 0);
            EXPECT_GE (p.denoiser.activeThresholds.load(), 0);
        }
    }
}

TEST (Realtime, MatchEqAllocatesNothingThroughAPassAndItsDesigns)
{
    // The engine alone, so that a whole pass, a fade-in, a cross-faded redesign and band edits all
    // run under the counter.
    for (int blockSize : { 333, 512, 1500 })
    {
        SCOPED_TRACE ("blocks of " + juce::String (blockSize));
        MatchEq eq;
        eq.prepare ({ 48000.0, 512, 2 });
        const auto voice = speechLike (48000 * 3, 48000);
        juce::AudioBuffer<float> buffer (2, blockSize);
        int start = 0;

        auto processCounted = [&] (int blocks, bool voiced)
        {
            const CountingScope counting;
            for (int i = 0; i < blocks; ++i, start += blockSize)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, voice.data() + (start % ((int) voice.size() - blockSize)), blockSize);
                eq.process (buffer, voiced);
            }
        };

        allocationsSeen = 0;
        eq.learnState = LearnState::learning;
        while (eq.learnState.load() == LearnState::learning)
            processCounted (1, true);
        EXPECT_EQ (eq.learnState.load(), LearnState::computing);
        EXPECT_GT (eq.framesAnalysed.load(), 0);

        EqBandTable design;
        design.gainDb[3] = -6.0f;
        eq.learnState = LearnState::learned;
        eq.amount = 1.0f;
        eq.storeDesign (design);
        eq.newEqReady = true;
        processCounted (20, true);

        design.gainDb[6] = 4.0f;
        eq.storeDesign (design);
        eq.newEqReady = true;
        processCounted (20, true);
        EXPECT_FALSE (eq.fading);

        {
            const juce::SpinLock::ScopedLockType lock (eq.bandLock);
            eq.bands.q[2] = 1.5f;
        }
        eq.bandsChanged = true;
        processCounted (5, false);
        EXPECT_EQ (allocationsSeen.load(), 0);
    }
}

TEST (Realtime, AutomationOfEveryParameterAllocatesNothing)
{
    // JUCE's VST3 wrapper delivers automation inside its process call: it sets the parameter's
    // value and notifies the listeners, the processor's own among them, on the audio thread.
    ProcessorHarness host (2, 48000, 256);
    auto& p = host.processor();
    const auto signal = speechLike (48000, 48000);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int start = 0;
    auto process = [&]
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal.data() + start, 256);
        start = (start + 256) % (48000 - 256);
        p.processBlock (buffer, midi);
    };

    juce::Array<juce::AudioProcessorParameter*> automatable;
    for (auto* parameter : p.getParameters())
        if (parameter->isAutomatable())
            automatable.add (parameter);
    ASSERT_EQ (automatable.size(), 26);

    juce::Random random (17);
    auto automateAll = [&]
    {
        for (auto* parameter : automatable)
        {
            const auto value = random.nextFloat();
            parameter->setValue (value);
            parameter->sendValueChangedMessageToListeners (value);
            process();
        }
    };

    automateAll(); // warm-up
    allocationsSeen = 0;
    {
        const CountingScope counting;
        for (int pass = 0; pass < 4; ++pass)
            automateAll();
    }
    EXPECT_EQ (allocationsSeen.load(), 0);
}

TEST (Realtime, ALearnJobThatThrowsEndsThePassAsFailed)
{
    ProcessorHarness host (2, 48000, 512);
    auto& p = host.processor();
    auto& eq = p.matchEq;

    host.setParameter ("AUTO", 1.0f);
    p.followEngine();
    host.runMono (speechLike (2 * 48000, 48000));
    ASSERT_EQ (eq.learnState.load(), LearnState::learning);
    eq.framesAnalysed = std::max (1, eq.framesAnalysed.load());
    eq.learnState = LearnState::computing;

    // The learn job posted by the next block fails at its first allocation.
    failNextPoolAllocation = true;
    host.runMono (silence (512));
    ASSERT_TRUE (waitUntil ([&] { p.followEngine(); return eq.learnState.load() != LearnState::computing; }));
    EXPECT_FALSE (failNextPoolAllocation.exchange (false));
    EXPECT_EQ (eq.learnState.load(), LearnState::idle);
    EXPECT_EQ (host.parameter ("AUTO"), 0.0f);
    host.runMono (silence (512));
    EXPECT_FALSE (p.denoiser.captureEnabled);

    // The next pass is taken at once.
    host.setParameter ("AUTO", 1.0f);
    p.followEngine();
    host.runMono (silence (512));
    EXPECT_EQ (eq.learnState.load(), LearnState::learning);
}

TEST (Realtime, PostingTheLearnJobAllocatesNothing)
{
    ProcessorHarness host (2, 48000, 512);
    auto& p = host.processor();
    auto& eq = p.matchEq;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Two passes, each ending in the block that posts its job; the first one is the warm-up.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE (pass);
        host.setParameter ("AUTO", 1.0f);
        p.followEngine();
        host.runMono (speechLike (2 * 48000, 48000));
        ASSERT_EQ (eq.learnState.load(), LearnState::learning);
        eq.framesAnalysed = std::max (1, eq.framesAnalysed.load());
        eq.learnState = LearnState::computing;

        buffer.clear();
        allocationsSeen = 0;
        {
            const CountingScope counting;
            p.processBlock (buffer, midi);
        }
        if (pass == 1)
            EXPECT_EQ (allocationsSeen.load(), 0);

        // The job was posted and ran, and the processor's follower took its report.
        ASSERT_TRUE (waitUntil ([&] { p.followEngine(); return eq.learnState.load() != LearnState::computing; }));
        host.runMono (silence (512));
    }
}

namespace
{
// Minor page faults the calling thread has taken so far.
long threadMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// How many of the pages that hold these bytes are mapped in memory.
size_t residentPages (const void* data, size_t bytes)
{
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto first = (std::uintptr_t) data / page * page;
    const auto end = ((std::uintptr_t) data + bytes + page - 1) / page * page;
    std::vector<unsigned char> resident ((end - first) / page);
    if (mincore ((void*) first, end - first, resident.data()) != 0)
        return 0;
    size_t count = 0;
    for (auto r : resident)
        count += (r & 1);
    return count;
}
} // namespace

TEST (Realtime, ARequestedPassTakesNoPageFaultsOnTheAudioThread)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer's allocator hands out memory it has touched, and its shadow memory takes faults
    // of its own on every thread.
    GTEST_SKIP() << "page residency is the sanitizer's own here";
#endif
    // Every block of 16 KiB or more gets pages of its own from the system, and gives them back
    // when it is freed: the capture is fresh memory, as in a host that has held no such block
    // before, and whatever the audio thread might allocate on its way shows as faults too.
    mallopt (M_MMAP_THRESHOLD, 16 << 10);

    // The capture of an instance that has never learned holds no mapped pages. A pass asked for
    // as the editor asks for it must not leave the mapping to the audio thread: counted over
    // processBlock alone, from the request until the pass is handed to the learn job, the faults
    // stay a small constant, whether the pass fills a third of the capture or all of it.
    constexpr int rate = 48000, blockSize = 512;
    struct Case { const char* name; int silentSeconds; };

    for (int channels : { 1, 2 })
    {
        for (const auto& c : { Case { "short pass", 0 }, Case { "pass that wraps the capture", 65 } })
        {
            SCOPED_TRACE (juce::String (channels) + " channels, " + c.name);
            ProcessorHarness host (channels, rate, blockSize);
            auto& p = host.processor();
            auto& eq = p.matchEq;
            host.runMono (speechLike (2 * rate, rate)); // every block's own buffers in use once

            const auto& capture = p.denoiser.capture;
            const auto captureBytes = capture.size() * sizeof (float);
            const auto capturePages = captureBytes / (size_t) sysconf (_SC_PAGESIZE);
            ASSERT_LE (residentPages (capture.data(), captureBytes), 2u); // at most the two pages it shares

            host.setParameter ("AUTO", 1.0f);
            p.followEngine(); // asks for the pass
            EXPECT_GE (residentPages (capture.data(), captureBytes), capturePages);

            const auto voice = speechLike (30 * rate, rate, shownVoice());
            juce::AudioBuffer<float> buffer (channels, blockSize);
            juce::MidiBuffer midi;
            long faults = 0;
            int blocks = 0;

            for (int pos = 0; eq.learnState.load() != LearnState::computing && blocks < 200 * rate / blockSize; ++blocks)
            {
                const int voicePos = (pos - c.silentSeconds * rate) % (30 * rate - blockSize);
                for (int ch = 0; ch < channels; ++ch)
                {
                    if (voicePos < 0)
                        buffer.clear (ch, 0, blockSize);
                    else
                        buffer.copyFrom (ch, 0, voice.data() + voicePos, blockSize);
                }
                pos += blockSize;

                const long before = threadMinorFaults();
                p.processBlock (buffer, midi);
                faults += threadMinorFaults() - before;
            }

            ASSERT_EQ (eq.learnState.load(), LearnState::computing);
            EXPECT_GE (p.denoiser.captureCount, std::min ((int) capture.size(), (c.silentSeconds + 20) * rate));
            EXPECT_LE (faults, 8) << "over " << blocks << " blocks";
        }
    }
}
