// Runs a learn pass at 48 kHz through the processor until the engine has heard 20 s of voice,
// times the learn job on the worker pool from the block that hands it over until the pass is
// learned, and then times each of its stages again on the same capture.

#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <chrono>
#include <cstdio>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

template <typename Stage>
void timeStage (const char* name, Stage&& stage)
{
    const auto start = Clock::now();
    stage();
    std::printf ("  %-34s %8.1f ms\n", name, millisecondsSince (start));
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    auto o = testsignals::shownVoice();
    o.f0 = 140.0;
    const auto voice = testsignals::speechLike ((int) (60 * rate), rate, o);

    ProcessorHarness host (2, rate, block);
    auto& p = host.processor();
    auto& eq = p.matchEq;
    host.setParameter ("VoiceProfile", 2.0f);
    waitUntil ([&] { return eq.voiceProfile.load() == 2; });

    host.setParameter ("AUTO", 1.0f);
    p.followEngine();
    size_t fed = 0;
    for (; fed < voice.size() && (fed == 0 || eq.learnState.load() == LearnState::learning); fed += block)
        host.runMono ({ voice.begin() + (long) fed, voice.begin() + (long) (fed + block) });
    if (eq.learnState.load() != LearnState::computing)
    {
        std::printf ("the pass did not complete\n");
        return 1;
    }

    // The job was posted at the end of the last block; the audio thread keeps running meanwhile.
    const auto start = Clock::now();
    // The processor's follower applies the result as soon as the job has reported it.
    while (eq.learnState.load() != LearnState::learned)
    {
        juce::Thread::yield();
        p.followEngine();
    }
    const double jobMs = millisecondsSince (start);

    std::printf ("learn pass: %.1f s of input for %.1f s of voice, capture %.1f s\n", fed / rate,
                 eq.learnedSeconds.load(), p.denoiser.captureCount / rate);
    std::printf ("learn job on the pool: %.1f ms (target under 2000 ms)\n", jobMs);

    std::printf ("its stages, timed again on the same capture:\n");
    // The job has released its copy of the capture; learning the noise profile again makes it anew.
    timeStage ("noise profile", [&] { p.denoiser.captureEnabled = true; p.denoiser.learnNoiseProfile(); });
    const float* x = p.denoiser.captureLinear.data();
    const int n = p.denoiser.captureLinearLength;
    float low = 0, high = 0, peak = 0;
    timeStage ("sibilance analysis", [&] { p.sibilanceAnalyzer.analyze (x, n, low, high, peak); });
    std::vector<float> band, envelope;
    timeStage ("de-esser analysis of the capture", [&] { p.deEsser.analyzeCapture (x, n, band, envelope); });
    timeStage ("simulated de-essing", [&]
               {
                   DeEsser d;
                   d.prepare (rate, 4096);
                   d.enabled = true;
                   d.thresholdDb = -35.0f;
                   std::vector<float> y (x, x + n);
                   for (int s = 0; s < n; s += 4096)
                   {
                       float* channel = y.data() + s;
                       juce::AudioBuffer<float> chunk (&channel, 1, std::min (4096, n - s));
                       d.process (chunk);
                   }
               });
    timeStage ("voiced frames", [&] { p.sibilanceAnalyzer.findVoicedFrames (x, n); });
    const auto held = eq.heldMeasurement();
    timeStage ("match EQ design", [&] { eq.fitBands (held.voiceSpectrumDb, held.deEssCompensationDb); });
    return 0;
}
