/*
 * Checks the processor as a host sees it: what it declares about itself, which bus layouts it
 * takes, its latency and bypass delay, how its state is saved and restored, and how it treats
 * long, odd, empty or non-finite blocks. Most tests drive a ProcessorHarness that prepares the
 * processor at a given rate, channel count and block size and feeds it mono signals. Others call
 * processBlock or processBlockBypassed directly. The helpers below build a one-bus layout and find
 * where a delayed impulse first shows in the output.
 */
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include "engine/ParameterIds.h"

#include <gtest/gtest.h>

#include <limits>

using namespace testsignals;

namespace
{
// Builds a layout with exactly one input and one output bus, the shape checkBusesLayoutSupported
// is asked about in the layout test.
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// Returns the index of the first sample that is not exactly zero, or -1 for an all-zero or empty
// vector. An exact test fits only the bypass path, whose output is a pure delay of its input.
int firstNonZero (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return (int) i;
    return -1;
}

// Returns the index of the first sample whose magnitude is above level, or -1 if none is. The
// threshold lets the test skip the de-noiser's small smear around the impulse.
int firstAbove (const std::vector<float>& x, float level)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > level)
            return (int) i;
    return -1;
}
} // namespace

TEST (Processor, Identity)
{
    LarimenProcessor processor;
    EXPECT_EQ (processor.getName(), "Larimen Demo");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Processor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // Only matching mono or matching stereo pairs are accepted. Mismatched widths, a disabled side
    // and 5.1 on both sides are all rejected.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },           { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },    { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
    LarimenProcessor processor;
    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (Processor, LatencyIsTheDenoiserFftSizeAndAnImpulseArrivesExactlyThatLate)
{
    // Each rate maps to a latency in samples. 44.1 and 48 kHz give 512, 88.2 and 96 kHz give 1024,
    // and 176.4 and 192 kHz give 2048.
    const std::pair<double, int> cases[] = { { 44100, 512 },  { 48000, 512 },   { 88200, 1024 },
                                             { 96000, 1024 }, { 176400, 2048 }, { 192000, 2048 } };
    for (const auto& [rate, latency] : cases)
    {
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, channels " + juce::String (channels));
            ProcessorHarness host (channels, rate, 256);
            EXPECT_EQ (host.processor().getLatencySamples(), latency);

            host.setParameter ("RIDER", 0.0f); // no make-up gain
            // Half a second of silence, for example 24000 samples at 48 kHz, lets the output gain
            // settle before the impulse is measured.
            host.runMono (silence ((int) (0.5 * rate)));  // let the output gain reach 0 dB
            // The input is 4 × latency samples long, for example 2048 at 44.1 kHz, so the delayed
            // impulse and the frame around it fall inside the output.
            const auto out = host.runMono (impulse (4 * latency, 0));

            // The de-noiser's mask is slightly below 1 at the very ends of the spectrum, which
            // smears a few thousandths of the impulse over its frame; the impulse itself lands
            // exactly at the latency.
            EXPECT_EQ (firstAbove (out, 0.01f), latency);
            // The sample at the latency must carry more than half of the unit impulse, so the
            // impulse is not just smeared up to that point.
            EXPECT_GT (std::abs (out[(size_t) latency]), 0.5f);
        }
    }
}

TEST (Processor, BypassedAudioIsDelayedByTheReportedLatency)
{
    ProcessorHarness host (2, 48000, 128);
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        // The impulse goes to channel 1 at sample 3 of the first block. Eight blocks of 128 give
        // 1024 samples, which is enough to hold 3 + latency.
        if (block == 0)
            buffer.setSample (1, 3, 1.0f);
        host.processor().processBlockBypassed (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 128);
    }
    // The bypass delay copies samples exactly. The first nonzero output is at 3 + latency, and it
    // must be exactly 1.0.
    EXPECT_EQ (firstNonZero (out), 3 + host.processor().getLatencySamples());
    EXPECT_FLOAT_EQ (out[(size_t) (3 + host.processor().getLatencySamples())], 1.0f);
}

