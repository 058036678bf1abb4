#include "engine/Denoiser.h"

#include "engine/SharedFft.h"
#include "engine/Percentile.h"
#include "engine/SilentRun.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr double dbFloorEpsilon = 2.220446049250313e-16; // keeps log10 finite for empty bins
    constexpr double captureSeconds = 60.0;
    constexpr int maxJudgedBlocks = 1202;        // 50 ms blocks judged per learn: 60.1 s
    constexpr double levelBlockSeconds = 0.05;
    constexpr float unusableLevelDb = -90.0f;    // blocks below this are neither noise nor voice
    constexpr float dropOutLevelDb = -300.0f;
    constexpr float quietMarginDb = 6.0f;        // a block this close to the floor is noise
    constexpr float voiceMarginDb = 20.0f;       // the voice must stand this far above the floor
    constexpr int minQuietRunBlocks = 3;
    constexpr int minUsableBlocks = 3;           // fewer blocks than this cannot be judged
    constexpr int maxNoiseSamples = 600000;      // spectrogram capacity in samples of noise
    constexpr double minNoiseSeconds = 0.3;
    constexpr float thresholdSpreadDb = 80.0f;   // frames are raised to within this of the loudest
    constexpr double thresholdSigmas = 1.5;

    // Truncates a kernel length computed in float; only a nonsensical sample rate leaves the range.
    int truncateKernelLength (float x) noexcept
    {
        return x >= 0.0f ? (int) std::min (x, 65536.0f) : 0;
    }

    double binMagnitudeSquared (float re, float im, float windowSum) noexcept
    {
        const auto r = (double) (re / windowSum);
        const auto i = (double) (im / windowSum);
        return r * r + i * i;
    }

    double magnitudeToDb (double magnitudeSquared) noexcept
    {
        return 20.0 * std::log10 (std::sqrt (magnitudeSquared) + dbFloorEpsilon);
    }

    float binLevelDb (float re, float im, float windowSum) noexcept
    {
        return (float) magnitudeToDb (binMagnitudeSquared (re, im, windowSum));
    }

}

std::vector<float> makeTriangularKernel (int halfWidth)
{
    if (halfWidth < 0)
        return {};

    std::vector<float> kernel;
    kernel.reserve ((size_t) (2 * halfWidth + 1));
    const auto denominator = (float) (halfWidth + 1);

    for (int i = 1; i <= halfWidth; ++i)
        kernel.push_back ((float) i / denominator);

    for (int i = 0; i <= halfWidth; ++i)
        kernel.push_back (1.0f - (float) i / denominator);

    return kernel;
}

float Denoiser::amountForDepthPercent (float percent) noexcept
{
    const float d = percent / 100.0f;
    const float curve = (1.0f - std::exp (-4.551f * d)) * 100.0f / (1.0f - std::exp (-4.551f)) / 100.0f;
    return juce::jlimit (0.0f, 1.0f, curve);
}

