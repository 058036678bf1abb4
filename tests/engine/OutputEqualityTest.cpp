// The engine's faster paths against the straightforward computations they replaced: each case
// runs both on the same input and asks for bit-identical output where the arithmetic is the same.

#include "ProcessorHarness.h"
#include "TestSignals.h"

#include "engine/Denoiser.h"
#include "engine/HannWindow.h"
#include "engine/SharedFft.h"

#include <gtest/gtest.h>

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

juce::AudioBuffer<float> stereoOf (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> buffer (2, (int) left.size());
    buffer.copyFrom (0, 0, left.data(), (int) left.size());
    buffer.copyFrom (1, 0, right.data(), (int) right.size());
    return buffer;
}

void processInBlocks (Denoiser& d, juce::AudioBuffer<float>& signal, int blockSize)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                       std::min (blockSize, signal.getNumSamples() - start));
        d.process (view);
    }
}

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
        own.fft = std::make_shared<const juce::dsp::FFT> (own.fftOrder);
        own.window = makeHannWindow (own.fftSize, true);
        EXPECT_EQ (shared.window, own.window);
        EXPECT_EQ (shared.fft, sharedFft (shared.fftOrder)) << "instances hold one transform per order";

        setThresholds (shared, 0.8f);
        setThresholds (own, 0.8f);
        auto a = stereoOf (voiceOverNoise (rate, 1.5, 3), voiceOverNoise (rate, 1.5, 4));
        auto b = a;
        processInBlocks (shared, a, 333);
        processInBlocks (own, b, 333);
        expectIdentical (a, b);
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
