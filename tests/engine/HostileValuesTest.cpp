// What a host, a damaged project or a hostile signal may hand the processor: non-finite or
// extreme parameter values and samples, and automation faster than any control moves. None of it
// may crash, latch or leave the output non-finite once it has passed.
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include "engine/ParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>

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

TEST (HostileValues, BandFrequencyToggledEveryBlockStaysBounded)
{
    for (int blockSize : { 1, 8, 64 })
    {
        SCOPED_TRACE ("blocks of " + juce::String (blockSize));
        EqHost host (blockSize);
        host.setParameter (paramIds::bandGain (1), 24.0f);

        const auto input = mix (sine (48000, 48000.0, 100.0, 0.3f), whiteNoise (48000, 0.1f, 11));
        const float bound = maxEqChainGain * peakOf (input);
        float worst = 0.0f;
        bool low = false;
        for (int start = 0; start + blockSize <= (int) input.size(); start += blockSize)
        {
            low = ! low;
            host.setParameter (paramIds::bandFreq (1), low ? 20.0f : 20000.0f);
            const auto out = host.runMono ({ input.begin() + start, input.begin() + start + blockSize }, blockSize);
            ASSERT_TRUE (allFinite (out)) << "at sample " << start;
            worst = std::max (worst, peakOf (out));
        }
        EXPECT_LE (worst, bound);

        // The automation stops: the output is finite and bounded from the first block on.
        host.setParameter (paramIds::bandFreq (1), 80.0f);
        const auto after = host.runMono (input, blockSize);
        EXPECT_TRUE (allFinite (after));
        EXPECT_LE (peakOf (after), bound);
    }
}