void Denoiser::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = std::isfinite (spec.sampleRate) && spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    numChannels = std::max (1, (int) spec.numChannels);
    fftOrder = sampleRate <= 50000.0 ? 9 : (sampleRate <= 100000.0 ? 10 : 11);
    fftSize = 1 << fftOrder;
    hopSize = fftSize / 4;
    numBins = fftSize / 2 + 1;
    fft = sharedRealFft (fftOrder);
    learnFft = sharedFft (fftOrder);

    const int n = fftSize;
    window = cachedHannWindow (n, true);
    windowSum = 0.0f;
    for (float w : window)
        windowSum += w;

    overlapAddScale = 1.5f; // sum of the squared periodic Hann at a hop of N / 4
    synthesisWindow.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        synthesisWindow[(size_t) i] = window[(size_t) i] / overlapAddScale;

    const auto sr = (float) sampleRate;
    freqKernelHalfWidth = truncateKernelLength (500.0f / (sr / ((float) n * 0.5f)));
    timeKernelFrames = truncateKernelLength (50.0f / ((float) hopSize / sr * 1000.0f));

    freqKernel = makeTriangularKernel (freqKernelHalfWidth);
    const auto fullTimeKernel = makeTriangularKernel (timeKernelFrames);
    timeKernel.assign (fullTimeKernel.begin() + timeKernelFrames, fullTimeKernel.end());

    float freqSum = 0.0f, timeSum = 0.0f;
    for (auto v : freqKernel) freqSum += v;
    for (auto v : timeKernel) timeSum += v;
    kernelNorm = 1.0f / (freqSum * timeSum);

    channels.assign ((size_t) numChannels, ChannelState {});

    for (auto& state : channels)
    {
        state.input.assign ((size_t) n, 0.0f);
        state.output.assign ((size_t) n, 0.0f);
        state.maskHistory.assign ((size_t) ((timeKernelFrames + 1) * numBins), 1.0f);
        state.historyRow = 0;
        const auto rows = (double) (timeKernelFrames + 1);
        state.maskSum.assign ((size_t) numBins, rows);                         // rows of ones
        state.weightedMaskSum.assign ((size_t) numBins, rows * (rows + 1.0) / 2.0); // weights rows..1
    }

    ringPos = 0;
    samplesSinceHop = 0;

    spectrum = RealFft::makeBuffer (fftBuffer, fft->spectrumFloats());
    timeFrame = RealFft::makeBuffer (timeFrameBuffer, n);
    leavingRow.assign ((size_t) numBins, 0.0f);
    timeSmoothedMask.assign ((size_t) numBins, 1.0f);
    smoothedMask.assign ((size_t) numBins, 1.0f);

    // What the capture holds before a pass is never read (a pass starts counting from 0), so a
    // capture of the right size is kept as it is rather than made and zeroed anew.
    const auto captureSize = (size_t) (sampleRate * captureSeconds);
    if (capture.size() != captureSize)
    {
        capture.clear();
        capture.shrink_to_fit();
        capture.resize (captureSize);
    }
    captureWritePos = 0;
    captureEnabled = false;
    blockLevelsDb.assign ((size_t) maxJudgedBlocks, 0.0f);
    sortedBlockLevelsDb = blockLevelsDb;
    captureCount = std::min (captureCount, (int) captureSize);
    captureLinearLength = std::min (captureLinearLength, (int) captureSize);

    passBounds.assign ((size_t) (2 * numBins), 0.0f);
    passBoundsSet = -1;
    thresholds[0].assign ((size_t) numBins, 0.0f);
    thresholds[1].assign ((size_t) numBins, 0.0f);
    activeThresholds.store (-1);
    applyLearnedProfile();
}

void Denoiser::process (juce::AudioBuffer<float>& buffer)
{
    if (fftSize == 0)
        return;

    const int c = std::min (numChannels, buffer.getNumChannels());
    const int n = buffer.getNumSamples();

    for (int i = 0; i < n;)
    {
        // Run up to the next frame or the end of the rings, whichever comes first.
        const int len = std::min ({ n - i, hopSize - samplesSinceHop, fftSize - ringPos });

        for (int ch = 0; ch < c; ++ch)
        {
            auto* x = buffer.getWritePointer (ch, i);
            auto* in = channels[(size_t) ch].input.data() + ringPos;
            auto* out = channels[(size_t) ch].output.data() + ringPos;

            for (int s = 0; s < len; ++s)
            {
                in[s] = x[s];
                x[s] = out[s];
                out[s] = 0.0f;
            }
        }

        i += len;
        samplesSinceHop += len;
        ringPos = (ringPos + len) % fftSize;

        if (samplesSinceHop == hopSize)
        {
            samplesSinceHop = 0;

            for (int ch = 0; ch < c; ++ch)
                processFrame (channels[(size_t) ch]);
        }
    }
}

