/*
 * Tests a DeEsser against level changes predicted from its threshold and gain law. Helpers build
 * one sine per channel, run a prepared DeEsser over the buffer in blocks through views that share
 * the buffer's channel memory, and compare the RMS of the last 0.1 s with the input's. setDepth
 * maps a 0 to 100 depth onto the enabled flag and the threshold. The tests cover the off state as
 * an all-pass, the depth and gain law, linked stereo detection, bypass while learning, blocks
 * longer than prepared, in-place retuning, recovery from non-finite samples and analyzeCapture
 * against process.
 */
#include "TestSignals.h"

#include "engine/DeEsser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace testsignals;

namespace
{
    constexpr double sr = 48000.0;

    // One sine per channel, given as (frequency, amplitude).
    juce::AudioBuffer<float> tones (int channels, int n, std::initializer_list<std::pair<double, float>> perChannel)
    {
        // Channels past the pairs given stay silent because the buffer is cleared first.
        juce::AudioBuffer<float> b (channels, n);
        b.clear();
        int ch = 0;
        for (auto [freq, amp] : perChannel)
            b.copyFrom (ch++, 0, sine (n, sr, freq, amp).data(), n);
        return b;
    }

    void processInBlocks (DeEsser& d, juce::AudioBuffer<float>& signal, int blockSize)
    {
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            const int len = std::min (blockSize, signal.getNumSamples() - start);
            // The view writes straight into signal, so the processed audio ends up in the caller's
            // buffer. With runLength 19200 and 512-sample blocks there are 37 full blocks and a
            // last block of 256.
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, len);
            d.process (view);
        }
    }

    double rmsDb (const juce::AudioBuffer<float>& b, int ch, int from, int len)
    {
        return toDb (rms (b.getReadPointer (ch, from), len));
    }

    // Steady-state level change in dB of each channel over the last 0.1 s of a 0.4 s run.
    std::vector<double> levelChange (DeEsser& d, juce::AudioBuffer<float> input, int blockSize = 512)
    {
        // input is taken by value, so this copy keeps the unprocessed signal for the comparison.
        const auto original = input;
        processInBlocks (d, input, blockSize);
        // At 48 kHz len is 4800 and from is 14400 of 19200, which skips the attack of the
        // envelope.
        const int len = (int) (0.1 * sr), from = input.getNumSamples() - len;
        std::vector<double> change;
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            change.push_back (rmsDb (input, ch, from, len) - rmsDb (original, ch, from, len));
        return change;
    }

    void setDepth (DeEsser& d, float percent)
    {
        // A depth of 0.5 or less turns the processor off and leaves thresholdDb as it was.
        // Otherwise 50% gives -35 dB and 100% gives -70 dB.
        d.enabled = percent > 0.5f;
        if (d.enabled)
            d.thresholdDb = juce::jlimit (0.0f, 1.0f, percent / 100.0f) * -70.0f;
    }

    std::unique_ptr<DeEsser> prepared (float crossover, float detector, int maxBlock = 512)
    {
        auto d = std::make_unique<DeEsser>();
        // The bands are set before prepare, so the filters are built with them.
        d->crossoverHz = crossover;
        d->detectorHz = detector;
        d->prepare (sr, maxBlock);
        return d;
    }

    constexpr int runLength = (int) (0.4 * sr);
}

TEST (DeEsser, OffIsAnAllPassFrom200HzTo20kHz)
{
    for (double f : { 200.0, 500.0, 1000.0, 3000.0, 4472.0, 6779.0, 10000.0, 15000.0, 20000.0 })
    {
        auto dOwner = prepared (4472.47f, 6779.0f);
        auto& d = *dOwner;
        setDepth (d, 0.0f);
        const auto change = levelChange (d, tones (2, runLength, { { f, 0.5f }, { f, 0.5f } }));
        EXPECT_NEAR (change[0], 0.0, 0.1) << f;
        EXPECT_NEAR (change[1], 0.0, 0.1) << f;
    }
}