TEST (Processor, LeavingABypassPlaysNothingFromBeforeIt)
{
    // A tone runs through the chain (with and without a design in force), then the host bypasses
    // it for 2 s of silence (in blocks shorter and longer than the prepared size), then processing
    // resumes on silence: none of the tone may come back.
    for (const bool learned : { false, true })
    {
        SCOPED_TRACE (learned ? "learned" : "idle");
        ProcessorHarness host (2, 48000, 256);
        auto& p = host.processor();
        host.setParameter (paramIds::deNoiser, 0.0f);
        if (learned)
        {
            host.setParameter (paramIds::match, 100.0f);
            for (int band = 1; band <= paramIds::numBands; ++band)
                host.setParameter (paramIds::bandGain (band), 6.0f);
            // The learn state is set directly, so the band gains act as a design in force without
            // running a learn pass.
            p.matchEq.learnState = LearnState::learned;
        }
        const int latency = p.getLatencySamples();
        host.runMono (sine (48000, 48000.0, 330.0, 0.5f));

        juce::MidiBuffer midi;
        // The blocks alternate between 100 and 700 samples, one shorter and one longer than the
        // prepared 256. The loop stops once at least 96000 samples, which is 2 s, have been
        // bypassed.
        for (int done = 0, i = 0; done < 2 * 48000; ++i)
        {
            const int n = i % 2 == 0 ? 100 : 700;
            juce::AudioBuffer<float> silent (2, n);
            silent.clear();
            p.processBlockBypassed (silent, midi);
            done += n;
        }

        // 4 × latency samples of silence are enough to flush anything the chain still held. Any of
        // the tone coming back would show in this window.
        const auto after = host.runMono (silence (4 * latency));
        EXPECT_LT (peak (after.data(), (int) after.size()), 1.0e-4f);
    }
}

TEST (Processor, EachBypassReplaysOnlyTheLatestAudioAndNothingNonFinite)
{
    // A marker and non-finite samples pass while the host bypasses the plug-in; then 10 s of
    // clean audio run through the chain, then the host bypasses again. The second bypass must be
    // the clean input delayed by the latency, exactly: nothing of the first bypass comes back.
    ProcessorHarness host (2, 48000, 256);
    auto& p = host.processor();
    const int latency = p.getLatencySamples();
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    auto fill = [&] (const std::vector<float>& x, int start)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, x.data() + start, 256);
    };

    // 1024 samples of 0.9 with a NaN, an infinity and a huge finite value spread over four blocks.
    // Every bypassed output sample must be finite.
    auto hostile = constant (256 * 4, 0.9f);
    hostile[10] = std::numeric_limits<float>::quiet_NaN();
    hostile[300] = std::numeric_limits<float>::infinity();
    hostile[700] = 3.0e30f;
    for (int start = 0; start < (int) hostile.size(); start += 256)
    {
        fill (hostile, start);
        p.processBlockBypassed (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }

    const auto clean = sine (48000 * 11, 48000.0, 330.0, 0.25f);
    // The chain processes the first 10 s of clean audio, then bypasses the next eight 256-sample
    // blocks.
    const int bypassAgainAt = 48000 * 10;
    for (int start = 0; start < bypassAgainAt; start += 256)
    {
        fill (clean, start);
        p.processBlock (buffer, midi);
    }
    for (int start = bypassAgainAt; start < bypassAgainAt + 8 * 256; start += 256)
    {
        fill (clean, start);
        p.processBlockBypassed (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (c, i), clean[(size_t) (start + i - latency)]) << "channel " << c << ", sample " << start + i;
    }
}

