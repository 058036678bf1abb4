// A learn pass against the project's state and the host's engine, through the built bundle, with
// a voice playing and no editor open: the host saves the project during a pass and opens it in a
// new instance, recalls a state during a pass, takes states as an undo history does just after it
// cancels a pass, prepares the plug-in anew (a buffer-size change, or its engine stopped and
// started) during a pass or before a profile change. A pass is not part of the project, a
// recalled state stands, every state taken is settings in force, and a pass that the host drops
// gives back every band.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "BundleInstance.h"
#include "HostStates.h"
#include "LockstepPlayer.h"
#include "PumpUntil.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// The parameters the plug-in itself declares (the host's bypass, which the wrapper adds, aside).
std::vector<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* p : plugin.getParameters())
        if (! p->getName (100).containsIgnoreCase ("bypass"))
            own.push_back (p);
    return own;
}

std::vector<float> valuesOf (juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (auto* p : ownParameters (plugin))
        values.push_back (p->getValue());
    return values;
}

// The band parameters' values (frequency and gain of each band).
std::vector<float> bandValuesOf (juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (auto* p : ownParameters (plugin))
        if (p->getName (100).startsWith ("EQ"))
            values.push_back (p->getValue());
    return values;
}

juce::AudioProcessorParameter& parameterOf (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    auto* p = parameterNamed (plugin, name);
    if (p == nullptr)
    {
        ADD_FAILURE() << "no parameter " << name;
        return *plugin.getParameters()[0];
    }
    return *p;
}

// A write of the host's, in the parameter's own normalised terms, as a gesture.
void set (juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
{
    auto& p = parameterOf (plugin, name);
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}

// A band gain in dB, in the range -24 … +24 dB the band gain parameters have.
float normalisedGain (float db) { return (db + 24.0f) / 48.0f; }

bool autoOn (juce::AudioPluginInstance& plugin) { return parameterOf (plugin, "AUTO").getValue() > 0.5f; }

void prepareAnew (std::initializer_list<juce::AudioPluginInstance*> instances)
{
    ::prepareAnew (instances, sampleRate, blockSize);
}

class Vst3LearnPass : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { initialiser.reset(); }

    static std::unique_ptr<juce::AudioPluginInstance> makeInstance() { return loadPreparedBundleInstance (sampleRate, blockSize); }

    // A whole pass, from "AUTO" on until the plug-in has applied it and switched "AUTO" off.
    static void learn (LockstepPlayer& player, std::vector<juce::AudioPluginInstance*> instances)
    {
        for (auto* plugin : instances)
            set (*plugin, "AUTO", 1.0f);
        ASSERT_TRUE (pumpUntil ([&] { return autoOn (*instances[0]); }, 2000));
        ASSERT_TRUE (player.playUntil ([&]
                                       {
                                           for (auto* plugin : instances)
                                               if (autoOn (*plugin))
                                                   return false;
                                           return true;
                                       }));
        for (auto* plugin : instances)
            EXPECT_EQ (parameterOf (*plugin, "MATCH").getValue(), 1.0f) << "the pass was not applied";
        player.play (0.5);
    }

    // The host prepares the plug-in anew: it stops its engine and starts it again (releases the
    // plug-in, then prepares it), or changes its buffer size (and back, for the blocks it plays
    // afterwards: a host never sends more than it prepared for).
    static void prepareAgain (juce::AudioPluginInstance& plugin, bool stopAndStart)
    {
        if (stopAndStart)
        {
            plugin.releaseResources();
            pumpUntil ([] { return false; }, 300);
        }
        else
        {
            plugin.prepareToPlay (sampleRate, blockSize / 2);
            pumpUntil ([] { return false; }, 100);
        }
        plugin.prepareToPlay (sampleRate, blockSize);
        pumpUntil ([] { return false; }, 100);
    }

    // An instance that has learned a first pass, and the voice it plays.
    struct Learned
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<LockstepPlayer> player;
    };
    static Learned learnedInstance()
    {
        Learned made { makeInstance(), nullptr };
        if (made.plugin == nullptr)
            return made;
        made.player = std::make_unique<LockstepPlayer> (std::vector<juce::AudioPluginInstance*> { made.plugin.get() },
                                                        sampleRate, blockSize);
        learn (*made.player, { made.plugin.get() });
        return made;
    }

    // What an instance holds and, prepared anew, plays: what a pass that ends without a result
    // gives back.
    struct InForce
    {
        std::vector<float> values, played;
    };
    static InForce inForce (juce::AudioPluginInstance& plugin, LockstepPlayer& player)
    {
        InForce now { valuesOf (plugin), {} };
        prepareAnew ({ &plugin });
        now.played = player.playProbe (2.0)[0];
        return now;
    }

    // A pass that has measured for a while: its band gains are cleared meanwhile.
    static void startAPass (LockstepPlayer& player, juce::AudioPluginInstance& plugin)
    {
        set (plugin, "AUTO", 1.0f);
        ASSERT_TRUE (player.playUntil ([&] { return parameterOf (plugin, "EQ1 Gain").getValue() == normalisedGain (0.0f); }, 5000));
        player.play (5.0);
        ASSERT_TRUE (autoOn (plugin)) << "the pass ended by itself";
    }

    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> Vst3LearnPass::initialiser;
} // namespace

