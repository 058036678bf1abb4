// A learn pass against everything else a host and a user do meanwhile, in random orders. A seeded
// driver runs the processor's steps one at a time (blocks of voice or silence, one pool job, one
// tick of the processor's follower, a preparation, a release, a state saved or loaded, and "AUTO",
// "ON", "MATCH" and profile changes from the host or the editor) and, at every quiet point (every
// pool job run, the follower up to date, a few blocks played), checks what must hold whatever the
// order was:
// - "AUTO" off means no pass measures or computes, and a pass measures or computes only while
//   "AUTO" is on (a pass has an owner);
// - with no pass under way, the band parameters describe the band table in force at the depth in
//   force;
// - a pass that was cancelled or dropped leaves every band exactly as it was before it;
// - a pass that nothing ended is applied;
// - a recalled state stands as recalled, and loading one starts no pass;
// - a state saved during a pass holds the settings from before it.
// The same driver runs with real threads too (an audio thread, the pool's own thread and the
// message thread), for the races that only real threads show, and under ThreadSanitizer.
// LARIMEN_INTERLEAVING_SEEDS=N runs N seeds instead of the fixed set.

#include "TestSignals.h"

#include "engine/LarimenProcessor.h"
#include "engine/ParameterIds.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// A short pass keeps many passes within a test's time; nothing in the flow depends on its length.
constexpr float passSeconds = 1.5f;
constexpr int parameterCount = 9 + 2 * paramIds::numBands;

struct Settings
{
    std::array<float, parameterCount> values {};
    EqBandTable table;
};

juce::String idOf (int index)
{
    static const char* fixed[] = { paramIds::target, paramIds::rider, paramIds::output, paramIds::deEsser,
                                   paramIds::match, paramIds::deNoiser, paramIds::autoSet, paramIds::on,
                                   paramIds::voiceProfile };
    if (index < 9)
        return fixed[index];
    const int band = (index - 9) / 2 + 1;
    return (index - 9) % 2 == 0 ? paramIds::bandFreq (band) : paramIds::bandGain (band);
}

int indexOf (const juce::String& id)
{
    for (int i = 0; i < parameterCount; ++i)
        if (idOf (i) == id)
            return i;
    return -1;
}

const int autoIndex = indexOf (paramIds::autoSet);
const int matchIndex = indexOf (paramIds::match);

class PassDriver
{
public:
    PassDriver (std::uint32_t seed, bool realThreads)
        : threaded (realThreads),
          processor (realThreads ? WorkerPool::Mode::threaded : WorkerPool::Mode::stepped),
          random ((juce::int64) seed)
    {
        testsignals::SpeechOptions o;
        o.seed = seed;
        o.syllableSeconds = 0.3;
        o.pauseSeconds = 0.25;
        o.voiceAmplitude = 0.15f;
        o.sibilantAmplitude = 0.1f;
        voice = testsignals::speechLike ((int) (6.0 * 48000.0), 48000.0, o);

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.matchEq.learnSeconds = passSeconds;
        prepare (48000.0, 512);
        trace << "seed " << seed << (threaded ? " (threads)" : "") << ":";
    }

    ~PassDriver() { stopAudio(); }

    void run (int steps)
    {
        if (threaded)
            startAudio();
        for (int i = 0; i < steps && failures.empty(); ++i)
        {
            step();
            if (random.nextInt (6) == 0)
                quietCheck();
        }
        if (failures.empty())
            quietCheck();
        stopAudio();
    }

    std::string report() const
    {
        std::string all;
        for (const auto& f : failures)
            all += f + "\n";
        return all + "steps: " + trace.str();
    }

    std::vector<std::string> failures;

private:
    //==============================================================================
    void step()
    {
        const int pick = random.nextInt (100);
        if (pick < 22)
            play (true, 1 + random.nextInt (40));
        else if (pick < 30)
            play (false, 1 + random.nextInt (20));
        else if (pick < 42)
            runOneJob();
        else if (pick < 56)
            tick();
        else if (pick < 66)
            switchAuto (true);
        else if (pick < 70)
            switchAuto (false);
        else if (pick < 72)
            flickAuto();
        else if (pick < 76)
            toggleOn();
        else if (pick < 80)
            changeMatch();
        else if (pick < 84)
            changeProfile();
        else if (pick < 88)
            prepareAgain();
        else if (pick < 90)
            release();
        else if (pick < 95)
            saveState();
        else
            loadState();
    }

