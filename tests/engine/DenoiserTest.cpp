#include "ProcessorHarness.h"
#include "TestSignals.h"

#include "engine/Denoiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace testsignals;

namespace
{
    juce::dsp::ProcessSpec specFor (double sampleRate, int channels)
    {
        return { sampleRate, 512, (juce::uint32) channels };
    }

    // Feeds the buffer through the de-noiser in blocks of the given size, as a host would.
    void processInBlocks (Denoiser& d, juce::AudioBuffer<float>& signal, int blockSize)
    {
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            const int len = std::min (blockSize, signal.getNumSamples() - start);
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, len);
            d.process (view);
        }
    }

    // Alternating seconds of noise alone and of a harmonic voice over the same noise, starting
    // with noise; the voice stands some 37 dB above the noise.
    std::vector<float> noiseAndVoice (double sampleRate, int seconds, std::uint32_t seed)
    {
        const int second = (int) sampleRate;
        std::vector<float> x;
        for (int s = 0; s < seconds; ++s)
        {
            auto part = whiteNoise (second, 0.0017f, seed + (std::uint32_t) s);
            if (s % 2 == 1)
                part = mix (part, harmonicVoice (second, sampleRate, 130.0, 0.3f));
            x = concat (x, part);
        }
        return x;
    }

    // Mirrors what the processor does during a learn pass: clear, enable, record the mono input.
    void recordPass (Denoiser& d, const std::vector<float>& input)
    {
        d.captureWritePos = d.captureCount = 0;
        d.captureEnabled = true;
        d.activeThresholds.store (-1);

        const int size = (int) d.capture.size();
        for (auto v : input)
        {
            d.capture[(size_t) d.captureWritePos] = v;
            d.captureWritePos = (d.captureWritePos + 1) % size;
            d.captureCount = std::min (d.captureCount + 1, size);
        }
    }

    std::vector<float> activeSet (const Denoiser& d)
    {
        const int idx = d.activeThresholds.load();
        return idx < 0 ? std::vector<float> {} : d.thresholds[idx];
    }

    std::vector<float> processMono (Denoiser& d, const std::vector<float>& input, int blockSize = 512)
    {
        juce::AudioBuffer<float> buffer (1, (int) input.size());
        buffer.copyFrom (0, 0, input.data(), (int) input.size());
        processInBlocks (d, buffer, blockSize);
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
    }
}

TEST (Denoiser, SizesFollowTheSampleRate)
{
    struct Case { double sr; int fftSize, halfWidth, timeFrames; };
    for (auto c : { Case { 22050, 512, 5, 8 }, Case { 32000, 512, 4, 12 }, Case { 44100, 512, 2, 17 },
                    Case { 48000, 512, 2, 18 }, Case { 88200, 1024, 2, 17 }, Case { 96000, 1024, 2, 18 },
                    Case { 192000, 2048, 2, 18 } })
    {
        Denoiser d;
        d.prepare (specFor (c.sr, 2));
        EXPECT_EQ (d.fftSize, c.fftSize) << c.sr;
        EXPECT_EQ (d.hopSize, c.fftSize / 4) << c.sr;
        EXPECT_EQ (d.numBins, c.fftSize / 2 + 1) << c.sr;
        EXPECT_EQ (d.freqKernelHalfWidth, c.halfWidth) << c.sr;
        EXPECT_EQ (d.timeKernelFrames, c.timeFrames) << c.sr;
    }

    Denoiser d;
    d.prepare (specFor (44100, 2));
    EXPECT_FLOAT_EQ (d.kernelNorm, 1.0f / 28.5f);
    const auto kernel = makeTriangularKernel (2);
    const float expected[] = { 1.0f / 3, 2.0f / 3, 1.0f, 2.0f / 3, 1.0f / 3 };
    ASSERT_EQ (kernel.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ (kernel[i], expected[i]) << i;
    EXPECT_EQ (makeTriangularKernel (0), std::vector<float> { 1.0f });
    EXPECT_TRUE (makeTriangularKernel (-1).empty());
}

TEST (Denoiser, DepthCurve)
{
    EXPECT_EQ (Denoiser::amountForDepthPercent (0.0f), 0.0f);
    EXPECT_NEAR (Denoiser::amountForDepthPercent (10.0f), 0.3695f, 1e-4f);
    EXPECT_NEAR (Denoiser::amountForDepthPercent (25.0f), 0.6867f, 1e-4f);
    EXPECT_NEAR (Denoiser::amountForDepthPercent (50.0f), 0.9068f, 1e-4f);
    EXPECT_EQ (Denoiser::amountForDepthPercent (100.0f), 1.0f);
    EXPECT_EQ (Denoiser::amountForDepthPercent (150.0f), 1.0f);
}

TEST (Denoiser, ImpulseComesOutExactlyFftSizeLate)
{
    struct Case { double sr; int channels; int block; };
    for (auto c : { Case { 44100, 2, 512 }, Case { 48000, 1, 1 }, Case { 96000, 2, 333 }, Case { 192000, 2, 4096 } })
    {
        Denoiser d;
        d.prepare (specFor (c.sr, c.channels));
        const int n = d.fftSize;
        const int at = 1000;

        // One channel more than prepared: it must pass untouched and undelayed.
        juce::AudioBuffer<float> buffer (c.channels + 1, at + 3 * n);
        buffer.clear();
        for (int ch = 0; ch <= c.channels; ++ch)
            buffer.setSample (ch, at, 1.0f);

        processInBlocks (d, buffer, c.block);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto* y = buffer.getReadPointer (ch);
            EXPECT_GT (y[at + n], 0.99f) << c.sr << " channel " << ch;
            float worst = 0.0f;
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (i != at + n)
                    worst = std::max (worst, std::abs (y[i]));
            EXPECT_LT (worst, 0.01f) << c.sr << " channel " << ch;
        }

        const auto* extra = buffer.getReadPointer (c.channels);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (extra[i], i == at ? 1.0f : 0.0f) << c.sr << " sample " << i;
    }
}

