#include "engine/Denoiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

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

    std::vector<float> noise (int n, float rms, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<float> dist (0.0f, rms);
        std::vector<float> x ((size_t) n);
        for (auto& v : x)
            v = dist (rng);
        return x;
    }

    // A steady voiced sound: harmonics of 130 Hz falling off as 1/k up to 4 kHz.
    void addVoice (std::vector<float>& x, int start, int n, double sampleRate, float peak)
    {
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (start + i) / sampleRate;
            double v = 0.0;
            for (int k = 1; k * 130.0 < 4000.0; ++k)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * 130.0 * k * t + 0.7 * k) / k;
            x[(size_t) (start + i)] += (float) (peak * 0.35 * v);
        }
    }

    // Alternating seconds of noise alone and of voice over the noise, starting with noise.
    std::vector<float> noiseAndVoice (double sampleRate, int seconds, unsigned seed)
    {
        const int second = (int) sampleRate;
        auto x = noise (seconds * second, 0.001f, seed);
        for (int s = 1; s < seconds; s += 2)
            addVoice (x, s * second, second, sampleRate, 0.3f);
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

    double rmsDb (const float* x, int n)
    {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) x[i] * x[i];
        return 10.0 * std::log10 (sum / n + 1e-30);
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

TEST (Denoiser, AmountChangesNothingWithoutAProfile)
{
    const double sr = 44100;
    const auto input = noiseAndVoice (sr, 2, 7);

    Denoiser reference;
    reference.prepare (specFor (sr, 1));
    const auto expected = processMono (reference, input);

    for (float amount : { 0.3695f, 0.9068f, 1.0f })
    {
        Denoiser d;
        d.prepare (specFor (sr, 1));
        d.amount = amount;
        EXPECT_EQ (processMono (d, input), expected) << amount;
    }

    // With a learned profile but "DeNOISER" at 0 the mask stays open too.
    Denoiser learned;
    learned.prepare (specFor (sr, 1));
    recordPass (learned, noiseAndVoice (sr, 8, 1));
    ASSERT_TRUE (learned.learnNoiseProfile());
    learned.amount = 0.0f;
    EXPECT_EQ (processMono (learned, input), expected);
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

    const auto input = noiseAndVoice (sr, 6, 99); // other noise than the one learned from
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
            const double change = rmsDb (output.data() + from + run.fftSize, len) - rmsDb (input.data() + from, len);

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

    std::vector<float> voiceWithoutPauses ((size_t) (4 * second), 0.0f);
    addVoice (voiceWithoutPauses, 0, 4 * second, sr, 0.3f);

    struct Case { const char* name; std::vector<float> capture; };
    const Case cases[] = {
        { "digital silence", std::vector<float> ((size_t) (4 * second), 0.0f) },
        { "voice without pauses", voiceWithoutPauses },
        { "two blocks only", noise (2 * (second / 20) + 100, 0.001f, 3) },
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
