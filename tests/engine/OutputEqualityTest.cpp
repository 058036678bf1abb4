// The engine's faster paths against the straightforward computations they replaced: each case
// runs both on the same input and asks for bit-identical output where the arithmetic is the same,
// and for a difference of at most 1e-5 of full scale where it is not (stated at the case).

#include "ProcessorHarness.h"
#include "TestSignals.h"

#include "engine/DeEsser.h"
#include "engine/Denoiser.h"
#include "engine/HannWindow.h"
#include "engine/MatchEq.h"
#include "engine/PeakFilter.h"
#include "engine/VoiceGate.h"
#include "engine/RealFft.h"
#include "engine/SharedFft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using namespace testsignals;

namespace
{
// Speech-like voice over noise, the material every case here runs on.
std::vector<float> voiceOverNoise (double sampleRate, double seconds, std::uint32_t seed)
{
    const int n = (int) (seconds * sampleRate);
    return mix (speechLike (n, sampleRate), whiteNoise (n, 0.003f, seed));
}

// A threshold set that lies inside the noise, so that bins decide both ways from frame to frame.
void setThresholds (Denoiser& d, float amount)
{
    for (int k = 0; k < d.numBins; ++k)
        d.thresholds[0][(size_t) k] = -82.0f + 6.0f * std::sin (0.37f * (float) k);
    d.activeThresholds = 0;
    d.amount = amount;
}

// The de-noiser as it first computed every frame, bin by bin and row by row, on JUCE's
// transform, for comparison.
void referenceFrame (Denoiser& d, Denoiser::ChannelState& state, const juce::dsp::FFT& fft)
{
    const int n = d.fftSize, bins = d.numBins, rows = (int) d.timeKernel.size();
    std::vector<float> frameBuffer ((size_t) (2 * n));
    auto* buf = frameBuffer.data();
    for (int i = 0; i < n; ++i)
        buf[i] = state.input[(size_t) ((i + d.ringPos) % n)] * d.window[(size_t) i];
    std::fill (buf + n, buf + 2 * n, 0.0f);
    fft.performRealOnlyForwardTransform (buf);

    const int idx = d.activeThresholds.load();
    const float a = d.amount;
    auto* row = state.maskHistory.data() + (size_t) (state.historyRow * bins);
    for (int k = 0; k < bins; ++k)
    {
        float mask = 1.0f;
        if (idx >= 0 && a > 0.0f)
        {
            const auto re = (double) (buf[2 * k] / d.windowSum), im = (double) (buf[2 * k + 1] / d.windowSum);
            const double level = 20.0 * std::log10 (std::sqrt (re * re + im * im) + 2.220446049250313e-16);
            mask = (level > (double) d.thresholds[idx][(size_t) k] ? 1.0f : 0.0f) * a + (1.0f - a);
        }
        row[k] = mask;
    }

    for (int k = 0; k < bins; ++k)
    {
        d.timeSmoothedMask[(size_t) k] = 0.0f;
        for (int r = 0; r < rows; ++r)
            d.timeSmoothedMask[(size_t) k] += state.maskHistory[(size_t) ((((state.historyRow - r) % rows + rows) % rows) * bins + k)]
                                              * d.timeKernel[(size_t) r];
    }

    const int h = d.freqKernelHalfWidth;
    for (int k = 0; k < bins; ++k)
    {
        d.smoothedMask[(size_t) k] = 0.0f;
        for (int t = 0; t <= 2 * h; ++t)
            if (k - h + t >= 0 && k - h + t < bins)
                d.smoothedMask[(size_t) k] += d.timeSmoothedMask[(size_t) (k - h + t)] * d.freqKernel[(size_t) t];
        d.smoothedMask[(size_t) k] *= d.kernelNorm;
    }

    state.historyRow = (state.historyRow + 1) % rows;
    for (int k = 0; k < bins; ++k)
    {
        buf[2 * k] *= d.smoothedMask[(size_t) k];
        buf[2 * k + 1] *= d.smoothedMask[(size_t) k];
    }
    fft.performRealOnlyInverseTransform (buf);
    for (int i = 0; i < n; ++i)
        state.output[(size_t) ((i + d.ringPos) % n)] += buf[i] * d.window[(size_t) i] / d.overlapAddScale;
}

void referenceProcess (Denoiser& d, juce::AudioBuffer<float>& buffer)
{
    const juce::dsp::FFT fft (d.fftOrder);
    const int c = std::min (d.numChannels, buffer.getNumChannels());
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        for (int ch = 0; ch < c; ++ch)
        {
            auto& state = d.channels[(size_t) ch];
            state.input[(size_t) d.ringPos] = buffer.getSample (ch, i);
            buffer.setSample (ch, i, state.output[(size_t) d.ringPos]);
            state.output[(size_t) d.ringPos] = 0.0f;
        }
        d.ringPos = (d.ringPos + 1) % d.fftSize;
        if (++d.samplesSinceHop == d.hopSize)
        {
            d.samplesSinceHop = 0;
            for (int ch = 0; ch < c; ++ch)
                referenceFrame (d, d.channels[(size_t) ch], fft);
        }
    }
}

