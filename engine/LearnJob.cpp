// The learn job: what runs on the worker pool once a learn pass has measured enough voice. It
// learns the de-noiser's thresholds, finds the voice's sibilance band for the de-esser, searches
// the de-esser amount that brings the voice's sibilance down to the profile's, measures what that
// de-essing does to the voice's spectrum, and designs the match EQ.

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

void LarimenProcessor::runLearnJob()
{
    // The copy of the capture lives only as long as the job, however the job ends.
    struct LearnBuffersRelease
    {
        Denoiser& denoiser;
        ~LearnBuffersRelease() { denoiser.releaseLearnBuffers(); }
    } const releaseLearnBuffers { denoiser };

    keepEarlierResult();

    matchEq.settleVoiceSpectrum();
    matchEq.settleLearnedLevel();

    // A pass in which no frame could be analysed measured nothing to design from: it fails as a
    // whole (endLearnJob).
    if (matchEq.framesAnalysed.load() == 0 || learnJobShouldStop())
        return;

    // A failed noise learn keeps the earlier profile in force and proposes no amount.
    suggestedDenoiserAmount = denoiser.learnNoiseProfile() ? suggestedDenoiserPercent : -1.0f;
    if (learnJobShouldStop())
        return;

    // The sibilance analyser serves only this job, so its transform and work areas are made here,
    // on the worker thread, rather than in every prepareToPlay.
    sibilanceAnalyzer.prepare (currentSampleRate, (int) denoiser.capture.size());

    const float* x = denoiser.captureLinear.data();
    const int n = juce::jlimit (0, (int) denoiser.captureLinear.size(), denoiser.captureLinearLength);
    const double sr = currentSampleRate.load();

    float low = 0.0f, high = 0.0f, peak = 0.0f;
    const bool found = sibilanceAnalyzer.analyze (x, n, low, high, peak);
    if (found)
    {
        learnedDeEssCrossoverHz = low;
        learnedDeEssPeakHz = peak;
    }
    hasLearnedDeEssBand = found;

    deEssBandProfile = -1;
    updateDeEsserBands();
    if (learnJobShouldStop())
        return;

    int amount = 0;
    std::vector<float> compensation;

    if (found && matchEq.hasReferenceSibilance)
    {
        const auto& reference = matchEq.referenceSibilance;
        const double excess = sibilanceAnalyzer.bandLevelDb (low, high)
                              - reference.bandLevelDb (reference.lowHz, reference.highHz);

        if (excess > 0.0)
        {
            // The amount: the least that takes the sibilant frames down by the excess.
            std::vector<float> highBand, envelopeDb;
            deEsser.analyzeCapture (x, n, highBand, envelopeDb);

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
            if (learnJobShouldStop())
                return;

            // What that de-essing does to the voice's average spectrum, through a de-esser of its own.
            DeEsser simulated;
            simulated.prepare (sr, simulationChunk);
            simulated.crossoverHz = clampDeEsserFrequency (deEsser.crossoverHz.load());
            simulated.detectorHz = clampDeEsserFrequency (deEsser.detectorHz.load());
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
            if (learnJobShouldStop())
                return;
        }
    }

    // Publish only into a pass that is still being computed.
    if (matchEq.learnState.load() != LearnState::computing)
        return;

    auto& curve = matchEq.deEssCompensationDb;
    std::fill (curve.begin(), curve.end(), 0.0f);
    std::copy_n (compensation.begin(), std::min (curve.size(), compensation.size()), curve.begin());
    matchEq.learnedDeEssAmount = (float) amount;

    matchEq.designEq();
    if (learnJobShouldStop())
        return;

    // Released before the state says learned, so whoever waits for it finds the copy gone.
    denoiser.releaseLearnBuffers();

    makeCaptureResidentForPendingStart();

    // The result and a cancel meet here: a cancel is stored under the same lock while the state
    // is computing, so either it is seen now or the pass has been published before it.
    {
        const juce::SpinLock::ScopedLockType lock (matchEq.bandLock);
        if (passCancelled())
            return;
        matchEq.newEqReady = true;
        passAwaitingApply = true;
        matchEq.learnState = LearnState::learned;
    }
    // The earlier result stays kept: "AUTO" switched off before this one is applied puts it back.
}

void LarimenProcessor::undoPublishedPass()
{
    const int designedFor = earlierResult.voiceProfile;
    const bool held = earlierResultHeld;
    if (held)
        restoreEarlierResult();
    matchEq.endPassWithoutResult (true);
    // A profile chosen after the pass published: the earlier measurement is designed for it.
    if (held && matchEq.voiceProfile.load() != designedFor)
        matchEq.requestDesign();
    undoPending = false;
}