TEST (Denoiser, WithoutAProfileOnlyTheEdgeBinsAreTurnedDown)
{
    // The frequency smoothing is cut off at both ends of the spectrum and not renormalised, so
    // even a mask of ones lowers the two lowest and the two highest bins. A constant, which
    // the analysis window spreads over bins 0 and 1, therefore comes out at 20/27 of its level.
    for (double sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Denoiser d;
        d.prepare (specFor (sr, 1));
        d.amount = 1.0f;
        ASSERT_EQ (d.freqKernelHalfWidth, 2) << sr;

        const auto out = processMono (d, constant (8 * d.fftSize, 0.5f));
        EXPECT_NEAR (out.back(), 0.5f * 20.0f / 27.0f, 1e-5f) << sr;

        const int bins = d.numBins;
        for (int k = 0; k < bins; ++k)
        {
            const int fromEdge = std::min (k, bins - 1 - k);
            const float expected = fromEdge == 0 ? 2.0f / 3.0f : (fromEdge == 1 ? 8.0f / 9.0f : 1.0f);
            ASSERT_NEAR (d.smoothedMask[(size_t) k], expected, 1e-6f) << sr << " bin " << k;
        }
    }
}

TEST (Denoiser, LearnedProfileCutsNoiseAndKeepsVoice)
{
    const double sr = 44100;
    Denoiser d;
    d.prepare (specFor (sr, 1));
    recordPass (d, noiseAndVoice (sr, 12, 1));
    ASSERT_TRUE (d.learnNoiseProfile());
    ASSERT_GE (d.activeThresholds.load(), 0);
    EXPECT_EQ (d.captureLinearLength, 12 * (int) sr);
    EXPECT_FALSE (d.captureEnabled);

    const auto input = noiseAndVoice (sr, 7, 99); // other noise than the one learned from
    const int second = (int) sr;
    const int settle = second / 5;                // skip the mask's 50 ms smoothing at each change

    for (float percent : { 10.0f, 25.0f, 50.0f, 75.0f, 100.0f })
    {
        Denoiser run = {};
        run.prepare (specFor (sr, 1));
        run.thresholds[0] = d.learnedThresholds;
        run.activeThresholds.store (0);
        run.amount = Denoiser::amountForDepthPercent (percent);
        const auto output = processMono (run, input);
        // The mask removes at least the depth-mapped share of the noise energy. About 2 % of
        // noise bins exceed mean + 1.5 sigma and leak through the smoothing, so a full depth
        // still leaves the noise some 20 dB down rather than silent.
        const double depthDb = std::min (-10.0 * std::log10 (1.0 - run.amount), 15.0);

        for (int s = 2; s < 6; ++s)
        {
            const int from = s * second + settle, len = second - settle;
            const double change = toDb (rms (output.data() + from + run.fftSize, len)) - toDb (rms (input.data() + from, len));

            if (s % 2 == 0)
                EXPECT_LT (change, -depthDb) << percent << "% noise passage " << s;
            else
                EXPECT_LT (std::abs (change), 1.0) << percent << "% voice passage " << s;
        }
    }
}