TEST (DeEsser, ReductionFollowsTheDepthAndTheGainLaw)
{
    // With the crossover far below the tone the whole tone lies in the high band, so the level
    // change is the reduction itself: 0.9 dB per dB over the threshold, at most 16 dB.
    const float detector = 6800.0f, amplitude = 0.01f;
    const auto bandPass = DeEsser::makeDetectorCoefficients (sr, detector);
    // The test squares the band-pass magnitude at the tone's own frequency to predict the envelope
    // the detector sees.
    const double detectorGain = std::pow (bandPass->getMagnitudeForFrequency (detector, sr), 2.0);
    const double envelopeDb = 20.0 * std::log10 (amplitude * detectorGain);

    // Starting above 0 dB makes the first monotonic check pass whatever the first change is.
    double previous = 1.0;
    for (float percent : { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f })
    {
        auto dOwner = prepared (500.0f, detector);
        auto& d = *dOwner;
        setDepth (d, percent);
        d.prepare (sr, 512); // start at the threshold, without the 30 ms ramp
        const double t = percent / 100.0 * -70.0;
        // If the squared gain were 1, the envelope would be -40 dB. Then 50% (threshold -35) gives
        // (+5·0.9), clamped to 0. 75% (threshold -52.5) gives -11.25 dB. 100% gives -27, held at
        // the -16 dB floor.
        const double expected = percent > 0.5f ? std::max (std::min ((t - envelopeDb) * 0.9, 0.0), -16.0) : 0.0;
        const double change = levelChange (d, tones (1, runLength, { { detector, amplitude } }))[0];
        EXPECT_NEAR (change, expected, 0.3) << percent;
        EXPECT_LE (change, previous) << percent;
        previous = change;
    }
    // After the loop previous holds the 100% result, which must reach close to the 16 dB limit.
    EXPECT_LT (previous, -15.0);

    // A 1 kHz tone stays as it is at full depth with the voice-profile bands.
    auto dOwner = prepared (4472.47f, 6779.0f);
    auto& d = *dOwner;
    setDepth (d, 100.0f);
    EXPECT_NEAR (levelChange (d, tones (1, runLength, { { 1000.0, 0.3f } }))[0], 0.0, 0.1);
}

TEST (DeEsser, StereoDetectionIsLinked)
{
    // Whichever channel is sibilant, both are turned down alike.
    for (int loud : { 0, 1 })
    {
        auto dOwner = prepared (500.0f, 6800.0f);
        auto& d = *dOwner;
        setDepth (d, 50.0f);
        // The loud channel is 0.05 and the other 0.001, so only the loud one would pass the -35 dB
        // threshold on its own.
        const float left = loud == 0 ? 0.05f : 0.001f, right = loud == 1 ? 0.05f : 0.001f;
        const auto change = levelChange (d, tones (2, runLength, { { 6800.0, left }, { 6800.0, right } }));
        EXPECT_LT (change[(size_t) loud], -6.0) << loud;
        // The quiet channel must get the same reduction, within 0.2 dB, so the detector uses a
        // shared level.
        EXPECT_NEAR (change[(size_t) (1 - loud)], change[(size_t) loud], 0.2) << loud;
    }

    // On its own the quiet channel is below the threshold and keeps its level.
    auto aloneOwner = prepared (500.0f, 6800.0f);
    auto& alone = *aloneOwner;
    setDepth (alone, 50.0f);
    EXPECT_NEAR (levelChange (alone, tones (2, runLength, { { 6800.0, 0.0f }, { 6800.0, 0.001f } }))[1], 0.0, 0.1);
}

TEST (DeEsser, NoReductionWhileLearning)
{
    const auto input = tones (2, runLength, { { 6800.0, 0.3f }, { 7000.0, 0.3f } });

    auto offOwner = prepared (4472.47f, 6779.0f);
    auto& off = *offOwner;
    setDepth (off, 0.0f);
    // The reference is the disabled processor's output, so learning must leave the signal bit for
    // bit as the split passes it.
    auto expected = input;
    processInBlocks (off, expected, 512);

    auto learningOwner = prepared (4472.47f, 6779.0f);
    auto& learning = *learningOwner;
    setDepth (learning, 100.0f);
    learning.learning = true;
    auto output = input;
    processInBlocks (learning, output, 512);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < runLength; ++i)
            ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
}

