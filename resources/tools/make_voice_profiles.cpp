// Writes the four built-in voice-profile records (24644 bytes each) into the folder given on the
// command line. Run it again after changing a table below and commit the records it writes:
//
//     make_voice_profiles resources/profiles   (built with the tests)
//
// Each record holds a smooth long-term voice spectrum through nine reference levels (monotone
// cubic interpolation over log frequency, rolling off below 100 Hz and above 16 kHz), and the
// sibilance statistics of a 1024-point analysis at 44.1 kHz: a voiced power spectrum of the same
// shape and a sibilant one that stands out above it within the voice's sibilance band.
// Plain C++ on purpose: the output depends only on these tables.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr double recordRate = 44100.0;
constexpr int spectrumBins = 4096;          // of an 8192-point transform
constexpr int analysisFftSize = 1024;
constexpr int analysisBins = analysisFftSize / 2 + 1;

constexpr std::array<double, 9> pointHz { 100.0, 200.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 12000.0, 16000.0 };

struct Profile
{
    const char* fileName;
    std::array<double, 9> levelDb;
    int bandLowBin;   // sibilance band as bins of the 1024-point analysis
    int bandHighBin;
};

const std::array<Profile, 4> profiles { {
    { "voice_man.bin", { 29.6, 27.6, 20.9, 4.4, 0.4, -1.9, -5.2, -18.3, -35.4 }, 67, 211 },
    { "voice_woman.bin", { 5.2, 29.9, 19.9, 10.7, -1.2, -4.1, -5.2, -9.3, -21.1 }, 90, 287 },
    { "voice_tenor.bin", { 9.2, 28.4, 27.0, 22.4, 21.0, 13.2, 5.3, 0.0, -15.0 }, 47, 95 },
    { "voice_high.bin", { -22.4, 8.0, 21.1, 21.3, 18.6, 16.5, 6.8, -1.8, -14.8 }, 62, 199 },
} };

constexpr double minLevelDb = -76.0;
constexpr double maxLevelDb = 35.0;
constexpr double lowRollOffDbPerOctave = 12.0;
constexpr double highRollOffDbPerOctave = 24.0;

// An 8192-point spectrum holds 8 times the power per bin of a 1024-point one for broadband sound.
const double analysisOffsetDb = 10.0 * std::log10 ((double) (2 * spectrumBins) / analysisFftSize);

constexpr double bandExcessDb = 15.0;
constexpr double excessStepAtEdgeDb = 9.0;
constexpr double excessFallDbPerOctave = 24.0;
constexpr double sibilantLowFloorDb = -6.0;

// A smooth level curve through the nine points, evaluated at any frequency.
class LevelCurve
{
public:
    explicit LevelCurve (const std::array<double, 9>& levels) : y (levels)
    {
        // Place each point on the centre of its nearest bin, so the record reads back exactly there.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = std::log2 (std::round (pointHz[i] / binHz()) * binHz());

        // Fritsch-Carlson slopes: monotone between points, so no overshoot beyond the levels.
        std::array<double, 8> secant {};

        for (size_t i = 0; i + 1 < x.size(); ++i)
            secant[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);

        slope[0] = secant[0];
        slope[8] = secant[7];

        for (size_t i = 1; i + 1 < x.size(); ++i)
        {
            if (secant[i - 1] * secant[i] <= 0.0)
            {
                slope[i] = 0.0;
                continue;
            }

            const auto w1 = 2.0 * (x[i + 1] - x[i]) + (x[i] - x[i - 1]);
            const auto w2 = (x[i + 1] - x[i]) + 2.0 * (x[i] - x[i - 1]);
            slope[i] = (w1 + w2) / (w1 / secant[i - 1] + w2 / secant[i]);
        }
    }

    static double binHz() { return recordRate / (2 * spectrumBins); }

