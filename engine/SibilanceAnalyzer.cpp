/*
 * Finds where a recording's sibilance sits in frequency and keeps the spectra that describe it.
 * prepare picks an FFT size from the sample rate and sizes every buffer for the longest input.
 * analyze walks hop-spaced frames three times: first it measures levels and high-to-low ratios;
 * then it sets a voiced threshold from the loud frames' levels and a sibilant threshold from the
 * voiced frames' ratios; then it builds the mean spectra and reads a peak and band from the
 * sibilant one. Each pass transforms frames through computeFramePower, which leaves its result in
 * framePower. setStats loads stored spectra instead, bandLevelDb reads them, and findVoicedFrames
 * reuses the level threshold of the last analysis.
 */
#include "engine/SibilanceAnalyzer.h"

#include "engine/SharedFft.h"
#include "engine/SilentRun.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int minimumFrames = 20;           // needed at each stage of an analysis
constexpr float voicedLevelPercentile = 30.0f;
constexpr float sibilantRatioPercentile = 95.0f;
constexpr double lowBandStartHz = 100.0;
constexpr double splitHz = 3000.0;
constexpr double highBandEndHz = 16000.0;
constexpr double searchLowHz = 2000.0;
constexpr double bandWidthDb = -6.0;
constexpr float silentFrameDb = -300.0f;  // the level of a frame left out

} // namespace

void SibilanceAnalyzer::prepare (double newSampleRate, int maxSamples)
{
    sampleRate = newSampleRate;
    // For example, 48 kHz gives 1024 points with 46.875 Hz bins, 96 kHz gives 2048 points with the
    // same bin width, and rates above 100 kHz get 4096.
    fftOrder = sampleRate <= 50000.0 ? 10 : (sampleRate <= 100000.0 ? 11 : 12);
    fftSize = 1 << fftOrder;
    // Frames overlap by three quarters, so at 1024 points the hop is 256 samples.
    hopSize = fftSize / 4;
    numBins = fftSize / 2 + 1;
    fft = sharedFft (fftOrder);

    window = cachedHannWindow (fftSize, true);

    // The buffer is twice the transform size because the in-place real transform writes
    // interleaved real and imaginary parts into it.
    fftBuffer.assign ((size_t) (2 * fftSize), 0.0f);
    // There is one slot per frame start that a maxSamples-long input can hold; 48000 samples at a
    // 256 hop give 188 slots. Longer inputs are analysed only up to this many frames.
    const size_t frames = (size_t) std::max (1, std::max (0, maxSamples) / hopSize + 1);
    frameLevelDb.assign (frames, 0.0f);
    frameRatio.assign (frames, 0.0f);
    scratch.assign (frames, 0.0f);
    framePower.assign ((size_t) numBins, 0.0);
    sibilantSum.assign ((size_t) numBins, 0.0);
}

bool SibilanceAnalyzer::hasTransformOf (int size) const
{
    // Stored statistics may describe another frame size than the one this analyser was
    // prepared for; it then has nothing to analyse with.
    return fft != nullptr && fft->getSize() == size && (int) window.size() == size;
}

void SibilanceAnalyzer::computeFramePower (const float* frame)
{
    for (int i = 0; i < fftSize; ++i)
        fftBuffer[(size_t) i] = frame[i] * window[(size_t) i];
    // The upper half must be zeroed before every transform, since the previous call left spectrum
    // data there.
    std::fill (fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);

    // With false the full spectrum is computed, but only bins 0 to fftSize / 2 are read back, as
    // re/im pairs.
    fft->performRealOnlyForwardTransform (fftBuffer.data(), false);

    for (int b = 0; b < numBins; ++b)
    {
        const double re = fftBuffer[(size_t) (2 * b)];
        const double im = fftBuffer[(size_t) (2 * b + 1)];
        framePower[(size_t) b] = im * im + re * re;
    }
}