    void log (const std::string& what) { trace << ' ' << what; }

    void fail (const std::string& what) { failures.push_back (what); }

    //==============================================================================
    // The audio: blocks of the voice, or of silence, on this thread or on the audio thread.
    void processBlock (bool withVoice, int length)
    {
        buffer.setSize (2, length, false, false, true);
        for (int i = 0; i < length; ++i)
        {
            const float x = withVoice ? voice[voicePosition] : 0.0f;
            voicePosition = (voicePosition + 1) % voice.size();
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Blocks of the voice or of silence: here, or, with real threads, by the audio thread for
    // about a millisecond a block.
    void play (bool withVoice, int blocks)
    {
        log ((withVoice ? "voice" : "silence") + std::to_string (blocks));
        if (threaded)
        {
            voicePlaying = withVoice;
            juce::Thread::sleep (blocks);
            return;
        }
        for (int i = 0; i < blocks; ++i)
            processBlock (withVoice, blockSize);
    }

    void startAudio()
    {
        audioRunning = true;
        audioThread = std::thread ([this]
        {
            juce::Random blockLengths (7);
            while (audioRunning.load())
            {
                // Short blocks, down to single samples, so that a command meets the block that
                // takes it at every point of the message thread's work.
                {
                    const std::lock_guard<std::mutex> processing (audioLock);
                    processBlock (voicePlaying.load(), 1 + blockLengths.nextInt (juce::jmin (64, blockSize)));
                }
                std::this_thread::yield();
            }
        });
    }

    void stopAudio()
    {
        audioRunning = false;
        if (audioThread.joinable())
            audioThread.join();
    }

    // The host never prepares or releases while it processes.
    template <typename Fn>
    void withAudioStopped (Fn&& fn)
    {
        std::unique_lock<std::mutex> stopped (audioLock, std::defer_lock);
        if (threaded)
            stopped.lock();
        fn();
    }

    //==============================================================================
    void runOneJob()
    {
        log ("job");
        if (! threaded)
            processor.workerPool().runNextJob();
    }

    void tick()
    {
        log ("tick");
        processor.followEngine();
    }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.apvts.getParameter (id); }

    // The editor writes a gesture on the message thread; the host's automation arrives as a bare
    // value with its listeners told.
    void write (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        const float normalised = p.convertTo0to1 (value);
        if (random.nextBool())
        {
            p.beginChangeGesture();
            p.setValueNotifyingHost (normalised);
            p.endChangeGesture();
        }
        else
        {
            p.setValue (normalised);
            p.sendValueChangedMessageToListeners (normalised);
        }
    }

    float value (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }
    int engineState() const { return processor.matchEq.learnState.load(); }
    static bool measuresOrComputes (int state) { return state == LearnState::learning || state == LearnState::computing; }

    Settings settings()
    {
        Settings s;
        for (int i = 0; i < parameterCount; ++i)
            s.values[(size_t) i] = value (idOf (i));
        s.table = processor.matchEq.getBands();
        return s;
    }

    void switchAuto (bool on)
    {
        log (on ? "auto-on" : "auto-off");
        const bool wasOn = value (paramIds::autoSet) >= 0.5f;
        if (on && ! wasOn)
        {
            // What a cancelled or dropped pass must give back. Switched on again after the pass
            // ended, before the follower may have seen that, the pass from before may go on, or a
            // new one start: either gives back the same, and either may be applied.
            if (passOpen && ended)
            {
                uncertain = true;
            }
            else
            {
                before = settings();
                // A "MATCH" moved since the follower last looked still has to reach the band
                // gains: they may move while the pass runs.
                depthMoved = ! gainsFollowTheDepth (before);
                profileMoved = uncertain = false;
                ended = false;
            }
            passOpen = true;
        }
        if (! on && wasOn && passOpen)
            ended = true;
        write (paramIds::autoSet, on ? 1.0f : 0.0f);
    }

    // A double click: a pass asked for and cancelled at once, each answered by the follower, so
    // that the cancel meets the start wherever the audio thread is in taking it.
    void flickAuto()
    {
        switchAuto (true);
        processor.followEngine();
        switchAuto (false);
        processor.followEngine();
    }

    // The sound switched while a pass measures ends the pass; the follower answers at once here,
    // so that the driver knows in which state it answered.
    void toggleOn()
    {
        log ("on-toggle");
        const bool measuring = engineState() == LearnState::learning;
        write (paramIds::on, value (paramIds::on) >= 0.5f ? 0.0f : 1.0f);
        processor.followEngine();
        if (passOpen && threaded)
            uncertain = true; // the audio thread may have finished measuring meanwhile
        else if (measuring && passOpen)
            ended = true;
    }

    void changeMatch()
    {
        const float depth = (float) random.nextInt (5) * 25.0f;
        log ("match" + std::to_string ((int) depth));
        write (paramIds::match, depth);
        if (passOpen)
            depthMoved = true;
    }

    // A new profile chosen while a pass measures ends the pass (the voice was measured for
    // another); the follower answers at once here.
    void changeProfile()
    {
        const int profile = random.nextInt (4);
        log ("profile" + std::to_string (profile));
        const bool measuring = engineState() == LearnState::learning;
        const bool changes = (int) value (paramIds::voiceProfile) != profile;
        write (paramIds::voiceProfile, (float) profile);
        processor.followEngine();
        if (passOpen && changes)
        {
            profileMoved = true;
            if (threaded)
                uncertain = true;
            else if (measuring)
                ended = true;
        }
    }

    void prepare (double sampleRate, int block)
    {
        // The audio thread reads the block size for its blocks: it changes only while it is stopped.
        withAudioStopped ([&]
        {
            rate = sampleRate;
            blockSize = block;
            processor.setRateAndBufferSizeDetails (sampleRate, block);
            processor.prepareToPlay (sampleRate, block);
        });
    }

    // A preparation drops a pass that measures or computes.
    void prepareAgain()
    {
        const double rates[] = { 44100.0, 48000.0 };
        const int blocks[] = { 256, 512 };
        const double r = rates[random.nextInt (2)];
        const int b = blocks[random.nextInt (2)];
        log ("prepare" + std::to_string ((int) r) + "/" + std::to_string (b));
        withAudioStopped ([&]
        {
            if (passOpen && measuresOrComputes (engineState()))
                ended = true;
        });
        prepare (r, b);
    }

    void release()
    {
        log ("release");
        withAudioStopped ([&] { processor.releaseResources(); });
    }

    //==============================================================================
    struct SavedState
    {
        juce::MemoryBlock data;
        std::array<float, parameterCount> values {};
    };

    void saveState()
    {
        log ("save");
        SavedState saved;
        processor.getStateInformation (saved.data);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.data.getData(), (int) saved.data.getSize());
        if (xml == nullptr)
        {
            fail ("a saved state does not read back");
            return;
        }
        for (auto* child : xml->getChildIterator())
        {
            const int index = indexOf (child->getStringAttribute ("id"));
            if (index >= 0)
                saved.values[(size_t) index] = (float) child->getDoubleAttribute ("value");
        }
        // A pass is not part of the project: saved during one, the state holds the settings from
        // before it.
        if (passOpen && ! ended && value (paramIds::autoSet) >= 0.5f)
        {
            if (saved.values[(size_t) autoIndex] >= 0.5f)
                fail ("a state saved during a pass holds \"AUTO\" on");
            for (int band = 1; band <= paramIds::numBands; ++band)
                for (const auto& id : { paramIds::bandFreq (band), paramIds::bandGain (band) })
                    if (! depthMoved && std::abs (saved.values[(size_t) indexOf (id)] - before.values[(size_t) indexOf (id)]) > 0.006f)
                        fail ("a state saved during a pass holds " + id.toStdString() + " "
                              + std::to_string (saved.values[(size_t) indexOf (id)]) + " instead of "
                              + std::to_string (before.values[(size_t) indexOf (id)]) + " from before the pass");
        }
        states.push_back (std::move (saved));
    }

