#pragma once

// Curves sampled at frequencies: logarithmic grids, interpolation in log frequency, peak picking,
// Savitzky–Golay smoothing with windows given in octaves, and the shaping of a target EQ curve.
// A grid is strictly ascending and positive; a curve on a grid has one level in dB per grid point.
// Nothing here keeps state; every function may run on any thread.

#include <vector>

namespace fitting
{

// Settings of shapeTargetCurve.
struct CurveShapeOptions
{
    double maxBoostDb = 0.0;            // cap applied to the slope-limited curve
    double maxSlopeDbPerOctave = 0.0;   // steepest rise (and, reversed, fall) let through
    double smoothingOctavesLow = 0.0;   // smoothing window, in octaves, below the crossover
    double smoothingOctavesHigh = 0.0;  // smoothing window, in octaves, above the crossover
    double crossoverLowHz = 0.0;        // the two frequencies that place and shape the blend
    double crossoverHighHz = 0.0;
};

// Peaks accepted by findPeaks, in ascending index order, as parallel vectors.
struct PeakList
{
    std::vector<int> indices;
    std::vector<double> heights;
    std::vector<double> prominences;
    std::vector<double> widths;         // in samples at half prominence; 0 when not requested
    std::vector<int> leftBases;
    std::vector<int> rightBases;
};

// startHz, startHz * ratio, ... while not above endHz, each point the previous one times the ratio.
// Empty unless startHz > 0 and ratio > 1 (and both ends finite).
std::vector<double> makeLogGrid (double startHz, double endHz, double ratio);

// The source curve, linear in log frequency between its points and extended along its first and
// last segment, evaluated at the target frequencies. With no source point the result is empty;
// with one it is that value everywhere; a segment of zero width takes the value of its nearer end.
std::vector<double> interpolateLogFrequency (const std::vector<double>& sourceHz,
                                             const std::vector<double>& sourceValues,
                                             const std::vector<double>& targetHz);

// Local maxima (the middle of a flat top; never the first or last sample) with at least the given
// height, prominence and width at half prominence; a NaN limit disables its test, and a value equal
// to its limit passes. Widths are computed only when minWidth is not NaN.
PeakList findPeaks (const std::vector<double>& values, double minHeight, double minProminence, double minWidth);

// The least-squares quadratic through y[0 .. count), evaluated at position x.
double quadraticFitAt (const double* y, int count, double x);

// Quadratic Savitzky–Golay smoothing over an odd window; the edges take the quadratic fitted to the
// first and the last full window. A window below 3 or longer than the data returns a copy.
std::vector<double> savitzkyGolay (const std::vector<double>& values, int window);

// The odd window length in grid points that spans the given octaves on this grid.
int smoothingWindowLength (const std::vector<double>& grid, double octaves);

// Savitzky–Golay smoothing of octavesLow below the crossover and octavesHigh above it, blended by a
// logistic weight in log frequency centred on the geometric mean of the crossover frequencies.
std::vector<double> smoothVariableOctave (const std::vector<double>& grid, const std::vector<double>& values,
                                          double octavesLow, double octavesHigh,
                                          double crossoverLowHz, double crossoverHighHz);

// Marks the stretch around each interior valley that lies below the neighbouring valleys' levels.
std::vector<bool> markValleyRegions (const std::vector<double>& values, const std::vector<int>& peaks,
                                     std::vector<int> valleys);

// Limits rises steeper than maxSlopeDbPerOctave after index `start` to a ramp of exactly that slope;
// a ramp stays only where its run contains a peak. Masked indices keep their values.
std::vector<double> limitSlope (const std::vector<double>& grid, const std::vector<double>& values,
                                double maxSlopeDbPerOctave, int start, const std::vector<int>& peaks,
                                const std::vector<bool>& mask);

// limitSlope run from the top of the grid downwards: limits falls steeper than the limit below
// index `start`.
std::vector<double> limitSlopeReversed (const std::vector<double>& grid, const std::vector<double>& values,
                                        double maxSlopeDbPerOctave, int start, const std::vector<int>& peaks,
                                        const std::vector<bool>& mask);

// Smoothing, slope limiting around peaks, a cap on boosts and a final light smoothing.
std::vector<double> shapeTargetCurve (const std::vector<double>& grid, const std::vector<double>& curve,
                                      const CurveShapeOptions& options);

} // namespace fitting
