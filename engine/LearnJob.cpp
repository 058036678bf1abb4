// The learn job: what runs on the worker pool once a learn pass has measured enough voice. It
// learns the de-noiser's thresholds, finds the voice's sibilance band for the de-esser, searches
// the de-esser amount that brings the voice's sibilance down to the profile's, measures what that
// de-essing does to the voice's spectrum, and designs the match EQ. It changes nothing in force:
// everything it finds goes into a result that it hands to the learn flow with its pass's number,
// and the flow installs it if the pass is still wanted, or drops it.

#include "engine/LarimenProcessor.h"
#include "engine/PoolJob.h"

#include <cmath>

namespace
{
constexpr float suggestedDenoiserPercent = 35.0f; // "DeNOISER" proposed after a successful learn
constexpr int simulationChunk = 4096;
constexpr int compensationBins = 4096;             // an 8192-point spectrum, as the match EQ measures
constexpr float compensationFloorDb = -20.0f;

// Replays the de-esser's gain law on a recorded high band and envelope, at "DeESSER" amount, over
// the given samples, and returns the energy that is left.
double energyAfterDeEssing (const std::vector<float>& high, const std::vector<float>& envelopeDb,
                            const std::vector<std::pair<int, int>>& ranges, int amount)
{
    const float thresholdDb = LarimenProcessor::deEsserThresholdFor ((float) amount);
    double energy = 0.0;
    for (const auto& [begin, end] : ranges)
        for (int k = begin; k < end; ++k)
        {
            float r = (thresholdDb - envelopeDb[(size_t) k]) * 0.9f;
            r = std::max (std::min (r, 0.0f), -16.0f);
            const double g = std::pow (10.0, (double) r * 0.05);
            const double h = high[(size_t) k];
            energy += h * h * g * g;
        }
    return energy;
}
} // namespace

