// Loads the built bundle through JUCE's VST3 hosting and drives it for a minute as the roughest
// host would: random sample rates, bus layouts and block sizes, input laced with NaN, Inf and
// huge samples, and automation of every parameter, the wrapper's "Bypass" included, from another
// thread, with non-finite and out-of-range values among the normal ones. After each session
// the automation stops, every parameter takes an ordinary value and clean audio follows: from
// then on the output must be finite, bounded and not latched silent.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr double runSeconds = 60.0;
constexpr double recoverySeconds = 2.0;
constexpr double minRecoverySeconds = 0.25;
// Hostile blocks per session, and the most audio they may span.
constexpr int maxHostileBlocks = 3000;
constexpr double maxHostileSeconds = 1.5;

// The largest sample the plug-in lets in, times the chain's largest gain (EQ +24 dB and its 5 dB
// make-up, rider +24 dB, make-up 3 dB, output +20 dB, and a little for filter overshoot).
const float hostileOutputBound = 1.0e5f * juce::Decibels::decibelsToGain (24.0f + 5.0f + 24.1f + 3.0f + 20.0f + 6.0f);
// Clean input peaks at 0.3.
const float cleanOutputBound = 0.3f * juce::Decibels::decibelsToGain (24.0f + 5.0f + 24.1f + 3.0f + 20.0f + 6.0f);

const double sampleRates[] = { 8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
const int maxBlockSizes[] = { 1, 7, 32, 64, 100, 128, 333, 512, 1024, 2048, 4096 };

// Moves random parameters to random values, a few of them non-finite or out of range, until
// stopped.
class Automation
{
public:
    Automation (juce::AudioPluginInstance& plugin, juce::int64 seed)
        : parameters (plugin.getParameters()), random (seed), thread ([this] { run(); })
    {
    }

    ~Automation()
    {
        stop = true;
        thread.join();
    }

    int changes() const { return count.load(); }

private:
    void run()
    {
        const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), -3.0f, 7.0f, 1.0e30f };
        while (! stop)
        {
            auto* parameter = parameters[random.nextInt (parameters.size())];
            const int kind = random.nextInt (20);
            const float value = kind == 0 ? hostile[random.nextInt ((int) std::size (hostile))]
                                          : (kind == 1 ? (float) random.nextInt (2) : random.nextFloat());
            parameter->setValueNotifyingHost (value);
            ++count;
            std::this_thread::yield();
        }
    }

    juce::Array<juce::AudioProcessorParameter*> parameters;
    juce::Random random;
    std::atomic<bool> stop { false };
    std::atomic<int> count { 0 };
    std::thread thread;
};

// Input signals: a voice-like tone with noise, and hostile samples sprinkled over it.
class Signal
{
public:
    explicit Signal (juce::int64 seed) : random (seed) {}

    void clean (juce::AudioBuffer<float>& buffer, double rate)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++t)
        {
            const double phase = 2.0 * juce::MathConstants<double>::pi * 180.0 * (double) t / rate;
            const float envelope = 0.5f + 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * (double) t / rate);
            const float x = 0.2f * envelope * (float) (std::sin (phase) + 0.3 * std::sin (3.0 * phase))
                            + 0.02f * (random.nextFloat() * 2.0f - 1.0f);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, x);
        }
    }

    void hostile (juce::AudioBuffer<float>& buffer, double rate)
    {
        clean (buffer, rate);
        const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 1.0e5f, -1.0e5f,
                                 1.0e-40f, std::numeric_limits<float>::max() };
        const int n = buffer.getNumSamples();
        if (n == 0)
            return;

        switch (random.nextInt (6))
        {
            case 0: // a few hostile samples
                for (int k = random.nextInt (4); k >= 0; --k)
                    buffer.setSample (random.nextInt (buffer.getNumChannels()), random.nextInt (n),
                                      values[random.nextInt ((int) std::size (values))]);
                break;
            case 1: // a burst at the limit the plug-in accepts, or far beyond
            {
                const float level = random.nextBool() ? 1.0e5f : 1.0e20f;
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (c, i, random.nextBool() ? level : -level);
                break;
            }
            case 2: // a whole block of one non-finite value
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (c), values[random.nextInt (3)], n);
                break;
            default:
                break; // ordinary audio
        }
    }

private:
    juce::Random random;
    juce::int64 t = 0;
};

struct Findings
{
    juce::int64 nonFinite = 0;
    float peak = 0.0f;

    void take (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* x = buffer.getReadPointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                if (! std::isfinite (x[i]))
                    ++nonFinite;
                else
                    peak = std::max (peak, std::abs (x[i]));
            }
        }
    }
};

juce::AudioProcessor::BusesLayout layoutOf (int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }
} // namespace