void Denoiser::processFrame (ChannelState& state)
{
    const int n = fftSize;
    const int bins = numBins;
    const int rows = (int) timeKernel.size();
    auto* buf = spectrum;
    auto* time = timeFrame;

    // ringPos points at the oldest sample: the frame is the ring from there on, then its start.
    const int tail = n - ringPos;
    const auto* in = state.input.data();
    const auto* w = window.data();

    for (int i = 0; i < tail; ++i)
        time[i] = in[ringPos + i] * w[i];

    for (int i = tail; i < n; ++i)
        time[i] = in[i - tail] * w[i];

    fft->forward (time, buf);

    // Raw mask: the profile index is loaded once, so the whole frame reads one threshold set.
    const int idx = activeThresholds.load();
    const float a = amount;
    auto* row = state.maskHistory.data() + (size_t) (state.historyRow * bins);
    std::copy (row, row + bins, leavingRow.begin());

    if (idx >= 0 && a > 0.0f)
    {
        if (idx != passBoundsSet)
            updatePassBounds (idx);

        const auto* th = thresholds[idx].data();
        const auto* bounds = passBounds.data();
        const float toMagnitude = 1.0f / windowSum;
        const float passing = 1.0f * a + (1.0f - a);
        const float held = 0.0f * a + (1.0f - a);
        int undecided = 0;

        // First every bin by the bounds, in vector code; the rare bins in between the bounds are
        // only counted here and then decided by their level.
        int k = 0;

       #if JUCE_USE_SSE_INTRINSICS
        // Four bins at a time, lane by lane the scalar loop's operations.
        {
            const auto scaleV = _mm_set1_ps (toMagnitude), passingV = _mm_set1_ps (passing), heldV = _mm_set1_ps (held);

            for (; k + 4 <= bins; k += 4)
            {
                const auto first = _mm_loadu_ps (buf + 2 * k), second = _mm_loadu_ps (buf + 2 * k + 4);
                const auto re = _mm_mul_ps (_mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)), scaleV);
                const auto im = _mm_mul_ps (_mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)), scaleV);
                const auto m2 = _mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im));
                const auto lo = _mm_loadu_ps (bounds + 2 * k), hi = _mm_loadu_ps (bounds + 2 * k + 4);
                const auto below = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
                const auto above = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
                const auto passes = _mm_cmpgt_ps (m2, above);
                _mm_storeu_ps (row + k, _mm_or_ps (_mm_and_ps (passes, passingV), _mm_andnot_ps (passes, heldV)));
                const auto between = _mm_andnot_ps (passes, _mm_cmpnlt_ps (m2, below));
                undecided += juce::countNumberOfBits ((juce::uint32) _mm_movemask_ps (between));
            }
        }
       #endif

        for (; k < bins; ++k)
        {
            const float re = buf[2 * k] * toMagnitude, im = buf[2 * k + 1] * toMagnitude;
            const float m2 = re * re + im * im;
            const bool passes = m2 > bounds[2 * k + 1];
            row[k] = passes ? passing : held;
            undecided += (! passes && ! (m2 < bounds[2 * k])) ? 1 : 0;
        }

        for (k = 0; undecided > 0 && k < bins; ++k)
        {
            const float re = buf[2 * k] * toMagnitude, im = buf[2 * k + 1] * toMagnitude;
            const float m2 = re * re + im * im;

            if (m2 > bounds[2 * k + 1] || m2 < bounds[2 * k])
                continue;

            --undecided;
            const bool passes = magnitudeToDb (binMagnitudeSquared (buf[2 * k], buf[2 * k + 1], windowSum)) > (double) th[k];
            row[k] = passes ? passing : held;
        }
    }
    else
    {
        std::fill (row, row + bins, 1.0f);
        passBoundsSet = -1;
    }

    smoothOverTime (state, row);
    using Vectors = juce::FloatVectorOperations;
    auto* tsm = timeSmoothedMask.data();

    // Frequency smoothing; cut off at both ends of the spectrum and deliberately not renormalised.
    // Tap by tap over all the bins it reaches, so each bin sums its taps in order.
    const int h = freqKernelHalfWidth;
    auto* sm = smoothedMask.data();
    Vectors::clear (sm, bins);

    for (int t = 0; t <= 2 * h; ++t)
    {
        const int first = std::max (0, h - t);
        const int last = std::min (bins - 1, bins - 1 + h - t);

        if (last >= first)
            Vectors::addWithMultiply (sm + first, tsm + first - h + t, freqKernel[(size_t) t], last - first + 1);
    }

    Vectors::multiply (sm, kernelNorm, bins);

    state.historyRow = (state.historyRow + 1) % rows;

    // The inverse returns n times the frame; 1 / n goes into the mask (a power of two: exact).
    const float inverseScale = 1.0f / (float) n;

    for (int k = 0; k < bins; ++k)
    {
        const float g = sm[k] * inverseScale;
        buf[2 * k] *= g;
        buf[2 * k + 1] *= g;
    }

    fft->inverse (buf, time);

    auto* out = state.output.data();
    const auto* sw = synthesisWindow.data(); // the window over the overlap-add scale, one product per sample

    for (int i = 0; i < tail; ++i)
        out[ringPos + i] += time[i] * sw[i];

    for (int i = tail; i < n; ++i)
        out[i - tail] += time[i] * sw[i];
}

