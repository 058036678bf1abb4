#include "TestSignals.h"

#include "engine/SibilanceAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace testsignals;

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float untouched = -1.0f; // what the result arguments hold before a call

// One analyser frame of bin-centred sines, given as (bin, amplitude). Under the periodic Hann
// window a tone of amplitude a puts (a N / 4)^2 into its own bin, a quarter of that into each
// neighbour, and nothing anywhere else.
std::vector<float> toneFrame (int N, std::initializer_list<std::pair<int, float>> tones)
{
    std::vector<float> frame ((size_t) N, 0.0f);
    for (auto [bin, amplitude] : tones)
        for (int i = 0; i < N; ++i)
            frame[(size_t) i] += amplitude * (float) std::sin (twoPi * bin * i / N);
    return frame;
}

double tonePower (int N, float amplitude) { return std::pow (amplitude * N / 4.0, 2.0); }

// Level of a frame holding one such tone: its own bin and both neighbours.
double toneLevelDb (int N, float amplitude) { return 10.0 * std::log10 (1.5 * tonePower (N, amplitude)); }

// A signal in which exactly the given frames are seen: each template fills the frame starting at
// a multiple of five hops and is followed by a hop of zeros, so every overlapping frame in
// between holds a silent run and is left out.
struct FrameSequence
{
    std::vector<float> samples;
    std::vector<int> starts; // first sample of each template, in order
};

FrameSequence frameSequence (const std::vector<const std::vector<float>*>& frames, int N)
{
    FrameSequence s;
    const int cell = N + N / 4;
    s.samples.assign (frames.size() * (size_t) cell, 0.0f);
    for (size_t c = 0; c < frames.size(); ++c)
    {
        std::copy (frames[c]->begin(), frames[c]->end(), s.samples.begin() + (std::ptrdiff_t) (c * (size_t) cell));
        s.starts.push_back ((int) c * cell);
    }
    return s;
}

// Three kinds of frame: quiet ones (below the voiced threshold), plain voiced ones with only low
// energy, and sibilant voiced ones with a high/low ratio above every plain frame's.
struct FrameMix
{
    int quiet = 0, plain = 0, sibilant = 0;
};

struct MixedFrames
{
    FrameSequence sequence;
    std::vector<int> sibilantStarts;
};

MixedFrames mixedFrames (const FrameMix& mix, const std::vector<float>& quiet, const std::vector<float>& plain,
                         const std::vector<float>& sibilant)
{
    std::vector<const std::vector<float>*> kinds;
    kinds.insert (kinds.end(), (size_t) mix.quiet, &quiet);
    kinds.insert (kinds.end(), (size_t) mix.plain, &plain);
    kinds.insert (kinds.end(), (size_t) mix.sibilant, &sibilant);
    std::mt19937 rng (7);
    std::shuffle (kinds.begin(), kinds.end(), rng);

    MixedFrames m { frameSequence (kinds, (int) quiet.size()), {} };
    for (size_t c = 0; c < kinds.size(); ++c)
        if (kinds[c] == &sibilant)
            m.sibilantStarts.push_back (m.sequence.starts[c]);
    return m;
}

// Speech-like material with hiss bursts: white noise through two band-pass sections centred on
// the given frequency, with a smooth envelope, every 0.45 s.
struct SibilantSpeech
{
    std::vector<float> samples;
    std::vector<std::pair<int, int>> bursts; // [begin, end)
};

