// What a host, a damaged project or a hostile signal may hand the processor: non-finite or
// extreme parameter values and samples, and automation faster than any control moves. None of it
// may crash, latch or leave the output non-finite once it has passed.
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include "engine/ParameterIds.h"
#include "engine/PeakFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testsignals;

namespace
{
bool allFinite (const std::vector<float>& x)
{
    for (float v : x)
        if (! std::isfinite (v))
            return false;
    return true;
}

float peakOf (const std::vector<float>& x) { return peak (x.data(), (int) x.size()); }

// A processor with every stage that could add gain of its own held at unity, so that what comes
// out is the match EQ's doing: rider off (at most +0.34 dB), no make-up, no de-essing, no
// de-noising, output at 0 dB.
struct EqHost : ProcessorHarness
{
    explicit EqHost (int blockSize, double rate = 48000.0) : ProcessorHarness (1, rate, blockSize)
    {
        setParameter (paramIds::rider, 0.0f);
        setParameter (paramIds::deEsser, 0.0f);
        setParameter (paramIds::deNoiser, 0.0f);
        setParameter (paramIds::output, 0.0f);
        setParameter (paramIds::match, 100.0f);
        processor().matchEq.learnState = LearnState::learned;
        // Let the output gain finish its first rise from silence.
        runMono (silence ((int) rate));
    }
};

// Largest gain the chain above may apply with one band at +24 dB at full depth: the band, the
// engine's 5 dB make-up and the rider's +0.34 dB at "RIDER" 0.
const float maxEqChainGain = juce::Decibels::decibelsToGain (24.0f + 5.0f + 0.35f);
} // namespace

// The largest |output| / |input| a band can reach while it stands still anywhere between 20 Hz
// and 20 kHz: the sum of its impulse response's magnitudes, for the worst frequency on a
// sixth-octave grid. Any filter reaches above its nominal gain by that much on the right input.
double stationaryPeakGain (float q, double rate)
{
    const juce::ScopedNoDenormals noDenormals; // as in processBlock: the tail decays to nothing
    const int length = (int) rate * 2;
    double worst = 0.0;
    for (double hz = 20.0; hz <= 20000.0 * 1.01; hz *= std::pow (2.0, 1.0 / 6.0))
    {
        PeakFilter band;
        band.prepare (1);
        band.setSettings ({ rate, (float) std::min (hz, 0.49 * rate), q, juce::Decibels::decibelsToGain (24.0f) });
        auto h = impulse (length, 0);
        band.process (juce::dsp::AudioBlock<float> (std::array<float*, 1> { h.data() }.data(), 1, (size_t) length));
        double sum = 0.0;
        for (float v : h)
            sum += std::abs (v);
        worst = std::max (worst, sum);
    }
    return worst;
}

TEST (HostileValues, BandFrequencyAutomationStaysWithinTheBandsOwnGain)
{
    // EQ1 at +24 dB jumps between 20 Hz and 20 kHz every block, or every 2048 samples (so that
    // each jump is followed all the way), for wide and narrow bands: the output never exceeds
    // what the band standing still at some frequency on the way may give, with the engine's
    // make-up and the rider's 0.34 dB.
    const float otherGains = juce::Decibels::decibelsToGain (5.0f + 0.35f);

    for (const float q : { 0.05f, 0.2f, 4.0f })
    {
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            const auto bandGain = (float) stationaryPeakGain (q, rate) * 1.01f;

            for (const int blockSize : { 1, 8, 64 })
            {
                for (const int jumpEvery : { 1, 2048 })
                {
                    SCOPED_TRACE ("Q " + juce::String (q) + ", " + juce::String (rate) + " Hz, blocks of "
                                  + juce::String (blockSize) + ", a jump every " + juce::String (jumpEvery) + " samples");
                    EqHost host (64, rate); // and fed smaller blocks as well
                    auto& eq = host.processor().matchEq;
                    {
                        const juce::SpinLock::ScopedLockType lock (eq.bandLock);
                        std::fill (std::begin (eq.bands.q), std::end (eq.bands.q), q);
                    }
                    host.setParameter (paramIds::bandGain (1), 24.0f);

                    const auto input = whiteNoise ((int) rate / 6, 0.5f, 3);
                    const float bound = otherGains * bandGain * peakOf (input);
                    float worst = 0.0f;
                    bool low = false;
                    for (int start = 0; start + blockSize <= (int) input.size(); start += blockSize)
                    {
                        if (start % std::max (jumpEvery, blockSize) == 0)
                            low = ! low;
                        host.setParameter (paramIds::bandFreq (1), low ? 20.0f : 20000.0f);
                        const auto out = host.runMono ({ input.begin() + start, input.begin() + start + blockSize }, blockSize);
                        ASSERT_TRUE (allFinite (out)) << "at sample " << start;
                        worst = std::max (worst, peakOf (out));
                    }
                    EXPECT_LE (worst, bound) << toDb (worst / peakOf (input)) << " dB";

                    // The automation stops: the output is finite and bounded from the first block
                    // on, and the band settles on exactly the frequency asked for.
                    host.setParameter (paramIds::bandFreq (1), 80.0f);
                    const auto after = host.runMono ({ input.begin(), input.begin() + (int) rate / 20 }, blockSize);
                    EXPECT_TRUE (allFinite (after));
                    EXPECT_LE (peakOf (after), bound);
                    EXPECT_EQ (eq.filters()[0].getSettings().frequencyHz, 80.0f);
                }
            }
        }
    }
}