TEST (Processor, StateRestoresEveryParameterAndIgnoresGarbage)
{
    juce::MemoryBlock state;
    {
        ProcessorHarness host;
        host.setParameter ("TARGET", -9.5f);
        host.setParameter ("DeNOISER", 35.0f);
        host.setParameter ("ON", 0.0f);
        host.setParameter ("EQ3Freq", 420.0f);
        host.setParameter ("EQ3Gain", -4.25f);
        host.processor().getStateInformation (state);
    }
    EXPECT_GT (state.getSize(), 0u);

    ProcessorHarness restored;
    const char garbage[] = "not a state";
    // Unparseable bytes and a null, zero-size state must leave the parameters at their defaults.
    // TARGET's default is checked as −14.
    restored.processor().setStateInformation (garbage, sizeof (garbage));
    restored.processor().setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (restored.parameter ("TARGET"), -14.0f);

    restored.processor().setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (restored.parameter ("TARGET"), -9.5f, 1e-4f);
    EXPECT_NEAR (restored.parameter ("DeNOISER"), 35.0f, 1e-4f);
    EXPECT_EQ (restored.parameter ("ON"), 0.0f);
    EXPECT_NEAR (restored.parameter ("EQ3Freq"), 420.0f, 0.01f);
    EXPECT_NEAR (restored.parameter ("EQ3Gain"), -4.25f, 1e-4f);
}

// A host keeps what it loaded and compares it with what it takes: a state loaded is taken again
// as it was written, and whatever else it holds goes with it, beside the parameters' values now.
TEST (Processor, AStateLoadedIsTakenAgainAsWrittenWithWhateverElseItHolds)
{
    juce::MemoryBlock own;
    {
        ProcessorHarness host;
        host.setParameter ("TARGET", -9.5f);
        host.setParameter ("EQ3Gain", -4.25f);
        own = stateOf (host.processor());
    }

    ProcessorHarness again;
    again.processor().setStateInformation (own.getData(), (int) own.getSize());
    // Loading a state and taking it again gives back the same bytes.
    EXPECT_EQ (stateOf (again.processor()), own);

    auto xml = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
    ASSERT_NE (xml, nullptr);
    // The extras are a root attribute the processor does not use, a new MARKER child, and a colour
    // attribute on the first existing child.
    xml->setAttribute ("hostNote", "take 3");
    xml->createNewChildElement ("MARKER")->setAttribute ("at", 12);
    xml->getChildElement (0)->setAttribute ("colour", "teal");
    juce::MemoryBlock rich;
    juce::AudioProcessor::copyXmlToBinary (*xml, rich);

    ProcessorHarness host;
    host.processor().setStateInformation (rich.getData(), (int) rich.getSize());
    // The extended state comes back byte for byte. After TARGET is changed, the extras stay and
    // only that parameter's value is updated.
    EXPECT_EQ (stateOf (host.processor()), rich);
    host.setParameter ("TARGET", -20.0f);
    auto back = stateOf (host.processor());
    auto backXml = juce::AudioProcessor::getXmlFromBinary (back.getData(), (int) back.getSize());
    ASSERT_NE (backXml, nullptr);
    EXPECT_EQ (backXml->getStringAttribute ("hostNote"), "take 3");
    ASSERT_NE (backXml->getChildByName ("MARKER"), nullptr);
    EXPECT_EQ (backXml->getChildByName ("MARKER")->getIntAttribute ("at"), 12);
    EXPECT_EQ (backXml->getChildElement (0)->getStringAttribute ("colour"), "teal");
    // In this state each parameter is a child element with id and value attributes.
    auto* target = backXml->getChildByAttribute ("id", "TARGET");
    ASSERT_NE (target, nullptr);
    EXPECT_NEAR (target->getDoubleAttribute ("value"), -20.0, 1e-4);
}