    void loadState()
    {
        if (states.empty())
            return;
        const auto& state = states[(size_t) random.nextInt ((int) states.size())];
        log ("load");
        processor.setStateInformation (state.data.getData(), (int) state.data.getSize());
        passOpen = false;
        quiet();
        // Recalled, it stands: every value as stored, "AUTO" off, and no pass.
        const auto now = settings();
        for (int i = 0; i < parameterCount; ++i)
        {
            const float expected = i == autoIndex ? 0.0f : state.values[(size_t) i];
            if (std::abs (now.values[(size_t) i] - expected) > 1.0e-4f * juce::jmax (1.0f, std::abs (expected)))
                fail ("after a recall " + idOf (i).toStdString() + " is " + std::to_string (now.values[(size_t) i])
                      + ", the state holds " + std::to_string (expected));
        }
        if (measuresOrComputes (engineState()))
            fail ("loading a state started a pass");
        checkBandsDescribeTable (now);
        audioStopped = {};
    }

    //==============================================================================
    // Every pool job run, the follower up to date, the commands taken.
    void quiet()
    {
        if (threaded)
        {
            voicePlaying = false;
            for (int i = 0; i < 400; ++i)
            {
                processor.followEngine();
                juce::Thread::sleep (5);
                if (processor.workerPool().numWaitingJobs() == 0 && engineState() != LearnState::computing && i > 20)
                    break;
            }
            // Held until the checks are done.
            audioStopped = std::unique_lock<std::mutex> (audioLock);
            processor.followEngine();
            return;
        }
        for (int round = 0; round < 8; ++round)
        {
            while (processor.workerPool().runNextJob())
            {
            }
            processor.followEngine();
            for (int i = 0; i < 2; ++i)
                processBlock (false, blockSize);
            processor.followEngine();
        }
    }

