/*
 * Tests reading stored voice-profile records, fractional-octave smoothing of dB spectra, and the
 * match EQ's resampling of a profile spectrum to the rate in use. A table of the four built-in
 * records gives each one's expected level at nine fixed frequencies and the inclusive bin range of
 * its sibilance band at 1024-point resolution. Malformed records are made by patching a copy of a
 * good record at fixed byte offsets. Those offsets follow the record's layout: a 32-bit version at
 * 0, a double rate at 4, a 32-bit bin count at 12, the float spectrum from 16, a sibilant count at
 * 16428 and a voiced count at 20536.
 */
#include "engine/MatchEq.h"
#include "engine/SpectrumSmoothing.h"
#include "engine/VoiceProfileBlob.h"

#include "LarimenBinaryData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// Expected values for one built-in record. The entries of shapeDb are in dB and match shapeHz one
// for one. The band bins are inclusive and at 1024-point resolution.
struct BuiltIn
{
    const char* name;
    const char* data;
    int size;
    std::array<float, 9> shapeDb;
    int bandLowBin, bandHighBin;
};

const BuiltIn builtIns[] = {
    { "MAN", LarimenBinaryData::voice_man_bin, LarimenBinaryData::voice_man_binSize,
      { 29.6f, 27.6f, 20.9f, 4.4f, 0.4f, -1.9f, -5.2f, -18.3f, -35.4f }, 67, 211 },
    { "WOMAN", LarimenBinaryData::voice_woman_bin, LarimenBinaryData::voice_woman_binSize,
      { 5.2f, 29.9f, 19.9f, 10.7f, -1.2f, -4.1f, -5.2f, -9.3f, -21.1f }, 90, 287 },
    { "TENOR", LarimenBinaryData::voice_tenor_bin, LarimenBinaryData::voice_tenor_binSize,
      { 9.2f, 28.4f, 27.0f, 22.4f, 21.0f, 13.2f, 5.3f, 0.0f, -15.0f }, 47, 95 },
    { "HIGH", LarimenBinaryData::voice_high_bin, LarimenBinaryData::voice_high_binSize,
      { -22.4f, 8.0f, 21.1f, 21.3f, 18.6f, 16.5f, 6.8f, -1.8f, -14.8f }, 62, 199 },
};

constexpr std::array<double, 9> shapeHz { 100, 200, 500, 1000, 2000, 4000, 8000, 12000, 16000 };

std::vector<unsigned char> bytesOf (const BuiltIn& profile)
{
    return { profile.data, profile.data + profile.size };
}

// Copies the raw bytes of value over sizeof(T) bytes at offset, in host byte order. The offset
// must leave room for those bytes inside the vector.
template <typename T>
void put (std::vector<unsigned char>& bytes, size_t offset, T value)
{
    std::memcpy (bytes.data() + offset, &value, sizeof (T));
}

bool read (const std::vector<unsigned char>& bytes, std::vector<float>& spectrum, double& rate, SibilanceStats& stats)
{
    return readVoiceProfile (bytes.data(), (int) bytes.size(), spectrum, rate, stats);
}
} // namespace

TEST (VoiceProfile, BuiltInRecordsReadBackWithTheirShapeAndSibilanceBand)
{
    for (const auto& profile : builtIns)
    {
        SCOPED_TRACE (profile.name);
        ASSERT_EQ (profile.size, VoiceProfileBlob::builtInSize);

        std::vector<float> spectrum;
        double rate = 0.0;
        SibilanceStats stats;
        ASSERT_TRUE (readVoiceProfile (profile.data, profile.size, spectrum, rate, stats));

        EXPECT_EQ (rate, 44100.0);
        ASSERT_EQ (spectrum.size(), 4096u);
        EXPECT_EQ (spectrum[0], -100.0f);

        for (size_t i = 0; i < shapeHz.size(); ++i)
            EXPECT_NEAR (spectrum[(size_t) std::lround (shapeHz[i] * 8192.0 / 44100.0)], profile.shapeDb[i], 0.5f) << shapeHz[i];

        // Bin 0 is skipped because it holds -100, below the -76 floor checked here.
        for (size_t k = 1; k < spectrum.size(); ++k)
        {
            ASSERT_GE (spectrum[k], -76.0f) << k;
            ASSERT_LE (spectrum[k], 35.0f) << k;
        }

        EXPECT_TRUE (stats.found);
        EXPECT_EQ (stats.sampleRate, 44100.0);
        EXPECT_EQ (stats.fftSize, 1024);
        EXPECT_EQ (stats.numBins, 513);
        // Band edges in Hz are bin times 44100 / 1024, so low bin 67 is about 2885 Hz.
        EXPECT_EQ (stats.lowHz, (float) (profile.bandLowBin * 44100.0 / 1024.0));
        EXPECT_EQ (stats.highHz, (float) (profile.bandHighBin * 44100.0 / 1024.0));
        ASSERT_EQ (stats.sibilantSpectrum.size(), 513u);
        ASSERT_EQ (stats.voicedSpectrum.size(), 513u);

        // The sibilant frames stand out above the voiced ones within the band, and only there.
        std::vector<double> excessDb (513);
        for (size_t b = 0; b < 513; ++b)
        {
            ASSERT_GT (stats.voicedSpectrum[b], 0.0);
            excessDb[b] = 10.0 * std::log10 (stats.sibilantSpectrum[b] / stats.voicedSpectrum[b]);
        }
        // A bin counts as standing out when its excess is within 6 dB of the largest excess, and
        // that must hold exactly for the bins inside the band.
        const auto maxExcess = *std::max_element (excessDb.begin(), excessDb.end());
        for (int b = 0; b < 513; ++b)
        {
            const bool inBand = b >= profile.bandLowBin && b <= profile.bandHighBin;
            EXPECT_EQ (excessDb[(size_t) b] > maxExcess - 6.0, inBand) << "bin " << b;
        }
    }
}

