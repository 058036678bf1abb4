#include "engine/MatchEq.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
using testsignals::sine;

void prepare (MatchEq& eq, double sampleRate, int channels = 1, int blockSize = 512)
{
    eq.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) channels });
}

void setBands (MatchEq& eq, const EqBandTable& table)
{
    {
        const juce::SpinLock::ScopedLockType lock (eq.bandLock);
        eq.bands = table;
    }
    eq.bandsChanged = true;
}

// Puts the engine into the learned state with a new design waiting, as the learn job leaves it.
void learn (MatchEq& eq, const EqBandTable& table, float depth = 1.0f)
{
    eq.learnState = LearnState::learned;
    eq.amount = depth;
    ASSERT_TRUE (eq.storeDesign (table));
    eq.newEqReady = true;
}

// Runs a mono signal through the engine in blocks and returns the output.
std::vector<float> run (MatchEq& eq, std::vector<float> signal, int blockSize, bool voiced = false)
{
    for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
    {
        const auto length = (int) std::min ((size_t) blockSize, signal.size() - start);
        float* channels[] = { signal.data() + start };
        juce::AudioBuffer<float> block (channels, 1, length);
        eq.process (block, voiced);
    }
    return signal;
}

float rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    return testsignals::toDb (testsignals::rms (x.data() + from, (int) (to - from)));
}

EqBandTable singleBand (float freqHz, float gainDb, float q)
{
    EqBandTable table;
    table.freqHz[4] = freqHz;
    table.gainDb[4] = gainDb;
    table.q[4] = q;
    return table;
}

// What a band filter was last set to: frequency, Q and linear gain.
std::vector<float> settingsOf (MatchEq& eq, size_t band)
{
    const auto& s = eq.filters()[band].getSettings();
    return { s.frequencyHz, s.q, s.gainFactor };
}

// The top of the summed curve of the bands in force, on a 1 % grid from 20 Hz to 23 kHz.
double topOfCurve (MatchEq& eq)
{
    double highest = -1000.0;
    for (double hz = 20.0; hz < 23000.0; hz *= 1.01)
    {
        double db = 0.0;
        for (size_t i = 0; i < 10; ++i)
            db += PeakFilter::magnitudeDb (eq.filters()[i].getSettings(), hz);
        highest = std::max (highest, db);
    }
    return highest;
}
} // namespace

TEST (MatchEq, HopAndFadeLengthsFollowTheSampleRate)
{
    MatchEq eq;
    EXPECT_EQ (eq.hopSize, 2205);
    EXPECT_EQ (eq.fadeLength, 3528);

    struct Case { double rate; int hop; int fadeLength; };
    for (const auto& c : { Case { 44100.0, 2205, 3528 }, Case { 48000.0, 2400, 3840 }, Case { 96000.0, 4800, 7680 } })
    {
        prepare (eq, c.rate);
        EXPECT_EQ (eq.hopSize, c.hop) << c.rate;
        EXPECT_EQ (eq.fadeLength, c.fadeLength) << c.rate;
        EXPECT_EQ (eq.heldMeasurement().voiceSpectrumDb.size(), 4096u);
        EXPECT_FLOAT_EQ (eq.heldMeasurement().voiceSpectrumDb[100], -100.0f);
    }
}

TEST (MatchEq, BlockIsBitIdenticalWhileNotAppliedOrAtTinyDepth)
{
    struct Case { const char* name; int state; float depth; };
    const Case cases[] = { { "idle", LearnState::idle, 1.0f },
                           { "learning", LearnState::learning, 1.0f },
                           { "computing", LearnState::computing, 1.0f },
                           { "learned at depth 0.001", LearnState::learned, 0.001f },
                           { "learned at depth 0", LearnState::learned, 0.0f } };

    const auto input = testsignals::whiteNoise (4096, 0.5f, 7);

    for (const auto& c : cases)
    {
        MatchEq eq;
        prepare (eq, 44100.0);
        eq.learnState = LearnState::learned;
        ASSERT_TRUE (eq.storeDesign (singleBand (1000.0f, 12.0f, 1.0f)));
        eq.newEqReady = true;
        eq.learnState = c.state;
        eq.amount = c.depth;

        const auto output = run (eq, input, 512);
        EXPECT_EQ (std::memcmp (output.data(), input.data(), input.size() * sizeof (float)), 0) << c.name;
    }
}