void Denoiser::smoothOverTime (ChannelState& state, const float* newRow)
{
    // Time smoothing: newest row with weight 1, older rows falling off linearly, i.e. the sum over
    // the T rows of (T - r) / T times the row r frames back. Its running form costs the same for
    // any kernel length: a new row adds T times itself to the weighted sum and each row already
    // in it loses one step of weight (the plain sum); the row it replaces leaves the plain sum.
    const int bins = numBins;
    const int rows = (int) timeKernel.size();
    const double t = (double) rows;
    auto* sum = state.maskSum.data();
    auto* weighted = state.weightedMaskSum.data();
    auto* tsm = timeSmoothedMask.data();

    if (state.historyRow == 0)
    {
        // Once per turn of the history both sums are made again from its rows, so a value that
        // is not a number, or a depth outside 0..1 (whose mask values no longer add up exactly),
        // is forgotten once its row has left the kernel.
        std::fill (sum, sum + bins, 0.0);
        std::fill (weighted, weighted + bins, 0.0);

        for (int r = 0; r < rows; ++r)
        {
            const auto* x = state.maskHistory.data() + (size_t) ((((state.historyRow - r) % rows + rows) % rows) * bins);
            const double weight = t - (double) r;

            for (int k = 0; k < bins; ++k)
            {
                sum[k] += (double) x[k];
                weighted[k] += weight * (double) x[k];
            }
        }
    }
    else
    {
        const auto* leaving = leavingRow.data();

        for (int k = 0; k < bins; ++k)
        {
            const double x = (double) newRow[k];
            weighted[k] += t * x - sum[k];
            sum[k] += x - (double) leaving[k];
        }
    }

    const double norm = 1.0 / t;

    for (int k = 0; k < bins; ++k)
        tsm[k] = (float) (weighted[k] * norm);
}

void Denoiser::updatePassBounds (int set)
{
    // A bin passes when 20 log10 (m + eps) > threshold, i.e. when m > 10^(threshold / 20) - eps.
    // The bounds sit a relative 1e-5 either side of that edge, far wider than the rounding of the
    // single-precision magnitude they are compared with, so every bin outside them is decided
    // exactly as the logarithm would decide it.
    const auto* th = thresholds[set].data();

    for (int k = 0; k < numBins; ++k)
    {
        const double edge = std::pow (10.0, (double) th[k] / 20.0) - dbFloorEpsilon;
        double below = edge * (1.0 - 1e-5), above = edge * (1.0 + 1e-5);

        if (std::isnan (edge)) // nothing passes a threshold that is not a number
            below = above = std::numeric_limits<double>::infinity();

        passBounds[(size_t) (2 * k)] = below > 0.0 ? (float) (below * below) : -1.0f;
        passBounds[(size_t) (2 * k + 1)] = above > 0.0 ? (float) (above * above) : -1.0f;
    }

    passBoundsSet = set;
}

