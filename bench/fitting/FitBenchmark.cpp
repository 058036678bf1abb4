// Fits ten peaking bands to realistic match-EQ targets on the 349-point grid and prints, per fit,
// the cost evaluations, the solver iterations that ended on an accepted point, the final cost and
// the time (median of the repeats), beside the same figures for the solver run without early stop.
//
// Usage: fitting_benchmark [repeats]

#include "VoiceShapeTargets.h"

#include "fitting/EqFitter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace fitting;

struct Outcome
{
    int evaluations = 0;
    int steps = 0;
    double cost = 0.0;
    double seconds = 0.0;
};

// Builds a fresh fitter for every repeat from the same grid, start bands, target and options, so
// each repeat starts alike. The counts and the cost kept are those of the last repeat, while the
// time is the median of all repeats.
Outcome runFit (const std::vector<double>& target, double sampleRate, double tolerance, int repeats)
{
    Outcome outcome;
    std::vector<double> times;

    for (int r = 0; r < repeats; ++r)
    {
        FitOptions options = testdata::designFitOptions();
        options.convergenceTolerance = tolerance;
        EqFitter fitter (testdata::fitGrid(), sampleRate, testdata::designStartBands(), target, options);

        const auto start = std::chrono::steady_clock::now();
        fitter.fit();
        const auto end = std::chrono::steady_clock::now();
        times.push_back (std::chrono::duration<double> (end - start).count());

        outcome.evaluations = fitter.evaluations;
        // Taken as one less than the length of the fitter's cost history.
        outcome.steps = static_cast<int> (fitter.costHistory.size()) - 1;
        outcome.cost = fitter.cost();
    }

    std::sort (times.begin(), times.end());
    // The middle of the sorted times. With 3 repeats this is times[1]; with 4 it is times[2], the
    // upper of the two middle values.
    outcome.seconds = times[times.size() / 2];
    return outcome;
}
} // namespace

int main (int argc, char** argv)
{
    // Clamped to at least one, so times is never empty in runFit. A count that atoi reads as zero
    // or less becomes 1.
    const int repeats = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    const double sampleRate = 48000.0;

    struct Case
    {
        std::string name;
        std::vector<double> target;
    };

    std::vector<Case> cases;

    // Every ordered pair of distinct shapes makes a case, so N shapes give N × (N − 1) targets.
    for (int voice = 0; voice < testdata::voiceShapeCount; ++voice)
    {
        for (int profile = 0; profile < testdata::voiceShapeCount; ++profile)
        {
            if (voice == profile)
                continue;

            // Only the voice spectrum is given the extra arguments, with a seed that differs per
            // voice. The profile spectrum uses the defaults.
            const auto voiceDb = testdata::voiceSpectrumDb (voice, sampleRate, 3.0, 17u + static_cast<unsigned> (voice));
            const auto profileDb = testdata::voiceSpectrumDb (profile, sampleRate);
            cases.push_back ({ std::string (testdata::voiceShapeName (voice)) + " -> " + testdata::voiceShapeName (profile),
                               testdata::designFitTarget (voiceDb, profileDb, sampleRate) });
        }
    }

    std::printf ("%-16s %6s %6s %10s %9s | %6s %6s %10s %9s | %8s\n", "target", "evals", "iters", "cost dB",
                 "ms", "evals", "iters", "cost dB", "ms", "excess");
    std::printf ("%-16s %-42s | %-42s |\n", "", "with early stop", "without early stop");

    // worstExcess starts far below zero, so the first case's excess replaces it even when
    // negative.
    double worstMs = 0.0, worstExcess = -1.0e9, totalMs = 0.0;

    for (const Case& c : cases)
    {
        const Outcome early = runFit (c.target, sampleRate, testdata::designFitOptions().convergenceTolerance, repeats);
        // A tolerance of 0 runs the fit without early stop, timed once. The excess is the
        // early-stop cost minus this cost, and it can come out negative.
        const Outcome full = runFit (c.target, sampleRate, 0.0, 1);
        const double excess = early.cost - full.cost;
        worstMs = std::max (worstMs, early.seconds * 1000.0);
        worstExcess = std::max (worstExcess, excess);
        totalMs += early.seconds * 1000.0;
        std::printf ("%-16s %6d %6d %10.4f %9.2f | %6d %6d %10.4f %9.2f | %8.4f\n", c.name.c_str(), early.evaluations,
                     early.steps, early.cost, early.seconds * 1000.0, full.evaluations, full.steps, full.cost,
                     full.seconds * 1000.0, excess);
    }

    std::printf ("\nmean %.2f ms, worst %.2f ms per ten-band fit (target < 100 ms); "
                 "worst cost above the unstopped fit %.4f dB (target < 0.05 dB)\n",
                 totalMs / static_cast<double> (cases.size()), worstMs, worstExcess);
    return 0;
}
