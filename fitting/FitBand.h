#pragma once

#include <vector>

namespace fitting
{

// Band shapes, held as an int in FitBand::type.
struct FitBandType
{
    enum : int
    {
        lowShelf = 0,
        peak = 1,
        highShelf = 2
    };
};

// One parametric biquad band of a fit. The fitter writes only freqHz, q and gainDb, and of those
// only the free ones; every bound pair has its minimum at or below its maximum.
struct FitBand
{
    int type = FitBandType::peak;   // any value other than peak and highShelf is a low shelf
    double freqHz = 1000.0;         // centre (peak) or corner (shelf) frequency
    double q = 1.0;                 // for shelves it sets the slope through alpha = sin (w0) / (2 Q)
    double gainDb = 0.0;
    bool fitFreq = false;
    bool fitQ = false;
    bool fitGain = false;
    double freqMin = 20.0;
    double freqMax = 20000.0;
    double qMin = 0.1;
    double qMax = 10.0;
    double gainMin = -24.0;
    double gainMax = 24.0;

    // The band's magnitude response in dB at the points of phi, where phi = 4 sin^2 (pi f / fs)
    // (Audio EQ Cookbook biquads at the given sample rate). out is resized to phi's length.
    void responseDb (double sampleRate, const std::vector<double>& phi, std::vector<double>& out) const;
};

} // namespace fitting