SibilantSpeech sibilantSpeech (double sampleRate, double centreHz, double seconds, std::uint32_t seed)
{
    SpeechOptions options;
    options.sibilantEvery = 0;
    options.seed = seed;
    const int n = (int) (seconds * sampleRate);
    SibilantSpeech s { speechLike (n, sampleRate, options), {} };

    auto hiss = whiteNoise (n, 1.0f, seed + 1);
    auto coefficients = juce::dsp::IIR::Coefficients<float>::makeBandPass (sampleRate, (float) centreHz, 3.0f);
    juce::dsp::IIR::Filter<float> first (coefficients), second (coefficients);
    for (auto& v : hiss)
        v = second.processSample (first.processSample (v));
    const float gain = 0.06f / rms (hiss.data(), n);

    const int period = (int) (0.45 * sampleRate), length = (int) (0.07 * sampleRate);
    for (int begin = period / 2; begin + length <= n; begin += period)
    {
        for (int i = 0; i < length; ++i)
            s.samples[(size_t) (begin + i)] += gain * hiss[(size_t) (begin + i)]
                                               * (float) std::sin (3.141592653589793 * i / length);
        s.bursts.push_back ({ begin, begin + length });
    }
    return s;
}

bool overlapsBurst (const SibilantSpeech& s, int start, int length)
{
    return std::any_of (s.bursts.begin(), s.bursts.end(),
                        [&] (auto b) { return start < b.second && start + length > b.first; });
}

double octavesBetween (double a, double b) { return std::abs (std::log2 (a / b)); }
} // namespace

// ---------------------------------------------------------------------------------------------
// percentile

TEST (Percentile, InterpolatesBetweenNeighbouringRanksAndSortsInPlace)
{
    struct Case
    {
        std::vector<float> values;
        float p;
        float expected;
    };
    const std::vector<Case> cases {
        { { 3.0f, 1.0f, 2.0f }, 50.0f, 2.0f },
        { { 40.0f, 10.0f, 30.0f, 20.0f }, 30.0f, 19.0f }, // rank 0.9 between 10 and 20
        { { 40.0f, 10.0f, 30.0f, 20.0f }, 0.0f, 10.0f },
        { { 40.0f, 10.0f, 30.0f, 20.0f }, 100.0f, 40.0f },
        { { 5.0f }, 95.0f, 5.0f },
    };
    for (const auto& c : cases)
    {
        auto v = c.values;
        EXPECT_EQ (percentile (v.data(), (int) v.size(), c.p), c.expected);
        EXPECT_TRUE (std::is_sorted (v.begin(), v.end()));
    }
}

TEST (Percentile, RankIsAFloatProductDividedInDoubleAndTheResultIsRoundedOnce)
{
    // n values, the lowest `zeros` of them 0 and the rest 1, in descending order: between the
    // two groups the result is the rank's fraction.
    const auto steps = [] (int n, int zeros) {
        std::vector<float> v ((size_t) n, 1.0f);
        std::fill (v.end() - zeros, v.end(), 0.0f);
        return v;
    };
    struct Case
    {
        std::vector<float> values;
        float p;
        float expected;
    };
    const Case cases[] {
        // 399 x 95 = 37905 exactly; 379.05 in double leaves a fraction of 0.05 (single precision
        // throughout would give 0.0499878).
        { steps (400, 380), 95.0f, 0.05f },
        // 10 x 33.3f rounds to 333 exactly in single precision, so the fraction is 0.33; the same
        // product in double (332.99999237...) would give 0.32999992.
        { steps (11, 4), 33.3f, 0.33f },
        // 1 + (1e8 - 1) x 0.3 = 30000000.7 in double, 30000000 once rounded; in single precision
        // the difference rounds to 1e8 first and the result to 30000004.
        { { 1.0e8f, 1.0f }, 30.0f, 30000000.0f },
    };
    for (const auto& c : cases)
    {
        auto v = c.values;
        EXPECT_EQ (percentile (v.data(), (int) v.size(), c.p), c.expected) << "n " << v.size() << ", p " << c.p;
    }
}

// ---------------------------------------------------------------------------------------------
// prepare