TEST (Vst3Stress, AMinuteOfHostileHostingLeavesNoOutputThatDoesNotRecover)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (LARIMEN_VST3_BUNDLE).getFullPathName());
    ASSERT_EQ (types.size(), 1);
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_NE (plugin->getBypassParameter(), nullptr);

    juce::StringArray failures;
    juce::MidiBuffer midi;
    int sessions = 0;
    juce::int64 blocks = 0, changes = 0, hostileNonFinite = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    juce::Random sessionSeeds (20261215);
    while (juce::Time::getMillisecondCounterHiRes() - started < runSeconds * 1000.0)
    {
        // Each session can be replayed alone from its seed.
        const auto seed = sessionSeeds.nextInt64();
        juce::Random random (seed);
        const double rate = sampleRates[random.nextInt ((int) std::size (sampleRates))];
        const int channels = 1 + random.nextInt (2);
        const int maxBlock = maxBlockSizes[random.nextInt ((int) std::size (maxBlockSizes))];
        const auto session = "seed " + juce::String (seed) + ": " + juce::String (rate) + " Hz, "
                             + juce::String (channels) + " ch, blocks up to " + juce::String (maxBlock);

        plugin->releaseResources();
        if (! plugin->setBusesLayout (layoutOf (channels)))
        {
            failures.add (session + ": layout refused");
            continue;
        }
        plugin->prepareToPlay (rate, maxBlock);
        pump (5);

        Signal signal (seed);
        juce::AudioBuffer<float> buffer (channels, maxBlock);
        Findings hostile;
        {
            const Automation automation (*plugin, seed);
            const int hostileBlocks = juce::jmin (maxHostileBlocks, (int) (maxHostileSeconds * rate / maxBlock) + 1);
            for (int b = 0; b < hostileBlocks; ++b, ++blocks)
            {
                const int n = random.nextInt (maxBlock + 1); // 0 included
                buffer.setSize (channels, n, false, false, true);
                signal.hostile (buffer, rate);
                if (random.nextInt (20) == 0)
                    plugin->processBlockBypassed (buffer, midi);
                else
                    plugin->processBlock (buffer, midi);
                hostile.take (buffer);
            }
            changes += automation.changes();
        }
        hostileNonFinite += hostile.nonFinite;
        if (hostile.nonFinite > 0 || hostile.peak > hostileOutputBound)
            failures.add (session + ": " + juce::String (hostile.nonFinite) + " non-finite samples, peak "
                          + juce::String (hostile.peak) + " under hostile input");

        // The host settles: ordinary values everywhere, not bypassed, clean audio.
        for (auto* parameter : plugin->getParameters())
            parameter->setValueNotifyingHost (parameter == plugin->getBypassParameter() ? 0.0f : random.nextFloat());
        plugin->getParameters()[7]->setValueNotifyingHost (1.0f); // "ON"
        plugin->getParameters()[2]->setValueNotifyingHost (0.5f); // "OUTPUT" at 0 dB

        // Long enough for the hostile audio to leave the plug-in's delay line before the second half,
        // which is the part checked, begins.
        const double recoverySamples = juce::jmin (recoverySeconds * rate,
                                                   juce::jmax (minRecoverySeconds * rate, 4.0 * plugin->getLatencySamples()));
        const int recoveryBlocks = (int) std::ceil (recoverySamples / maxBlock);
        const auto checkedFrom = (juce::int64) (recoverySamples / 2.0);
        Findings recovered;
        double energy = 0.0;
        juce::int64 counted = 0, position = 0;
        buffer.setSize (channels, maxBlock, false, false, true);
        juce::AudioBuffer<float> checked (channels, maxBlock);
        for (int b = 0; b < recoveryBlocks; ++b, ++blocks, position += maxBlock)
        {
            signal.clean (buffer, rate);
            plugin->processBlock (buffer, midi);
            const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) maxBlock, checkedFrom - position);
            if (skip == maxBlock)
                continue;
            checked.setSize (channels, maxBlock - skip, false, false, true);
            for (int c = 0; c < channels; ++c)
                checked.copyFrom (c, 0, buffer, c, skip, maxBlock - skip);
            recovered.take (checked);
            for (int i = 0; i < checked.getNumSamples(); ++i, ++counted)
                energy += (double) checked.getSample (0, i) * checked.getSample (0, i);
        }
        const double rms = std::sqrt (energy / (double) juce::jmax ((juce::int64) 1, counted));
        // No stage of the chain can take a clean voice below -120 dB: silence here is latched.
        if (recovered.nonFinite > 0 || recovered.peak > cleanOutputBound || ! (rms > 1.0e-6))
            failures.add (session + ": after recovery " + juce::String (recovered.nonFinite) + " non-finite samples, peak "
                          + juce::String (recovered.peak) + ", rms " + juce::String (rms));
        ++sessions;
    }

    plugin.reset();
    pump (20);

    std::printf ("%d sessions, %lld blocks, %lld parameter changes in %.1f s\n", sessions, (long long) blocks,
                 (long long) changes, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    EXPECT_GE (sessions, 20);
    EXPECT_EQ (hostileNonFinite, 0);
    EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");
}