bool SibilanceAnalyzer::analyze (const float* x, int n, float& bandLowHz, float& bandHighHz, float& peakHz)
{
    const int N = fftSize;
    const int H = hopSize;
    // analyze needs a transform of the prepared size and at least one whole frame. After setStats
    // loads a different FFT size, it refuses.
    if (! hasTransformOf (N) || x == nullptr || n < N)
        return false;

    // At 48 kHz and 1024 points the bin width is 46.875 Hz, so bin 64 is exactly 3000 Hz and falls
    // in the high band, while bin 3 (140.6 Hz) is the first low-band bin.
    const double w = sampleRate / N;
    // Only whole frames count: 48000 samples give (48000 - 1024) / 256 + 1 = 184 frames, capped by
    // the slots prepare made.
    const int frames = std::min ((n - N) / H + 1, (int) frameLevelDb.size());

    // Level and high-to-low ratio of every frame; the levels of the frames that are not silent
    // are written one after another into the scratch area.
    int loudFrames = 0;
    for (int k = 0; k < frames; ++k)
    {
        const float* frame = x + (size_t) k * (size_t) H;
        // The preset level lies far below any measured one, because the 1e-20 floor keeps measured
        // levels at -200 dB or above.
        frameLevelDb[(size_t) k] = silentFrameDb;
        frameRatio[(size_t) k] = 0.0f;
        if (holdsSilentRun (frame, N))
            continue;
        computeFramePower (frame);
        double low = 0.0, high = 0.0;
        for (int b = 0; b < numBins; ++b)
        {
            const double f = b * w;
            if (f >= lowBandStartHz && f < splitHz)
                low += framePower[(size_t) b];
            else if (f >= splitHz && f < highBandEndHz)
                high += framePower[(size_t) b];
        }
        // A frame that cannot be measured (non-finite samples in a file) is left out like a silent
        // one: it must not reach the percentiles or the spectra.
        const auto level = (float) (10.0 * std::log10 (high + low + 1e-20));
        // The 1e-20 terms keep an all-zero band from producing the log of zero or a division by
        // zero.
        const auto ratio = (float) (high / (low + 1e-20));
        if (! std::isfinite (level) || ! std::isfinite (ratio))
            continue;
        frameLevelDb[(size_t) k] = level;
        frameRatio[(size_t) k] = ratio;
        // scratch holds only the measured levels, packed together, so the percentile never sees
        // skipped frames.
        scratch[(size_t) loudFrames++] = level;
    }
    if (loudFrames < minimumFrames)
        return false;
    // Frames louder than this 30th percentile count as voiced, which drops roughly the quietest 30
    // % of measured frames.
    const float levelThreshold = percentile (scratch.data(), loudFrames, voicedLevelPercentile);

    int voicedFrames = 0;
    for (int k = 0; k < frames; ++k)
        if (frameLevelDb[(size_t) k] > levelThreshold)
            scratch[(size_t) voicedFrames++] = frameRatio[(size_t) k];
    if (voicedFrames < minimumFrames)
        return false;
    const float ratioThreshold = percentile (scratch.data(), voicedFrames, sibilantRatioPercentile);

    std::fill (sibilantSum.begin(), sibilantSum.end(), 0.0);
    voicedSpectrum.assign ((size_t) numBins, 0.0);
    sibilantFrameStarts.clear();
    int voicedCount = 0, sibilantCount = 0;
    for (int k = 0; k < frames; ++k)
    {
        if (! (frameLevelDb[(size_t) k] > levelThreshold))
            continue;
        // The spectrum is computed again here rather than kept from the first pass, so no
        // per-frame spectra need storing.
        computeFramePower (x + (size_t) k * (size_t) H);
        for (int b = 0; b < numBins; ++b)
            voicedSpectrum[(size_t) b] += framePower[(size_t) b];
        ++voicedCount;
        if (frameRatio[(size_t) k] > ratioThreshold)
        {
            for (int b = 0; b < numBins; ++b)
                sibilantSum[(size_t) b] += framePower[(size_t) b];
            // These are the sample offsets of the sibilant frames, in frame order.
            sibilantFrameStarts.push_back (k * H);
            ++sibilantCount;
        }
    }
    if (sibilantCount < minimumFrames)
        return false;

    for (auto& v : voicedSpectrum)
        v /= voicedCount;
    sibilantSpectrum.resize ((size_t) numBins);
    for (int b = 0; b < numBins; ++b)
        sibilantSpectrum[(size_t) b] = sibilantSum[(size_t) b] / sibilantCount;
    // This is stored once the sibilant count has passed, and findVoicedFrames compares against it.
    levelThresholdDb = levelThreshold;
    peakHz = 0.0f;

    // Third-octave smoothing of the sibilant spectrum over the search range, and its peak.
    const double r = std::pow (2.0, 1.0 / 6.0);
    std::vector<double> smoothed ((size_t) numBins, 0.0);
    double maximum = 0.0;
    for (int b = 0; b < numBins; ++b)
    {
        const double f = b * w;
        if (f < searchLowHz || f >= highBandEndHz)
            continue;
        double sum = 0.0;
        int count = 0;
        // This averages the bins from f / r up to just below f * r, a sixth of an octave on each
        // side. For bin 64 (3000 Hz at 46.875 Hz bins) that is bins 58 to 71, 14 bins in all.
        for (int j = std::max (0, (int) std::ceil (f / r / w)); j * w < r * f && j < numBins; ++j)
        {
            sum += sibilantSpectrum[(size_t) j];
            ++count;
        }
        smoothed[(size_t) b] = count > 0 ? sum / count : 0.0;
        if (smoothed[(size_t) b] > maximum)
        {
            maximum = smoothed[(size_t) b];
            // Because the comparison is strict, the lowest frequency wins among equal maxima.
            peakHz = (float) f;
        }
    }
    if (! (maximum > 0.0))
        return false;

    int first = -1, last = -1;
    for (int b = 0; b < numBins; ++b)
    {
        const double f = b * w;
        if (f < searchLowHz || f >= highBandEndHz || ! (smoothed[(size_t) b] > 0.0))
            continue;
        // These are the bins within 6 dB of the peak. The band runs from the lowest to the highest
        // such bin, whatever dips lie between. The peak bin always qualifies, so first and last
        // always get set.
        if (10.0 * std::log10 (smoothed[(size_t) b] / maximum) > bandWidthDb)
        {
            if (first < 0)
                first = b;
            last = b;
        }
    }

    lowHz = bandLowHz = (float) (first * w);
    highHz = bandHighHz = (float) (last * w);
    numSibilantFrames = sibilantCount;
    return true;
}