    void quietCheck()
    {
        log ("|");
        quiet();
        const auto now = settings();
        const int state = engineState();
        const bool autoOn = now.values[(size_t) autoIndex] >= 0.5f;

        if (measuresOrComputes (state) && ! autoOn)
            fail ("a pass measures or computes with \"AUTO\" off (state " + std::to_string (state) + ")");

        if (! autoOn)
        {
            checkBandsDescribeTable (now);
            if (passOpen)
            {
                passOpen = false;
                const bool applied = state == LearnState::learned && (depthMoved || now.values[(size_t) matchIndex] == 100.0f);
                if (uncertain)
                {
                    // Either way is right, as long as it is one of the two.
                    if (! applied && ! profileMoved)
                        checkBandsAsBefore (now);
                }
                else if (ended && ! profileMoved)
                    checkBandsAsBefore (now);
                else if (! ended && ! applied)
                    fail ("a pass that nothing ended was not applied (state " + std::to_string (state) + ", \"MATCH\" "
                          + std::to_string (now.values[(size_t) matchIndex]) + ")");
            }
        }
        audioStopped = {};
    }

    // The gain parameter of a band that describes the table in force at the depth in force.
    float gainAtTheDepth (const Settings& now, int i) const
    {
        return juce::jlimit (-24.0f, 24.0f, now.values[(size_t) matchIndex] / 100.0f * now.table.gainDb[i]);
    }

    bool gainsFollowTheDepth (const Settings& now) const
    {
        for (int i = 0; i < paramIds::numBands; ++i)
            if (std::abs (now.values[(size_t) indexOf (paramIds::bandGain (i + 1))] - gainAtTheDepth (now, i)) > 0.006f)
                return false;
        return true;
    }