namespace
{
// A learned chain at full depth with a gain in every band, driven with a voice-like signal.
struct LearnedHost : ProcessorHarness
{
    LearnedHost() : ProcessorHarness (2, 48000.0, 256)
    {
        setParameter (paramIds::match, 100.0f);
        for (int band = 1; band <= paramIds::numBands; ++band)
            setParameter (paramIds::bandGain (band), band % 2 == 0 ? 4.0f : -3.0f);
        processor().matchEq.learnState = LearnState::learned;
    }

    // Sets a normalised value the way the VST3 wrapper delivers automation.
    void automate (juce::AudioProcessorParameter& parameter, float normalised)
    {
        parameter.setValue (normalised);
        parameter.sendValueChangedMessageToListeners (normalised);
    }

    std::vector<float> play (double seconds)
    {
        const int n = (int) (seconds * sampleRate());
        auto input = speechLike (n, sampleRate());
        for (int i = 0; i < n; ++i)
            input[(size_t) i] += 0.2f * (float) std::sin (0.05 * i); // never gated: always something to ride
        return runMono (input);
    }
};

float tailRmsDb (const std::vector<float>& x, double seconds, double rate)
{
    const int n = (int) (seconds * rate);
    return toDb (rms (x.data() + x.size() - (size_t) n, n));
}

juce::String valueInState (const juce::MemoryBlock& state, const juce::String& id)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr)
        return {};
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child->getStringAttribute ("value");
    return {};
}
} // namespace

TEST (HostileValues, NonFiniteAutomationOfAnyParameterDoesNotLatch)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    LearnedHost reference;
    const auto expectedDb = tailRmsDb (reference.play (1.6), 0.4, reference.sampleRate());

    for (int index = 0; index < LearnedHost().processor().getParameters().size(); ++index)
    {
        for (float hostile : { nan, inf, -inf })
        {
            LearnedHost host;
            auto& parameter = *host.processor().getParameters()[index];
            if (! parameter.isAutomatable())
                continue;
            SCOPED_TRACE (parameter.getName (100) + " set to " + juce::String (hostile));

            const auto normal = parameter.getValue();
            host.play (0.2);
            host.automate (parameter, hostile);
            const auto during = host.play (0.2);
            EXPECT_TRUE (allFinite (during));

            host.automate (parameter, normal);
            const auto after = host.play (1.2);
            ASSERT_TRUE (allFinite (after));
            EXPECT_NEAR (tailRmsDb (after, 0.4, host.sampleRate()), expectedDb, 1.0f);

            // What the host saves next holds a number.
            host.automate (parameter, hostile);
            juce::MemoryBlock state;
            host.processor().getStateInformation (state);
            const auto saved = valueInState (state, dynamic_cast<juce::AudioProcessorParameterWithID&> (parameter).paramID);
            ASSERT_TRUE (saved.containsAnyOf ("0123456789")) << saved;
            EXPECT_TRUE (std::isfinite (saved.getFloatValue())) << saved;
        }
    }
}