TEST (Processor, HostBlocksLongerThanPreparedRunAsPreparedSizedBlocks)
{
    // One instance gets 1000-sample blocks while prepared for 256, the other the same audio cut
    // into the pieces the first one must cut it into. An ON/OFF fade runs across the long blocks.
    auto runPattern = [] (ProcessorHarness& host, const std::vector<float>& signal, std::vector<int> pattern)
    {
        std::vector<float> out;
        size_t start = 0, k = 0;
        while (start < signal.size())
        {
            // n is the next entry of the pattern, cycling through it, but never more than what is
            // left of the signal.
            const size_t n = std::min<size_t> ((size_t) pattern[k++ % pattern.size()], signal.size() - start);
            const auto o = host.runMono ({ signal.begin() + (long) start, signal.begin() + (long) (start + n) }, (int) n);
            out.insert (out.end(), o.begin(), o.end());
            start += n;
        }
        return out;
    };

    ProcessorHarness longBlocks (2, 44100, 256);
    ProcessorHarness shortBlocks (2, 44100, 256);
    const auto signal = mix (speechLike (20000, 44100), sine (20000, 44100, 300, 0.1f));
    // 256 + 256 + 256 + 232 = 1000. These are the pieces a 1000-sample block must be cut into when
    // the processor is prepared for 256.
    const std::vector<int> longPattern { 1000 }, shortPattern { 256, 256, 256, 232 };

    auto a = runPattern (longBlocks, signal, longPattern);
    auto b = runPattern (shortBlocks, signal, shortPattern);
    // ON goes off in both instances at the same point, so the fade crosses long blocks in one
    // instance and short blocks in the other.
    for (auto* host : { &longBlocks, &shortBlocks })
        host->setParameter ("ON", 0.0f);
    const auto a2 = runPattern (longBlocks, signal, longPattern);
    const auto b2 = runPattern (shortBlocks, signal, shortPattern);

    EXPECT_EQ (a, b);
    EXPECT_EQ (a2, b2);
    // After 20000 more samples the bypass fade has fully reached the unprocessed side.
    EXPECT_FLOAT_EQ (longBlocks.processor().bypassMix, 0.0f);
}

TEST (Processor, NonFiniteInputIsTreatedAsSilence)
{
    ProcessorHarness clean (2, 48000, 480);
    ProcessorHarness dirty (2, 48000, 480);
    auto signal = mix (speechLike (48000, 48000), whiteNoise (48000, 0.01f, 7));
    auto poisoned = signal;
    // Samples 100, 5000 and 20000 become NaN, 101 becomes +inf, and 30000 below becomes −inf. The
    // clean signal gets exact zeros at the same positions.
    for (int i : { 100, 101, 5000, 20000 })
    {
        signal[(size_t) i] = 0.0f;
        poisoned[(size_t) i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                          : std::numeric_limits<float>::infinity();
    }
    poisoned[30000] = -std::numeric_limits<float>::infinity();
    signal[30000] = 0.0f;

    const auto expected = clean.runMono (signal);
    const auto actual = dirty.runMono (poisoned);
    // Exact equality requires every non-finite sample to be treated as zero, with no trace left in
    // later output.
    EXPECT_EQ (actual, expected);
}

TEST (Processor, OddAndZeroLengthBlocksKeepTheOutputFinite)
{
    ProcessorHarness host (1, 44100, 512);
    const auto signal = speechLike (44100, 44100);
    // The sizes are tiny, just below and just above the prepared 512, and far above it. One host
    // runs all of them in a row, so its state carries from one size to the next.
    for (int blockSize : { 1, 7, 511, 513, 4096 })
    {
        const auto out = host.runMono (signal, blockSize);
        for (float x : out)
            ASSERT_TRUE (std::isfinite (x)) << blockSize;
    }
    juce::AudioBuffer<float> empty (1, 0);
    juce::MidiBuffer midi;
    // A zero-length block has no assertion on it. The test only needs the call to return.
    host.processor().processBlock (empty, midi);
}

TEST (Processor, ProcessingBeforePrepareLeavesTheBufferAlone)
{
    LarimenProcessor processor;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.setSample (0, 10, 0.5f);
    juce::MidiBuffer midi;
    // prepareToPlay was never called, and the buffer's content must pass through untouched.
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 10), 0.5f);
}