TEST (DeEsser, BlocksLongerThanPreparedAreProcessedWhole)
{
    auto input = tones (2, 5000, { { 6800.0, 0.3f }, { 9000.0, 0.2f } });

    auto referenceOwner = prepared (4472.47f, 6779.0f, 8192);
    auto& reference = *referenceOwner;
    setDepth (reference, 80.0f);
    auto expected = input;
    // The 8192-sample preparation takes the 5000-sample block in one call. The 64-sample one must
    // give identical samples without any scratch-size limit showing.
    reference.process (expected);

    auto smallOwner = prepared (4472.47f, 6779.0f, 64);
    auto& small = *smallOwner;
    setDepth (small, 80.0f);
    small.process (input);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (input.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
}

TEST (DeEsser, BandChangesRetuneTheFiltersInPlace)
{
    for (double rate : { 48000.0, 16000.0 })
    {
        DeEsser d;
        d.prepare (rate, 512);
        // The address of the coefficient object is kept so the test can see that retuning reuses
        // it rather than replacing it.
        const auto* objects = d.detectorFilters[0].coefficients.get();

        d.crossoverHz = 8500.0f;
        d.detectorHz = 8500.0f;
        auto block = tones (2, 256, { { 1000.0, 0.1f }, { 1000.0, 0.1f } });
        // Processing a block is what applies the changed band settings.
        d.process (block);

        // Above 0.45 sr both frequencies are held at 0.45 sr: 7200 Hz at 16 kHz.
        const float limit = std::min (8500.0f, 0.45f * (float) rate);
        EXPECT_FLOAT_EQ (d.split.getCutoffFrequency(), limit) << rate;
        EXPECT_EQ (d.detectorFilters[0].coefficients.get(), objects) << rate;

        const auto fresh = DeEsser::makeDetectorCoefficients (rate, 8500.0f);
        // ArrayCoefficients holds b0, b1, b2, a0, a1, a2. The filter holds five values divided by
        // a0, so index 3 (a0) is skipped and each value is scaled by it.
        const auto expected = juce::dsp::IIR::ArrayCoefficients<float>::makeBandPass (rate, limit, 2.0f);
        for (auto& filter : d.detectorFilters)
        {
            ASSERT_EQ (filter.coefficients->coefficients.size(), 5) << rate;
            for (int i = 0; i < 5; ++i)
            {
                EXPECT_EQ (filter.coefficients->coefficients[i], fresh->coefficients[i]) << rate;
                EXPECT_FLOAT_EQ (filter.coefficients->coefficients[i], expected[(size_t) (i < 3 ? i : i + 1)] / expected[3]) << rate;
            }
        }
    }
}

TEST (DeEsser, RecoversFromANonFiniteSample)
{
    auto dOwner = prepared (500.0f, 6800.0f);
    auto& d = *dOwner;
    setDepth (d, 50.0f);

    auto poisoned = tones (2, 512, { { 6800.0, 0.05f }, { 6800.0, 0.05f } });
    // A NaN in the left channel and an infinity in the right test both channels' state.
    poisoned.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 200, std::numeric_limits<float>::infinity());
    d.process (poisoned);

    auto after = tones (2, runLength, { { 6800.0, 0.05f }, { 6800.0, 0.05f } });
    const auto original = after;
    processInBlocks (d, after, 512);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < runLength; ++i)
            ASSERT_TRUE (std::isfinite (after.getSample (ch, i))) << ch << " " << i;

        const int len = (int) (0.1 * sr), from = runLength - len;
        // Besides staying finite, the detector must still reduce by more than 6 dB, so its state
        // did not stay poisoned.
        EXPECT_LT (rmsDb (after, ch, from, len) - rmsDb (original, ch, from, len), -6.0) << ch;
    }
}

TEST (DeEsser, AnalyzeCaptureMatchesTheMonoProcess)
{
    const int n = 3000;
    // Noise alone for the first 1000 samples, then a 6800 Hz sine added, so the envelope has a
    // quiet and a sibilant part.
    const auto samples = mix (whiteNoise (n, 0.08f, 5), concat (silence (1000), sine (2000, sr, 6800, 0.3f)));
    juce::AudioBuffer<float> mono (1, n);
    mono.copyFrom (0, 0, samples.data(), n);

    auto dOwner = prepared (4472.47f, 6779.0f, 4096);
    auto& d = *dOwner;
    std::vector<float> high, envelopeDb;
    d.analyzeCapture (samples.data(), n, high, envelopeDb);
    ASSERT_EQ (high.size(), (size_t) n);
    ASSERT_EQ (envelopeDb.size(), (size_t) n);

    d.process (mono); // reduction off: the high band stays as the split left it
    // Exact equality needs analyzeCapture and process to run the split from the same filter state
    // over the same samples.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (high[(size_t) i], d.highBand.getSample (0, i)) << i;
    EXPECT_NEAR (envelopeDb.back(), 20.0f * std::log10 (d.envelope), 1e-4f);
    // The sine section must lift the envelope above -40 dB, so the capture reflects the sibilant
    // part and not only the noise.
    EXPECT_GT (*std::max_element (envelopeDb.begin(), envelopeDb.end()), -40.0f);
}