TEST (SibilanceAnalyzerPrepare, FrameSizeFollowsTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        int fftOrder;
    };
    const Case cases[] { { 44100.0, 10 }, { 50000.0, 10 }, { 50001.0, 11 }, { 96000.0, 11 },
                         { 100000.0, 11 }, { 100001.0, 12 }, { 192000.0, 12 } };
    for (const auto& c : cases)
    {
        SibilanceAnalyzer a;
        a.prepare (c.sampleRate, 48000);
        const int N = 1 << c.fftOrder;
        SCOPED_TRACE (c.sampleRate);
        EXPECT_EQ (a.fftOrder, c.fftOrder);
        EXPECT_EQ (a.fftSize, N);
        EXPECT_EQ (a.hopSize, N / 4);
        EXPECT_EQ (a.numBins, N / 2 + 1);
        EXPECT_EQ (a.frameLevelDb.size(), (size_t) (48000 / (N / 4) + 1));
        EXPECT_EQ (a.scratch.size(), a.frameLevelDb.size());
        EXPECT_EQ (a.framePower.size(), (size_t) (N / 2 + 1));
        ASSERT_EQ (a.window.size(), (size_t) N);
        // Periodic Hann: zero at the start, exactly one half-way, symmetric about N / 2.
        EXPECT_EQ (a.window[0], 0.0f);
        EXPECT_NEAR (a.window[(size_t) N / 2], 1.0f, 1e-6f);
        EXPECT_NEAR (a.window[1], a.window[(size_t) N - 1], 1e-6f);
    }

    SibilanceAnalyzer empty;
    empty.prepare (48000.0, 0);
    EXPECT_EQ (empty.frameLevelDb.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// analyze: finding the band

TEST (SibilanceAnalyzer, SpeechWithHissBurstsFindsTheBandOfTheHiss)
{
    // (sample rate, centre of the hiss): frames of 1024, 2048 and 4096 samples.
    const std::pair<double, double> cases[] { { 44100.0, 5000.0 }, { 48000.0, 6500.0 }, { 96000.0, 6500.0 },
                                              { 192000.0, 8000.0 } };
    for (const auto& [sampleRate, centreHz] : cases)
    {
        SCOPED_TRACE (testing::Message() << centreHz << " Hz at " << sampleRate);
        const auto speech = sibilantSpeech (sampleRate, centreHz, 6.0, 11);
        const int n = (int) speech.samples.size();

        SibilanceAnalyzer a;
        a.prepare (sampleRate, n);
        float low = untouched, high = untouched, peak = untouched;
        ASSERT_TRUE (a.analyze (speech.samples.data(), n, low, high, peak));

        EXPECT_LT (octavesBetween (peak, centreHz), 1.0 / 3.0) << "peak " << peak;
        EXPECT_LT (low, peak);
        EXPECT_GT (high, peak);
        EXPECT_LT (octavesBetween (low, centreHz), 0.5) << "low " << low;
        EXPECT_LT (octavesBetween (high, centreHz), 0.5) << "high " << high;
        EXPECT_EQ (a.lowHz, low);
        EXPECT_EQ (a.highHz, high);

        // The sibilant frames are the hiss, not the voice.
        EXPECT_GE (a.numSibilantFrames, 20);
        EXPECT_EQ (a.sibilantFrameStarts.size(), (size_t) a.numSibilantFrames);
        for (int start : a.sibilantFrameStarts)
            EXPECT_TRUE (overlapsBurst (speech, start, a.fftSize)) << "frame at " << start;
    }
}

TEST (SibilanceAnalyzer, AFrameWithThirtyTwoQuietSamplesInARowIsSilentHoweverLoud)
{
    const auto speech = sibilantSpeech (48000.0, 6500.0, 6.0, 5);
    struct Case
    {
        int runLength;
        float magnitude;
        bool found;
    };
    const Case cases[] { { 32, 3.0e-5f, false }, { 31, 3.0e-5f, true }, { 32, 3.2e-5f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.runLength << " samples at " << c.magnitude);
        // A run every 512 samples puts a whole one into every 1024-sample frame.
        auto x = speech.samples;
        for (size_t begin = 100; begin + (size_t) c.runLength <= x.size(); begin += 512)
            for (int i = 0; i < c.runLength; ++i)
                x[begin + (size_t) i] = (i % 2 == 0) ? c.magnitude : -c.magnitude;

        SibilanceAnalyzer a;
        a.prepare (48000.0, (int) x.size());
        float low = untouched, high = untouched, peak = untouched;
        EXPECT_EQ (a.analyze (x.data(), (int) x.size(), low, high, peak), c.found);
        if (! c.found)
        {
            const int frames = ((int) x.size() - a.fftSize) / a.hopSize + 1;
            for (int k = 0; k < frames; ++k)
            {
                ASSERT_EQ (a.frameLevelDb[(size_t) k], -300.0f) << "frame " << k;
                ASSERT_EQ (a.frameRatio[(size_t) k], 0.0f) << "frame " << k;
            }
            EXPECT_EQ (low, untouched);
            EXPECT_EQ (peak, untouched);
        }
    }
}

TEST (SibilanceAnalyzer, FramesWithNonFiniteSamplesAreLeftOut)
{
    // A reference file may hold anything; frames it makes unmeasurable must not take part: the
    // thresholds stay those of the measurable frames, and no such frame counts as voiced.
    const auto clean = sibilantSpeech (48000.0, 6500.0, 6.0, 11).samples;
    SibilanceAnalyzer reference;
    reference.prepare (48000.0, (int) clean.size());
    float cleanLow = untouched, cleanHigh = untouched, cleanPeak = untouched;
    ASSERT_TRUE (reference.analyze (clean.data(), (int) clean.size(), cleanLow, cleanHigh, cleanPeak));

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        auto x = clean;
        for (size_t i = 1000; i + 1 < x.size(); i += 7919)
        {
            x[i] = bad;
            x[i + 1] = -bad;
        }
        SibilanceAnalyzer a;
        a.prepare (48000.0, (int) x.size());
        float low = untouched, high = untouched, peak = untouched;
        ASSERT_TRUE (a.analyze (x.data(), (int) x.size(), low, high, peak));
        EXPECT_LT (octavesBetween (peak, 6500.0), 1.0 / 3.0) << "peak " << peak;
        EXPECT_LT (low, peak);
        EXPECT_GT (high, peak);
        EXPECT_NEAR (a.levelThresholdDb, reference.levelThresholdDb, 0.5);
        for (double v : a.sibilantSpectrum)
            ASSERT_TRUE (std::isfinite (v));
        for (double v : a.voicedSpectrum)
            ASSERT_TRUE (std::isfinite (v));
        for (float v : a.frameLevelDb)
            ASSERT_TRUE (std::isfinite (v));

        for (int start : a.findVoicedFrames (x.data(), (int) x.size()))
            ASSERT_TRUE (std::all_of (x.begin() + start, x.begin() + start + a.fftSize, [] (float v) { return std::isfinite (v); }))
                << "frame at " << start;
    }
}