// The voice gate as it first ran, sample by sample with a full analysis buffer, for comparison.
void referenceRamp (VoiceGate& g, float target, double seconds)
{
    const float current = g.gain.getCurrentValue();
    g.gain.reset ((int) std::floor (seconds * g.sampleRate));
    g.gain.setCurrentAndTargetValue (current);
    g.gain.setTargetValue (target);
}

void referenceDetectVoice (VoiceGate& g)
{
    static const juce::dsp::FFT fft (11);
    std::vector<float> buffer (4096);
    for (int k = 0; k < 2048; ++k)
        buffer[(size_t) k] = g.ring[(size_t) ((g.ringWritePos + k) & 2047)] * g.window[(size_t) k];
    fft.performRealOnlyForwardTransform (buffer.data(), false);

    float total = 0.0f, band = 0.0f;
    for (int k = 1; k < 1024; ++k)
    {
        const float re = buffer[(size_t) (2 * k)], im = buffer[(size_t) (2 * k + 1)];
        const float power = re * re + im * im;
        total += power;
        if (k >= g.bandLowBin && k <= g.bandHighBin)
            band += power;
    }

    if (total > 1e-10f && band / total > 0.35f && band > 1e-8f)
    {
        ++g.voicedHops;
        g.unvoicedHops = 0;
        if (g.voicedHops >= (int) (g.sampleRate * 0.01 / g.hopSize) && ! g.voiceActive)
        {
            g.voiceActive = true;
            g.unvoicedHopsSinceActivation = 0;
            referenceRamp (g, 1.0f, (double) g.attackSeconds);
        }
    }
    else
    {
        ++g.unvoicedHops;
        g.voicedHops = 0;
        if (g.voiceActive && ++g.unvoicedHopsSinceActivation >= (int) (g.sampleRate * 0.2 / g.hopSize)
            && g.unvoicedHops >= (int) (g.sampleRate * 0.4 / g.hopSize))
        {
            g.voiceActive = false;
            referenceRamp (g, 0.05f, (double) g.releaseSeconds);
        }
    }
}

void referenceGate (VoiceGate& g, juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += buffer.getSample (c, i);
        g.ring[(size_t) g.ringWritePos] = sum * (1.0f / (float) channels);
        g.ringWritePos = (g.ringWritePos + 1) & 2047;
        if (++g.samplesSinceHop >= g.hopSize)
        {
            g.samplesSinceHop = 0;
            referenceDetectVoice (g);
        }
        const float gain = g.gain.getNextValue();
        if (g.enabled)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, buffer.getSample (c, i) * gain);
    }
}

// The detector as it first ran: one scalar band-pass per stage and channel.
struct ReferenceDetector
{
    explicit ReferenceDetector (const DeEsser& d) : buffer (2, d.lowBand.getNumSamples())
    {
        for (auto& filter : filters)
            filter.coefficients = DeEsser::makeDetectorCoefficients (d.sampleRate, d.detectorHz.load());
    }