void Denoiser::copyFrameSpectrumDb (const float* frame, float* destination, float* buf)
{
    const int n = fftSize;

    for (int i = 0; i < n; ++i)
        buf[i] = frame[i] * window[(size_t) i];

    std::fill (buf + n, buf + 2 * n, 0.0f);
    learnFft->performRealOnlyForwardTransform (buf);

    for (int k = 0; k < numBins; ++k)
        destination[k] = binLevelDb (buf[2 * k], buf[2 * k + 1], windowSum);
}

bool Denoiser::learnNoiseProfile()
{
    LearnedProfile learned;
    if (learnProfile (learned))
    {
        restoreLearnedProfile (learned);
        return true;
    }

    // A pass switches the profile off while it records; a failed one must not leave it off.
    applyLearnedProfile();
    return false;
}

bool Denoiser::learnProfile (LearnedProfile& learned)
{
    learned = {};
    return learnFromCapture (learned);
}

bool Denoiser::learnFromCapture (LearnedProfile& learned)
{
    // The pass has stopped recording (the audio thread captures only while it measures).
    if (! captureEnabled || fftSize == 0 || capture.empty())
        return false;

    captureEnabled = false;

    // Unroll the ring into time order, into a copy made here on the worker thread.
    const int size = (int) capture.size();
    const int n = juce::jlimit (0, size, captureCount);
    const int start = n < size ? 0 : juce::jlimit (0, size - 1, captureWritePos);

    captureLinear.resize ((size_t) n);
    for (int k = 0; k < n; ++k)
        captureLinear[(size_t) k] = capture[(size_t) ((start + k) % size)];

    captureLinearLength = n;

    // Levels of 50 ms blocks.
    const int blockLength = std::max (1, (int) (sampleRate * levelBlockSeconds));
    const int numBlocks = std::min (n / blockLength, maxJudgedBlocks);

    if (numBlocks < minUsableBlocks)
        return false;

    const auto* x = captureLinear.data();

    for (int b = 0; b < numBlocks; ++b)
    {
        const auto* block = x + (size_t) b * (size_t) blockLength;

        if (holdsSilentRun (block, blockLength))
        {
            blockLevelsDb[(size_t) b] = dropOutLevelDb;
            continue;
        }

        double sum = 0.0;
        for (int i = 0; i < blockLength; ++i)
            sum += (double) block[i] * (double) block[i];

        blockLevelsDb[(size_t) b] = (float) (20.0 * std::log10 (std::sqrt (sum / blockLength) + 1e-12));
    }

    // Noise floor: the 5th percentile of the usable block levels.
    auto* sorted = sortedBlockLevelsDb.data();
    int usable = 0;

    for (int b = 0; b < numBlocks; ++b)
        if (blockLevelsDb[(size_t) b] >= unusableLevelDb)
            sorted[usable++] = blockLevelsDb[(size_t) b];

    if (usable < minUsableBlocks)
        return false;

    const float floorDb = percentile (sorted, usable, 5.0f);

    // Voice level: the median of the blocks clearly above the floor.
    int loud = 0;

    for (int b = 0; b < numBlocks; ++b)
        if (blockLevelsDb[(size_t) b] >= floorDb + quietMarginDb)
            sorted[loud++] = blockLevelsDb[(size_t) b];

    float voiceDb = floorDb;

    if (loud >= 1)
    {
        std::nth_element (sorted, sorted + loud / 2, sorted + loud);
        voiceDb = sorted[loud / 2];
    }

    // Spectra of the quiet runs, without their first and last block (where voice may bleed in).
    // The noise spectra: a work area of this pass alone, released when it returns.
    const int bins = numBins;
    const int maxFrames = maxNoiseSamples / hopSize + 1;
    // Rows are written before they are read, so they need no clearing.
    const std::unique_ptr<float[]> spectrogram (new float[(size_t) maxFrames * (size_t) bins]);
    std::vector<float> frameBuffer ((size_t) (2 * fftSize), 0.0f);
    int frames = 0;
    int noiseTotal = 0;
    int runStart = -1;

    for (int b = 0; b <= numBlocks && noiseTotal < maxNoiseSamples; ++b)
    {
        const bool quiet = b < numBlocks
                        && blockLevelsDb[(size_t) b] >= unusableLevelDb
                        && blockLevelsDb[(size_t) b] < floorDb + quietMarginDb;

        if (quiet)
        {
            if (runStart < 0)
                runStart = b;
            continue;
        }

        if (runStart >= 0 && b - runStart >= minQuietRunBlocks)
        {
            const int segmentStart = (runStart + 1) * blockLength;
            const int segmentEnd = (b - 1) * blockLength;

            if (segmentEnd - segmentStart >= fftSize)
            {
                noiseTotal += segmentEnd - segmentStart;

                for (int pos = segmentStart; pos + fftSize <= segmentEnd && frames < maxFrames; pos += hopSize)
                    copyFrameSpectrumDb (x + pos, spectrogram.get() + (size_t) frames++ * (size_t) bins,
                                         frameBuffer.data());
            }
        }

        runStart = -1;
    }

    if ((double) noiseTotal / sampleRate < minNoiseSeconds || frames <= 1 || voiceDb < floorDb + voiceMarginDb)
        return false;

    // Per-bin threshold: mean plus 1.5 standard deviations of the noise level.
    auto& set = learned.thresholds;
    set.resize ((size_t) bins);

    for (int k = 0; k < bins; ++k)
    {
        float top = spectrogram[(size_t) k];
        for (int f = 1; f < frames; ++f)
            top = std::max (top, spectrogram[(size_t) f * (size_t) bins + (size_t) k]);

        const float lowest = top - thresholdSpreadDb;
        double sum = 0.0, sumSquares = 0.0;

        for (int f = 0; f < frames; ++f)
        {
            const auto v = (double) std::max (spectrogram[(size_t) f * (size_t) bins + (size_t) k], lowest);
            sum += v;
            sumSquares += v * v;
        }

        const double mean = sum / frames;
        const double variance = std::max (0.0, sumSquares / frames - mean * mean);
        set[(size_t) k] = (float) (mean + thresholdSigmas * std::sqrt (variance));
    }

    learned.sampleRate = sampleRate;
    learned.fftSize = fftSize;
    learned.valid = true;
    return true;
}

