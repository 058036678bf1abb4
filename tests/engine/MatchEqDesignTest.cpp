#include "engine/MatchEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr int bins = 4096;

// An engine prepared at the rate with a built-in profile selected and a design in force, so that
// a design fitted to a measured voice may be stored.
struct Designer
{
    explicit Designer (double sampleRate, int profile = 0)
    {
        eq.voiceProfile = profile;
        eq.prepare ({ sampleRate, 512, 2 });
        eq.learnState = LearnState::learned;
    }

    double binHz() const { return eq.sampleRate / 8192.0; }

    // The measured voice: the profile plus a change that depends on the frequency.
    void voiceIsProfilePlus (const std::function<double (double hz)>& change)
    {
        for (int k = 1; k < bins; ++k)
            voiceDb[(size_t) k] = eq.profileSpectrumDb[(size_t) k] + (float) change (k * binHz());
    }

    // Fits the bands to the voice and stores them.
    bool designEq()
    {
        const auto design = eq.fitBands (voiceDb, compensationDb);
        return design.has_value() && eq.storeDesign (*design);
    }

    // The summed response of the stored bands at full depth, in dB.
    double responseDb (double hz)
    {
        const auto table = eq.getBands();
        double db = 0.0;
        for (int i = 0; i < 10; ++i)
        {
            auto c = juce::dsp::IIR::Coefficients<double>::makePeakFilter (
                eq.sampleRate, table.freqHz[i], table.q[i], juce::Decibels::decibelsToGain ((double) table.gainDb[i]));
            db += juce::Decibels::gainToDecibels (c->getMagnitudeForFrequency (hz, eq.sampleRate), -200.0);
        }
        return db;
    }

    MatchEq eq;
    std::vector<float> voiceDb = std::vector<float> (bins, -100.0f);
    std::vector<float> compensationDb = std::vector<float> (bins, 0.0f);
};

void expectBandsAscendingWithinBounds (const EqBandTable& t, double highestHz = 10000.0)
{
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_GE (t.freqHz[i], 100.0f * 0.999f);
        EXPECT_LE (t.freqHz[i], (float) highestHz * 1.001f);
        EXPECT_GE (t.q[i], 0.18248f * 0.999f);
        EXPECT_LE (t.q[i], 6.0f * 1.001f);
        EXPECT_GE (t.gainDb[i], -20.0f - 1e-3f);
        EXPECT_LE (t.gainDb[i], 3.0f + 1e-3f);
        if (i > 0)
            EXPECT_LE (t.freqHz[i - 1], t.freqHz[i]);
    }
}
} // namespace

TEST (MatchEqDesign, AVoiceThatIsTheProfilePlusAConstantNeedsNoCorrection)
{
    Designer d (48000);
    d.voiceIsProfilePlus ([] (double) { return 7.0; });
    ASSERT_TRUE (d.designEq());
    EXPECT_TRUE (d.eq.bandsChanged.load());

    const auto t = d.eq.getBands();
    expectBandsAscendingWithinBounds (t);
    for (double hz : { 120.0, 300.0, 1000.0, 3000.0, 9000.0 })
        EXPECT_NEAR (d.responseDb (hz), 0.0, 0.3) << hz;
}

TEST (MatchEqDesign, ARisingExcessIsCutAboveTheLowestQuarter)
{
    // The voice rises 3 dB per octave above the profile from 100 Hz: the level is set at the
    // quarter of the corrected range, so the EQ boosts a little below it (at most 3 dB) and cuts
    // progressively above.
    Designer d (44100, 1);
    auto excess = [] (double hz) { return 3.0 * std::log2 (std::max (hz, 100.0) / 100.0); };
    d.voiceIsProfilePlus (excess);
    ASSERT_TRUE (d.designEq());
    expectBandsAscendingWithinBounds (d.eq.getBands());

    const double level = excess (100.0 * std::pow (100.0, 0.25)); // the 25th percentile on a log grid
    for (double hz : { 800.0, 1500.0, 3000.0 })
        EXPECT_NEAR (d.responseDb (hz), level - excess (hz), 1.5) << hz;
    EXPECT_LT (d.responseDb (6000.0), -9.0);
    EXPECT_LE (d.responseDb (150.0), 3.5);
}

TEST (MatchEqDesign, TheDeEssingCompensationCountsAsPartOfTheVoice)
{
    // A voice 6 dB hotter than the profile above 4 kHz, which the learned de-essing already takes
    // down by those 6 dB: nothing is left for the EQ to do.
    Designer d (48000);
    d.voiceIsProfilePlus ([] (double hz) { return hz > 4000.0 ? 6.0 : 0.0; });
    for (int k = 1; k < bins; ++k)
        d.compensationDb[(size_t) k] = k * d.binHz() > 4000.0 ? -6.0f : 0.0f;
    ASSERT_TRUE (d.designEq());
    for (double hz : { 300.0, 2000.0, 6000.0, 9000.0 })
        EXPECT_NEAR (d.responseDb (hz), 0.0, 0.5) << hz;
}

TEST (MatchEqDesign, NoBandIsPlacedNearOrAboveNyquist)
{
    // At 16 kHz the corrected range would reach past Nyquist; the fit stays below 0.45 of the rate.
    Designer d (16000);
    d.voiceIsProfilePlus ([] (double hz) { return hz > 5000.0 ? 10.0 : 0.0; });
    ASSERT_TRUE (d.designEq());
    const auto t = d.eq.getBands();
    expectBandsAscendingWithinBounds (t, 0.45 * 16000.0);
    for (double hz : { 200.0, 2000.0, 7000.0 })
        EXPECT_TRUE (std::isfinite (d.responseDb (hz)));
}

TEST (MatchEqDesign, NothingIsDesignedWithoutAProfileOrForAPassThatWasReset)
{
    Designer noReference (48000, 4); // profile 4 before any reference was loaded
    noReference.voiceIsProfilePlus ([] (double hz) { return hz > 1000.0 ? 6.0 : 0.0; });
    EXPECT_FALSE (noReference.designEq());

    Designer reset (48000);
    reset.voiceIsProfilePlus ([] (double hz) { return hz > 1000.0 ? 6.0 : 0.0; });
    reset.eq.learnState = LearnState::idle;
    reset.eq.bandsChanged = false;
    EXPECT_FALSE (reset.designEq());
    EXPECT_FALSE (reset.eq.bandsChanged.load());
    EXPECT_FLOAT_EQ (reset.eq.getBands().gainDb[0], 0.0f);
}
