// The hostile-host loop run in-process with a learned match EQ in force, so that the band filters,
// their glide, the boost limit and band automation on a live EQ all meet random block sizes,
// non-finite and huge input, and automation from another thread.
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include "engine/ParameterIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace testsignals;

namespace
{
constexpr double sessionBudgetSeconds = 15.0; // wall-clock time the loop may take in all
constexpr int maxSessions = 1000;

// The largest gain the chain may apply: the EQ at +24 dB, its 5 dB make-up, the rider's +24 dB,
// the 3 dB make-up at "RIDER" 100 and "OUTPUT" +20 dB; 6 dB more for a filter's overshoot.
const float chainGain = juce::Decibels::decibelsToGain (24.0f + 5.0f + 24.1f + 3.0f + 20.0f + 6.0f);
constexpr float inputLimit = 1.0e5f; // what the processor bounds its input to

// Writes random values, some of them hostile, into the band and "MATCH" parameters until told
// to stop, as a host's automation thread would.
class Automation
{
public:
    Automation (LarimenProcessor& p, juce::int64 seed) : processor (p), random (seed)
    {
        thread = std::thread ([this] { run(); });
    }

    ~Automation() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

private:
    float valueFor (juce::RangedAudioParameter& parameter)
    {
        const int roll = random.nextInt (100);
        if (roll == 0)
            return std::numeric_limits<float>::quiet_NaN();
        if (roll == 1)
            return std::numeric_limits<float>::infinity();
        if (roll == 2)
            return -1.0e30f;
        if (roll < 25) // the ends of the range: 20 Hz / 20 kHz, -24 / +24 dB
            return parameter.convertFrom0to1 (random.nextBool() ? 0.0f : 1.0f);
        return parameter.convertFrom0to1 (random.nextFloat());
    }

    void run()
    {
        juce::Array<juce::RangedAudioParameter*> targets;
        for (int band = 1; band <= paramIds::numBands; ++band)
        {
            targets.add (processor.apvts.getParameter (paramIds::bandFreq (band)));
            targets.add (processor.apvts.getParameter (paramIds::bandGain (band)));
        }
        targets.add (processor.apvts.getParameter (paramIds::match));

        while (running)
        {
            auto* parameter = targets[random.nextInt (targets.size())];
            const float value = valueFor (*parameter);
            // As the VST3 wrapper delivers automation: the normalised value, then the listeners.
            const float normalised = std::isfinite (value) ? parameter->convertTo0to1 (value) : value;
            parameter->setValue (normalised);
            parameter->sendValueChangedMessageToListeners (normalised);
            std::this_thread::yield();
        }
    }

    LarimenProcessor& processor;
    juce::Random random;
    std::atomic<bool> running { true };
    std::thread thread;
};

std::vector<float> hostileInput (juce::Random& random, int numSamples)
{
    auto x = whiteNoise (numSamples, 0.3f, (std::uint32_t) random.nextInt());
    for (auto& v : x)
    {
        const int roll = random.nextInt (2000);
        if (roll == 0)
            v = std::numeric_limits<float>::quiet_NaN();
        else if (roll == 1)
            v = random.nextBool() ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        else if (roll == 2)
            v = random.nextBool() ? 1.0e30f : -1.0e30f;
        else if (roll < 40)
            v = random.nextBool() ? inputLimit : -inputLimit;
    }
    return x;
}

struct SessionResult
{
    int nonFiniteSamples = 0;
    int samplesOverBound = 0;
    bool recovered = true;
    juce::String describe;
};

SessionResult runSession (const EqBandTable& learnedBands, juce::Random& random)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0 };
    const double rate = rates[random.nextInt (4)];
    const int channels = random.nextBool() ? 1 : 2;
    const int maxBlock = 1 + random.nextInt (2048);

    SessionResult result;
    result.describe << rate << " Hz, " << channels << " channel(s), blocks up to " << maxBlock;

    ProcessorHarness host (channels, rate, maxBlock);
    auto& p = host.processor();
    host.setParameter (paramIds::match, 100.0f);
    host.setParameter (paramIds::rider, 100.0f);
    host.setParameter (paramIds::output, 20.0f);
    {
        const juce::SpinLock::ScopedLockType lock (p.matchEq.bandLock);
        p.matchEq.bands = learnedBands;
    }
    p.matchEq.bandsChanged = true;
    p.matchEq.learnState = LearnState::learned;

    juce::MidiBuffer midi;
    {
        Automation automation (p, random.nextInt64());
        const int total = (int) (rate * (0.1 + 0.2 * random.nextDouble()));

        for (int done = 0; done < total;)
        {
            // Now and then a block of 0, or one longer than the host prepared.
            const int roll = random.nextInt (50);
            const int n = roll == 0 ? 0 : roll == 1 ? maxBlock + 1 + random.nextInt (600) : 1 + random.nextInt (maxBlock);
            const auto x = hostileInput (random, n);
            juce::AudioBuffer<float> buffer (channels, n);
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, x.data(), n);

            if (random.nextInt (40) == 0)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float v = buffer.getSample (c, i);
                    if (! std::isfinite (v))
                        ++result.nonFiniteSamples;
                    else if (std::abs (v) > inputLimit * chainGain)
                        ++result.samplesOverBound;
                }
            done += juce::jmax (1, n);
        }
    }

    // The automation has stopped: ordinary values and clean audio. The output must come back
    // finite, bounded and audible within a few latencies.
    host.setParameter (paramIds::match, 100.0f);
    for (int band = 1; band <= paramIds::numBands; ++band)
    {
        host.setParameter (paramIds::bandFreq (band), learnedBands.freqHz[band - 1]);
        host.setParameter (paramIds::bandGain (band), 3.0f);
    }
    const int recovery = juce::jmax (4 * p.getLatencySamples(), (int) (0.25 * rate));
    const auto out = host.runMono (sine (2 * recovery, rate, 440.0, 0.1f), juce::jmin (maxBlock, 512));
    const auto* tail = out.data() + recovery;
    bool finite = true;
    for (int i = 0; i < recovery; ++i)
        finite = finite && std::isfinite (tail[i]);
    const float tailPeak = finite ? peak (tail, recovery) : 0.0f;
    result.recovered = finite && tailPeak <= 0.1f * chainGain && toDb (rms (tail, recovery)) > -120.0f;
    return result;
}
} // namespace

TEST (MatchEqStress, HostileHostWithALearnedEqRecoversEveryTime)
{
    // One real learn pass gives the design every session starts from.
    ProcessorHarness learner (2, 48000.0, 512);
    SpeechOptions withPauses;
    withPauses.pauseSeconds = 0.6;
    ASSERT_TRUE (learner.learn (speechLike (8 * 48000, 48000, withPauses)));
    const auto learnedBands = learner.processor().matchEq.getBands();

    juce::Random random (20261215);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int sessions = 0, nonRecovering = 0;

    while (sessions < maxSessions && juce::Time::getMillisecondCounterHiRes() - start < sessionBudgetSeconds * 1000.0)
    {
        const auto result = runSession (learnedBands, random);
        ++sessions;
        EXPECT_EQ (result.nonFiniteSamples, 0) << result.describe;
        EXPECT_EQ (result.samplesOverBound, 0) << result.describe;
        if (! result.recovered)
        {
            ++nonRecovering;
            ADD_FAILURE() << "did not recover: " << result.describe;
        }
    }

    EXPECT_EQ (nonRecovering, 0);
    EXPECT_GE (sessions, 10);
    std::printf ("%d sessions\n", sessions);
}
