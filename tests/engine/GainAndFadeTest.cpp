#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace testsignals;

// A steady DC input is never voice, so the gate stays open and the rider at unity gain: what
// leaves the chain is the de-noised input scaled by the make-up and output gains alone.
namespace
{
constexpr float input = 0.1f;

// The de-noiser lowers DC even without a profile (its mask is below 1 at the ends of the
// spectrum); what it leaves of the DC input is the unity level of these tests.
float denoisedLevel()
{
    Denoiser denoiser;
    denoiser.prepare ({ 44100.0, 512, 2 });
    juce::AudioBuffer<float> buffer (2, 4096);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), input, 4096);
    denoiser.process (buffer);
    return buffer.getSample (0, 4095);
}

float dc()
{
    static const float level = denoisedLevel(); // not at static initialisation: JUCE's FFT registers itself then
    return level;
}
constexpr float sixDb = 6.0f;
const float sixDbGain = std::pow (10.0f, 0.3f);

struct DcHost : ProcessorHarness
{
    explicit DcHost (double rate = 44100.0, int block = 512) : ProcessorHarness (2, rate, block)
    {
        setParameter ("RIDER", 0.0f);
    }

    std::vector<float> feed (int numSamples, int blockSize = 0) { return runMono (constant (numSamples, input), blockSize); }
};
} // namespace

TEST (GainAndFade, OnOffCrossFadeTakes20msAndReversesFromWhereItStands)
{
    DcHost host;
    host.setParameter ("OUTPUT", sixDb);
    host.feed (44100); // output gain settled at +6 dB; the de-noised signal stays at dc

    host.setParameter ("ON", 0.0f);
    const auto fadeOut = host.feed (1024, 1024);
    for (int j : { 0, 1, 100, 440, 880 })
        EXPECT_NEAR (fadeOut[(size_t) j] / dc(), 1.0f + (sixDbGain - 1.0f) * (1.0f - (float) (j + 1) / 882.0f), 1e-3f) << j;
    for (int j : { 881, 900, 1023 })
        EXPECT_NEAR (fadeOut[(size_t) j], dc(), 1e-5f) << j;

    // Off and settled: only the de-noiser runs.
    EXPECT_NEAR (host.feed (512)[511], dc(), 1e-6f);

    host.setParameter ("ON", 1.0f);
    host.feed (441, 441);
    EXPECT_NEAR (host.processor().bypassMix, 0.5f, 1e-4f);
    host.setParameter ("ON", 0.0f);
    const auto reverse = host.feed (512, 512);
    EXPECT_NEAR (reverse[0] / dc(), 1.0f + (sixDbGain - 1.0f) * (0.5f - 1.0f / 882.0f), 1e-3f);
    EXPECT_NEAR (reverse[440] / dc(), 1.0f, 1e-3f);
}

TEST (GainAndFade, TheFirstBlockAfterPrepareStartsAtTheFadeTarget)
{
    DcHost host;
    host.setParameter ("ON", 0.0f);
    host.prepare (44100, 512);
    const auto off = host.feed (4096);
    EXPECT_FLOAT_EQ (host.processor().bypassMix, 0.0f);
    EXPECT_NEAR (off[1100], dc(), 1e-6f); // the de-noised signal at once, after the latency and one frame

    // With the chain off from the start the output gain was put at its target: switching on
    // fades in over 882 samples, without the 0.3 s rise of a fresh instance.
    host.setParameter ("OUTPUT", sixDb);
    host.feed (512);
    host.setParameter ("ON", 1.0f);
    const auto on = host.feed (2048, 2048);
    EXPECT_NEAR (on[1000], sixDbGain * dc(), 1e-4f);
}

TEST (GainAndFade, OutputGainRisesFromSilenceOverItsFirst300ms)
{
    DcHost host;
    const auto out = host.feed (20000);
    for (int j : { 2000, 6000, 10000, 13228 })
        EXPECT_NEAR (out[(size_t) j] / dc(), (float) (j + 1) / 13230.0f, 2e-3f) << j;
    EXPECT_NEAR (out[13500], dc(), 1e-5f);
    EXPECT_NEAR (out[19999], dc(), 1e-5f);

    // Later changes ramp linearly over the same 13230 samples.
    host.setParameter ("OUTPUT", sixDb);
    const auto up = host.feed (14000);
    for (int j : { 0, 6614, 13228 })
        EXPECT_NEAR (up[(size_t) j] / dc(), 1.0f + (sixDbGain - 1.0f) * (float) (j + 1) / 13230.0f, 2e-3f) << j;
    EXPECT_NEAR (up[13999], sixDbGain * dc(), 1e-5f);

    // A new preparation keeps the gain where it stands.
    host.prepare (44100, 512);
    EXPECT_NEAR (host.feed (2048)[1500], sixDbGain * dc(), 1e-4f);
}

