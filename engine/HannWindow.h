#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

// Hann windows of n points in single precision. The periodic one (denominator n) suits
// overlap-add analysis and resynthesis; the symmetric one (denominator n − 1, zero at both ends)
// the long-term spectra of the voice gate and the match EQ.
inline std::vector<float> makeHannWindow (int n, bool periodic)
{
    std::vector<float> window ((size_t) std::max (0, n));
    const auto denominator = (float) (periodic ? n : n - 1);
    for (int k = 0; k < n; ++k)
        window[(size_t) k] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) k / denominator);
    return window;
}