TEST (MatchEq, NewDesignFadesInPerBlockWithFiveDbMakeUpAtFullDepth)
{
    // With every band at 0 dB the peak filters pass the signal exactly, so each block's gain is
    // the make-up alone: depth x 5 dB x the fade position of that block.
    MatchEq eq;
    prepare (eq, 44100.0);
    learn (eq, EqBandTable());

    const auto input = testsignals::whiteNoise (512 * 8, 0.25f, 3);
    const auto output = run (eq, input, 512);

    for (int block = 0; block < 8; ++block)
    {
        const auto remaining = 3528 - 512 * (block + 1);
        const auto fade = remaining >= 1 ? 1.0f - (float) remaining / 3528.0f : 1.0f;
        const auto expected = juce::Decibels::decibelsToGain (5.0f * fade);

        for (int i = 0; i < 512; ++i)
        {
            const auto k = (size_t) (block * 512 + i);
            ASSERT_NEAR (output[k], input[k] * expected, 1e-6f) << "block " << block;
        }
    }
    EXPECT_FALSE (eq.fading);

    // Half depth: 2.5 dB of make-up once the fade has ended.
    eq.amount = 0.5f;
    eq.updateFilters();
    const auto half = run (eq, input, 512);
    EXPECT_NEAR (half[100] / input[100], juce::Decibels::decibelsToGain (2.5f), 1e-5f);
}

TEST (MatchEq, RedesignCrossFadesFromTheOldEqWithoutAStep)
{
    // Two engines run the same design; one receives a new design. Its outgoing filters carry on
    // exactly as the untouched engine does, so the difference between the two is the cross-fade
    // alone: it must start from nothing and grow no faster than the fade position.
    for (const int blockSize : { 512, 2048, 37 })
    {
        MatchEq redesigned, untouched;
        for (auto* eq : { &redesigned, &untouched })
        {
            prepare (*eq, 44100.0, 1, 512);
            learn (*eq, singleBand (1000.0f, 12.0f, 1.0f));
        }

        const auto settle = sine (44100, 44100.0, 1000.0, 0.05f);
        run (redesigned, settle, blockSize);
        run (untouched, settle, blockSize);
        ASSERT_FALSE (redesigned.fading);

        ASSERT_TRUE (redesigned.storeDesign (singleBand (1000.0f, -12.0f, 1.0f)));
        redesigned.newEqReady = true;

        const auto after = sine (44100, 44100.0, 1000.0, 0.05f, 2.0 * juce::MathConstants<double>::pi * 1000.0);
        const auto out = run (redesigned, after, blockSize);
        const auto old = run (untouched, after, blockSize);

        const auto oldPeak = testsignals::peak (old.data(), 3528);
        for (size_t i = 0; i < 3528; ++i)
        {
            const auto x = (float) (i + 1) / 3528.0f;
            ASSERT_LE (std::abs (out[i] - old[i]), x * 2.0f * oldPeak + 1e-6f) << "block " << blockSize << " sample " << i;
        }

        // Afterwards the new design is in force: -12 dB at the band centre plus 5 dB make-up.
        EXPECT_NEAR (rmsDb (out, 8820, 44100) - rmsDb (after, 8820, 44100), -7.0f, 0.05f) << blockSize;
        EXPECT_NEAR (rmsDb (old, 8820, 44100) - rmsDb (after, 8820, 44100), 17.0f, 0.05f) << blockSize;
        EXPECT_FALSE (redesigned.fading);
        EXPECT_FALSE (redesigned.crossfading);
    }
}