TEST (HostileValues, RestoredStateWithNonFiniteValuesKeepsTheCurrentOnes)
{
    juce::MemoryBlock state;
    {
        LearnedHost saved;
        saved.setParameter (paramIds::target, -10.0f);
        saved.processor().getStateInformation (state);
    }
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    const std::pair<const char*, const char*> damaged[] = { { "TARGET", "nan" },  { "RIDER", "-nan" },
                                                            { "OUTPUT", "inf" },  { "EQ3Gain", "nan" },
                                                            { "EQ5Freq", "-inf" }, { "ON", "nan" } };
    for (auto* child : xml->getChildIterator())
        for (const auto& [id, value] : damaged)
            if (child->getStringAttribute ("id") == id)
                child->setAttribute ("value", value);
    juce::MemoryBlock damagedState;
    juce::AudioProcessor::copyXmlToBinary (*xml, damagedState);

    LearnedHost host;
    host.setParameter (paramIds::target, -16.0f);
    host.setParameter (paramIds::output, 2.0f);
    host.processor().setStateInformation (damagedState.getData(), (int) damagedState.getSize());

    EXPECT_FLOAT_EQ (host.parameter (paramIds::target), -16.0f);
    EXPECT_FLOAT_EQ (host.parameter (paramIds::rider), 80.0f);
    EXPECT_FLOAT_EQ (host.parameter (paramIds::output), 2.0f);
    EXPECT_FLOAT_EQ (host.parameter (paramIds::bandGain (3)), -3.0f);
    EXPECT_FLOAT_EQ (host.parameter (paramIds::bandFreq (5)), 800.0f);
    EXPECT_FLOAT_EQ (host.parameter (paramIds::on), 1.0f);
    EXPECT_FLOAT_EQ (host.parameter (paramIds::match), 100.0f); // undamaged values do come back

    const auto out = host.play (2.0);
    EXPECT_TRUE (allFinite (out));
    EXPECT_GT (tailRmsDb (out, 0.5, host.sampleRate()), -40.0f);

    juce::MemoryBlock next;
    host.processor().getStateInformation (next);
    for (const auto& [id, value] : damaged)
        EXPECT_TRUE (std::isfinite (valueInState (next, id).getFloatValue())) << id;
}

TEST (HostileValues, HugeInputAfterALearnPassIsBoundedByTheChainsGain)
{
    // Every gain at its top: the summed EQ curve at +24 dB, the engine's 5 dB make-up, the rider's
    // +24 dB, the 3 dB make-up at "RIDER" 100 and "OUTPUT" +20 dB. The learned bands are wide, so
    // their boosts overlap: the EQ must not stack them beyond a band's range.
    const float chainGain = juce::Decibels::decibelsToGain (24.0f + 5.0f + 24.1f + 3.0f + 20.0f);

    ProcessorHarness host (2, 48000.0, 512);
    SpeechOptions withPauses;
    withPauses.pauseSeconds = 0.6;
    ASSERT_TRUE (host.learn (speechLike (8 * 48000, 48000, withPauses)));
    host.setParameter (paramIds::match, 100.0f);
    host.setParameter (paramIds::deNoiser, 100.0f);
    host.setParameter (paramIds::deEsser, 100.0f);
    host.setParameter (paramIds::rider, 100.0f);
    host.setParameter (paramIds::output, 20.0f);
    for (int band = 1; band <= paramIds::numBands; ++band)
        host.setParameter (paramIds::bandGain (band), 24.0f);
    host.runMono (speechLike (48000, 48000));

    const float level = 1.0e5f; // the largest sample the processor accepts
    struct Case { const char* name; std::vector<float> input; };
    Case cases[] = { { "voice", speechLike (48000, 48000) }, { "noise", whiteNoise (48000, 1.0f, 3) },
                     { "low sine", sine (48000, 48000.0, 150.0, 1.0f) }, { "DC", constant (48000, 1.0f) } };
    for (auto& c : cases)
    {
        for (auto& x : c.input)
            x = juce::jlimit (-level, level, x * level * 10.0f);
        const auto out = host.runMono (c.input);
        EXPECT_TRUE (allFinite (out)) << c.name;
        EXPECT_LE (peakOf (out), chainGain * peakOf (c.input)) << c.name;
    }
}
