/*
 * Builds test data for the band fitter. It makes a dB spectrum for each of the voiceShapeCount
 * shapes, with optional random ripple, and provides the fixed options and ten start bands the
 * design tests use. It also builds the target a fit should reach and measures a band set against
 * it. Spectra are 4096-bin arrays spaced sampleRate / 8192 apart. designFitTarget turns a voice
 * spectrum and a profile spectrum into a target on fitGrid. rmsErrorDb compares the summed band
 * responses with that target between 100 Hz and 10 kHz.
 */
#include "VoiceShapeTargets.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace fitting::testdata
{

namespace
{
constexpr int binCount = 4096;
constexpr double transformSize = 8192.0;

// The profiles' levels in dB at a few frequencies.
const std::vector<double> shapeHz { 100.0, 200.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 12000.0, 16000.0 };
// Each row holds one shape's nine levels at the frequencies in shapeHz, in the same order as the
// names in voiceShapeName.
const double shapeDb[voiceShapeCount][9] {
    { 29.6, 27.6, 20.9, 4.4, 0.4, -1.9, -5.2, -18.3, -35.4 },
    { 5.2, 29.9, 19.9, 10.7, -1.2, -4.1, -5.2, -9.3, -21.1 },
    { 9.2, 28.4, 27.0, 22.4, 21.0, 13.2, 5.3, 0.0, -15.0 },
    { -22.4, 8.0, 21.1, 21.3, 18.6, 16.5, 6.8, -1.8, -14.8 },
};
} // namespace

const char* voiceShapeName (int shape)
{
    static const char* names[voiceShapeCount] { "MAN", "WOMAN", "TENOR", "HIGH" };
    // shape indexes the array directly, so it must lie in 0 to voiceShapeCount - 1.
    return names[shape];
}

std::vector<double> voiceSpectrumDb (int shape, double sampleRate, double rippleDb, unsigned seed)
{
    // Bins 1 to 4095 only. At 48 kHz, bin 1 is at 48000 / 8192, about 5.86 Hz.
    std::vector<double> binHz (binCount - 1);

    for (int k = 1; k < binCount; ++k)
        binHz[static_cast<size_t> (k - 1)] = k * sampleRate / transformSize;

    const std::vector<double> levels (shapeDb[shape], shapeDb[shape] + 9);
    std::vector<double> shaped = interpolateLogFrequency (shapeHz, levels, binHz);

    if (rippleDb > 0.0)
    {
        // Bumps a third to a whole octave wide, at random places between 80 Hz and 12 kHz.
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> unit (0.0, 1.0);

        for (int bump = 0; bump < 12; ++bump)
        {
            // The centre is uniform in octaves between 80 Hz and 12 kHz, and the signed size is
            // uniform within plus or minus rippleDb.
            const double centre = std::log2 (80.0) + unit (random) * (std::log2 (12000.0) - std::log2 (80.0));
            const double width = 1.0 / 3.0 + unit (random) * (2.0 / 3.0);
            const double size = (2.0 * unit (random) - 1.0) * rippleDb;

            for (size_t k = 0; k < shaped.size(); ++k)
            {
                // Distance is counted in half-widths, so a one-octave bump falls to exp(-1), about
                // 0.37 of its size, half an octave from its centre.
                const double distance = (std::log2 (binHz[k]) - centre) / (0.5 * width);
                shaped[k] += size * std::exp (-distance * distance);
            }
        }
    }

    // Bin 0 is set to -100 dB and the shaped bins fill bins 1 onwards.
    std::vector<double> spectrum (binCount, -100.0);
    std::copy (shaped.begin(), shaped.end(), spectrum.begin() + 1);
    return spectrum;
}

CurveShapeOptions designShapeOptions()
{
    CurveShapeOptions options;
    options.maxBoostDb = 3.0;
    options.maxSlopeDbPerOctave = 18.0;
    options.smoothingOctavesLow = 1.0 / 12.0;
    options.smoothingOctavesHigh = 2.0;
    options.crossoverLowHz = 6000.0;
    options.crossoverHighHz = 8000.0;
    return options;
}

FitOptions designFitOptions()
{
    FitOptions options;
    options.fitLowHz = 100.0;
    options.fitHighHz = 10000.0;
    options.convergenceTolerance = 0.002;
    options.maxIterations = 100;
    options.maxEvaluations = 20000;
    options.accuracy = 1.0e-6;
    return options;
}

std::vector<FitBand> designStartBands()
{
    FitBand band;
    band.type = FitBandType::peak;
    band.freqHz = 1000.0;
    band.q = 1.0;
    band.gainDb = 0.0;
    band.fitFreq = band.fitQ = band.fitGain = true;
    band.freqMin = 100.0;
    band.freqMax = 10000.0;
    band.qMin = 0.18248;
    band.qMax = 6.0;
    band.gainMin = -20.0;
    band.gainMax = 3.0;
    // Ten identical bands at 1 kHz and 0 dB. Frequency, Q and gain may each move within the limits
    // above.
    return std::vector<FitBand> (10, band);
}

std::vector<double> designGrid()
{
    return makeLogGrid (20.0, 20000.0, 1.01);
}

std::vector<double> fitGrid()
{
    return makeLogGrid (20.0, 20000.0, 1.02);
}

std::vector<double> designFitTarget (const std::vector<double>& voiceDb, const std::vector<double>& profileDb,
                                     double sampleRate)
{
    std::vector<double> binHz, voice, profile;
    // The bin width is rounded through float, so binHz can differ slightly from the
    // double-precision bins in voiceSpectrumDb.
    const double binWidth = static_cast<double> (static_cast<float> (sampleRate) / 8192.0f);

    for (int k = 1; k < binCount; ++k)
    {
        binHz.push_back (k * binWidth);
        // Bin 0 is skipped, and both spectra must hold at least 4096 entries.
        voice.push_back (voiceDb[static_cast<size_t> (k)]);
        profile.push_back (profileDb[static_cast<size_t> (k)]);
    }

    const std::vector<double> grid = designGrid();
    const std::vector<double> voiceOnGrid = interpolateLogFrequency (binHz, voice, grid);
    const std::vector<double> profileOnGrid = interpolateLogFrequency (binHz, profile, grid);

    std::vector<double> excess (grid.size()), inRange;

    for (size_t i = 0; i < grid.size(); ++i)
    {
        excess[i] = voiceOnGrid[i] - profileOnGrid[i];

        if (grid[i] >= 100.0 && grid[i] <= 10000.0)
            inRange.push_back (excess[i]);
    }

    double offset = 0.0;

    if (! inRange.empty())
    {
        // offset is the lower quartile of the in-range excess. With 101 values, rank is 25, the
        // 26th smallest.
        const auto rank = static_cast<size_t> (static_cast<double> (inRange.size() - 1) * 0.25);
        std::nth_element (inRange.begin(), inRange.begin() + static_cast<std::ptrdiff_t> (rank), inRange.end());
        offset = inRange[rank];
    }

    std::vector<double> target (grid.size());

    // At the quartile the target is 0. Where the voice exceeds the profile by more than that, the
    // target is negative.
    for (size_t i = 0; i < grid.size(); ++i)
        target[i] = offset - excess[i];

    // Outside 100 Hz to 10 kHz the target is held flat at the nearest in-range value. Because the
    // grid spans 20 Hz to 20 kHz, lo and hi - 1 are valid indices.
    const auto lo = static_cast<size_t> (std::lower_bound (grid.begin(), grid.end(), 100.0) - grid.begin());
    const auto hi = static_cast<size_t> (std::upper_bound (grid.begin(), grid.end(), 10000.0) - grid.begin());

    for (size_t i = 0; i < lo; ++i)
        target[i] = target[lo];

    for (size_t i = hi; i < grid.size(); ++i)
        target[i] = target[hi - 1];

    // The target is shaped on the finer design grid, then resampled onto the fit grid.
    const std::vector<double> shaped = shapeTargetCurve (grid, target, designShapeOptions());
    return interpolateLogFrequency (grid, shaped, fitGrid());
}

// Sums every band's dB response on fitGrid and returns the RMS difference from target over 100 Hz
// to 10 kHz. target must be sampled on fitGrid.
double rmsErrorDb (const std::vector<FitBand>& bands, const std::vector<double>& target, double sampleRate)
{
    const std::vector<double> grid = fitGrid();
    std::vector<double> phi, total (grid.size(), 0.0), response;

    for (const double f : grid)
    {
        // The same phi = 4 sin^2(pi f / rate) mapping that runResponse in OracleDriver uses.
        const double s = std::sin (3.141592653589793 * f / sampleRate);
        phi.push_back (4.0 * s * s);
    }

    for (const FitBand& band : bands)
    {
        band.responseDb (sampleRate, phi, response);

        for (size_t k = 0; k < grid.size(); ++k)
            total[k] += response[k];
    }

    double sum = 0.0;
    int count = 0;

    for (size_t k = 0; k < grid.size(); ++k)
    {
        if (grid[k] >= 100.0 && grid[k] <= 10000.0)
        {
            sum += (target[k] - total[k]) * (target[k] - total[k]);
            ++count;
        }
    }

    // count is never zero, because fitGrid has points between 100 Hz and 10 kHz.
    return std::sqrt (sum / count);
}

} // namespace fitting::testdata