// ---------------------------------------------------------------------------------------------
// analyze: counted frames, with tone frames whose spectra are known

class SibilanceFrames : public ::testing::Test
{
protected:
    static constexpr int N = 1024; // at 48 kHz; a bin is 46.875 Hz wide
    const float plainAmplitude = 0.3f, sibilantAmplitude = 0.3f;
    // Rumble below 100 Hz (bin 1) is left out of a frame's level, so these frames are quiet: only
    // their faint 1.4 kHz tone counts.
    const std::vector<float> quiet = toneFrame (N, { { 1, 0.5f }, { 30, 0.002f } });
    const std::vector<float> quieter = toneFrame (N, { { 1, 0.5f }, { 30, 0.001f } });
    const std::vector<float> plain = toneFrame (N, { { 20, plainAmplitude } });           // 937.5 Hz
    const std::vector<float> sibilant = toneFrame (N, { { 20, plainAmplitude }, { 128, sibilantAmplitude } }); // + 6 kHz

    // 300 quiet frames hold the 30th percentile of the levels, so exactly the plain and sibilant
    // frames are voiced; with fewer than 5 % sibilant ones, exactly those exceed the 95th
    // percentile of the ratios.
    const FrameMix enough { 300, 480, 20 };

    MixedFrames make (const FrameMix& mix, const std::vector<float>* quietFrame = nullptr) const
    {
        return mixedFrames (mix, quietFrame != nullptr ? *quietFrame : quiet, plain, sibilant);
    }