TEST_F (Vst3LearnPass, AProjectSavedDuringAPassHoldsTheSettingsFromBeforeItAndOpensWithoutAPass)
{
    auto [a, playing] = learnedInstance();
    ASSERT_NE (a, nullptr);
    auto& player = *playing;
    const auto before = valuesOf (*a);

    startAPass (player, *a);
    juce::MemoryBlock project;
    a->getStateInformation (project);

    // Opened in a new instance: the settings from before the pass, "AUTO" off, and no pass starts
    // as it plays.
    auto b = makeInstance();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (project.getData(), (int) project.getSize());
    LockstepPlayer opened ({ b.get() }, sampleRate, blockSize);
    opened.play (3.0);
    EXPECT_FALSE (autoOn (*b));
    EXPECT_LT (largestDifference (valuesOf (*b), before), 1.0e-6f);

    // The pass saved with the project goes on in the instance it belongs to.
    EXPECT_TRUE (autoOn (*a));
}

TEST_F (Vst3LearnPass, AStateRecalledDuringAPassEndsItAndStandsAsRecalled)
{
    // A learned instance keeps a preset at "MATCH" 100 with every band at -4 dB, and what it plays
    // then; its bands move on, and it recalls the preset in the middle of a pass.
    auto [a, playing] = learnedInstance();
    ASSERT_NE (a, nullptr);
    auto& player = *playing;
    auto setEveryBandGain = [&] (float db)
    {
        for (int band = 1; band <= 10; ++band)
            set (*a, "EQ" + juce::String (band) + " Gain", normalisedGain (db));
        player.play (0.5);
    };
    setEveryBandGain (-4.0f);
    juce::MemoryBlock preset;
    a->getStateInformation (preset);
    const auto recalled = valuesOf (*a);
    prepareAnew ({ a.get() });
    const auto playedThen = player.playProbe (2.0)[0];
    setEveryBandGain (1.0f);

    startAPass (player, *a);
    a->setStateInformation (preset.getData(), (int) preset.getSize());
    player.play (1.0);

    EXPECT_FALSE (autoOn (*a));
    EXPECT_LT (largestDifference (valuesOf (*a), recalled), 1.0e-6f);
    // The EQ that plays is the one the parameters describe.
    prepareAnew ({ a.get() });
    EXPECT_LT (largestDifference (player.playProbe (2.0)[0], playedThen), 1.0e-5f);
}

TEST_F (Vst3LearnPass, StatesTakenJustAfterTheHostCancelsAPassRecallWhatPlayedBeforeIt)
{
    // An undo history takes the state every few milliseconds after the user's edit, here a pass
    // cancelled by the host, before the plug-in's follower has put the band gains back. Recalled
    // into the same instance, every state plays what played before the pass.
    auto [a, playing] = learnedInstance();
    ASSERT_NE (a, nullptr);
    auto& player = *playing;
    const auto before = inForce (*a, player);

    std::vector<juce::MemoryBlock> taken;
    for (int pass = 0; pass < 5; ++pass)
    {
        startAPass (player, *a);
        set (*a, "AUTO", 0.0f);
        for (auto& state : statesTakenFor (*a, 150, [&] { player.play (0.02); }))
            taken.push_back (std::move (state));
        ASSERT_TRUE (player.playUntil ([&] { return largestDifference (valuesOf (*a), before.values) < 1.0e-6f; }, 2000))
            << "pass " << pass << " did not give back the settings from before it";
    }

    int wrong = 0;
    for (const auto& state : taken)
    {
        a->setStateInformation (state.getData(), (int) state.getSize());
        player.play (0.2);
        prepareAnew ({ a.get() });
        const bool same = largestDifference (valuesOf (*a), before.values) < 1.0e-6f
                       && largestDifference (player.playProbe (2.0)[0], before.played) < 1.0e-5f;
        wrong += same ? 0 : 1;
    }
    EXPECT_EQ (wrong, 0) << "of " << taken.size() << " states recalled";
}