    void checkBandsDescribeTable (const Settings& now)
    {
        const float depth = now.values[(size_t) matchIndex] / 100.0f;
        for (int i = 0; i < paramIds::numBands; ++i)
        {
            const float freq = now.values[(size_t) indexOf (paramIds::bandFreq (i + 1))];
            const float gain = now.values[(size_t) indexOf (paramIds::bandGain (i + 1))];
            const float expectedGain = gainAtTheDepth (now, i);
            if (std::abs (freq - now.table.freqHz[i]) > 1.0e-4f * now.table.freqHz[i] || std::abs (gain - expectedGain) > 0.006f)
            {
                std::ostringstream s;
                s << "band " << i + 1 << " parameters " << freq << " Hz / " << gain << " dB describe no table in force: "
                  << now.table.freqHz[i] << " Hz / " << now.table.gainDb[i] << " dB at depth " << depth;
                fail (s.str());
                return;
            }
        }
    }

    void checkBandsAsBefore (const Settings& now)
    {
        for (int i = 0; i < paramIds::numBands; ++i)
        {
            const bool tableSame = now.table.freqHz[i] == before.table.freqHz[i] && now.table.gainDb[i] == before.table.gainDb[i]
                                && now.table.q[i] == before.table.q[i];
            const int f = indexOf (paramIds::bandFreq (i + 1)), g = indexOf (paramIds::bandGain (i + 1));
            const bool parametersSame = now.values[(size_t) f] == before.values[(size_t) f]
                                     && (depthMoved || now.values[(size_t) g] == before.values[(size_t) g]);
            if (! tableSame || ! parametersSame)
            {
                std::ostringstream s;
                s << "a pass that ended without a result changed band " << i + 1 << ": " << before.table.freqHz[i] << " Hz / "
                  << before.table.gainDb[i] << " dB (parameters " << before.values[(size_t) f] << " / " << before.values[(size_t) g]
                  << ") became " << now.table.freqHz[i] << " Hz / " << now.table.gainDb[i] << " dB (parameters "
                  << now.values[(size_t) f] << " / " << now.values[(size_t) g] << ")";
                fail (s.str());
                return;
            }
        }
    }

    //==============================================================================
    const bool threaded;
    LarimenProcessor processor;
    juce::Random random;
    std::vector<float> voice;
    size_t voicePosition = 0;
    double rate = 48000.0;
    int blockSize = 512;
    juce::AudioBuffer<float> buffer { 2, 4096 };

    std::thread audioThread;
    std::atomic<bool> audioRunning { false }, voicePlaying { false };
    // Held by the audio thread around each block, and by the driver while the audio must stand
    // still (a preparation, a check).
    std::mutex audioLock;
    std::unique_lock<std::mutex> audioStopped;

    // What the driver knows of the pass it started.
    bool passOpen = false;   // "AUTO" switched on by the driver, not yet seen off at a quiet point
    bool ended = false;      // something the driver did ends it without a result
    bool depthMoved = false, profileMoved = false;
    bool uncertain = false;  // threads decided whether it ended (the driver cannot know which)
    Settings before;
    std::vector<SavedState> states;
    std::ostringstream trace;
};

std::vector<std::uint32_t> seeds (int fixedCount)
{
    int count = fixedCount;
    if (const char* requested = std::getenv ("LARIMEN_INTERLEAVING_SEEDS"))
        count = juce::jmax (1, std::atoi (requested));
    std::vector<std::uint32_t> list;
    for (int i = 0; i < count; ++i)
        list.push_back ((std::uint32_t) (1 + i));
    return list;
}
} // namespace

TEST (LearnInterleaving, EveryOrderOfStepsKeepsThePassInStep)
{
    for (auto seed : seeds (24))
    {
        PassDriver driver (seed, false);
        driver.run (160);
        ASSERT_TRUE (driver.failures.empty()) << driver.report();
    }
}

TEST (LearnInterleaving, RealThreadsKeepThePassInStep)
{
    for (auto seed : seeds (3))
    {
        PassDriver driver (seed, true);
        driver.run (120);
        ASSERT_TRUE (driver.failures.empty()) << driver.report();
    }
}