    static bool analyze (SibilanceAnalyzer& a, const std::vector<float>& x, float& low, float& high, float& peak)
    {
        return a.analyze (x.data(), (int) x.size(), low, high, peak);
    }
};

TEST_F (SibilanceFrames, TwentySibilantFramesGiveABandAndTheMeanSpectraOfBothGroups)
{
    const auto m = make (enough);
    SibilanceAnalyzer a;
    a.prepare (48000.0, (int) m.sequence.samples.size());
    float low = untouched, high = untouched, peak = untouched;
    ASSERT_TRUE (analyze (a, m.sequence.samples, low, high, peak));

    EXPECT_EQ (a.numSibilantFrames, 20);
    EXPECT_EQ (a.sibilantFrameStarts, m.sibilantStarts);
    EXPECT_NEAR (a.levelThresholdDb, toneLevelDb (N, 0.002f), 0.01);

    // Means: the sibilant spectrum over the 20 sibilant frames, the voiced one over all 500 voiced
    // frames, none of the quiet frames' tone.
    const double p = tonePower (N, plainAmplitude);
    EXPECT_NEAR (a.sibilantSpectrum[128], p, p * 1e-4);
    EXPECT_NEAR (a.sibilantSpectrum[20], p, p * 1e-4);
    EXPECT_NEAR (a.voicedSpectrum[20], p, p * 1e-4);
    EXPECT_NEAR (a.voicedSpectrum[128], p * 20.0 / 500.0, p * 1e-4);
    EXPECT_LT (a.voicedSpectrum[30], p * 1e-9);
    EXPECT_LT (a.voicedSpectrum[1], p * 1e-9);

    // Smoothing over a third of an octave puts a lone tone's peak somewhat below it; the band
    // still holds the tone.
    EXPECT_GT (peak, 6000.0 / std::cbrt (2.0));
    EXPECT_LE (peak, 6000.0f);
    EXPECT_LE (low, peak);
    EXPECT_LT (low, 6000.0f);
    EXPECT_GT (high, 6000.0f);

    // Voiced energy 100 Hz to 16 kHz: the 937.5 Hz tone in every voiced frame, the 6 kHz one in
    // 20 of 500; the band 5.9 to 6.1 kHz holds all of the sibilant 6 kHz tone.
    EXPECT_NEAR (a.bandLevelDb (5900.0, 6100.0), 10.0 * std::log10 (1.0 / 1.04), 1e-3);

    // Preparing again resizes the work areas and keeps the measurement.
    const auto sibilantBefore = a.sibilantSpectrum;
    a.prepare (48000.0, 1000);
    EXPECT_EQ (a.sibilantSpectrum, sibilantBefore);
    EXPECT_EQ (a.lowHz, low);
    EXPECT_EQ (a.highHz, high);
    EXPECT_EQ (a.sibilantFrameStarts, m.sibilantStarts);
}