    juce::dsp::IIR::Filter<float> filters[4];
    juce::AudioBuffer<float> buffer;
};

// The de-esser as it first ran: the split channel by channel, then each detector band-pass over
// the whole chunk in turn (finite input only, so nothing is ever cleared).
void referenceDeEsser (DeEsser& d, ReferenceDetector& detectorState, juce::AudioBuffer<float>& buffer)
{
    d.updateFilters();
    d.threshold.setTargetValue (d.enabled && ! d.learning ? d.thresholdDb : 40.0f);
    const int c = std::min (2, buffer.getNumChannels());
    const int capacity = d.lowBand.getNumSamples();

    for (int start = 0; start < buffer.getNumSamples(); start += capacity)
    {
        const int n = std::min (capacity, buffer.getNumSamples() - start);
        for (int ch = 0; ch < c; ++ch)
        {
            const float* in = buffer.getReadPointer (ch, start);
            for (int i = 0; i < n; ++i)
                d.split.processSample (ch, in[i], d.lowBand.getWritePointer (ch)[i], d.highBand.getWritePointer (ch)[i]);
            detectorState.buffer.copyFrom (ch, 0, buffer, ch, start, n);
        }

        juce::dsp::AudioBlock<float> detector (detectorState.buffer);
        for (int ch = 0; ch < c; ++ch)
        {
            auto channel = detector.getSingleChannelBlock ((size_t) ch).getSubBlock (0, (size_t) n);
            juce::dsp::ProcessContextReplacing<float> context (channel);
            detectorState.filters[2 * ch].process (context);
            detectorState.filters[2 * ch + 1].process (context);
        }

        for (int i = 0; i < n; ++i)
        {
            float peak = 0.0f;
            for (int ch = 0; ch < c; ++ch)
                peak = std::max (peak, std::abs (detectorState.buffer.getSample (ch, i)));
            d.envelope = (d.envelope - peak) * (peak > d.envelope ? d.attackCoeff : d.releaseCoeff) + peak;
            const float t = d.threshold.getNextValue();
            const float e = d.envelope <= 0.0f ? -100.0f : std::max (20.0f * std::log10 (d.envelope), -100.0f);
            const float r = std::max (std::min ((t - e) * 0.9f, 0.0f), -16.0f);
            if (r < 0.0f)
                for (int ch = 0; ch < c; ++ch)
                    d.highBand.setSample (ch, i, d.highBand.getSample (ch, i) * std::pow (10.0f, r * 0.05f));
        }

        for (int ch = 0; ch < c; ++ch)
            juce::FloatVectorOperations::add (buffer.getWritePointer (ch, start), d.lowBand.getReadPointer (ch),
                                              d.highBand.getReadPointer (ch), n);
    }
}

// Channels of voice over noise, each over noise of its own.
juce::AudioBuffer<float> voiceOverNoiseChannels (int channels, double sampleRate, double seconds, std::uint32_t seed)
{
    const auto length = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        buffer.copyFrom (ch, 0, voiceOverNoise (sampleRate, seconds, seed + (std::uint32_t) ch).data(), length);
    return buffer;
}

// Runs two copies of a signal block by block: step (block of a, same block of b, block index).
template <typename Step>
void runSideBySide (juce::AudioBuffer<float>& a, juce::AudioBuffer<float>& b, int blockSize, Step&& step)
{
    for (int start = 0, index = 0; start < a.getNumSamples(); start += blockSize, ++index)
    {
        const auto n = std::min (blockSize, a.getNumSamples() - start);
        juce::AudioBuffer<float> viewA (a.getArrayOfWritePointers(), a.getNumChannels(), start, n);
        juce::AudioBuffer<float> viewB (b.getArrayOfWritePointers(), b.getNumChannels(), start, n);
        step (viewA, viewB, index);
    }
}

// Largest difference of two renders relative to full scale (1.0).
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

// The largest difference allowed where the arithmetic itself changed, relative to full scale.
constexpr float transformTolerance = 1e-5f;

void expectIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
    {
        int differing = 0;
        for (int i = 0; i < a.getNumSamples(); ++i)
            differing += a.getSample (c, i) != b.getSample (c, i) ? 1 : 0;
        EXPECT_EQ (differing, 0) << "channel " << c;
    }
}
} // namespace

TEST (OutputEquality, SharedTransformsAndWindowsChangeNoSample)
{
    // One instance on the shared transform and cached window, one on a transform and a window of
    // its own, as every instance made them before.
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        Denoiser shared, own;
        shared.prepare ({ rate, 512, 2 });
        own.prepare ({ rate, 512, 2 });
        own.fft = std::make_shared<const RealFft> (own.fftOrder);
        own.window = makeHannWindow (own.fftSize, true);
        EXPECT_EQ (shared.window, own.window);
        EXPECT_EQ (shared.learnFft, sharedFft (shared.fftOrder)) << "instances hold one transform per order";
        if (shared.fft->runsOnFftw())
            EXPECT_EQ (shared.fft, sharedRealFft (shared.fftOrder)) << "instances hold one transform per order";

        setThresholds (shared, 0.8f);
        setThresholds (own, 0.8f);
        auto a = voiceOverNoiseChannels (2, rate, 1.5, 3);
        auto b = a;
        runSideBySide (a, b, 333, [&] (auto& blockA, auto& blockB, int)
                       {
                           shared.process (blockA);
                           own.process (blockB);
                       });
        expectIdentical (a, b);
    }
}

TEST (OutputEquality, TheAlignedTransformMatchesJucesRealOnlyTransform)
{
    // Bins 0..n/2 in JUCE's layout, and an inverse that returns n times the signal, whichever
    // engine runs it; FFTW's vector kernels may round differently from JUCE's plan. Transforms
    // shorter than 16 points always take JUCE's path, the one a build without FFTW runs at every size.
    for (int order : { 2, 3, 9, 10, 11, 13 })
    {
        SCOPED_TRACE (order);
        const int n = 1 << order;
        const auto transform = sharedRealFft (order);
        ASSERT_EQ (transform->getSize(), n);
        if (n < 16)
            EXPECT_FALSE (transform->runsOnFftw());
        std::vector<float> timeStorage, spectrumStorage;
        auto* time = RealFft::makeBuffer (timeStorage, n);
        auto* spectrum = RealFft::makeBuffer (spectrumStorage, transform->spectrumFloats());
        const auto signal = voiceOverNoise (48000.0, 1.0, 5);
        std::copy (signal.begin() + 4000, signal.begin() + 4000 + n, time);

        std::vector<float> reference ((size_t) (2 * n));
        std::copy (time, time + n, reference.begin());
        juce::dsp::FFT (order).performRealOnlyForwardTransform (reference.data(), true);

        transform->forward (time, spectrum);
        EXPECT_TRUE (std::equal (time, time + n, signal.begin() + 4000)) << "the input is left alone";
        float peak = 0.0f, worst = 0.0f;
        for (int k = 0; k < n + 2; ++k)
        {
            peak = std::max (peak, std::abs (reference[(size_t) k]));
            worst = std::max (worst, std::abs (spectrum[k] - reference[(size_t) k]));
        }
        EXPECT_LE (worst, 1e-6f * peak);

        transform->inverse (spectrum, time);
        worst = 0.0f;
        for (int i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (time[i] / (float) n - signal[(size_t) (4000 + i)]));
        EXPECT_LE (worst, transformTolerance);
    }
}

TEST (LearnBuffers, ThePreparedCaptureReadsAsSilenceAndSurvivesAPreparationAtTheSameRate)
{
    Denoiser d;
    d.prepare ({ 48000.0, 512, 2 });
    ASSERT_EQ (d.capture.size(), (size_t) (48000 * 60));
    // Zero pages: every sample reads as 0 without ever having been written.
    for (size_t i = 0; i < d.capture.size(); i += 4099)
        ASSERT_EQ (d.capture[i], 0.0f) << i;

    // A second preparation at the same rate keeps the capture it has.
    const auto* before = d.capture.data();
    d.prepare ({ 48000.0, 512, 2 });
    EXPECT_EQ (d.capture.data(), before);
    d.prepare ({ 44100.0, 512, 2 });
    EXPECT_EQ (d.capture.size(), (size_t) (44100 * 60));
}

