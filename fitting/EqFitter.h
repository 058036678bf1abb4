#pragma once

#include "fitting/FitBand.h"

#include <vector>

namespace fitting
{

struct FitOptions
{
    double fitLowHz = 100.0;            // frequency range of the error term
    double fitHighHz = 10000.0;
    // Spread of the recent costs, in dB, at which the fit stops early; below an error of 2 dB it
    // shrinks in proportion to the error, and 0 disables the early stop.
    double convergenceTolerance = 0.002;
    int maxIterations = 100;            // the solver's iteration limit
    int maxEvaluations = 20000;         // budget of cost evaluations
    double accuracy = 1.0e-6;           // the solver's accuracy argument
};

// Fits parametric biquad bands to a target response in dB on a logarithmic frequency grid.
//
// Start values are placed band by band on what the bands placed before have left of the target,
// the most constrained band first; then the RMS error over [fitLowHz, fitHighHz] plus a penalty
// against narrow boosts is minimised with SLSQP within the bands' bounds, using forward-difference
// gradients, until the recent costs have settled, the evaluation budget is spent or the solver ends.
// Every point the solver accepts is recorded with the cost measured at it; a fit that settles early
// applies the best of them.
//
// One object serves one design: construct, fit () once, read bands. It is used by one thread at a
// time and shares nothing.
class EqFitter
{
public:
    EqFitter (std::vector<double> grid, double sampleRate, std::vector<FitBand> bands,
              std::vector<double> target, const FitOptions& options);
    ~EqFitter();

    // Fits the free parameters; the result is in bands. Needs a grid of at least two points and a
    // target of the same length; otherwise nothing happens.
    void fit();

    std::vector<double> grid;                        // Hz, ascending
    std::vector<double> phi;                         // 4 sin^2 (pi f / fs) per grid point
    double sampleRate = 0.0;
    std::vector<FitBand> bands;
    std::vector<double> target;                      // dB per grid point
    FitOptions options;
    std::vector<std::vector<double>> bandResponses;  // each band's response as last computed
    int fitLowIndex = 0;
    int fitHighIndex = 0;
    int tailIndex = 0;                               // grid index nearest 10 kHz
    int evaluations = 0;                             // cost evaluations made by optimize
    std::vector<double> costHistory;                 // the start, then every point the solver accepts
    std::vector<std::vector<double>> parameterHistory;

    // The steps of fit. Parameter vectors hold the free parameters band by band, within a band in
    // the order log10 (freqHz), q, gainDb.
    int nearestIndex (double hz) const;
    std::vector<double> totalResponseDb();
    double cost();
    void setParameters (const std::vector<double>& x);
    std::vector<double> initialParameters();
    std::vector<double> initialPeakBand (FitBand& band, const std::vector<double>& residual);
    std::vector<double> initialShelfBand (FitBand& band, const std::vector<double>& residual);
    double bandPriority (int bandIndex) const;
    bool optimize (std::vector<double> x, const std::vector<double>& lower, const std::vector<double>& upper);
    double costSpread (int count) const;
    std::vector<double> clampToBounds (const std::vector<double>& x) const;
    void numericGradient (const std::vector<double>& x, double f0);

    struct PeakCandidate
    {
        int index = 0;
        double width = 0.0;
        double height = 0.0;
    };

    // Peaks of the positive part, then of the negative part, that lie in lo .. hi, together with
    // those just outside whose foot (the stretch between their bases) reaches into it, moved onto
    // the nearer end of the range.
    std::vector<PeakCandidate> collectPeaksInRange (const std::vector<double>& positive,
                                                    const std::vector<double>& negative, int lo, int hi) const;

private:
    // Brings every band's cached response up to date with its parameters and sums them.
    void refreshResponses();
    double finiteCost();
    void record (double f, const std::vector<double>& x);
    bool hasSettled() const;

    struct CachedBand
    {
        bool valid = false;
        int type = 0;
        double freqHz = 0.0, q = 0.0, gainDb = 0.0;
        double sumOfSquares = 0.0;
    };

    std::vector<CachedBand> cached;
    std::vector<double> total;
    std::vector<double> lowerBounds, upperBounds;
    std::vector<double> gradient;
    std::vector<double> probe;
};

} // namespace fitting