TEST (VoiceProfile, MalformedRecordsAreRefused)
{
    const auto good = bytesOf (builtIns[0]);

    struct Case { const char* name; std::vector<unsigned char> bytes; };
    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    // 14 bytes end partway through the 32-bit bin count at offset 12.
    cases.push_back ({ "cut before the bin count", { good.begin(), good.begin() + 14 } });
    auto b = good; put<std::int32_t> (b, 0, 2); cases.push_back ({ "version 2", b });
    // A count one short of the 4096 bins in the spectrum is refused.
    b = good; put<std::int32_t> (b, 12, 4095); cases.push_back ({ "4095 bins", b });
    b = good; put<double> (b, 4, 0.0); cases.push_back ({ "rate 0", b });
    b = good; put<double> (b, 4, -44100.0); cases.push_back ({ "negative rate", b });
    b = good; put<double> (b, 4, std::numeric_limits<double>::quiet_NaN()); cases.push_back ({ "NaN rate", b });
    // One past the largest count of 1048576, which is shown to be accepted further down.
    b = good; put<std::int32_t> (b, 16428, 1048577); cases.push_back ({ "sibilant count over the limit", b });
    b = good; put<std::int32_t> (b, 20536, -1); cases.push_back ({ "negative voiced count", b });

    for (const auto& c : cases)
    {
        std::vector<float> spectrum;
        double rate = 0.0;
        SibilanceStats stats;
        EXPECT_FALSE (read (c.bytes, spectrum, rate, stats)) << c.name;
    }

    std::vector<float> spectrum;
    double rate = 0.0;
    SibilanceStats stats;
    EXPECT_FALSE (readVoiceProfile (nullptr, 100, spectrum, rate, stats));
    EXPECT_FALSE (readVoiceProfile (good.data(), -5, spectrum, rate, stats));

    // Cut short inside the spectrum: still a record, with the missing values 0.
    const std::vector<unsigned char> cut (good.begin(), good.begin() + 16 + 4 * 100 + 2);
    ASSERT_TRUE (read (cut, spectrum, rate, stats));
    EXPECT_EQ (spectrum[99], reinterpret_cast<const float*> (good.data() + 16)[99]);
    EXPECT_EQ (spectrum[100], 0.0f);
    EXPECT_EQ (spectrum[4095], 0.0f);
    EXPECT_FALSE (stats.found);
    EXPECT_TRUE (stats.sibilantSpectrum.empty());

    // The largest count allowed reads, zero-filled past the end of the bytes.
    b = good; put<std::int32_t> (b, 16428, 1048576);
    ASSERT_TRUE (read (b, spectrum, rate, stats));
    EXPECT_EQ (stats.sibilantSpectrum.size(), 1048576u);
    EXPECT_TRUE (stats.voicedSpectrum.empty());
}

