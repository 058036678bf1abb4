#pragma once

#include <cmath>

// Silence convention shared by everything that learns from audio: a run of 32 samples below
// -90 dBFS marks a drop-out (digital silence, an edit) that must not be measured.
inline bool holdsSilentRun (const float* x, int n) noexcept
{
    constexpr int silentRunLength = 32;
    constexpr float silentMagnitude = 3.1623e-5f;

    int run = 0;
    for (int i = 0; i < n; ++i)
    {
        run = std::abs (x[i]) < silentMagnitude ? run + 1 : 0;
        if (run >= silentRunLength)
            return true;
    }
    return false;
}