TEST (LearnBuffers, TheLearnJobReleasesItsCopyOfTheCapture)
{
    ProcessorHarness host (2, 48000.0, 512);
    SpeechOptions withPauses;
    withPauses.pauseSeconds = 0.6;
    ASSERT_TRUE (host.learn (speechLike (8 * 48000, 48000.0, withPauses)));
    auto& d = host.processor().denoiser;
    EXPECT_GE (d.activeThresholds.load(), 0) << "the pass learned a noise profile";
    EXPECT_TRUE (d.captureLinear.empty());
    EXPECT_EQ (d.captureLinear.capacity(), 0u);
    EXPECT_EQ (d.captureLinearLength, 0);
}

TEST (OutputEquality, TheInterleavedBandCascadeMatchesBandAfterBand)
{
    // Ten bells of varied frequency, Q and gain (a flat one among them); the cascade against each
    // band run over the block in turn, as the EQ ran them before. Blocks longer than the scratch
    // run in chunks; a channel count above one register's worth takes two passes; blocks shorter
    // than the cascade never fill its pipeline.
    struct Case { int channels; int block; int scratch; float inputGain; };
    for (const auto c : { Case { 1, 512, 512, 1.0f }, Case { 2, 64, 64, 1.0f }, Case { 2, 333, 100, 1.0f },
                          Case { 5, 256, 256, 1.0f }, Case { 2, 5, 512, 1.0f },
                          Case { 1, 1, 1, 1.0f }, Case { 2, 512, 512, 3.0e38f } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, blocks of " + juce::String (c.block) + ", gain "
                      + juce::String (c.inputGain));
        std::array<PeakFilter, 10> cascade, bandByBand;
        for (int b = 0; b < 10; ++b)
        {
            const PeakFilter::Settings settings { 48000.0, 60.0f * std::pow (1.9f, (float) b), 0.5f + 0.7f * (float) b,
                                                  b == 4 ? 1.0f : juce::Decibels::decibelsToGain (12.0f * std::sin ((float) b)) };
            for (auto* f : { &cascade[(size_t) b], &bandByBand[(size_t) b] })
            {
                f->prepare (c.channels);
                f->setSettings (settings);
            }
        }
        PeakFilter::CascadeScratch scratch;
        scratch.prepare (c.scratch);

        juce::AudioBuffer<float> a (c.channels, 48000);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto x = voiceOverNoise (48000.0, 1.0, (std::uint32_t) (20 + ch));
            a.copyFrom (ch, 0, x.data(), 48000, c.inputGain);
        }
        auto b = a;

        for (int start = 0; start < 48000; start += c.block)
        {
            const auto length = (size_t) std::min (c.block, 48000 - start);
            const auto blockA = juce::dsp::AudioBlock<float> (a).getSubBlock ((size_t) start, length);
            const auto blockB = juce::dsp::AudioBlock<float> (b).getSubBlock ((size_t) start, length);
            PeakFilter::processCascade (cascade.data(), 10, blockA, scratch);
            for (auto& band : bandByBand)
                band.process (blockB);
        }
        expectIdentical (a, b);
        if (c.inputGain > 1.0e37f) // bands blew up and were silenced where they did: the fall-back path ran
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_TRUE (std::all_of (a.getReadPointer (ch), a.getReadPointer (ch) + 48000,
                                          [] (float v) { return std::isfinite (v); }));
    }
}