TEST (MatchEq, BandFrequencyAndQAreClampedWhenFiltersAreSet)
{
    struct Case { float freq; float q; float expectedFreq; float expectedQ; };
    const Case cases[] = { { 25000.0f, 1.0f, 23520.0f, 1.0f },
                           { 10.0f, 1.0f, 20.0f, 1.0f },
                           { 1000.0f, 0.0f, 1000.0f, 0.01f },
                           { 1000.0f, 50.0f, 1000.0f, 10.0f } };

    for (const auto& c : cases)
    {
        MatchEq eq;
        prepare (eq, 48000.0);
        eq.learnState = LearnState::learned;
        eq.amount = 1.0f;
        setBands (eq, singleBand (c.freq, 6.0f, c.q));
        eq.updateFilters();

        const std::vector<float> expected { c.expectedFreq, c.expectedQ, juce::Decibels::decibelsToGain (6.0f) };
        EXPECT_EQ (settingsOf (eq, 4), expected) << c.freq << " Hz, Q " << c.q;
        EXPECT_EQ (eq.filters()[4].getSettings().sampleRate, 48000.0);
    }
}

TEST (MatchEq, OverlappingBoostsNeverLiftTheCurveBeyondABandsRange)
{
    struct Case { const char* name; float q; float gainDb; float spreadOctaves; bool limited; };
    const Case cases[] = { { "wide bands, all at +24 dB", 0.3f, 24.0f, 0.3f, true },
                           { "narrow bands far apart at +20 dB", 8.0f, 20.0f, 1.0f, false },
                           { "one octave apart at +6 dB", 1.0f, 6.0f, 1.0f, false },
                           { "wide cuts", 0.3f, -24.0f, 0.3f, false } };
    for (const auto& c : cases)
    {
        MatchEq eq;
        prepare (eq, 48000.0);
        EqBandTable table;
        for (int i = 0; i < 10; ++i)
        {
            table.freqHz[i] = 30.0f * std::pow (2.0f, c.spreadOctaves * (float) i);
            table.gainDb[i] = c.gainDb;
            table.q[i] = c.q;
        }
        eq.learnState = LearnState::learned;
        eq.amount = 1.0f;
        setBands (eq, table);
        eq.updateFilters();

        const double highest = topOfCurve (eq);
        EXPECT_LE (highest, 24.05) << c.name;
        EXPECT_EQ (eq.filters()[0].getSettings().gainFactor < juce::Decibels::decibelsToGain (c.gainDb) * 0.999f, c.limited) << c.name;
    }
}

TEST (MatchEq, ALimitedDesignRisesSteadilyWithTheDepth)
{
    // Wide overlapping boosts that the limit holds at +24 dB at full depth: as "MATCH" rises the
    // curve's top rises with it, never steps down, and never passes the limit.
    MatchEq eq;
    prepare (eq, 48000.0);
    EqBandTable table;
    for (int i = 0; i < 10; ++i)
    {
        table.freqHz[i] = 30.0f * std::pow (2.0f, 0.3f * (float) i);
        table.gainDb[i] = 24.0f;
        table.q[i] = 0.3f;
    }
    eq.learnState = LearnState::learned;
    setBands (eq, table);

    double previous = 0.0;
    for (int percent = 5; percent <= 100; percent += 5)
    {
        eq.amount = (float) percent / 100.0f;
        eq.updateFilters();

        const double highest = topOfCurve (eq);
        EXPECT_LE (highest, 24.05) << percent;
        EXPECT_GE (highest, previous) << percent;
        previous = highest;
    }
    EXPECT_GT (previous, 23.0);
}

