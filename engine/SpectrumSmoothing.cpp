#include "engine/SpectrumSmoothing.h"

#include <algorithm>
#include <cmath>

std::vector<float> smoothFractionalOctave (const std::vector<float>& spectrumDb, double octaves)
{
    const auto numBins = spectrumDb.size();
    std::vector<float> result (numBins, -100.0f);

    if (numBins < 2)
        return result;

    // Bin powers and their running sums, so that any window's integral costs two look-ups.
    std::vector<double> power (numBins, 0.0);
    std::vector<double> runningSum (numBins + 1, 0.0);

    for (size_t k = 1; k < numBins; ++k)
        power[k] = std::pow (10.0, (double) spectrumDb[k] / 10.0);

    for (size_t k = 0; k < numBins; ++k)
        runningSum[k + 1] = runningSum[k] + power[k];

    const auto n = (double) numBins;

    // Power integrated from the lower edge of bin 1 (0.5) up to x, bin j covering [j - 0.5, j + 0.5).
    const auto integral = [&] (double x)
    {
        x = std::clamp (x, 0.5, n - 0.5);
        const auto j = (size_t) std::clamp (std::floor (x + 0.5), 1.0, n - 1.0);
        return (runningSum[j] - runningSum[1]) + (x - ((double) j - 0.5)) * power[j];
    };

    const auto halfWidth = std::pow (2.0, octaves / 2.0);

    for (size_t k = 1; k < numBins; ++k)
    {
        auto lo = (double) k / halfWidth;
        auto hi = (double) k * halfWidth;

        if (hi - lo < 1.0)
        {
            lo = (double) k - 0.5;
            hi = (double) k + 0.5;
        }

        lo = std::max (lo, 0.5);
        hi = std::min (hi, n - 0.5);

        const auto mean = (integral (hi) - integral (lo)) / std::max (hi - lo, 1e-9);
        result[k] = (float) (10.0 * std::log10 (std::max (1e-20, mean)));
    }

    return result;
}
