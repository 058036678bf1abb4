#pragma once

// Realistic fitting problems for tests and benchmarks: average voice spectra shaped like the four
// built-in voice profiles, and the target curves that the match EQ design derives when one of them
// is the measured voice and another the profile to move towards.

#include "fitting/CurvePreparation.h"
#include "fitting/EqFitter.h"

#include <vector>

namespace fitting::testdata
{

enum VoiceShape
{
    man,
    woman,
    tenor,
    high
};

constexpr int voiceShapeCount = 4;
const char* voiceShapeName (int shape);

// A 4096-bin dB spectrum of an 8192-point transform at the given rate (bin k at k * rate / 8192 Hz,
// bin 0 unused) following the shape of a voice profile. With rippleDb > 0 seeded formant-like bumps
// of up to that size are added, so that the spectrum has the detail of a measured one.
std::vector<double> voiceSpectrumDb (int shape, double sampleRate, double rippleDb = 0.0, unsigned seed = 0);

// The design's settings and grids.
CurveShapeOptions designShapeOptions();
FitOptions designFitOptions();
std::vector<FitBand> designStartBands();
std::vector<double> designGrid();   // 20 Hz to 20 kHz, ratio 1.01
std::vector<double> fitGrid();      // 20 Hz to 20 kHz, ratio 1.02

// The fit target (on fitGrid) that moves `voice` towards `profile`: their difference on the design
// grid, levelled so that the EQ mostly cuts, held flat outside 100 Hz to 10 kHz, then shaped.
std::vector<double> designFitTarget (const std::vector<double>& voiceDb, const std::vector<double>& profileDb,
                                     double sampleRate);

// RMS difference in dB between the fitted bands' summed response and the target over the fit range.
double rmsErrorDb (const std::vector<FitBand>& bands, const std::vector<double>& target, double sampleRate);

} // namespace fitting::testdata