TEST (OutputEquality, DenoiserFramesMatchTheBinByBinComputation)
{
    // Rates of all three transform sizes and the narrow-kernel low rate, mono and stereo, depths
    // from none to full, with and without a profile, the depth moving between blocks.
    struct Case { double rate; int channels; int block; float amount; bool profile; };
    for (const auto c : { Case { 48000.0, 2, 512, 0.86f, true }, Case { 44100.0, 1, 64, 1.0f, true },
                          Case { 22050.0, 2, 333, 0.5f, true }, Case { 96000.0, 2, 128, 0.3f, true },
                          Case { 192000.0, 1, 1024, 0.86f, true }, Case { 48000.0, 2, 512, 0.0f, true },
                          Case { 48000.0, 2, 100, 0.86f, false } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channels, blocks of "
                      + juce::String (c.block) + ", amount " + juce::String (c.amount));
        Denoiser fast, reference;
        for (auto* d : { &fast, &reference })
        {
            d->prepare ({ c.rate, (juce::uint32) c.block, (juce::uint32) c.channels });
            if (c.profile)
                setThresholds (*d, c.amount);
        }

        auto a = voiceOverNoiseChannels (c.channels, c.rate, 1.5, 7);
        auto b = a;
        runSideBySide (a, b, c.block, [&] (auto& blockA, auto& blockB, int index)
                       {
                           // The host moves "DeNOISER" now and then: the depth changes between frames.
                           fast.amount = reference.amount = index % 97 < 60 ? c.amount : c.amount * 0.5f;
                           fast.process (blockA);
                           referenceProcess (reference, blockB);
                       });
        // FFTW's vector kernels round differently from JUCE's plan and the time smoothing runs
        // as a running sum: the same sums within a stated tolerance of full scale.
        EXPECT_LE (maxDifference (a, b), transformTolerance);
        EXPECT_GT (a.getMagnitude (0, a.getNumSamples()), 0.05f) << "a signal to compare";
    }
}

TEST (OutputEquality, VoiceGateMatchesTheSampleBySampleGate)
{
    // Speech with pauses long enough for the gate to close and open again, at several rates,
    // layouts and block sizes (blocks shorter and longer than the 10 ms hop).
    struct Case { double rate; int channels; int block; bool enabled; };
    for (const auto c : { Case { 48000.0, 2, 64, true }, Case { 44100.0, 1, 512, true }, Case { 96000.0, 2, 1000, true },
                          Case { 32000.0, 2, 1, true }, Case { 48000.0, 2, 333, false } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channels, blocks of "
                      + juce::String (c.block));
        VoiceGate fast, reference;
        for (auto* g : { &fast, &reference })
        {
            g->prepare ({ c.rate, (juce::uint32) c.block, (juce::uint32) c.channels });
            g->enabled = c.enabled;
        }

        // Voice for a second, then 0.8 s of hiss, three times over.
        std::vector<float> x;
        for (int round = 0; round < 3; ++round)
            x = concat (concat (x, harmonicVoice ((int) c.rate, c.rate, 140.0 + 30.0 * round, 0.3f)),
                        whiteNoise ((int) (0.8 * c.rate), 0.01f, 9u + (std::uint32_t) round));
        const auto length = (int) x.size();
        juce::AudioBuffer<float> a (c.channels, length);
        for (int ch = 0; ch < c.channels; ++ch)
            a.copyFrom (ch, 0, x.data(), length, 1.0f - 0.2f * (float) ch);
        auto b = a;

        int changes = 0, disagreements = 0;
        bool wasActive = false;
        runSideBySide (a, b, c.block, [&] (auto& blockA, auto& blockB, int)
                       {
                           fast.process (blockA);
                           referenceGate (reference, blockB);
                           disagreements += fast.voiceActive != reference.voiceActive ? 1 : 0;
                           changes += fast.voiceActive != wasActive ? 1 : 0;
                           wasActive = fast.voiceActive;
                       });
        EXPECT_EQ (disagreements, 0);
        // The analysis runs on FFTW's aligned plan, which rounds differently from JUCE's; the
        // decisions must agree hop by hop, and the gain they drive is the same arithmetic.
        EXPECT_LE (maxDifference (a, b), transformTolerance);
        EXPECT_GE (changes, 4) << "the gate opened and closed";
    }
}