void LarimenProcessor::makeCaptureResidentForPendingStart()
{
    // A pass asked for while this one computes found the capture in use and left it as it was.
    // While computing nobody else touches it, so its pages are mapped here, before the audio thread
    // records into them.
    if (matchEq.learnCommand.load() == LearnCommand::start)
        denoiser.makeCaptureResident();
}

bool LarimenProcessor::passCancelled() const
{
    // A user's cancel: asked for while computing, or stored as a command just as measuring ended.
    // A profile change's cancel that arrives at that moment is left to the pass, which designs
    // for the new profile.
    return computingPassCancelled.load()
        || (matchEq.learnCommand.load() == LearnCommand::cancel && matchEq.cancelRestoresEarlierResult.load());
}

bool LarimenProcessor::learnJobShouldStop() const
{
    return poolJobShouldExit() || passCancelled();
}

void LarimenProcessor::keepEarlierResult()
{
    earlierResultHeld = false; // until all of it is kept
    auto& kept = earlierResult;
    kept.bands = matchEq.getBands();
    kept.voiceSpectrumDb = matchEq.voiceSpectrumDb;
    kept.deEssCompensationDb = matchEq.deEssCompensationDb;
    kept.deEssAmount = matchEq.learnedDeEssAmount.load();
    kept.hasDeEssBand = hasLearnedDeEssBand.load();
    kept.deEssCrossoverHz = learnedDeEssCrossoverHz.load();
    kept.deEssPeakHz = learnedDeEssPeakHz.load();
    kept.suggestedDenoiserAmount = suggestedDenoiserAmount.load();
    kept.noiseProfile = denoiser.getLearnedProfile();
    kept.voiceProfile = matchEq.voiceProfile.load();
    earlierResultHeld = true;
}

void LarimenProcessor::restoreEarlierResult()
{
    const auto& kept = earlierResult;
    {
        // A design of its own: written into the band parameters once the pass has ended.
        const juce::SpinLock::ScopedLockType lock (matchEq.bandLock);
        matchEq.bands = kept.bands;
        ++matchEq.designsStored;
    }
    matchEq.bandsChanged = true;
    matchEq.voiceSpectrumDb = kept.voiceSpectrumDb;
    matchEq.voiceSpectrumPending = false; // the kept spectrum is the earlier pass's, worked out
    matchEq.deEssCompensationDb = kept.deEssCompensationDb;
    matchEq.learnedDeEssAmount = kept.deEssAmount;
    learnedDeEssCrossoverHz = kept.deEssCrossoverHz;
    learnedDeEssPeakHz = kept.deEssPeakHz;
    hasLearnedDeEssBand = kept.hasDeEssBand;
    deEssBandProfile = -1;
    updateDeEsserBands();
    suggestedDenoiserAmount = kept.suggestedDenoiserAmount;
    denoiser.restoreLearnedProfile (kept.noiseProfile);
    earlierResultHeld = false;
}

void LarimenProcessor::endLearnJob()
{
    // However the job ended without publishing (with nothing to design from, cancelled, asked to
    // stop, or thrown out of), the pass leaves the computing state and everything learned before
    // it is back as it was: the state, the band table, the spectra, the de-esser's band and amount
    // and the de-noiser's thresholds.
    // While computing only this job changes the state, and it is stored last, so whoever sees it
    // also sees the capture switched off and the earlier thresholds back.
    const bool computing = matchEq.learnState.load() == LearnState::computing;
    const bool earlier = earlierResultHeld;
    if (computing)
    {
        makeCaptureResidentForPendingStart();
        denoiser.captureEnabled = false;
        if (earlier)
            restoreEarlierResult();
        else
            denoiser.applyLearnedProfile();
    }

    {
        // Under the lock in which a cancel reads the state: a cancel that saw this pass computing
        // is cleared with it, and none can reach the next pass.
        const juce::SpinLock::ScopedLockType lock (matchEq.bandLock);
        if (computing)
            matchEq.endPassWithoutResult (earlier);
        computingPassCancelled = false;
    }

    // A profile chosen while the job was pending or running is applied now, on every exit.
    const int pending = matchEq.pendingVoiceProfile.exchange (-1);
    if (pending >= 0)
        matchEq.setVoiceProfile (pending);
}