std::unique_ptr<LarimenProcessor::LearnResult> LarimenProcessor::runLearnJob (int pass)
{
    // The copy of the capture lives only as long as the job, however the job ends.
    struct LearnBuffersRelease
    {
        Denoiser& denoiser;
        ~LearnBuffersRelease() { denoiser.releaseLearnBuffers(); }
    } const releaseLearnBuffers { denoiser };

    // A pass the flow has given up (cancelled, dropped, recalled) needs no result.
    const auto abandoned = [this, pass] { return poolJobShouldExit() || passWanted.load() != pass; };

    // A pass in which no frame could be analysed measured nothing to design from: it fails as a
    // whole.
    const auto framesMeasured = matchEq.framesAnalysed.load();
    if (framesMeasured == 0 || abandoned())
        return {};

    auto result = std::make_unique<LearnResult>();
    result->frames = framesMeasured;
    result->voiceSpectrumDb = matchEq.measuredVoiceSpectrumDb();
    result->levelDb = matchEq.measuredLevelDb();
    result->profileGeneration = matchEq.profileGeneration.load();

    // A failed noise learn keeps the earlier profile in force and proposes no amount.
    result->noiseLearned = denoiser.learnProfile (result->noiseProfile);
    result->suggestedDenoiserAmount = result->noiseLearned ? suggestedDenoiserPercent : -1.0f;
    if (abandoned())
        return {};

    // The sibilance analyser serves only this job, so its transform and work areas are made here,
    // on the worker thread, rather than in every prepareToPlay.
    sibilanceAnalyzer.prepare (currentSampleRate, (int) denoiser.capture.size());

    const float* x = denoiser.captureLinear.data();
    const int n = juce::jlimit (0, (int) denoiser.captureLinear.size(), denoiser.captureLinearLength);
    const double sr = currentSampleRate.load();

    float low = 0.0f, high = 0.0f, peak = 0.0f;
    const bool found = sibilanceAnalyzer.analyze (x, n, low, high, peak);
    result->hasDeEssBand = found;
    result->deEssCrossoverHz = low;
    result->deEssPeakHz = peak;
    if (abandoned())
        return {};

    int amount = 0;
    std::vector<float> compensation;

    if (found && matchEq.hasReferenceSibilance)
    {
        const auto& reference = matchEq.referenceSibilance;
        const double excess = sibilanceAnalyzer.bandLevelDb (low, high)
                              - reference.bandLevelDb (reference.lowHz, reference.highHz);

        if (excess > 0.0)
        {
            // The de-esser as the learned band will set it.
            DeEsser learnedDeEsser;
            learnedDeEsser.prepare (sr, simulationChunk);
            learnedDeEsser.crossoverHz = clampDeEsserFrequency (low);
            learnedDeEsser.detectorHz = clampDeEsserFrequency (peak);

            // The amount: the least that takes the sibilant frames down by the excess.
            std::vector<float> highBand, envelopeDb;
            learnedDeEsser.analyzeCapture (x, n, highBand, envelopeDb);

            const int frameLength = sibilanceAnalyzer.fftSize;
            std::vector<std::pair<int, int>> sibilantRanges;
            for (int start : sibilanceAnalyzer.sibilantFrameStarts)
                sibilantRanges.emplace_back (start, std::min (start + frameLength, n));

            const double before = energyAfterDeEssing (highBand, envelopeDb, sibilantRanges, 0);
            auto reaches = [&] (int a)
            {
                const double after = energyAfterDeEssing (highBand, envelopeDb, sibilantRanges, a);
                return 10.0 * std::log10 ((after + 1e-30) / (before + 1e-30)) <= -excess;
            };

            // More de-essing never leaves more energy, so the least amount that reaches the
            // excess is found by bisection over 1 … 100; 100 when none does.
            int lowest = 1, highest = 100;
            while (lowest < highest)
            {
                const int middle = (lowest + highest) / 2;
                if (reaches (middle))
                    highest = middle;
                else
                    lowest = middle + 1;
            }
            amount = lowest;
            if (abandoned())
                return {};

            // What that de-essing does to the voice's average spectrum, through a de-esser of its own.
            DeEsser simulated;
            simulated.prepare (sr, simulationChunk);
            simulated.crossoverHz = learnedDeEsser.crossoverHz.load();
            simulated.detectorHz = learnedDeEsser.detectorHz.load();
            simulated.enabled = amount > 0;
            if (simulated.enabled)
                simulated.thresholdDb = deEsserThresholdFor ((float) amount);

            std::vector<float> y (x, x + n);
            for (int start = 0; start < n; start += simulationChunk)
            {
                float* channel = y.data() + start;
                juce::AudioBuffer<float> chunk (&channel, 1, std::min (simulationChunk, n - start));
                simulated.process (chunk);
            }

            const int bins = sibilanceAnalyzer.numBins;
            std::vector<double> original ((size_t) bins, 0.0), processed ((size_t) bins, 0.0);
            const auto voiced = sibilanceAnalyzer.findVoicedFrames (x, n);
            for (int start : voiced)
            {
                sibilanceAnalyzer.computeFramePower (x + start);
                for (int b = 0; b < bins; ++b)
                    original[(size_t) b] += sibilanceAnalyzer.framePower[(size_t) b];
                sibilanceAnalyzer.computeFramePower (y.data() + start);
                for (int b = 0; b < bins; ++b)
                    processed[(size_t) b] += sibilanceAnalyzer.framePower[(size_t) b];
            }
            const double frames = (double) std::max<size_t> (voiced.size(), 1);
            for (int b = 0; b < bins; ++b)
            {
                original[(size_t) b] /= frames;
                processed[(size_t) b] /= frames;
            }

            // The change per bin of the match EQ's 8192-point spectrum.
            auto changeDb = [&] (int b)
            { return 10.0 * std::log10 ((processed[(size_t) b] + 1e-30) / (original[(size_t) b] + 1e-30)); };
            compensation.assign (compensationBins, 0.0f);
            for (int l = 1; l < compensationBins && bins >= 2; ++l)
            {
                const double q = l * (sr / 8192.0) / (sr / frameLength);
                const int j = std::min ((int) q, bins - 2);
                const double v = changeDb (j) + (changeDb (j + 1) - changeDb (j)) * (q - j);
                compensation[(size_t) l] = std::isfinite (v) ? (float) juce::jlimit ((double) compensationFloorDb, 0.0, v)
                                                             : 0.0f;
            }
            if (abandoned())
                return {};
        }
    }

    compensation.resize (compensationBins, 0.0f);
    result->deEssCompensationDb = std::move (compensation);
    result->deEssAmount = (float) amount;

    // Designed for the profile loaded now; a profile chosen meanwhile is designed for once the
    // result is in force. Without a profile to match the bands in force stay.
    if (auto design = matchEq.fitBands (result->voiceSpectrumDb, result->deEssCompensationDb))
        result->bands = *design;
    else
        result->bands = matchEq.getBands();
    if (abandoned())
        return {};

    return result;
}