TEST (OutputEquality, TheVoiceSpectrumIsWorkedOutOnceFromThePassFramesAndACancelLeavesTheEarlierOne)
{
    // Before, every analysed frame wrote the spectrum from the sums; now the learn job writes it
    // once, off the audio thread. Either way it is 10 log10 of the mean power of the frames. A
    // cancelled pass leaves the spectrum that the engine designed from before it.
    auto expectedSpectrum = [] (const MatchEq& eq)
    {
        // From the sums alone, as the learn job works it out.
        std::vector<float> db (eq.powerSums.size(), -100.0f);
        for (size_t k = 1; k < db.size(); ++k)
            db[k] = (float) (10.0 * std::log10 (std::max (1e-20, eq.powerSums[k] / (double) eq.framesAnalysed.load())));
        return db;
    };

    for (bool cancel : { true, false })
    {
        SCOPED_TRACE (cancel ? "cancelled" : "ended");
        ProcessorHarness host (2, 48000.0, 512);
        auto& p = host.processor();
        auto& eq = p.matchEq;
        const auto before = eq.heldMeasurement();
        host.setParameter ("AUTO", 1.0f);
        p.followEngine();
        host.runMono (harmonicVoice (3 * 48000, 48000.0, 150.0, 0.3f));
        ASSERT_EQ (eq.learnState.load(), LearnState::learning);
        ASSERT_GT (eq.framesAnalysed.load(), 10);
        EXPECT_EQ (eq.heldMeasurement().voiceSpectrumDb, before.voiceSpectrumDb); // nothing is held while the pass measures

        if (cancel)
        {
            host.setParameter ("AUTO", 0.0f);
            p.followEngine();
            host.runMono (std::vector<float> (512, 0.0f));
            EXPECT_EQ (eq.learnState.load(), LearnState::idle);
            EXPECT_EQ (eq.heldMeasurement().voiceSpectrumDb, before.voiceSpectrumDb);
        }
        else
        {
            eq.learnSeconds = 2.0f; // the pass has heard enough at its next voiced block
            host.runMono (harmonicVoice (512, 48000.0, 150.0, 0.3f));
            ASSERT_EQ (eq.learnState.load(), LearnState::computing);
            const auto expected = expectedSpectrum (eq); // the sums stay put from now on
            ASSERT_TRUE (waitUntil ([&] { p.followEngine(); return eq.learnState.load() != LearnState::computing; }));
            EXPECT_EQ (eq.learnState.load(), LearnState::learned);
            EXPECT_EQ (eq.heldMeasurement().voiceSpectrumDb, expected);
        }
    }
}

TEST (OutputEquality, DeEsserMatchesFilterAfterFilter)
{
    // Speech with sibilants, reduction on and off, the threshold moving, blocks shorter than,
    // equal to and longer than the prepared size.
    struct Case { double rate; int channels; int prepared; int block; float thresholdDb; };
    for (const auto c : { Case { 48000.0, 2, 512, 512, -35.0f }, Case { 44100.0, 1, 64, 64, -50.0f },
                          Case { 48000.0, 2, 256, 700, -20.0f }, Case { 96000.0, 2, 333, 100, 40.0f } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channels, blocks of "
                      + juce::String (c.block));
        DeEsser fast, reference;
        for (auto* d : { &fast, &reference })
        {
            d->enabled = c.thresholdDb < 0.0f;
            d->thresholdDb = c.thresholdDb;
            d->prepare (c.rate, c.prepared);
        }
        ReferenceDetector detector (reference);

        auto a = voiceOverNoiseChannels (c.channels, c.rate, 2.0, 30);
        auto b = a;
        runSideBySide (a, b, c.block, [&] (auto& blockA, auto& blockB, int index)
                       {
                           fast.thresholdDb = reference.thresholdDb = index % 50 < 25 ? c.thresholdDb : c.thresholdDb - 10.0f;
                           fast.process (blockA);
                           referenceDeEsser (reference, detector, blockB);
                       });
        // The detector's lanes are not snapped to zero below 1e-8 as the scalar filters are:
        // within the tolerance of full scale, identical in practice.
        EXPECT_LE (maxDifference (a, b), transformTolerance);
    }
}