TEST (MatchEq, AudioThreadNeverWaitsForTheBandLock)
{
    MatchEq eq;
    prepare (eq, 44100.0);
    learn (eq, singleBand (1000.0f, 6.0f, 1.0f));
    run (eq, sine (8192, 44100.0, 500.0, 0.1f), 512);
    const auto before = settingsOf (eq, 4);

    std::atomic<bool> held { false }, release { false };
    std::thread editor ([&]
    {
        const juce::SpinLock::ScopedLockType lock (eq.bandLock);
        eq.bands.gainDb[4] = -6.0f;
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();
    eq.bandsChanged = true;

    // The lock is busy: the block runs at once, on the old coefficients, and the change stays due.
    run (eq, sine (512, 44100.0, 500.0, 0.1f), 512);
    EXPECT_EQ (settingsOf (eq, 4), before);
    EXPECT_TRUE (eq.bandsChanged.load());

    release = true;
    editor.join();

    run (eq, sine (512, 44100.0, 500.0, 0.1f), 512);
    EXPECT_NE (settingsOf (eq, 4), before);
    EXPECT_FALSE (eq.bandsChanged.load());
    EXPECT_FLOAT_EQ (eq.activeBands.gainDb[4], -6.0f);
}

TEST (MatchEq, PassMeasuresTheSpectrumAndPeakLevelOfASteadySine)
{
    struct Case { float amplitude; float levelDb; bool analysed; };
    for (const auto& c : { Case { 0.5f, -6.0206f, true }, Case { 1e-5f, -100.0f, false } })
    {
        MatchEq eq;
        prepare (eq, 44100.0);
        eq.lastVoiceTimeMs = juce::Time::getMillisecondCounter() - 1000;
        eq.learnState = LearnState::learning;
        EXPECT_TRUE (eq.isWaitingForVoice());

        // 20 s of voice end inside block 1723 (882176 samples), with 400 hop boundaries behind it,
        // the first three of which had fewer than 8192 voiced samples behind them.
        const auto tone = sine (512 * 1722, 44100.0, 1000.0, c.amplitude);
        run (eq, tone, 512, true);
        EXPECT_EQ (eq.learnState.load(), LearnState::learning);
        EXPECT_FALSE (eq.isWaitingForVoice());
        EXPECT_NEAR (eq.learnedSeconds.load(), 1722.0f * 512.0f / 44100.0f, 1e-4f);

        run (eq, sine (512, 44100.0, 1000.0, c.amplitude, 2.0 * juce::MathConstants<double>::pi * 1000.0 * 1722 * 512 / 44100.0), 512, true);
        EXPECT_EQ (eq.learnState.load(), LearnState::computing);
        EXPECT_FALSE (eq.isWaitingForVoice());
        // What the pass measured is worked out off the audio thread, by the learn job.
        EXPECT_FLOAT_EQ (eq.learnedLevelDb.load(), -60.0f);
        const auto spectrum = eq.measuredVoiceSpectrumDb();
        EXPECT_NEAR (eq.measuredLevelDb(), c.levelDb, 0.01f);

        if (! c.analysed)
        {
            EXPECT_EQ (eq.framesAnalysed.load(), 0);  // below the energy floor
            EXPECT_FLOAT_EQ (spectrum[186], -100.0f);
            continue;
        }

        EXPECT_EQ (eq.framesAnalysed.load(), 397);

        // 1 kHz lies 0.24 bins above bin 186: the Hann window's response there is 0.32 dB down
        // from its peak of amplitude x (8192 - 1) / 4.
        const auto peakDb = 20.0 * std::log10 (0.5 * 8191.0 / 4.0) - 0.32;
        EXPECT_NEAR (spectrum[186], peakDb, 0.1);
        EXPECT_LT (spectrum[929], peakDb - 80.0);  // 5 kHz
        EXPECT_FLOAT_EQ (spectrum[0], -100.0f);
    }
}

TEST (MatchEq, VoiceDroppingOutBeforeEachFrameAnalysesNothing)
{
    // 8000 voiced samples, then a block without voice, over and over: progress counts on, but no
    // hop boundary ever has 8192 contiguous voiced samples behind it.
    MatchEq eq;
    prepare (eq, 44100.0);
    eq.learnState = LearnState::learning;

    const auto voiced = sine (8000, 44100.0, 300.0, 0.3f);
    const auto pause = sine (500, 44100.0, 300.0, 0.3f);
    int rounds = 0;

    while (eq.learnState.load() == LearnState::learning && rounds < 200)
    {
        run (eq, voiced, 500, true);
        run (eq, pause, 500, false);
        ++rounds;
    }

    EXPECT_EQ (eq.learnState.load(), LearnState::computing);
    EXPECT_EQ (rounds, (int) std::ceil (20.0 * 44100.0 / 8000.0));
    EXPECT_EQ (eq.framesAnalysed.load(), 0);
    EXPECT_FLOAT_EQ (eq.measuredVoiceSpectrumDb()[56], -100.0f);
    EXPECT_NEAR (eq.measuredLevelDb(), 20.0f * std::log10 (0.3f), 0.05f);
}

TEST (MatchEq, ResetDropsTheDesignAndStopsTheEq)
{
    MatchEq eq;
    prepare (eq, 44100.0);
    learn (eq, singleBand (1000.0f, 12.0f, 1.0f));
    eq.learnedDeEssAmount = 40.0f;
    run (eq, sine (8192, 44100.0, 1000.0, 0.1f), 512);

    eq.reset();

    const auto input = sine (2048, 44100.0, 1000.0, 0.1f);
    EXPECT_EQ (run (eq, input, 512), input);
    EXPECT_EQ (eq.learnState.load(), LearnState::idle);
    EXPECT_FLOAT_EQ (eq.getBands().gainDb[4], 0.0f);
    EXPECT_FLOAT_EQ (eq.getBands().freqHz[4], 800.0f);
    EXPECT_FLOAT_EQ (eq.learnedDeEssAmount.load(), 0.0f);
}

TEST (MatchEq, DesignFittedAcrossAResetOrANewPassIsDropped)
{
    MatchEq eq;
    prepare (eq, 44100.0);
    const auto design = singleBand (2000.0f, -9.0f, 2.0f);

    struct Case { int state; bool stored; };
    for (const auto& c : { Case { LearnState::computing, false }, Case { LearnState::learned, true },
                           Case { LearnState::idle, false }, Case { LearnState::learning, false } })
    {
        eq.reset();
        eq.bandsChanged = false;
        eq.learnState = c.state;
        EXPECT_EQ (eq.storeDesign (design), c.stored) << c.state;
        EXPECT_EQ (eq.bandsChanged.load(), c.stored) << c.state;
        EXPECT_FLOAT_EQ (eq.getBands().gainDb[4], c.stored ? -9.0f : 0.0f) << c.state;
    }
}

TEST (MatchEq, PrepareKeepsALearnedDesignAndDropsARunningPass)
{
    MatchEq eq;
    prepare (eq, 44100.0);
    learn (eq, singleBand (1000.0f, 6.0f, 2.0f), 0.8f);
    run (eq, sine (1024, 44100.0, 1000.0, 0.1f), 512);
    ASSERT_TRUE (eq.fading);

    prepare (eq, 48000.0);
    EXPECT_EQ (eq.learnState.load(), LearnState::learned);
    EXPECT_FLOAT_EQ (eq.amount.load(), 0.8f);
    EXPECT_FALSE (eq.fading);
    EXPECT_FLOAT_EQ (eq.getBands().gainDb[4], 6.0f);

    // Full strength at once, at the new rate.
    const std::vector<float> expected { 1000.0f, 2.0f, juce::Decibels::decibelsToGain (0.8f * 6.0f) };
    EXPECT_EQ (settingsOf (eq, 4), expected);
    EXPECT_EQ (eq.filters()[4].getSettings().sampleRate, 48000.0);

    // A pass that measures or computes is dropped: the engine returns to where the pass began.
    for (const int before : { LearnState::idle, LearnState::learned })
        for (const int during : { LearnState::learning, LearnState::computing })
        {
            eq.stateBeforePass = before;
            eq.learnState = during;
            prepare (eq, 48000.0);
            EXPECT_EQ (eq.learnState.load(), before) << during;
        }
}

TEST (MatchEq, APreparationKeepsTheLearnedVoiceAtTheNewRate)
{
    MatchEq eq;
    prepare (eq, 44100.0);
    std::vector<float> voice (4096), compensation (4096, 0.0f);
    for (size_t k = 0; k < voice.size(); ++k)
        voice[k] = -20.0f - 0.01f * (float) k;
    compensation[1000] = -6.0f;
    eq.installMeasurement (voice, compensation, 12);
    const int id = eq.heldMeasurementId();

    // The same rate keeps every value; another rate puts each value where its frequency lies now.
    prepare (eq, 44100.0, 1, 256);
    EXPECT_EQ (eq.heldMeasurement().voiceSpectrumDb, voice);
    prepare (eq, 48000.0);
    const auto held = eq.heldMeasurement();
    EXPECT_EQ (held.id, id);
    EXPECT_EQ (held.frames, 12);
    // Bin 1000 at 48 kHz lies at 5859 Hz, bin 1088.4 at 44.1 kHz.
    EXPECT_NEAR (held.voiceSpectrumDb[1000], -20.0f - 0.01f * 1000.0f * 48000.0f / 44100.0f, 0.01f);
    const float position = 919.0f * 48000.0f / 44100.0f; // just above 1000
    EXPECT_NEAR (held.deEssCompensationDb[919], -6.0f * (1001.0f - position), 0.01f);
    EXPECT_FLOAT_EQ (held.deEssCompensationDb[1000], 0.0f);
}

TEST (MatchEq, VoiceProfileChangesLoadTheProfileInEveryState)
{
    MatchEq eq;
    prepare (eq, 44100.0);
    ASSERT_TRUE (eq.hasProfile);
    const auto man = eq.profileSpectrumDb;

    // Every change loads the profile and counts a new generation, which the learn flow follows;
    // the bands are left alone.
    const auto bands = eq.getBands();
    int generation = eq.profileGeneration.load();
    for (const int state : { LearnState::idle, LearnState::learning, LearnState::computing, LearnState::learned })
    {
        eq.learnState = state;
        eq.setVoiceProfile (eq.voiceProfile.load() == 1 ? 0 : 1);
        EXPECT_EQ (eq.profileGeneration.load(), ++generation) << state;
        EXPECT_EQ (eq.profileSpectrumDb == man, eq.voiceProfile.load() == 0) << state;
        EXPECT_EQ (eq.learnCommand.load(), LearnCommand::none) << state;
    }
    const auto after = eq.getBands();
    EXPECT_EQ (std::memcmp (&bands, &after, sizeof (EqBandTable)), 0);

    // The same index again reloads nothing.
    eq.profileSpectrumDb[10] = 123.0f;
    eq.setVoiceProfile (eq.voiceProfile.load());
    EXPECT_FLOAT_EQ (eq.profileSpectrumDb[10], 123.0f);
    EXPECT_EQ (eq.profileGeneration.load(), generation);

    // Index 4 with no reference loaded leaves the engine without a profile: nothing can be fitted.
    eq.setVoiceProfile (4);
    EXPECT_FALSE (eq.hasProfile);
    EXPECT_FLOAT_EQ (eq.profileSpectrumDb[500], 0.0f);
    EXPECT_FALSE (eq.fitBands (std::vector<float> (4096, -20.0f), std::vector<float> (4096, 0.0f)).has_value());
}
