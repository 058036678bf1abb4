// Runs 30 s of noise-like material through the de-noiser (with a threshold set inside the noise),
// the de-esser, the voice gate and the level rider one at a time, stereo at 48 kHz in 512-sample
// blocks, and prints the thread CPU time each took, plus one forward and inverse transform pair
// of the de-noiser's size on the engine's transform and on JUCE's. Three rounds.
// Usage: larimen_bench_stages

#include "engine/DeEsser.h"
#include "engine/Denoiser.h"
#include "engine/LevelRider.h"
#include "engine/RealFft.h"
#include "engine/VoiceGate.h"

#include "ThreadCpuClock.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int channels = 2;

juce::AudioBuffer<float> material()
{
    const int n = (int) (30 * sampleRate);
    juce::AudioBuffer<float> signal (channels, n);
    std::mt19937 random (1);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            signal.setSample (c, i, noise (random) * (0.5f + 0.5f * std::sin ((float) i * 0.0003f)));
    return signal;
}

// Thread CPU milliseconds for processing a copy of the signal block by block.
template <typename Process>
double timeStage (const juce::AudioBuffer<float>& signal, Process&& process)
{
    auto copy = signal;
    const double start = threadCpuSeconds();
    for (int pos = 0; pos + blockSize <= copy.getNumSamples(); pos += blockSize)
    {
        juce::AudioBuffer<float> block (copy.getArrayOfWritePointers(), channels, pos, blockSize);
        process (block);
    }
    return (threadCpuSeconds() - start) * 1e3;
}

void timeTransforms()
{
    constexpr int order = 9, n = 1 << order, pairs = 100000;
    const auto engine = sharedRealFft (order);
    const juce::dsp::FFT juceFft (order);
    std::vector<float> timeStorage, spectrumStorage, juceBuffer (2 * n);
    auto* time = RealFft::makeBuffer (timeStorage, n);
    auto* spectrum = RealFft::makeBuffer (spectrumStorage, engine->spectrumFloats());
    for (int i = 0; i < n; ++i)
        time[i] = juceBuffer[(size_t) i] = std::sin (0.1f * (float) i);

    double start = threadCpuSeconds();
    for (int k = 0; k < pairs; ++k)
    {
        engine->forward (time, spectrum);
        engine->inverse (spectrum, time);
        time[0] *= 0.5f;
    }
    const double engineUs = (threadCpuSeconds() - start) * 1e6 / pairs;

    start = threadCpuSeconds();
    for (int k = 0; k < pairs; ++k)
    {
        juceFft.performRealOnlyForwardTransform (juceBuffer.data(), true);
        juceFft.performRealOnlyInverseTransform (juceBuffer.data());
        juceBuffer[0] *= 0.5f;
    }
    const double juceUs = (threadCpuSeconds() - start) * 1e6 / pairs;
    std::printf ("%d-point transform pair: engine %.3f us (%s), JUCE %.3f us\n", n, engineUs,
                 engine->runsOnFftw() ? "FFTW" : "JUCE's engine", juceUs);
}
} // namespace

int main()
{
    timeTransforms();
    const auto signal = material();
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, (juce::uint32) channels };
    std::printf ("thread CPU ms for 30 s, stereo 48 kHz, 512-sample blocks\n%-6s %9s %9s %9s %9s\n", "round",
                 "denoiser", "de-esser", "gate", "rider");

    for (int round = 1; round <= 3; ++round)
    {
        Denoiser denoiser;
        denoiser.prepare (spec);
        for (int k = 0; k < denoiser.numBins; ++k)
            denoiser.thresholds[0][(size_t) k] = -82.0f + 6.0f * std::sin (0.37f * (float) k);
        denoiser.activeThresholds = 0;
        denoiser.amount = 0.86f;

        DeEsser deEsser;
        deEsser.enabled = true;
        deEsser.thresholdDb = -28.0f;
        deEsser.prepare (sampleRate, blockSize);

        VoiceGate gate;
        gate.prepare (spec);
        LevelRider rider;
        rider.prepare (sampleRate);

        const double d = timeStage (signal, [&] (auto& block) { denoiser.process (block); });
        const double e = timeStage (signal, [&] (auto& block) { deEsser.process (block); });
        const double g = timeStage (signal, [&] (auto& block) { gate.process (block); });
        const double r = timeStage (signal, [&] (auto& block) { rider.process (block, true); });
        std::printf ("%-6d %9.1f %9.1f %9.1f %9.1f\n", round, d, e, g, r);
    }
    return 0;
}