    double at (double hz) const
    {
        const auto lx = std::log2 (hz);
        double level;

        if (lx <= x.front())
            level = y.front() - lowRollOffDbPerOctave * (x.front() - lx);
        else if (lx >= x.back())
            level = y.back() - highRollOffDbPerOctave * (lx - x.back());
        else
            level = interpolate (lx);

        return std::clamp (level, minLevelDb, maxLevelDb);
    }

private:
    double interpolate (double lx) const
    {
        size_t i = 0;

        while (lx > x[i + 1])
            ++i;

        const auto h = x[i + 1] - x[i];
        const auto t = (lx - x[i]) / h;
        const auto t2 = t * t, t3 = t2 * t;

        return (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h * slope[i]
             + (-2 * t3 + 3 * t2) * y[i + 1] + (t3 - t2) * h * slope[i + 1];
    }

    std::array<double, 9> x {};
    std::array<double, 9> y;
    std::array<double, 9> slope {};
};

// How far the sibilant frames stand above the voiced ones at a frequency: a plateau over the
// band, a clear step down at its edges, then falling off to a little below the voiced level.
double sibilantExcessDb (double hz, double lowHz, double highHz)
{
    if (hz >= lowHz && hz <= highHz)
        return bandExcessDb;

    const auto octavesOutside = hz < lowHz ? std::log2 (lowHz / std::max (hz, 1.0)) : std::log2 (hz / highHz);
    return std::max (sibilantLowFloorDb, bandExcessDb - excessStepAtEdgeDb - excessFallDbPerOctave * octavesOutside);
}

class Writer
{
public:
    void int32 (std::int32_t v) { uint (static_cast<std::uint32_t> (v), 4); }
    void float32 (float v) { std::uint32_t u; std::memcpy (&u, &v, 4); uint (u, 4); }
    void float64 (double v) { std::uint64_t u; std::memcpy (&u, &v, 8); uint (u, 8); }

    std::vector<unsigned char> bytes;

private:
    void uint (std::uint64_t v, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back ((unsigned char) ((v >> (8 * i)) & 0xff));
    }
};

std::vector<unsigned char> makeRecord (const Profile& profile)
{
    const LevelCurve curve (profile.levelDb);
    Writer out;

    out.int32 (1);
    out.float64 (recordRate);
    out.int32 (spectrumBins);
    out.float32 (-100.0f);

    for (int k = 1; k < spectrumBins; ++k)
        out.float32 ((float) curve.at (k * LevelCurve::binHz()));

    const auto analysisBinHz = recordRate / analysisFftSize;
    const auto lowHz = profile.bandLowBin * analysisBinHz;
    const auto highHz = profile.bandHighBin * analysisBinHz;

    out.int32 (1);
    out.float64 (recordRate);
    out.int32 (analysisFftSize);
    out.int32 (analysisBins);
    out.float32 ((float) lowHz);
    out.float32 ((float) highHz);

    // Bin 0 of the analysis takes the level of its first bin.
    const auto voicedDb = [&] (int b) { return curve.at (std::max (b, 1) * analysisBinHz) - analysisOffsetDb; };

    out.int32 (analysisBins);

    for (int b = 0; b < analysisBins; ++b)
        out.float64 (std::pow (10.0, (voicedDb (b) + sibilantExcessDb (std::max (b, 1) * analysisBinHz, lowHz, highHz)) / 10.0));

    out.int32 (analysisBins);

    for (int b = 0; b < analysisBins; ++b)
        out.float64 (std::pow (10.0, voicedDb (b) / 10.0));

    return out.bytes;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }

    for (const auto& profile : profiles)
    {
        const auto record = makeRecord (profile);
        const auto path = std::string (argv[1]) + "/" + profile.fileName;

        auto* file = std::fopen (path.c_str(), "wb");

        if (file == nullptr || std::fwrite (record.data(), 1, record.size(), file) != record.size())
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }

        std::fclose (file);
        std::printf ("%s: %zu bytes\n", path.c_str(), record.size());
    }

    return 0;
}
