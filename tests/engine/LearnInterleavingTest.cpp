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
// Besides, the driver takes states as hosts do (an undo history after each edit, a backup timer):
// after every step, and inside the follower's own writes (from a listener on every parameter
// change and gesture), on the follower's thread and on another one. Each must describe settings
// the plug-in really had: the band parameters are the table in force at the depth in force, and
// the rest is what it was before or after the follower's tick, never a mix. Inside some ticks the
// driver loads a state on another thread, between two of the follower's writes; it must stand
// whole afterwards, and a state taken inside the load's own notifications holds it.
// The same driver runs with real threads too (an audio thread, the pool's own thread and the
// message thread), for the races that only real threads show, and under ThreadSanitizer.
// LARIMEN_INTERLEAVING_SEEDS=N runs N seeds instead of the fixed set, from
// LARIMEN_INTERLEAVING_FIRST_SEED on (1 by default): a seed a report names runs alone with N=1.

#include "ProcessorHarness.h"
#include "TestSignals.h"

#include "engine/LarimenProcessor.h"
#include "engine/ParameterIds.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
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
        // Strong harmonics above the fundamental, as a voice has: the voice gate opens on them.
        o.harmonicTilt = 0.5;
        voice = testsignals::speechLike ((int) (6.0 * 48000.0), 48000.0, o);

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.matchEq.learnSeconds = passSeconds;
        prepare (48000.0, 512);
        for (auto* p : processor.getParameters())
            p->addListener (&watcher);
        trace << "seed " << seed << (threaded ? " (threads)" : "") << ":";
    }

    ~PassDriver()
    {
        stopAudio();
        if (loadInTick.joinable())
            loadInTick.join();
        for (auto* p : processor.getParameters())
            p->removeListener (&watcher);
    }

    void run (int steps)
    {
        if (threaded)
            startAudio();
        for (int i = 0; i < steps && failures.empty(); ++i)
        {
            step();
            takeStates ("after" + lastStep);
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
        if (pick < 18)
            play (true, 1 + random.nextInt (40));
        else if (pick < 22)
            playUntilMeasured();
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

    void log (const std::string& what)
    {
        trace << ' ' << what;
        lastStep = " " + what;
    }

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

    // The voice, until the pass that measures (or is asked to) has measured enough; most passes
    // would end before that otherwise.
    void playUntilMeasured()
    {
        log ("voice-until-measured");
        auto measuring = [this]
        {
            const bool asked = LearnCommand::commandOf (processor.matchEq.learnCommand.load()) == LearnCommand::start;
            return engineState() == LearnState::learning || (asked && engineState() != LearnState::computing);
        };
        if (threaded)
        {
            voicePlaying = true;
            for (int waited = 0; waited < 4000 && measuring(); waited += 5)
                juce::Thread::sleep (5);
            return;
        }
        for (int i = 0; i < 600 && measuring(); ++i)
            processBlock (true, blockSize);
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
        follow (true);
    }

    // One tick of the follower, with states taken inside its writes and, when mayLoad, now and then
    // a state loaded on another thread between two of them.
    void follow (bool mayLoad = false)
    {
        const auto beforeTick = settings();
        watcher.eventsInTick = 0;
        watcher.loadAtEvent = mayLoad && ! states.empty() && random.nextInt (3) == 0 ? random.nextInt (30) : -1;
        insideTick = true;
        processor.followEngine();
        insideTick = false;

        std::optional<SavedState> loaded;
        if (loadInTick.joinable())
        {
            loadInTick.join();
            loaded = std::move (stateLoadedInTick);
            stateLoadedInTick.reset();
            for (const auto* taken : { &takenInLoad, &takenAfterLoad })
                for (const auto& state : *taken)
                    checkTaken (state, { recalledValues (*loaded) });
            takenInLoad.clear();
            takenAfterLoad.clear();
            eventsInLoad = 0;
        }

        // Taken inside the tick, a state holds the settings from before it or from after it (or the
        // state loaded meanwhile), whole. A load may overtake a pass being applied or a redesign: a
        // state taken before it may hold their settings, which never stood.
        std::vector<std::array<float, parameterCount>> described { stateDescribing (beforeTick), stateDescribing (settings()) };
        if (loaded)
            described.push_back (recalledValues (*loaded));
        for (auto& taken : takenInTick)
            if (! (loaded && holdsSettingsOvertaken (taken, beforeTick)))
                checkTaken (taken, described);
        takenInTick.clear();
        tablesInTick.clear();

        if (loaded)
        {
            log ("(loaded at event " + std::to_string (watcher.loadAtEvent) + ")");
            checkRecalled (*loaded);
        }
    }

    // Called on every change and gesture of a parameter. Inside a tick of the follower, on its
    // thread: a state taken here and one on another thread, and at one chosen event a state loaded
    // on another thread. JUCE holds the parameter's listener lock meanwhile, so the load may have to
    // wait for this call to return: it is waited for only a while, and joined after the tick.
    void duringTick()
    {
        if (std::this_thread::get_id() == loadThread.load())
        {
            // On the load's own thread, inside its notifications: the state it is loading.
            if (++eventsInLoad % 4 == 0)
                takenInLoad.push_back (takeState ("inside the notifications of a state being loaded"));
            return;
        }
        if (std::this_thread::get_id() != driverThread || ! insideTick)
            return;

        const int event = watcher.eventsInTick++;
        tablesInTick.push_back (processor.matchEq.getBands());
        if (event == watcher.loadAtEvent && ! loadInTick.joinable())
        {
            stateLoadedInTick = states[(size_t) random.nextInt ((int) states.size())];
            std::promise<void> done;
            loadInTickDone = done.get_future();
            loadInTick = std::thread ([this, data = stateLoadedInTick->data, done = std::move (done)] () mutable
            {
                loadThread = std::this_thread::get_id();
                processor.setStateInformation (data.getData(), (int) data.getSize());
                loadThread = std::thread::id();
                done.set_value();
            });
            loadInTickDone.wait_for (std::chrono::milliseconds (100));
            return;
        }
        // Once the load is done, the state it loaded is the one in force for the rest of the tick.
        const bool loadDone = loadInTick.joinable() && loadInTickDone.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
        auto& taken = loadDone ? takenAfterLoad : takenInTick;
        if (random.nextInt (3) == 0)
            taken.push_back (takeState ("inside the follower's tick, at" + lastStep));
        if (random.nextInt (3) == 0)
            taken.push_back (takeStateElsewhere ("inside the follower's tick, on another thread, at" + lastStep));
    }

    struct Watcher : juce::AudioProcessorParameter::Listener
    {
        explicit Watcher (PassDriver& d) : driver (d) {}
        void parameterValueChanged (int, float) override { driver.duringTick(); }
        void parameterGestureChanged (int, bool) override { driver.duringTick(); }

        PassDriver& driver;
        int eventsInTick = 0, loadAtEvent = -1;
    };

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

    bool redesignOwed()
    {
        auto& eq = processor.matchEq;
        return engineState() == LearnState::learned
            && ((int) value (paramIds::voiceProfile) != eq.voiceProfile.load() || eq.designedGeneration.load() != eq.profileGeneration.load());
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
                // A profile chosen just before (even one chosen and chosen back, whose jobs have
                // yet to run) still owes the design in force a redesign, which may land once the
                // pass has ended.
                profileMoved = redesignOwed() || profileChosenSinceQuiet;
                uncertain = false;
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
        follow (true);
        switchAuto (false);
        follow (true);
    }

    // The sound switched while a pass measures ends the pass; the follower answers at once here,
    // so that the driver knows in which state it answered.
    void toggleOn()
    {
        log ("on-toggle");
        const bool measuring = engineState() == LearnState::learning;
        write (paramIds::on, value (paramIds::on) >= 0.5f ? 0.0f : 1.0f);
        follow (true);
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
        follow (true);
        profileChosenSinceQuiet = profileChosenSinceQuiet || changes;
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
        std::string where;
    };

    SavedState readState (juce::MemoryBlock data, const std::string& where)
    {
        SavedState saved { std::move (data), {}, where };
        saved.values.fill (std::numeric_limits<float>::quiet_NaN());
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.data.getData(), (int) saved.data.getSize());
        if (xml == nullptr)
            return saved;
        for (auto* child : xml->getChildIterator())
            if (const int index = indexOf (child->getStringAttribute ("id")); index >= 0)
                saved.values[(size_t) index] = (float) child->getDoubleAttribute ("value");
        return saved;
    }

    SavedState takeState (const std::string& where) { return readState (stateOf (processor), where); }

    SavedState takeStateElsewhere (const std::string& where)
    {
        juce::MemoryBlock data;
        std::thread ([&] { data = stateOf (processor); }).join();
        return readState (std::move (data), where);
    }

    // A host's undo history or backup takes the state between any two steps, on its own thread or
    // on the follower's.
    void takeStates (const std::string& where)
    {
        const std::vector<std::array<float, parameterCount>> described { stateDescribing (settings()) };
        for (auto taken : { takeState (where), takeStateElsewhere (where + ", on another thread") })
        {
            checkTaken (taken, described);
            keep (std::move (taken));
        }
    }

    // States to load later: a few dozen, renewed at random.
    void keep (SavedState state)
    {
        constexpr size_t kept = 48;
        if (states.size() < kept)
            states.push_back (std::move (state));
        else
            states[(size_t) random.nextInt ((int) kept)] = std::move (state);
    }

    // What a state taken with these settings in force holds: every value as set, "AUTO" off, the
    // band frequencies of the table in force and its gains at the depth in force.
    static std::array<float, parameterCount> stateDescribing (const Settings& s)
    {
        auto described = s.values;
        described[(size_t) autoIndex] = 0.0f;
        for (int i = 0; i < paramIds::numBands; ++i)
        {
            described[(size_t) indexOf (paramIds::bandFreq (i + 1))] = s.table.freqHz[i];
            described[(size_t) indexOf (paramIds::bandGain (i + 1))] = gainAtTheDepth (s, i);
        }
        return described;
    }

    // What stands after a state is recalled: every value it holds, "AUTO" off.
    static std::array<float, parameterCount> recalledValues (const SavedState& state)
    {
        auto values = state.values;
        values[(size_t) autoIndex] = 0.0f;
        return values;
    }

    static bool close (float a, float b, float tolerance) { return std::abs (a - b) <= tolerance; }

    static bool holds (const SavedState& taken, const std::array<float, parameterCount>& described)
    {
        for (int i = 0; i < parameterCount; ++i)
        {
            const bool gain = idOf (i).endsWith ("Gain");
            const float tolerance = gain ? 0.006f : 1.0e-4f * juce::jmax (1.0f, std::abs (described[(size_t) i]));
            if (! close (taken.values[(size_t) i], described[(size_t) i], tolerance))
                return false;
        }
        return true;
    }

    // Settings the tick was putting in force when a load overtook it: the bands of a table
    // installed during the tick, either redesigned (at the depth and with the rest as before) or
    // those of a pass being applied: "AUTO" off, "MATCH" 100, "RIDER" 50, the bands at full depth,
    // and what the pass does not set as before it (the de-esser, the de-noiser and the target are
    // the pass's own).
    bool holdsSettingsOvertaken (const SavedState& taken, const Settings& beforeTick) const
    {
        constexpr float appliedRider = 50.0f;
        for (const auto& table : tablesInTick)
        {
            if (holds (taken, stateDescribing ({ beforeTick.values, table })))
                return true;
            Settings applied { beforeTick.values, table };
            applied.values[(size_t) matchIndex] = 100.0f;
            applied.values[(size_t) indexOf (paramIds::rider)] = appliedRider;
            for (const auto* own : { paramIds::deEsser, paramIds::deNoiser, paramIds::target })
                applied.values[(size_t) indexOf (own)] = taken.values[(size_t) indexOf (own)];
            if (holds (taken, stateDescribing (applied)))
                return true;
        }
        return false;
    }

    void checkTaken (const SavedState& taken, const std::vector<std::array<float, parameterCount>>& described)
    {
        for (const auto& d : described)
            if (holds (taken, d))
                return;

        std::ostringstream s;
        s << "a state taken " << taken.where << " describes no settings in force:";
        for (int i = 0; i < parameterCount; ++i)
        {
            bool differs = false;
            for (const auto& d : described)
                differs = differs || taken.values[(size_t) i] != d[(size_t) i];
            if (! differs)
                continue;
            s << " " << idOf (i) << " " << taken.values[(size_t) i] << " (in force";
            for (const auto& d : described)
                s << " " << d[(size_t) i];
            s << ")";
        }
        fail (s.str());
    }

    void saveState()
    {
        log ("save");
        auto saved = takeState ("at a save");
        if (std::isnan (saved.values[(size_t) autoIndex]))
        {
            fail ("a saved state does not read back");
            return;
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
        keep (std::move (saved));
    }

    void loadState()
    {
        if (states.empty())
            return;
        const auto state = states[(size_t) random.nextInt ((int) states.size())];
        log ("load");
        processor.setStateInformation (state.data.getData(), (int) state.data.getSize());
        checkRecalled (state);
    }

    // Recalled, a state stands whole: every value as stored, "AUTO" off, the band table the one its
    // band parameters describe, and no pass, once the follower and the pool have done all they do.
    void checkRecalled (const SavedState& state)
    {
        passOpen = false;
        quiet();
        const auto now = settings();
        const auto expected = recalledValues (state);
        for (int i = 0; i < parameterCount; ++i)
            if (std::abs (now.values[(size_t) i] - expected[(size_t) i]) > 1.0e-4f * juce::jmax (1.0f, std::abs (expected[(size_t) i])))
                fail ("after a recall " + idOf (i).toStdString() + " is " + std::to_string (now.values[(size_t) i])
                      + ", the state holds " + std::to_string (expected[(size_t) i]) + " (taken " + state.where + ")");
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
                follow();
                juce::Thread::sleep (5);
                if (processor.workerPool().numWaitingJobs() == 0 && engineState() != LearnState::computing && i > 20)
                    break;
            }
            // Held until the checks are done.
            audioStopped = std::unique_lock<std::mutex> (audioLock);
            follow();
            return;
        }
        for (int round = 0; round < 8; ++round)
        {
            while (processor.workerPool().runNextJob())
            {
            }
            follow();
            for (int i = 0; i < 2; ++i)
                processBlock (false, blockSize);
            follow();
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
        profileChosenSinceQuiet = false;
    }

    // The gain parameter of a band that describes the table in force at the depth in force.
    static float gainAtTheDepth (const Settings& now, int i)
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
    bool depthMoved = false, profileMoved = false, profileChosenSinceQuiet = false;
    bool uncertain = false;  // threads decided whether it ended (the driver cannot know which)
    Settings before;
    std::vector<SavedState> states;
    std::ostringstream trace;
    std::string lastStep;

    // States taken inside the follower's tick, checked once it is over; a state loaded inside it.
    const std::thread::id driverThread = std::this_thread::get_id();
    bool insideTick = false;
    std::vector<SavedState> takenInTick;
    std::vector<EqBandTable> tablesInTick;
    std::thread loadInTick;
    std::optional<SavedState> stateLoadedInTick;
    std::atomic<std::thread::id> loadThread {};
    int eventsInLoad = 0;              // on the load's thread only, until it is joined
    std::vector<SavedState> takenInLoad; // likewise
    std::future<void> loadInTickDone;
    std::vector<SavedState> takenAfterLoad; // inside the tick, once the load is done
    Watcher watcher { *this };
};

std::vector<std::uint32_t> seeds (int fixedCount)
{
    int count = fixedCount;
    if (const char* requested = std::getenv ("LARIMEN_INTERLEAVING_SEEDS"))
        count = juce::jmax (1, std::atoi (requested));
    std::vector<std::uint32_t> list;
    int first = 1;
    if (const char* requested = std::getenv ("LARIMEN_INTERLEAVING_FIRST_SEED"))
        first = juce::jmax (1, std::atoi (requested));
    for (int i = 0; i < count; ++i)
        list.push_back ((std::uint32_t) (first + i));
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