TEST (GainAndFade, MakeUpGainRampsLinearlyAcrossOneBlock)
{
    DcHost host;
    host.feed (44100);
    host.setParameter ("RIDER", 100.0f);

    const auto first = host.feed (512, 512);
    EXPECT_NEAR (first[0] / dc(), 1.0f, 1e-4f);
    EXPECT_NEAR (first[256] / dc(), 1.0f + 256.0f / 512.0f * 0.4125f, 1e-4f);
    EXPECT_NEAR (first[511] / dc(), 1.0f + 511.0f / 512.0f * 0.4125f, 1e-4f);

    const auto second = host.feed (512, 512);
    EXPECT_NEAR (second[0] / dc(), 1.4125f, 1e-4f);
    EXPECT_NEAR (second[511] / dc(), 1.4125f, 1e-4f);
}

TEST (GainAndFade, AnalyserReceivesTheProcessedSignalSummedOverChannels)
{
    ProcessorHarness host (2, 44100, 512);
    auto& p = host.processor();
    p.setAnalyzerEnabled (true);
    ASSERT_EQ (p.analyzerBuffer.getNumSamples(), 44100);

    const auto left = sine (8192, 44100, 440, 0.3f);
    const auto right = sine (8192, 44100, 1000, 0.2f);
    host.run ({ left, right }); // past the latency and into the output gain's rise
    p.analyzerFifo.finishedRead (p.analyzerFifo.getNumReady());

    const auto out = host.run ({ { left.begin(), left.begin() + 512 }, { right.begin(), right.begin() + 512 } });
    ASSERT_GT (peak (out[0].data(), 512), 0.01f);
    EXPECT_TRUE (p.analyzerHasNewData.load());

    int start1, size1, start2, size2;
    p.analyzerFifo.prepareToRead (512, start1, size1, start2, size2);
    ASSERT_EQ (size1 + size2, 512);
    for (int j = 0; j < 512; ++j)
        ASSERT_FLOAT_EQ (p.analyzerBuffer.getSample (0, start1 + j), out[0][(size_t) j] + out[1][(size_t) j]);
    p.analyzerFifo.finishedRead (512);

    // Without room for the whole block it is dropped whole.
    host.run ({ silence (44032), silence (44032) });
    p.analyzerHasNewData = false;
    const int ready = p.analyzerFifo.getNumReady();
    host.run ({ silence (512), silence (512) });
    EXPECT_FALSE (p.analyzerHasNewData.load());
    EXPECT_EQ (p.analyzerFifo.getNumReady(), ready);

    // A block of no samples always fits.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_TRUE (p.analyzerHasNewData.load());
}

TEST (GainAndFade, AnalyserSwitchedOnBeforePreparationGetsItsRingThere)
{
    // An editor opened before playback starts enables the feed before any ring can be sized.
    LarimenProcessor processor;
    processor.setAnalyzerEnabled (true);
    EXPECT_TRUE (processor.analyzerEnabled.load());
    processor.prepareToPlay (48000, 256);
    EXPECT_TRUE (processor.analyzerEnabled.load());
    EXPECT_EQ (processor.analyzerBuffer.getNumSamples(), 48000);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (processor.analyzerHasNewData.load());
    EXPECT_EQ (processor.analyzerFifo.getNumReady(), 256);

    // A switched-off feed keeps its ring as it is.
    processor.setAnalyzerEnabled (false);
    processor.prepareToPlay (44100, 256);
    EXPECT_FALSE (processor.analyzerEnabled.load());
    EXPECT_EQ (processor.analyzerBuffer.getNumSamples(), 48000);
}

TEST (GainAndFade, TheEditorsLastWordOnTheAnalyserStandsThroughAPreparation)
{
    // A host prepares on its own thread while the editor closes: the editor switches the feed
    // off while the preparation is sizing the ring (the feed is off meanwhile). Once both are
    // done, the feed must stay off, and the ring must be whole.
    LarimenProcessor processor;
    processor.prepareToPlay (48000, 256);

    for (int round = 0; round < 50; ++round)
    {
        processor.setAnalyzerEnabled (true);
        std::atomic<bool> prepared { false };
        std::thread host ([&]
        {
            processor.prepareToPlay (round % 2 == 0 ? 44100 : 48000, 256);
            prepared = true;
        });
        while (processor.analyzerEnabled.load() && ! prepared.load())
            std::this_thread::yield();
        processor.setAnalyzerEnabled (false);
        host.join();

        ASSERT_FALSE (processor.analyzerEnabled.load()) << "round " << round;
        ASSERT_EQ (processor.analyzerFifo.getTotalSize(), processor.analyzerBuffer.getNumSamples());
    }
}