TEST_F (Vst3LearnPass, StatesTakenWhileAPassIsAppliedRecallTheSettingsBeforeItOrTheAppliedOnes)
{
    // The same undo history through a pass that runs to its end: the follower writes the result's
    // settings and bands one gesture at a time. Recalled into the same instance, every state holds
    // every setting and band from before the pass or every applied one, never a mix, and starts no
    // pass. What a pass learns besides (the de-noiser's thresholds, the de-esser's band) lives with
    // the instance, not in a state: only an applied state, recalled, plays exactly what the applied
    // pass played.
    auto [a, playing] = learnedInstance();
    ASSERT_NE (a, nullptr);
    auto& player = *playing;
    set (*a, "MATCH", 0.6f); // an EQ in force that the pass's own differs from
    set (*a, "EQ3 Gain", normalisedGain (6.0f));
    player.play (0.5);
    const auto before = valuesOf (*a);

    std::vector<juce::MemoryBlock> taken;
    auto take = [&]
    {
        juce::MemoryBlock state;
        a->getStateInformation (state);
        if (taken.empty() || taken.back() != state)
            taken.push_back (std::move (state));
    };
    set (*a, "AUTO", 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return autoOn (*a); }, 2000));
    ASSERT_TRUE (player.playUntil ([&] { take(); return ! autoOn (*a); }));
    for (auto& state : statesTakenFor (*a, 150, [&] { player.play (0.02); }))
        if (taken.back() != state)
            taken.push_back (std::move (state));
    ASSERT_EQ (parameterOf (*a, "MATCH").getValue(), 1.0f) << "the pass was not applied";
    player.play (0.5);
    const auto applied = inForce (*a, player);
    ASSERT_GT (largestDifference (applied.values, before), 0.1f);

    int wrong = 0;
    for (const auto& state : taken)
    {
        a->setStateInformation (state.getData(), (int) state.getSize());
        player.play (0.2);
        ASSERT_FALSE (autoOn (*a)) << "a recalled state started a pass";
        const auto values = valuesOf (*a);
        if (largestDifference (values, before) < 1.0e-6f)
            continue;
        prepareAnew ({ a.get() });
        const bool asApplied = largestDifference (values, applied.values) < 1.0e-6f
                            && largestDifference (player.playProbe (2.0)[0], applied.played) < 1.0e-5f;
        wrong += asApplied ? 0 : 1;
    }
    EXPECT_EQ (wrong, 0) << "of " << taken.size() << " states recalled";
}

TEST_F (Vst3LearnPass, APassTheHostDropsGivesBackEveryBandExactly)
{
    // 5 s into a pass, the host changes the buffer size, or stops its engine and starts it again.
    for (bool stopAndStart : { false, true })
    {
        SCOPED_TRACE (stopAndStart ? "engine stopped and started" : "buffer size changed");
        auto [a, playing] = learnedInstance();
        ASSERT_NE (a, nullptr);
        auto& player = *playing;
        const auto before = inForce (*a, player);

        startAPass (player, *a);
        prepareAgain (*a, stopAndStart);
        ASSERT_TRUE (pumpUntil ([&] { return ! autoOn (*a); }, 2000));
        player.play (1.0);

        EXPECT_EQ (valuesOf (*a), before.values);
        prepareAnew ({ a.get() });
        EXPECT_LT (largestDifference (player.playProbe (2.0)[0], before.played), 1.0e-5f);
    }
}

TEST_F (Vst3LearnPass, AProfileChosenAfterAPreparationRedesignsTheBands)
{
    for (bool stopAndStart : { false, true })
    {
        SCOPED_TRACE (stopAndStart ? "engine stopped and started" : "buffer size changed");
        auto [a, playing] = learnedInstance();
        ASSERT_NE (a, nullptr);
        auto& player = *playing;
        prepareAgain (*a, stopAndStart);
        player.play (0.5);
        const auto bands = bandValuesOf (*a);

        set (*a, "Voice Profile", 0.25f); // "WOMAN"
        // Most of the twenty band parameters move to the new design.
        auto moved = [&]
        {
            const auto now = bandValuesOf (*a);
            int count = 0;
            for (size_t i = 0; i < now.size(); ++i)
                count += std::abs (now[i] - bands[i]) > 1.0e-4f;
            return count;
        };
        EXPECT_TRUE (player.playUntil ([&] { return moved() >= 10; }, 10000)) << moved() << " of 20 moved";
    }
}