void Denoiser::makeCaptureResident()
{
    if (capture.empty())
        return;

    // One write per page maps it; the value written is the one read, so the contents stay.
    volatile float* const samples = capture.data();
    const auto last = capture.size() - 1;
    const auto floatsPerPage = (size_t) std::max (1, juce::SystemStats::getPageSize() / (int) sizeof (float));

    for (size_t i = 0; i < last; i += floatsPerPage)
        samples[i] = samples[i];

    samples[last] = samples[last]; // the start need not lie on a page boundary
}

void Denoiser::releaseLearnBuffers()
{
    if (captureLinear.capacity() == 0 && captureLinearLength == 0)
        return;

    std::vector<float>().swap (captureLinear);
    captureLinearLength = 0;
}

Denoiser::LearnedProfile Denoiser::getLearnedProfile() const
{
    return { learnedThresholds, learnedSampleRate, learnedFftSize, hasLearnedProfile };
}

void Denoiser::keepLearnedProfile (const LearnedProfile& profile)
{
    learnedThresholds = profile.thresholds;
    learnedSampleRate = profile.sampleRate;
    learnedFftSize = profile.fftSize;
    hasLearnedProfile = profile.valid;
}

void Denoiser::restoreLearnedProfile (const LearnedProfile& profile)
{
    keepLearnedProfile (profile);

    if (hasLearnedProfile)
        applyLearnedProfile();
    else
        activeThresholds.store (-1);
}

void Denoiser::applyLearnedProfile()
{
    if (! hasLearnedProfile || fftSize == 0)
        return;

    if (std::abs (learnedSampleRate - sampleRate) > 1.0 || learnedFftSize != fftSize
        || (int) learnedThresholds.size() != numBins)
    {
        activeThresholds.store (-1);
        return;
    }

    const int target = activeThresholds.load() == 0 ? 1 : 0;
    std::copy (learnedThresholds.begin(), learnedThresholds.end(), thresholds[target].begin());
    activeThresholds.store (target);
}