TEST (Denoiser, FailedLearnKeepsThePreviousState)
{
    const double sr = 44100;
    const int second = (int) sr;

    const auto voiceWithoutPauses = mix (harmonicVoice (4 * second, sr, 130.0, 0.3f), whiteNoise (4 * second, 0.0017f, 2));

    struct Case { const char* name; std::vector<float> capture; };
    const Case cases[] = {
        { "digital silence", silence (4 * second) },
        { "voice without pauses", voiceWithoutPauses },
        { "two blocks only", whiteNoise (2 * (second / 20) + 100, 0.0017f, 3) },
    };

    for (const auto& c : cases)
    {
        // Without an earlier profile the de-noiser stays off.
        Denoiser fresh;
        fresh.prepare (specFor (sr, 1));
        recordPass (fresh, c.capture);
        EXPECT_FALSE (fresh.learnNoiseProfile()) << c.name;
        EXPECT_EQ (fresh.activeThresholds.load(), -1) << c.name;

        // With one, the earlier set is in force again afterwards.
        Denoiser d;
        d.prepare (specFor (sr, 1));
        recordPass (d, noiseAndVoice (sr, 8, 1));
        ASSERT_TRUE (d.learnNoiseProfile());
        const auto previous = d.learnedThresholds;

        recordPass (d, c.capture);
        EXPECT_FALSE (d.learnNoiseProfile()) << c.name;
        EXPECT_TRUE (d.hasLearnedProfile) << c.name;
        EXPECT_EQ (activeSet (d), previous) << c.name;

        // And it still survives a later preparation.
        d.prepare (specFor (sr, 1));
        EXPECT_EQ (activeSet (d), previous) << c.name;
    }
}

TEST (Denoiser, ProfileFollowsTheSampleRate)
{
    Denoiser d;
    d.prepare (specFor (44100, 2));
    recordPass (d, noiseAndVoice (44100, 8, 1));
    ASSERT_TRUE (d.learnNoiseProfile());
    const auto learned = d.learnedThresholds;

    struct Step { double sr; bool active; };
    for (auto step : { Step { 48000, false }, Step { 44100, true }, Step { 88200, false },
                       Step { 44100.5, true }, Step { 44102, false }, Step { 44100, true } })
    {
        d.prepare (specFor (step.sr, 2));
        EXPECT_EQ (d.activeThresholds.load() >= 0, step.active) << step.sr;
        if (step.active)
            EXPECT_EQ (activeSet (d), learned) << step.sr;
    }

    // A cancelled pass brings the learned set back the same way.
    recordPass (d, {});
    d.captureEnabled = false;
    d.applyLearnedProfile();
    EXPECT_EQ (activeSet (d), learned);
}

TEST (Denoiser, CaptureKeepsTheLastMinuteInOrder)
{
    const double sr = 8000;
    Denoiser d;
    d.prepare (specFor (sr, 1));
    const int size = (int) d.capture.size();
    ASSERT_EQ (size, 480000);

    std::vector<float> input ((size_t) (size + 12345));
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float) (i % 1000) * 1e-3f + 0.01f;

    recordPass (d, input);
    d.learnNoiseProfile(); // fails (no pauses) but unrolls the capture all the same
    ASSERT_EQ (d.captureLinearLength, size);
    for (int k : { 0, 1, size / 2, size - 1 })
        EXPECT_EQ (d.captureLinear[(size_t) k], input[(size_t) (k + 12345)]) << k;
}

TEST (DenoiserInProcessor, EveryDepthGivesTheSameOutputWithoutAProfile)
{
    const double sr = 44100;
    const auto input = noiseAndVoice (sr, 3, 7);

    std::vector<float> expected;
    for (float percent : { 0.0f, 10.0f, 35.0f, 100.0f })
    {
        ProcessorHarness host (2, sr, 512);
        host.setParameter ("DeNOISER", percent);
        const auto output = host.runMono (input);
        if (expected.empty())
            expected = output;
        else
            EXPECT_EQ (output, expected) << percent;
    }

    // A learned profile at depth 0 leaves the mask open too.
    Denoiser open, learned;
    open.prepare (specFor (sr, 1));
    learned.prepare (specFor (sr, 1));
    recordPass (learned, noiseAndVoice (sr, 8, 1));
    ASSERT_TRUE (learned.learnNoiseProfile());
    learned.amount = 0.0f;
    EXPECT_EQ (processMono (learned, input), processMono (open, input));
}

TEST (DenoiserInProcessor, OnlyASuccessfulLearnProposesAnAmount)
{
    const double sr = 44100;
    ProcessorHarness host (2, sr, 512);
    auto& p = host.processor();

    ASSERT_TRUE (host.learn (noiseAndVoice (sr, 8, 1)));
    EXPECT_EQ (p.suggestedDenoiserAmount.load(), 35.0f);
    ASSERT_GE (p.denoiser.activeThresholds.load(), 0);
    const auto learned = p.denoiser.learnedThresholds;

    // A pass over digital silence learns nothing: the earlier profile stays in force and no
    // amount is proposed.
    ASSERT_TRUE (host.learn (silence (4 * (int) sr)));
    EXPECT_LT (p.suggestedDenoiserAmount.load(), 0.0f);
    EXPECT_EQ (activeSet (p.denoiser), learned);
}
