#include "engine/MatchEq.h"
#include "engine/PoolJob.h"

#include "fitting/CurvePreparation.h"
#include "fitting/EqFitter.h"

#include <algorithm>

namespace
{
constexpr int spectrumBins = 4096;
constexpr double transformSize = 8192.0;

constexpr double gridStartHz = 20.0;
constexpr double gridEndHz = 20000.0;
constexpr double designGridRatio = 1.01;   // 695 points
constexpr double fitGridRatio = 1.02;      // 349 points
constexpr double correctionLowHz = 100.0;  // the range the correction is levelled and fitted over
constexpr double correctionHighHz = 10000.0;
constexpr double levelQuantile = 0.25;     // at most a quarter of the range asks for a boost

// Above this share of the sample rate the fitted biquads stop behaving like the model the fit
// evaluates, so no band, and no part of the error, may lie there.
constexpr double highestBandFractionOfRate = 0.45;

fitting::CurveShapeOptions shapeOptions()
{
    fitting::CurveShapeOptions o;
    o.maxBoostDb = 3.0;
    o.maxSlopeDbPerOctave = 18.0;
    o.smoothingOctavesLow = 1.0 / 12.0;
    o.smoothingOctavesHigh = 2.0;
    o.crossoverLowHz = 6000.0;
    o.crossoverHighHz = 8000.0;
    return o;
}

fitting::FitBand startBand (double highestHz)
{
    fitting::FitBand b;
    b.type = fitting::FitBandType::peak;
    b.freqHz = 1000.0;
    b.q = 1.0;
    b.gainDb = 0.0;
    b.fitFreq = b.fitQ = b.fitGain = true;
    b.freqMin = correctionLowHz;
    b.freqMax = std::max (b.freqMin, highestHz);
    b.qMin = 0.18248;
    b.qMax = 6.0;
    b.gainMin = -20.0;
    b.gainMax = 3.0;
    b.freqHz = std::clamp (b.freqHz, b.freqMin, b.freqMax);
    return b;
}

fitting::FitOptions fitOptions (double highestHz)
{
    fitting::FitOptions o;
    o.fitLowHz = correctionLowHz;
    o.fitHighHz = std::max (o.fitLowHz, highestHz);
    o.convergenceTolerance = 0.002;
    o.maxIterations = 100;
    o.maxEvaluations = 20000;
    o.accuracy = 1e-6;
    return o;
}
} // namespace

std::optional<EqBandTable> MatchEq::fitBands (const std::vector<float>& voiceSpectrumDb,
                                              const std::vector<float>& deEssCompensationDb) const
{
    // With no profile held there is nothing to match: the voice would be bent towards 0 dB.
    if (! hasProfile)
        return {};

    if ((int) voiceSpectrumDb.size() < spectrumBins || (int) profileSpectrumDb.size() < spectrumBins
        || (int) deEssCompensationDb.size() < spectrumBins)
        return {};

    // The measured voice (with what the learned de-essing does to it) and the profile, per bin.
    const double binHz = (double) ((float) sampleRate / (float) transformSize);
    std::vector<double> binFrequencies, voice, profile;
    binFrequencies.reserve (spectrumBins - 1);
    voice.reserve (spectrumBins - 1);
    profile.reserve (spectrumBins - 1);
    for (int k = 1; k < spectrumBins; ++k)
    {
        binFrequencies.push_back (k * binHz);
        voice.push_back ((double) (deEssCompensationDb[(size_t) k] + voiceSpectrumDb[(size_t) k]));
        profile.push_back ((double) profileSpectrumDb[(size_t) k]);
    }

    const auto grid = fitting::makeLogGrid (gridStartHz, gridEndHz, designGridRatio);
    const auto voiceOnGrid = fitting::interpolateLogFrequency (binFrequencies, voice, grid);
    const auto profileOnGrid = fitting::interpolateLogFrequency (binFrequencies, profile, grid);
    if (grid.empty() || voiceOnGrid.size() != grid.size() || profileOnGrid.size() != grid.size())
        return {};

    // How far the voice lies above the profile, levelled so that the EQ mostly cuts.
    std::vector<double> excess (grid.size());
    std::vector<double> inRange;
    for (size_t i = 0; i < grid.size(); ++i)
    {
        excess[i] = voiceOnGrid[i] - profileOnGrid[i];
        if (grid[i] >= correctionLowHz && grid[i] <= correctionHighHz)
            inRange.push_back (excess[i]);
    }
    double level = 0.0;
    if (! inRange.empty())
    {
        const auto rank = (size_t) ((double) (inRange.size() - 1) * levelQuantile);
        std::nth_element (inRange.begin(), inRange.begin() + (long) rank, inRange.end());
        level = inRange[rank];
    }

    std::vector<double> target (grid.size());
    for (size_t i = 0; i < grid.size(); ++i)
        target[i] = level - excess[i];

    // Held flat outside the corrected range.
    const auto lo = (size_t) (std::lower_bound (grid.begin(), grid.end(), correctionLowHz) - grid.begin());
    const auto hi = (size_t) (std::upper_bound (grid.begin(), grid.end(), correctionHighHz) - grid.begin());
    if (lo < hi)
    {
        std::fill (target.begin(), target.begin() + (long) lo, target[lo]);
        std::fill (target.begin() + (long) hi, target.end(), target[hi - 1]);
    }

    const auto shaped = fitting::shapeTargetCurve (grid, target, shapeOptions());
    const auto fitGrid = fitting::makeLogGrid (gridStartHz, gridEndHz, fitGridRatio);
    auto fitTarget = fitting::interpolateLogFrequency (grid, shaped, fitGrid);

    const double highestHz = std::min (correctionHighHz, highestBandFractionOfRate * sampleRate);
    fitting::EqFitter fitter (fitGrid, sampleRate, std::vector<fitting::FitBand> (10, startBand (highestHz)),
                              std::move (fitTarget), fitOptions (highestHz));
    fitter.fit();

    // A processor being torn down or prepared anew has no use for the result.
    if (poolJobShouldExit())
        return {};

    auto fitted = fitter.bands;
    std::sort (fitted.begin(), fitted.end(), [] (const auto& a, const auto& b) { return a.freqHz < b.freqHz; });

    EqBandTable design;
    for (size_t k = 0; k < 10 && k < fitted.size(); ++k)
    {
        design.freqHz[k] = (float) fitted[k].freqHz;
        design.gainDb[k] = (float) fitted[k].gainDb;
        design.q[k] = (float) fitted[k].q;
    }
    return design;
}