void SibilanceAnalyzer::setStats (const SibilanceStats& stats)
{
    sampleRate = stats.sampleRate;
    fftSize = stats.fftSize;
    numBins = stats.numBins;
    lowHz = stats.lowHz;
    highHz = stats.highHz;
    sibilantSpectrum = stats.sibilantSpectrum;
    voicedSpectrum = stats.voicedSpectrum;
}

double SibilanceAnalyzer::bandLevelDb (double lowerHz, double upperHz) const
{
    // With no spectra, or no FFT size, the level reads as 0 dB.
    if (sibilantSpectrum.empty() || voicedSpectrum.empty() || fftSize <= 0)
        return 0.0;

    const double w = sampleRate / fftSize;
    double s = 0.0, v = 0.0;
    for (int b = 0; b < numBins; ++b)
    {
        const double f = b * w;
        // Each spectrum is bounded by its own length, because spectra loaded by setStats need not
        // match numBins.
        if (f >= lowerHz && f <= upperHz && b < (int) sibilantSpectrum.size())
            s += sibilantSpectrum[(size_t) b];
        if (f >= lowBandStartHz && f < highBandEndHz && b < (int) voicedSpectrum.size())
            v += voicedSpectrum[(size_t) b];
    }
    // The result is sibilant power in the band over all voiced power from 100 Hz to 16 kHz, in dB.
    // A band whose sibilant power is a tenth of the voiced total reads -10 dB.
    return 10.0 * std::log10 ((s + 1e-30) / (v + 1e-30));
}

std::vector<int> SibilanceAnalyzer::findVoicedFrames (const float* x, int n)
{
    std::vector<int> starts;
    const int N = fftSize;
    if (! hasTransformOf (N) || x == nullptr || n < N)
        return starts;

    const double w = sampleRate / N;
    // Frames here sit side by side with a hop of N, unlike the overlapping hop in analyze. The
    // returned starts are sample offsets.
    for (int start = 0; start + N <= n; start += N)
    {
        const float* frame = x + start;
        if (holdsSilentRun (frame, N))
            continue;
        computeFramePower (frame);
        double p = 0.0;
        for (int b = 0; b < numBins; ++b)
        {
            const double f = b * w;
            if (f >= lowBandStartHz && f < highBandEndHz)
                p += framePower[(size_t) b];
        }
        // levelThresholdDb comes from the last analysis that got past the sibilant count, and
        // setStats leaves it unchanged. Before any analysis it is -200 dB, which nearly every
        // frame exceeds.
        if (std::isfinite (p) && 10.0 * std::log10 (p + 1e-20) > levelThresholdDb)
            starts.push_back (start);
    }
    return starts;
}
