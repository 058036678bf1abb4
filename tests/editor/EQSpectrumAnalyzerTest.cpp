#include "editor/EQSpectrumAnalyzer.h"
#include "support/ProSupport.h"

#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
constexpr int width = 657, height = 211;
constexpr int blockSize = 512;

// A host-prepared processor with the analyser feed on, and the spectrum view over it. The view
// is ticked after every block, as its timer would be between the host's callbacks.
struct SpectrumFixture
{
    explicit SpectrumFixture (int channels = 2, double sampleRate = 44100.0)
        : host (channels, sampleRate, blockSize)
    {
        host.processor().setAnalyzerEnabled (true);
        view.setVisible (true);
        view.setSize (width, height);
    }

    // Processes the mono signal on every channel; returns the output summed over the channels, as
    // the analyser feed sees it.
    std::vector<float> play (const std::vector<float>& signal, const std::function<void()>& afterTick = {})
    {
        auto& p = host.processor();
        const int channels = p.getTotalNumOutputChannels();
        std::vector<float> summed;
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;

        for (size_t start = 0; start + blockSize <= signal.size(); start += blockSize)
        {
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, signal.data() + start, blockSize);
            p.processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
            {
                float s = 0.0f;
                for (int ch = 0; ch < channels; ++ch)
                    s += buffer.getSample (ch, i);
                summed.push_back (s);
            }
            view.timerCallback();
            if (afterTick)
                afterTick();
        }
        return summed;
    }

    // The column with the highest level, and that level.
    std::pair<int, float> peak() const
    {
        std::pair<int, float> best { -1, -1000.0f };
        for (int x = 0; x <= width; ++x)
            if (view.levelDbAt (x) > best.second)
                best = { x, view.levelDbAt (x) };
        return best;
    }

    ProcessorHarness host;
    EQSpectrumAnalyzer view { host.processor() };
};

float amplitudeDb (const std::vector<float>& signal, size_t lastSamples)
{
    double sum = 0.0;
    for (size_t i = signal.size() - lastSamples; i < signal.size(); ++i)
        sum += (double) signal[i] * signal[i];
    return (float) (20.0 * std::log10 (std::sqrt (2.0 * sum / (double) lastSamples)));
}
} // namespace

TEST (EQSpectrumAnalyzer, SinePeaksAtItsFrequencyAndLevel)
{
    struct Case
    {
        int channels;
        double sampleRate, hz;
        float amplitude;
    };
    for (const auto& c : { Case { 2, 44100.0, 1000.0, 0.1f }, Case { 1, 48000.0, 1000.0, 0.3f },
                           Case { 2, 96000.0, 4000.0, 0.05f } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch, " + juce::String (c.sampleRate) + " Hz, sine at "
                      + juce::String (c.hz));
        SpectrumFixture fixture (c.channels, c.sampleRate);
        const auto out = fixture.play (testsignals::sine ((int) (3 * c.sampleRate), c.sampleRate, c.hz, c.amplitude));

        const auto [x, level] = fixture.peak();
        const float expectedX = (float) (std::log2 (c.hz / 20.0) / 10.0 * width);
        EXPECT_NEAR ((float) x, expectedX, 2.0f);

        // Four frames of 4096 samples, 2048 apart, end at the last read.
        EXPECT_NEAR (level, amplitudeDb (out, 10240), 1.0f);
        EXPECT_LT (fixture.view.levelDbAt (juce::roundToInt (expectedX) - 60), level - 30.0f);

        for (int i = 0; i < 30; ++i)
            prosupport::snapshot (fixture.view);   // the smoothed curve settles frame by frame
        const auto image = prosupport::snapshot (fixture.view);
        EXPECT_GT (image.getPixelAt (juce::roundToInt (expectedX), height - 5).getAlpha(), 0);
        if (c.sampleRate == 44100.0)
            prosupport::savePng (image, "spectrum-sine-1k");
    }
}