TEST_F (SibilanceFrames, AFailedAnalysisKeepsTheLastSuccess)
{
    const auto success = make (enough);
    const auto allPlain = [&] (int count) { return make ({ 0, count, 0 }); };
    // The failing passes have quieter quiet frames, so a level threshold taken from them would show.
    const auto withQuiet = [&] (int voiced) { return make ({ 40, voiced, 0 }, &quieter); };
    const double p = tonePower (N, plainAmplitude);

    struct Case
    {
        const char* name;
        std::vector<float> x;
        // Reaching the sibilant count, the failed pass leaves the voiced sums and the sibilant
        // frame starts of its own behind; earlier failures leave them as they were.
        bool reachesSibilantCount;
        int voicedFrames;
        std::vector<int> sibilantStarts;
    };
    const auto nineteenSibilant = make ({ 300, 480, 19 }, &quieter);
    const std::vector<Case> cases {
        { "shorter than a frame", std::vector<float> (success.sequence.samples.begin(), success.sequence.samples.begin() + N - 1), false, 0, {} },
        { "19 frames that are not silent", allPlain (19).sequence.samples, false, 0, {} },
        { "19 voiced frames", withQuiet (19).sequence.samples, false, 0, {} },
        { "20 voiced frames, none sibilant", withQuiet (20).sequence.samples, true, 20, {} },
        { "19 sibilant frames", nineteenSibilant.sequence.samples, true, 499, nineteenSibilant.sibilantStarts },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SibilanceAnalyzer a;
        a.prepare (48000.0, (int) success.sequence.samples.size());
        float low = 0.0f, high = 0.0f, peak = 0.0f;
        ASSERT_TRUE (analyze (a, success.sequence.samples, low, high, peak));
        const struct
        {
            std::vector<double> sibilantSpectrum, voicedSpectrum;
            std::vector<int> sibilantFrameStarts;
            float levelThresholdDb, lowHz, highHz;
        } before { a.sibilantSpectrum, a.voicedSpectrum, a.sibilantFrameStarts, a.levelThresholdDb, a.lowHz, a.highHz };

        low = high = peak = untouched;
        EXPECT_FALSE (analyze (a, c.x, low, high, peak));
        EXPECT_EQ (low, untouched);
        EXPECT_EQ (high, untouched);
        EXPECT_EQ (peak, untouched);

        EXPECT_EQ (a.sibilantSpectrum, before.sibilantSpectrum);
        EXPECT_EQ (a.levelThresholdDb, before.levelThresholdDb);
        EXPECT_EQ (a.lowHz, before.lowHz);
        EXPECT_EQ (a.highHz, before.highHz);
        EXPECT_EQ (a.numSibilantFrames, 20);
        if (c.reachesSibilantCount)
        {
            EXPECT_NEAR (a.voicedSpectrum[20], c.voicedFrames * p, c.voicedFrames * p * 1e-4); // not divided
            EXPECT_EQ (a.sibilantFrameStarts, c.sibilantStarts);
        }
        else
        {
            EXPECT_EQ (a.voicedSpectrum, before.voicedSpectrum);
            EXPECT_EQ (a.sibilantFrameStarts, before.sibilantFrameStarts);
        }
    }
}

TEST (SibilanceAnalyzer, NoAnalysisWithoutAWholeFrameOrAPreparedTransform)
{
    const auto frame = toneFrame (1024, { { 128, 0.3f } });
    float low = untouched, high = untouched, peak = untouched;

    SibilanceAnalyzer unprepared;
    EXPECT_FALSE (unprepared.analyze (frame.data(), 1024, low, high, peak));
    EXPECT_TRUE (unprepared.findVoicedFrames (frame.data(), 1024).empty());

    SibilanceAnalyzer a;
    a.prepare (48000.0, 48000);
    EXPECT_FALSE (a.analyze (nullptr, 1024, low, high, peak));
    EXPECT_FALSE (a.analyze (frame.data(), 1023, low, high, peak));
    EXPECT_EQ (low, untouched);
    EXPECT_EQ (high, untouched);
    EXPECT_EQ (peak, untouched);
    EXPECT_TRUE (a.findVoicedFrames (frame.data(), 1023).empty());

    // A capture longer than prepared for is measured over the prepared frames only.
    const auto speech = sibilantSpeech (48000.0, 6500.0, 6.0, 3);
    SibilanceAnalyzer small;
    small.prepare (48000.0, 19 * small.hopSize);
    EXPECT_FALSE (small.analyze (speech.samples.data(), (int) speech.samples.size(), low, high, peak));
    EXPECT_EQ (small.frameLevelDb.size(), 20u);
}