TEST (VoiceProfile, FractionalOctaveSmoothing)
{
    // A fixed seed keeps the random spectrum the same on every run.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-40.0f, 40.0f);
    std::vector<float> rough (4096);
    for (auto& v : rough)
        v = dist (rng);

    // Up to bin 8 a sixth of an octave is narrower than one bin: those bins pass unchanged.
    const auto smoothed = smoothFractionalOctave (rough, 1.0 / 6.0);
    ASSERT_EQ (smoothed.size(), 4096u);
    // Bin 0 comes out as -100 whatever its input.
    EXPECT_EQ (smoothed[0], -100.0f);
    for (size_t k = 1; k <= 8; ++k)
        EXPECT_NEAR (smoothed[k], rough[k], 1e-4f) << k;
    EXPECT_GT (std::abs (smoothed[9] - rough[9]), 1e-3f);

    // A flat spectrum must stay flat, so the smoothing averages without adding gain.
    const auto flat = smoothFractionalOctave (std::vector<float> (4096, -12.5f), 1.0 / 6.0);
    for (size_t k = 1; k < flat.size(); ++k)
        ASSERT_NEAR (flat[k], -12.5f, 1e-4f) << k;

    // One bin 30 dB above a 0 dB floor spreads over the window's width in bins, 2 sinh(ln 2 / 12) k.
    std::vector<float> spike (4096, 0.0f);
    spike[1000] = 30.0f;
    const auto spread = smoothFractionalOctave (spike, 1.0 / 6.0);
    // About 115.6 bins wide at bin 1000.
    const auto width = 1000.0 * (std::pow (2.0, 1.0 / 12.0) - std::pow (2.0, -1.0 / 12.0));
    // The average is taken in power: width - 1 bins at 0 dB, power 1, plus one bin at 30 dB, power
    // 1000, over width bins. This gives about 9.84 dB.
    EXPECT_NEAR (spread[1000], 10.0 * std::log10 ((width - 1.0 + 1000.0) / width), 0.01);
    // Bin 1200 lies outside the window around bin 1000, so it stays at the floor.
    EXPECT_NEAR (spread[1200], 0.0f, 1e-4f);
}

TEST (VoiceProfile, SpectrumIsResampledToTheRateInUse)
{
    std::vector<float> ramp (4096);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = (float) k;

    struct Case { double engineRate; double sourceRate; };
    // Rates 44100.4 and 44100 differ by less than 1 Hz, and this case expects the spectrum to be
    // copied unchanged.
    for (const auto& c : { Case { 44100.0, 44100.4 }, Case { 48000.0, 44100.0 }, Case { 32000.0, 44100.0 } })
    {
        MatchEq eq;
        eq.prepare ({ c.engineRate, 512, 1 });
        eq.resampleSpectrum (ramp, c.sourceRate);
        ASSERT_EQ (eq.profileSpectrumDb.size(), 4096u);

        if (std::abs (c.engineRate - c.sourceRate) < 1.0)
        {
            EXPECT_EQ (eq.profileSpectrumDb, ramp);
            continue;
        }

        // A ramp reads back its own position, clamped to the source's bins 1 to 4095.
        EXPECT_EQ (eq.profileSpectrumDb[0], 0.0f);
        for (size_t k = 1; k < 4096; ++k)
        {
            // The source position for engine bin k. Going from 44100 to 48000, bin 1000 reads
            // position 1088.4, and from bin 3763 on the position passes 4095 and is clamped.
            const auto pos = (double) k * c.engineRate / c.sourceRate;
            ASSERT_NEAR (eq.profileSpectrumDb[k], std::clamp (pos, 1.0, 4095.0), 2e-3 * pos) << c.engineRate << " bin " << k;
        }
    }

    // A built-in profile at 48 kHz is the record interpolated to the new bin frequencies.
    MatchEq eq;
    // Preparing alone is expected to load the first built-in record, along with its sibilance
    // statistics.
    eq.prepare ({ 48000.0, 512, 1 });
    std::vector<float> record;
    double rate = 0.0;
    SibilanceStats stats;
    ASSERT_TRUE (readVoiceProfile (builtIns[0].data, builtIns[0].size, record, rate, stats));
    // Position 1088.4, so the value is interpolated linearly between record bins 1088 and 1089.
    const auto pos = 1000.0f * 48000.0f / 44100.0f;
    const auto i = (size_t) pos;
    EXPECT_NEAR (eq.profileSpectrumDb[1000], record[i] + (pos - (float) i) * (record[i + 1] - record[i]), 1e-4f);
    // Bin 4000 maps to about 4353.7, past the last source bin, so it takes the value of bin 4095.
    EXPECT_EQ (eq.profileSpectrumDb[4000], record[4095]);
    EXPECT_TRUE (eq.hasReferenceSibilance);
    EXPECT_EQ (eq.referenceSibilance.lowHz, stats.lowHz);
}