TEST (EQSpectrumAnalyzer, NoSpectrumUntilFiveDataTicksAfterAResize)
{
    SpectrumFixture fixture;
    auto& p = fixture.host.processor();
    const auto tone = testsignals::sine (blockSize, 44100.0, 1000.0, 0.5f);

    // Without audio the countdown stands still.
    for (int i = 0; i < 20; ++i)
        fixture.view.timerCallback();
    EXPECT_FLOAT_EQ (fixture.peak().second, -60.0f);

    // The flag stays raised through the countdown; the FIFO is not read.
    for (int tick = 0; tick < 5; ++tick)
    {
        fixture.play (tone);
        EXPECT_TRUE (p.analyzerHasNewData.load());
    }
    EXPECT_EQ (p.analyzerFifo.getNumReady(), 5 * blockSize);

    fixture.play (testsignals::sine (6 * blockSize, 44100.0, 1000.0, 0.5f));
    EXPECT_LT (p.analyzerFifo.getNumReady(), 4096);
    EXPECT_GT (fixture.peak().second, -50.0f);
}

TEST (EQSpectrumAnalyzer, SilenceReadsTheFloorAndPaintsNothingVisible)
{
    SpectrumFixture fixture;
    fixture.play (testsignals::silence (44100));
    EXPECT_FLOAT_EQ (fixture.peak().second, -60.0f);

    for (int i = 0; i < 40; ++i)
        fixture.view.repaint(), prosupport::snapshot (fixture.view);
    const auto image = prosupport::snapshot (fixture.view);
    for (int x = 0; x < width; x += 7)
        EXPECT_EQ (image.getPixelAt (x, height / 2).getAlpha(), 0) << x;
}

TEST (EQSpectrumAnalyzer, NoiseFillsTheWholeWidth)
{
    SpectrumFixture fixture;
    fixture.play (testsignals::pinkNoise (2 * 44100, 0.3f, 11));
    for (int i = 0; i < 30; ++i)
        prosupport::snapshot (fixture.view);   // the smoothed curve settles frame by frame
    const auto image = prosupport::snapshot (fixture.view);
    prosupport::savePng (image, "spectrum-pink-noise");

    for (int x = 10; x < width - 10; x += 20)
        EXPECT_GT (image.getPixelAt (x, height - 3).getAlpha(), 0) << x;
}

TEST (EQSpectrumAnalyzer, PaintShowsTheLatestFrameWhetherPaintedAlongOrNot)
{
    // The glow and the spectrum fill are rasterised ahead while the view is being painted, and
    // left for the next paint while it is not. One view painted after every data tick and one
    // painted once in the middle must show the same picture of the same data at the end.
    const auto voice = testsignals::mix (testsignals::pinkNoise (44100, 0.1f, 5),
                                         testsignals::harmonicVoice (44100, 44100.0, 150.0, 0.2f));
    const auto tone = testsignals::sine (22050, 44100.0, 2000.0, 0.3f);

    SpectrumFixture shown, closed;
    auto paintShown = [&] { prosupport::snapshot (shown.view); };
    shown.play (voice, paintShown);
    shown.play (tone, paintShown);

    closed.play (voice);
    prosupport::snapshot (closed.view);
    closed.play (tone);

    const auto picture = prosupport::snapshot (shown.view);
    EXPECT_TRUE (prosupport::sameImage (picture, prosupport::snapshot (closed.view)));

    // A paint at twice the scale rasterises at that scale, and the next paint at scale 1 gives
    // the same picture as before.
    const auto sharp = shown.view.createComponentSnapshot (shown.view.getLocalBounds(), false, 2.0f);
    EXPECT_EQ (sharp.getWidth(), 2 * width);
    EXPECT_TRUE (prosupport::sameImage (picture, prosupport::snapshot (shown.view)));

    // The picture does not take its opacity from whatever colour the context was left with.
    juce::Image plain (juce::Image::ARGB, width, height, true), faint (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (plain);
        shown.view.paint (g);
    }
    {
        juce::Graphics g (faint);
        g.setColour (juce::Colours::white.withAlpha (0.1f));
        shown.view.paint (g);
    }
    EXPECT_TRUE (prosupport::sameImage (plain, faint));

    // The tone's column reaches well above the voice's noise floor there.
    const int toneX = juce::roundToInt (std::log2 (2000.0 / 20.0) / 10.0 * width);
    int top = height;
    for (int y = height - 1; y >= 0; --y)
        if (picture.getPixelAt (toneX, y).getAlpha() > 0)
            top = y;
    EXPECT_LT (top, height / 2);
}