// The search for the peak covers 2 kHz up to, not including, 16 kHz. At 64 kHz (2048-point
// frames, 31.25 Hz bins) both limits fall on bins.
class SibilanceSearchRange : public ::testing::Test
{
protected:
    static constexpr int N = 2048;
    const std::vector<float> quiet = toneFrame (N, { { 30, 0.002f } });
    const std::vector<float> plain = toneFrame (N, { { 20, 0.3f } }); // 625 Hz

    bool analyze (const std::vector<float>& sibilant, float& low, float& high, float& peak) const
    {
        const auto m = mixedFrames ({ 300, 480, 24 }, quiet, plain, sibilant);
        SibilanceAnalyzer a;
        a.prepare (64000.0, (int) m.sequence.samples.size());
        return a.analyze (m.sequence.samples.data(), (int) m.sequence.samples.size(), low, high, peak);
    }
};

TEST_F (SibilanceSearchRange, APeakAtTwoKilohertzIsInsideAndOneAtSixteenIsNot)
{
    struct Case
    {
        const char* what;
        std::vector<float> sibilant;
        float peak, lowMin, lowMax, highMin, highMax;
    };
    const Case cases[] {
        // A strong 2 kHz tone: its third-octave average is largest at the first bin whose window
        // reaches it, and the search starts at 2 kHz. A faint 6.25 kHz tone makes the frames
        // sibilant.
        { "2 kHz", toneFrame (N, { { 64, 0.3f }, { 200, 0.03f } }), 2000.0f, 2000.0f, 2000.0f, 2031.25f, 2400.0f },
        // A tone at 17906.25 Hz (bin 573): the average over [f / 2^(1/6), f 2^(1/6)) first holds
        // all of it at 16 kHz, so the smoothed spectrum peaks there; inside the search range it is
        // largest at the last bin below 16 kHz, whose window holds the tone's lower half.
        { "16 kHz", toneFrame (N, { { 573, 0.3f }, { 200, 0.015f } }), 15968.75f, 2000.0f, 15968.75f, 15968.75f, 15968.75f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        float low = untouched, high = untouched, peak = untouched;
        ASSERT_TRUE (analyze (c.sibilant, low, high, peak));
        EXPECT_EQ (peak, c.peak);
        EXPECT_GE (low, c.lowMin);
        EXPECT_LE (low, c.lowMax);
        EXPECT_GE (high, c.highMin);
        EXPECT_LE (high, c.highMax);
    }
}

TEST_F (SibilanceSearchRange, TheBandReachesTheLastBinWithinSixDecibelsOfThePeak)
{
    // A 6.25 kHz tone and a weaker one at 12.5 kHz. Smoothed, the second peaks 4.5 dB below the
    // first in one case and 7.5 dB below it in the other; the smoothed spectrum between them is far
    // lower, yet in the first case the band runs on to the second tone.
    struct Case
    {
        float secondAmplitude;
        bool secondInBand;
    };
    const Case cases[] { { 0.3f * 0.837f, true }, { 0.3f * 0.593f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.secondAmplitude);
        const auto sibilant = toneFrame (N, { { 200, 0.3f }, { 400, c.secondAmplitude } });
        float low = untouched, high = untouched, peak = untouched;
        ASSERT_TRUE (analyze (sibilant, low, high, peak));
        EXPECT_GT (peak, 6250.0 / std::cbrt (2.0));
        EXPECT_LE (peak, 6250.0f);
        EXPECT_LT (low, peak);
        if (c.secondInBand)
        {
            EXPECT_GT (high, 12500.0f / std::cbrt (2.0f));
            EXPECT_LT (high, 12500.0f * std::cbrt (2.0f));
        }
        else
        {
            EXPECT_GT (high, 6250.0f);
            EXPECT_LT (high, 7500.0f);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// findVoicedFrames, setStats and bandLevelDb

TEST (SibilanceAnalyzer, VoicedFramesAreWholeNonOverlappingFramesAboveTheLevelThreshold)
{
    constexpr int N = 1024;
    const auto loud = toneFrame (N, { { 20, 0.3f } });
    const auto quiet = toneFrame (N, { { 30, 0.002f } });
    const auto dropout = [&] {
        auto d = loud;
        std::fill (d.begin() + 500, d.begin() + 532, 0.0f);
        return d;
    }();

    std::vector<float> x;
    for (const auto* f : { &loud, &dropout, &quiet, &loud, &loud })
        x.insert (x.end(), f->begin(), f->end());
    x.insert (x.end(), loud.begin(), loud.end() - 1); // a frame one sample short at the end

    SibilanceAnalyzer a;
    a.prepare (48000.0, (int) x.size());
    EXPECT_EQ (a.findVoicedFrames (x.data(), (int) x.size()), (std::vector<int> { 0, 2 * N, 3 * N, 4 * N }));

    a.levelThresholdDb = (float) (0.5 * (toneLevelDb (N, 0.002f) + toneLevelDb (N, 0.3f)));
    EXPECT_EQ (a.findVoicedFrames (x.data(), (int) x.size()), (std::vector<int> { 0, 3 * N, 4 * N }));
}

TEST (SibilanceAnalyzer, StoredStatsGiveTheBandLevel)
{
    // 16-point frames at 32 kHz: bins at 0, 2, 4, ... 16 kHz.
    SibilanceStats stats;
    stats.found = true;
    stats.sampleRate = 32000.0;
    stats.fftSize = 16;
    stats.numBins = 9;
    stats.lowHz = 4000.0f;
    stats.highHz = 8000.0f;
    stats.sibilantSpectrum = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    stats.voicedSpectrum = { 100, 1, 2, 3, 4, 5, 6, 7, 1000 }; // 0 Hz and 16 kHz are left out

    SibilanceAnalyzer a;
    EXPECT_EQ (a.bandLevelDb (4000.0, 8000.0), 0.0); // no spectra yet

    a.prepare (48000.0, 48000);
    a.setStats (stats);
    EXPECT_EQ (a.sampleRate, 32000.0);
    EXPECT_EQ (a.fftSize, 16);
    EXPECT_EQ (a.numBins, 9);
    EXPECT_EQ (a.lowHz, 4000.0f);
    EXPECT_EQ (a.highHz, 8000.0f);
    EXPECT_EQ (a.sibilantSpectrum, stats.sibilantSpectrum);
    EXPECT_EQ (a.voicedSpectrum, stats.voicedSpectrum);
    EXPECT_EQ (a.fftOrder, 10); // the transform's own settings stay
    EXPECT_EQ (a.hopSize, 256);
    EXPECT_EQ (a.levelThresholdDb, -200.0f);

    struct Case
    {
        double lower, upper, sibilantSum;
    };
    const Case cases[] { { 4000.0, 8000.0, 3 + 4 + 5 }, // both edges included
                         { 4000.5, 8000.0, 4 + 5 },
                         { 0.0, 16000.0, 45 },
                         { 4100.0, 5900.0, 0 } };
    for (const auto& c : cases)
        EXPECT_NEAR (a.bandLevelDb (c.lower, c.upper), 10.0 * std::log10 ((c.sibilantSum + 1e-30) / 28.0), 1e-9)
            << c.lower << " to " << c.upper;

    stats.sibilantSpectrum.assign (9, 0.0);
    stats.voicedSpectrum.assign (9, 0.0);
    a.setStats (stats);
    EXPECT_EQ (a.bandLevelDb (4000.0, 8000.0), 0.0);
}