// A host may prepare on its own thread (AAX does so from its process callback) while the view drains
// the feed on the message thread. Each round fills the ring at a high rate, then prepares at a rate
// whose ring is far smaller while the view is still reading frames out of the full one. A frame
// read across the resize copies from the replaced ring with the old indices and then advances the
// emptied feed, which afterwards claims samples no block wrote.
TEST (EQSpectrumAnalyzer, PreparingOnAnotherThreadWhileTheViewReadsIsSafe)
{
    SpectrumFixture fixture;
    auto& p = fixture.host.processor();
    fixture.play (testsignals::sine (8 * blockSize, 44100.0, 1000.0, 0.5f));   // past the resize countdown

    {
        // While the ring is being resized the view keeps its hands off it.
        const juce::SpinLock::ScopedLockType resizing (p.analyzerRingLock);
        fixture.play (testsignals::sine (16 * blockSize, 44100.0, 1000.0, 0.5f));
        EXPECT_GE (p.analyzerFifo.getNumReady(), 16 * blockSize);
    }
    fixture.play (testsignals::sine (blockSize, 44100.0, 1000.0, 0.5f));
    EXPECT_LT (p.analyzerFifo.getNumReady(), 4096);

    constexpr double fullRate = 96000.0, smallRate = 4000.0;
    constexpr int rounds = 100;
    const auto noise = testsignals::pinkNoise ((int) fullRate, 0.3f, 5);
    std::atomic<int> filledRound { -1 }, preparedRound { -1 }, drainedRound { -1 };

    std::thread hostThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int round = 0; round < rounds; ++round)
        {
            fixture.host.prepare (fullRate, blockSize);
            for (int start = 0; start + blockSize <= (int) fullRate - blockSize; start += blockSize)
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, noise.data() + start, blockSize);
                p.processBlock (buffer, midi);
            }
            filledRound = round;
            fixture.host.prepare (smallRate, blockSize);
            preparedRound = round;
            while (drainedRound.load() < round)
                std::this_thread::yield();
        }
    });

    for (int round = 0; round < rounds; ++round)
    {
        while (filledRound.load() < round)
            std::this_thread::yield();
        fixture.view.timerCallback();
        while (preparedRound.load() < round)
            std::this_thread::yield();
        // No block has run since the host prepared: the feed holds nothing.
        EXPECT_EQ (p.analyzerFifo.getNumReady(), 0) << "round " << round;
        drainedRound = round;
    }
    hostThread.join();

    // Afterwards the feed works at the rate the host settled on.
    fixture.host.prepare (44100.0, blockSize);
    fixture.play (testsignals::sine (3 * 44100, 44100.0, 1000.0, 0.3f));
    EXPECT_GT (fixture.peak().second, -30.0f);
}

// A host that changes the rate with the editor open: every bin now stands for another frequency,
// so the columns are regrouped, as after a resize, and the peak stays at the tone's frequency.
TEST (EQSpectrumAnalyzer, ASampleRateChangeRegroupsTheBins)
{
    SpectrumFixture fixture;
    constexpr double hz = 1000.0;
    const float expectedX = (float) (std::log2 (hz / 20.0) / 10.0 * width);
    for (const double rate : { 44100.0, 96000.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        if (rate != fixture.host.sampleRate())
            fixture.host.prepare (rate, blockSize);
        fixture.play (testsignals::sine ((int) (2 * rate), rate, hz, 0.3f));
        EXPECT_NEAR ((float) fixture.peak().first, expectedX, 2.0f);
    }
}
