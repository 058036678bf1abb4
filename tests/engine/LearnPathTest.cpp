// Whole learn passes through the processor, as a host and a user drive it: a pass is started, a
// synthetic voice plays until the engine has heard 20 s of it, the learn job runs on the pool, and
// the processed voice is then compared with the voice profile.

#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

using namespace testsignals;

namespace
{
constexpr double testRate = 48000.0;
constexpr int block = 512;

// Harmonic syllables with pauses, sibilant noise bursts and a noise floor.
std::vector<float> voice (double seconds, std::uint32_t seed, double f0 = 130.0)
{
    SpeechOptions o;
    o.seed = seed;
    o.f0 = f0;
    o.harmonicTilt = 0.5; // most of the energy between 200 Hz and 4 kHz, where a voice has it
    o.pitchSpread = 0.3;  // an intonation that spreads the harmonics over the long-term spectrum
    o.syllableSeconds = 0.3;
    o.pauseSeconds = 0.3; // long enough for the de-noiser to hear the noise floor alone
    o.voiceAmplitude = 0.15f;
    o.sibilantAmplitude = 0.12f;
    o.noiseFloor = 0.003f;
    return speechLike ((int) (seconds * testRate), testRate, o);
}

struct LearnHost : ProcessorHarness
{
    explicit LearnHost (int profile = 0, WorkerPool::Mode poolMode = WorkerPool::Mode::threaded)
        : ProcessorHarness (2, testRate, block, poolMode)
    {
        setParameter ("RIDER", 0.0f);
        if (profile != 0)
        {
            setParameter ("VoiceProfile", (float) profile);
            EXPECT_TRUE (waitUntil ([this, profile] { return eq().voiceProfile.load() == profile; }));
        }
    }

    MatchEq& eq() { return processor().matchEq; }

    // "AUTO" switched by the host, and the processor's answer on the message thread.
    void switchAuto (bool on)
    {
        setParameter ("AUTO", on ? 1.0f : 0.0f);
        processor().followEngine();
    }

    // Starts a pass (unless "AUTO" is on already) and plays the voice until the engine has
    // measured enough of it; returns the state it reached (learning when the voice ran out first).
    int playPass (const std::vector<float>& signal)
    {
        if (parameter ("AUTO") < 0.5f)
            switchAuto (true);
        for (size_t start = 0; start < signal.size(); start += block)
        {
            runMono ({ signal.begin() + (long) start, signal.begin() + (long) std::min (signal.size(), start + block) });
            if (start > 0 && eq().learnState.load() != LearnState::learning)
                break;
        }
        return eq().learnState.load();
    }

    // Keeps blocks coming while the learn job runs, and the processor's follower ticking, until
    // the pass is learned; then one more block, in which the audio thread sees the pass end.
    bool awaitLearned()
    {
        for (int i = 0; i < 2000 && eq().learnState.load() != LearnState::learned; ++i)
        {
            runMono (silence (block));
            runWaitingJobs();
            juce::Thread::sleep (2);
            processor().followEngine();
        }
        runMono (silence (block));
        return eq().learnState.load() == LearnState::learned;
    }

    bool learn (const std::vector<float>& signal)
    {
        return playPass (signal) == LearnState::computing && awaitLearned();
    }

    // A pool held to be stepped runs what waits in it here; a threaded one runs it by itself.
    void runWaitingJobs()
    {
        while (processor().workerPool().runNextJob())
        {
        }
    }

    // Plays blocks, with the follower ticking, until every queued pool job has had its effect on
    // the bands.
    void settle (int blocks = 200)
    {
        for (int i = 0; i < blocks; ++i)
        {
            runMono (silence (block));
            runWaitingJobs();
            juce::Thread::sleep (1);
            processor().followEngine();
        }
    }
};

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

bool sameBands (const EqBandTable& a, const EqBandTable& b)
{
    for (int i = 0; i < 10; ++i)
        if (a.freqHz[i] != b.freqHz[i] || a.gainDb[i] != b.gainDb[i] || a.q[i] != b.q[i])
            return false;
    return true;
}

// The same bands as far as their parameters hold them (the table is taken back from the band
// parameters once they are written: gains to 0.01 dB).
bool sameBandsAsParameters (const EqBandTable& a, const EqBandTable& b)
{
    for (int i = 0; i < 10; ++i)
        if (std::abs (a.freqHz[i] - b.freqHz[i]) > 1.0e-4f * a.freqHz[i] || std::abs (a.gainDb[i] - b.gainDb[i]) > 0.006f
            || a.q[i] != b.q[i])
            return false;
    return true;
}

// Long-term level of each third-octave band from 125 Hz to 8 kHz, from an averaged 8192-point
// power spectrum at the test testRate.
std::vector<double> thirdOctaveLevels (const std::vector<double>& binPower)
{
    std::vector<double> levels;
    const double binHz = testRate / 8192.0;
    for (double centre = 125.0; centre <= 8000.0 * 1.01; centre *= std::pow (2.0, 1.0 / 3.0))
    {
        double sum = 1e-30;
        for (int k = 1; k < 4096; ++k)
        {
            const double f = k * binHz;
            if (f >= centre / std::pow (2.0, 1.0 / 6.0) && f < centre * std::pow (2.0, 1.0 / 6.0))
                sum += binPower[(size_t) k];
        }
        levels.push_back (10.0 * std::log10 (sum));
    }
    return levels;
}

std::vector<double> averagePowerSpectrum (const std::vector<float>& x)
{
    juce::dsp::FFT fft (13);
    std::vector<float> window (8192), buffer (16384);
    for (int i = 0; i < 8192; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / 8191.0f);
    std::vector<double> power (4096, 0.0);
    int frames = 0;
    for (size_t start = 0; start + 8192 <= x.size(); start += 4096, ++frames)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        for (int i = 0; i < 8192; ++i)
            buffer[(size_t) i] = x[start + (size_t) i] * window[(size_t) i];
        fft.performFrequencyOnlyForwardTransform (buffer.data());
        for (int k = 0; k < 4096; ++k)
            power[(size_t) k] += (double) buffer[(size_t) k] * buffer[(size_t) k];
    }
    for (auto& p : power)
        p /= std::max (frames, 1);
    return power;
}

// RMS distance in dB between two band-level curves once their mean offset is removed: how far
// the shapes differ, whatever the levels.
double shapeDistanceDb (const std::vector<double>& a, const std::vector<double>& b)
{
    double mean = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        mean += a[i] - b[i];
    mean /= (double) a.size();
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::pow (a[i] - b[i] - mean, 2.0);
    return std::sqrt (sum / (double) a.size());
}
} // namespace

TEST (LearnPath, APassLearnsEverySettingAndMovesTheVoiceTowardsTheProfile)
{
    LearnHost host (2); // "TENOR"
    auto& p = host.processor();
    auto& eq = host.eq();

    ASSERT_EQ (host.playPass (voice (40.0, 1)), LearnState::computing);
    EXPECT_GE (eq.learnedSeconds.load(), eq.learnSeconds);
    EXPECT_GT (eq.framesAnalysed.load(), 0);
    ASSERT_TRUE (host.awaitLearned());

    EXPECT_GE (p.denoiser.activeThresholds.load(), 0);
    EXPECT_FLOAT_EQ (p.suggestedDenoiserAmount.load(), 35.0f);
    EXPECT_TRUE (p.hasLearnedDeEssBand.load());
    EXPECT_GE (p.learnedDeEssPeakHz.load(), 2000.0f);
    EXPECT_LT (p.learnedDeEssPeakHz.load(), 16000.0f);
    const float amount = eq.learnedDeEssAmount.load();
    EXPECT_GE (amount, 0.0f);
    EXPECT_LE (amount, 100.0f);

    const auto bands = eq.getBands();
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_GE (bands.freqHz[i], 99.9f);
        EXPECT_LE (bands.freqHz[i], 10001.0f);
        EXPECT_GE (bands.q[i], 0.1824f);
        EXPECT_LE (bands.q[i], 6.0001f);
        EXPECT_GE (bands.gainDb[i], -20.001f);
        EXPECT_LE (bands.gainDb[i], 3.001f);
        if (i > 0)
            EXPECT_LE (bands.freqHz[i - 1], bands.freqHz[i]);
    }

    // The learned settings in force, as the editor applies them: the processed voice must lie
    // clearly closer to the profile than the unprocessed one.
    host.setParameter ("MATCH", 100.0f);
    host.setParameter ("DeESSER", amount);
    const auto fresh = voice (20.0, 2);
    const auto processed = host.runMono (fresh);
    const int latency = p.getLatencySamples();
    const std::vector<float> aligned (processed.begin() + latency, processed.end());

    std::vector<double> profilePower (4096);
    for (int k = 0; k < 4096; ++k)
        profilePower[(size_t) k] = std::pow (10.0, eq.profileSpectrumDb[(size_t) k] / 10.0);
    const auto profileLevels = thirdOctaveLevels (profilePower);
    const double before = shapeDistanceDb (thirdOctaveLevels (averagePowerSpectrum (fresh)), profileLevels);
    const double after = shapeDistanceDb (thirdOctaveLevels (averagePowerSpectrum (aligned)), profileLevels);
    EXPECT_LT (after, 0.7 * before) << "before " << before << " dB, after " << after << " dB";
}

TEST (LearnPath, AProfileChangeOrAReferenceAfterThePassRedesignsAndFadesIn)
{
    LearnHost host;
    auto& eq = host.eq();
    ASSERT_TRUE (host.learn (voice (30.0, 3)));
    host.setParameter ("MATCH", 100.0f);
    host.settle (20);
    const auto learned = eq.getBands();

    host.setParameter ("VoiceProfile", 3.0f); // "HIGH"
    ASSERT_TRUE (waitUntil ([&] { host.processor().followEngine(); return eq.newEqReady.load(); }));
    host.runMono (silence (block));
    EXPECT_TRUE (eq.fading || eq.crossfading);
    host.settle (20);
    EXPECT_FALSE (eq.fading || eq.crossfading);
    const auto high = eq.getBands();
    EXPECT_FALSE (sameBands (high, learned));
    EXPECT_EQ (eq.learnState.load(), LearnState::learned);

    // A reference file: the bands are designed towards it and "VoiceProfile" moves to 4.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("larimen-learn-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("reference.wav");
    {
        const auto reference = mix (pinkNoise ((int) (10 * testRate), 0.2f, 9), sine ((int) (10 * testRate), testRate, 2500, 0.1f));
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), testRate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        const float* channels[] = { reference.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) reference.size()));
    }
    host.processor().loadCustomReference (file);
    ASSERT_TRUE (waitUntil ([&] { host.processor().followEngine(); return host.parameter ("VoiceProfile") == 4.0f; }));
    ASSERT_TRUE (waitUntil ([&] { host.settle (5); return ! sameBands (eq.getBands(), high); }));
    EXPECT_FALSE (sameBands (eq.getBands(), high));
    EXPECT_EQ (eq.voiceProfile.load(), 4);
    folder.deleteRecursively();
}

TEST (LearnPath, ACancelledOrResetPassBringsTheEarlierNoiseProfileBack)
{
    for (int command : { (int) LearnCommand::cancel, (int) LearnCommand::reset })
    {
        LearnHost host;
        auto& d = host.processor().denoiser;
        ASSERT_TRUE (host.learn (voice (30.0, 4)));
        const int active = d.activeThresholds.load();
        ASSERT_GE (active, 0);
        const auto thresholds = d.thresholds[(size_t) active];

        ASSERT_EQ (host.playPass (voice (3.0, 5)), LearnState::learning);
        EXPECT_EQ (d.activeThresholds.load(), -1); // no de-noising while a pass listens
        if (command == LearnCommand::cancel)
            host.switchAuto (false);
        else
            host.eq().learnCommand = command;
        host.runMono (silence (block));

        // Cancelled, the result from before the pass stays in force; reset, there is none.
        EXPECT_EQ (host.eq().learnState.load(), command == LearnCommand::cancel ? LearnState::learned : LearnState::idle) << command;
        ASSERT_GE (d.activeThresholds.load(), 0) << command;
        EXPECT_EQ (d.thresholds[(size_t) d.activeThresholds.load()], thresholds) << command;
    }
}

TEST (LearnPath, AProfileChangeDuringTheLearnJobEndsInADesignForTheNewProfile)
{
    // The same pass twice: once left alone, once with "HIGH" asked for as soon as the engine has
    // heard enough. The second must end on a design for "HIGH", not on the first profile's.
    const auto signal = voice (30.0, 6);

    LearnHost alone;
    ASSERT_TRUE (alone.learn (signal));
    const auto manBands = alone.eq().getBands();

    LearnHost changed;
    ASSERT_EQ (changed.playPass (signal), LearnState::computing);
    changed.setParameter ("VoiceProfile", 3.0f);
    ASSERT_TRUE (changed.awaitLearned());
    ASSERT_TRUE (waitUntil ([&] { return changed.eq().voiceProfile.load() == 3; }));

    // The first design, for the old profile, is in place when the pass turns learned; the second
    // follows on the pool.
    ASSERT_TRUE (waitUntil ([&] { changed.settle (1); return ! sameBands (changed.eq().getBands(), manBands); }));
    changed.settle (20);
    const auto final = changed.eq().getBands();
    // The same measurement against "HIGH", designed again here.
    const auto held = changed.eq().heldMeasurement();
    const auto high = changed.eq().fitBands (held.voiceSpectrumDb, held.deEssCompensationDb);
    ASSERT_TRUE (high.has_value());
    EXPECT_TRUE (sameBandsAsParameters (*high, final));
}

TEST (LearnPath, AProfileChosenWhileAFailedPassIsComputedIsLoadedAtOnce)
{
    LearnHost host;
    auto& eq = host.eq();

    // A pass that analysed no frame: the engine has heard enough before any frame was measured.
    host.switchAuto (true);
    host.runMono (silence (block));
    ASSERT_EQ (eq.learnState.load(), LearnState::learning);
    ASSERT_EQ (eq.framesAnalysed.load(), 0);
    eq.learnState = LearnState::computing;

    // "WOMAN" is chosen while the learn job waits; the job then finds nothing to design from.
    host.setParameter ("VoiceProfile", 1.0f);
    host.runMono (silence (block));
    ASSERT_TRUE (waitUntil ([&] { host.processor().followEngine(); return eq.learnState.load() == LearnState::idle; }));
    EXPECT_TRUE (waitUntil ([&] { return eq.voiceProfile.load() == 1; }));
    EXPECT_EQ (host.parameter ("AUTO"), 0.0f);

    // A later choice survives a later pass: the engine ends on the profile the parameter shows.
    host.setParameter ("VoiceProfile", 2.0f);
    ASSERT_TRUE (waitUntil ([&] { return eq.voiceProfile.load() == 2; }));
    ASSERT_TRUE (host.learn (voice (30.0, 7)));
    host.settle (20);
    EXPECT_EQ (eq.voiceProfile.load(), 2);
    EXPECT_EQ (host.parameter ("VoiceProfile"), 2.0f);
}

TEST (LearnPath, CancellingAPassLeavesTheResultFromBeforeIt)
{
    // Two instances learn the same voice. Then both hear another one, and one of them learns
    // from it in a second pass, which "AUTO" cancels while it measures, while its job computes,
    // or after the job has reported its result but before the processor has looked: everything
    // the first pass learned is still in force, in the engine and in the parameters, and the two
    // sound the same.
    enum class CancelledWhile { measuring, computing, reported };
    for (auto moment : { CancelledWhile::measuring, CancelledWhile::computing, CancelledWhile::reported })
    {
        SCOPED_TRACE ((int) moment);
        LearnHost host, twin;
        auto& p = host.processor();
        auto& eq = host.eq();
        for (auto* h : { &host, &twin })
        {
            ASSERT_TRUE (h->learn (voice (30.0, 4)));
            h->setParameter ("MATCH", 100.0f);
            h->processor().followEngine();
            h->settle (100);
        }

        const auto bands = eq.getBands();
        const auto thresholds = p.denoiser.thresholds[(size_t) juce::jmax (0, p.denoiser.activeThresholds.load())];
        const float suggested = p.suggestedDenoiserAmount.load(), deEssAmount = eq.learnedDeEssAmount.load();
        const float deEssPeak = p.learnedDeEssPeakHz.load(), level = eq.learnedLevelDb.load();
        const auto measurement = eq.heldMeasurement();
        std::vector<float> parameters;
        for (auto* parameter : p.getParameters())
            parameters.push_back (parameter->getValue());

        host.switchAuto (true);
        const auto other = voice (moment == CancelledWhile::measuring ? 3.0 : 30.0, 8, 190.0);
        for (size_t start = 0; start < other.size() && eq.learnState.load() != LearnState::computing; start += block)
        {
            const std::vector<float> part (other.begin() + (long) start, other.begin() + (long) std::min (other.size(), start + block));
            host.runMono (part);
            twin.runMono (part);
        }
        if (moment == CancelledWhile::reported)
        {
            // The job has run to its end; the message thread has not yet looked.
            ASSERT_TRUE (waitUntil ([&]
                                    {
                                        host.runMono (silence (block));
                                        twin.runMono (silence (block));
                                        return p.workerPool().numWaitingJobs() == 0;
                                    }));
        }
        else
        {
            // The job has only just been posted: its first step (the noise learn) takes far longer.
            ASSERT_EQ (eq.learnState.load(), moment == CancelledWhile::computing ? LearnState::computing : LearnState::learning);
        }
        EXPECT_TRUE (sameBands (eq.getBands(), bands)); // nothing of the pass is in force before it is applied
        host.switchAuto (false);
        ASSERT_TRUE (waitUntil ([&]
                                {
                                    host.runMono (silence (block));
                                    twin.runMono (silence (block));
                                    p.followEngine();
                                    return eq.learnState.load() == LearnState::learned;
                                }));
        host.settle (100);
        twin.settle (100);

        EXPECT_TRUE (sameBands (eq.getBands(), bands));
        ASSERT_GE (p.denoiser.activeThresholds.load(), 0);
        EXPECT_EQ (p.denoiser.thresholds[(size_t) p.denoiser.activeThresholds.load()], thresholds);
        EXPECT_FALSE (p.denoiser.captureEnabled);
        EXPECT_EQ (p.suggestedDenoiserAmount.load(), suggested);
        EXPECT_EQ (eq.learnedDeEssAmount.load(), deEssAmount);
        EXPECT_EQ (p.learnedDeEssPeakHz.load(), deEssPeak);
        EXPECT_EQ (eq.learnedLevelDb.load(), level);
        // The measurement a new profile would be designed from is the first pass's.
        EXPECT_EQ (eq.heldMeasurement().id, measurement.id);
        EXPECT_EQ (eq.heldMeasurement().voiceSpectrumDb, twin.eq().heldMeasurement().voiceSpectrumDb);
        std::vector<float> after;
        for (auto* parameter : p.getParameters())
            after.push_back (parameter->getValue());
        EXPECT_EQ (after, parameters);

        // Prepared anew, both start every stage from rest and in the same phase of its frames.
        host.prepare (testRate, block);
        twin.prepare (testRate, block);
        const auto probe = voice (2.0, 9);
        EXPECT_LT (largestDifference (host.runMono (probe), twin.runMono (probe)), 1.0e-6f);
    }
}

TEST (LearnPath, APassCancelledWhileItsJobWaitsLeavesNothingToTheNextOne)
{
    // A pass measures while the pool is busy with another job (a profile change, held here in a
    // pool that runs only when told), so its learn job waits behind it. "AUTO" cancels the pass
    // there; the host then prepares the plug-in, which empties the queue: the job never runs. The
    // next pass is learned and applied.
    LearnHost host (0, WorkerPool::Mode::stepped);
    auto& eq = host.eq();
    ASSERT_TRUE (host.learn (voice (30.0, 4)));
    host.settle (20);
    const auto bands = eq.getBands();

    host.setParameter ("VoiceProfile", 2.0f);
    ASSERT_EQ (host.playPass (voice (30.0, 8, 190.0)), LearnState::computing);
    host.runMono (silence (block)); // the learn job is posted behind the profile change
    ASSERT_EQ (host.processor().workerPool().numWaitingJobs(), 2);
    host.switchAuto (false);

    host.prepare (testRate, block);
    EXPECT_EQ (eq.learnState.load(), LearnState::learned);
    EXPECT_TRUE (sameBands (eq.getBands(), bands));
    host.settle (20);

    ASSERT_EQ (host.playPass (voice (30.0, 11, 220.0)), LearnState::computing);
    ASSERT_TRUE (host.awaitLearned());
    EXPECT_EQ (host.parameter ("AUTO"), 0.0f);
    EXPECT_EQ (host.parameter ("MATCH"), 100.0f);
    EXPECT_FALSE (sameBands (eq.getBands(), bands)) << "the next pass's result was lost";
}

TEST (LearnPath, ADesignThatReplacesTheTableIsWrittenIntoTheBandParameters)
{
    // Two instances learn the same voice; "WOMAN" replaces the design of each, with no editor
    // open. The band parameters then describe the table in force, and one instance restored from
    // the other's saved project plays exactly what the other plays.
    const auto signal = voice (30.0, 3);
    LearnHost a, b;
    std::vector<EqBandTable> learned;
    for (auto* host : { &a, &b })
    {
        ASSERT_TRUE (host->learn (signal));
        host->setParameter ("MATCH", 80.0f);
        host->settle (20);
        learned.push_back (host->eq().getBands());
        host->setParameter ("VoiceProfile", 1.0f);
    }
    // The processor writes the parameters on the message thread once the design is stored.
    auto parametersDescribeTheTable = [] (LearnHost& host)
    {
        host.processor().followEngine();
        const auto bands = host.eq().getBands();
        for (int band = 1; band <= 10; ++band)
        {
            const juce::String n (band);
            if (std::abs (host.parameter ("EQ" + n + "Gain") - 0.8f * bands.gainDb[band - 1]) > 1.0e-4f
                || std::abs (host.parameter ("EQ" + n + "Freq") - bands.freqHz[band - 1]) > 1.0e-3f)
                return false;
        }
        return true;
    };
    for (auto* host : { &a, &b })
    {
        const auto& before = learned[host == &a ? 0 : 1];
        ASSERT_TRUE (waitUntil ([&] { host->settle (1); return ! sameBands (host->eq().getBands(), before); }));
        EXPECT_TRUE (waitUntil ([&] { return parametersDescribeTheTable (*host); }));
        host->settle (20);
    }

    juce::MemoryBlock project;
    a.processor().getStateInformation (project);
    b.processor().setStateInformation (project.getData(), (int) project.getSize());
    b.settle (50);

    // Prepared anew, both start every stage from rest and in the same phase of its frames.
    a.prepare (testRate, block);
    b.prepare (testRate, block);
    const auto probe = voice (2.0, 9);
    EXPECT_LT (largestDifference (a.runMono (probe), b.runMono (probe)), 1.0e-6f);
}

TEST (LearnPath, AutoOffAndOnAgainWhileTheJobComputesStartsAfreshFromTheEarlierResult)
{
    // The cancel is kept apart from the start that follows it: the cancelled pass's job gives up,
    // the new pass begins once the engine has left the old one, and cancelling that one too leaves
    // the same result in force.
    LearnHost host;
    auto& p = host.processor();
    auto& eq = host.eq();
    ASSERT_TRUE (host.learn (voice (30.0, 4)));
    host.settle (20);
    const auto bands = eq.getBands();

    host.switchAuto (true);
    ASSERT_EQ (host.playPass (voice (30.0, 8, 190.0)), LearnState::computing);
    host.switchAuto (false);
    host.switchAuto (true);
    ASSERT_TRUE (waitUntil ([&] { host.runMono (silence (block)); p.followEngine(); return eq.learnState.load() == LearnState::learning; }));
    EXPECT_TRUE (sameBands (eq.getBands(), bands));

    host.runMono (voice (2.0, 10));
    host.switchAuto (false);
    host.settle (5);
    EXPECT_EQ (eq.learnState.load(), LearnState::learned);
    EXPECT_TRUE (sameBands (eq.getBands(), bands));
}

namespace
{
// A host's listener on one parameter that does something once, inside the parameter's notification
// (as a host answering a change at once may).
struct InsideNotification : juce::AudioProcessorParameter::Listener
{
    InsideNotification (juce::AudioProcessorParameter& p, std::function<void()> what) : parameter (p), action (std::move (what))
    {
        parameter.addListener (this);
    }
    ~InsideNotification() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override
    {
        if (! done)
        {
            done = true;
            action();
        }
    }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::function<void()> action;
    bool done = false;
};

// The value a saved state holds for the parameter (NaN when it holds none).
float savedValue (const juce::MemoryBlock& state, const juce::String& id)
{
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == id && child->hasAttribute ("value"))
                return (float) child->getDoubleAttribute ("value");
    return std::numeric_limits<float>::quiet_NaN();
}
} // namespace

TEST (LearnPath, AStateLoadedInsideTheFlowsOwnBandWritesBringsItsProfileToTheEngine)
{
    // The host loads a project inside the flow's own writes of the band gains as a pass starts.
    LearnHost host (0, WorkerPool::Mode::stepped);
    auto& p = host.processor();
    host.setParameter ("MATCH", 100.0f);
    host.setParameter ("EQ1Gain", 6.0f);
    host.setParameter ("VoiceProfile", 2.0f);
    host.settle (5);
    const auto project = stateOf (p);
    host.setParameter ("VoiceProfile", 0.0f);
    host.settle (5);
    ASSERT_EQ (host.eq().voiceProfile.load(), 0);

    InsideNotification load (*p.apvts.getParameter ("EQ1Gain"), [&] { p.setStateInformation (project.getData(), (int) project.getSize()); });
    host.switchAuto (true);
    ASSERT_TRUE (load.done);
    host.settle (5);
    EXPECT_EQ (host.parameter ("VoiceProfile"), 2.0f);
    EXPECT_EQ (host.eq().voiceProfile.load(), 2);
}

TEST (LearnPath, AStateTakenWhileAPassIsAppliedSavesANonFiniteValueAsItsDefault)
{
    LearnHost host (0, WorkerPool::Mode::stepped);
    auto& p = host.processor();
    ASSERT_EQ (host.playPass (voice (30.0, 4)), LearnState::computing);
    host.runWaitingJobs();
    auto& output = *p.apvts.getParameter ("OUTPUT");
    const float outputDefault = output.convertFrom0to1 (output.getDefaultValue());
    output.setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ (savedValue (stateOf (p), "OUTPUT"), outputDefault);

    host.setParameter ("MATCH", 50.0f);
    juce::MemoryBlock taken;
    InsideNotification take (*p.apvts.getParameter ("MATCH"), [&] { taken = stateOf (p); });
    p.followEngine();
    ASSERT_EQ (host.eq().learnState.load(), LearnState::learned);
    ASSERT_TRUE (take.done);
    EXPECT_EQ (savedValue (taken, "OUTPUT"), outputDefault);
    EXPECT_EQ (savedValue (taken, "MATCH"), 100.0f);
}

TEST (LearnPath, ADamagedStateStandsAsTheParameterTreeMakesItStandInEveryStateTakenDuringAndAfter)
{
    // Each state also moves "RIDER", inside whose notification a state is taken during the load.
    struct Case
    {
        const char* what;
        const char* id;
        std::function<void (juce::XmlElement&)> damage;
        float stands;
    };
    auto appendParameter = [] (juce::XmlElement& xml, const char* id, double value)
    {
        auto* copy = xml.createNewChildElement ("PARAM");
        copy->setAttribute ("id", id);
        copy->setAttribute ("value", value);
    };
    const Case cases[] = {
        { "a parameter lacking", "OUTPUT", [] (juce::XmlElement& xml) { xml.removeChildElement (xml.getChildByAttribute ("id", "OUTPUT"), true); }, 0.0f },
        { "a parameter without a value", "OUTPUT", [] (juce::XmlElement& xml) { xml.getChildByAttribute ("id", "OUTPUT")->removeAttribute ("value"); }, 0.0f },
        { "a parameter twice", "OUTPUT", [&] (juce::XmlElement& xml) { appendParameter (xml, "OUTPUT", -5.0); }, -5.0f },
        { "\"AUTO\" twice, on the second time", "AUTO", [&] (juce::XmlElement& xml) { appendParameter (xml, "AUTO", 1.0); }, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LearnHost host (0, WorkerPool::Mode::stepped);
        auto& p = host.processor();
        host.setParameter ("OUTPUT", 6.0f);
        const auto saved = stateOf (p);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        xml->getChildByAttribute ("id", "RIDER")->setAttribute ("value", 77.0);
        c.damage (*xml);
        juce::MemoryBlock damaged;
        juce::AudioProcessor::copyXmlToBinary (*xml, damaged);

        juce::MemoryBlock during;
        {
            InsideNotification take (*p.apvts.getParameter ("RIDER"), [&] { during = stateOf (p); });
            p.setStateInformation (damaged.getData(), (int) damaged.getSize());
            ASSERT_TRUE (take.done);
        }
        host.settle (5);
        EXPECT_EQ (host.parameter ("RIDER"), 77.0f);
        EXPECT_EQ (host.parameter (c.id), c.stands);
        EXPECT_EQ (savedValue (during, c.id), c.stands);
        EXPECT_EQ (savedValue (stateOf (p), c.id), c.stands);
        EXPECT_NE (host.eq().learnState.load(), LearnState::learning);
    }
}

TEST (LearnPath, AStateTakenInsideANotificationWaitsForNoLoadOnAnotherThread)
{
    // While the follower (here, a host's write) notifies "RIDER", another thread loads a state: it
    // replaces the tree and will have to wait to notify "RIDER" in turn. A state taken meanwhile,
    // inside the notification, must not wait for that load, or neither would ever finish.
    LearnHost host (0, WorkerPool::Mode::stepped);
    auto& p = host.processor();
    const auto saved = stateOf (p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // The load notifies the parameters in the state's order: one that comes before "RIDER" (and
    // is not "AUTO", which a load always leaves off) shows when the load is under way.
    auto* earlier = xml->getFirstChildElement();
    while (earlier != nullptr && earlier->getStringAttribute ("id") == "AUTO")
        earlier = earlier->getNextElement();
    ASSERT_NE (earlier, nullptr);
    const auto first = earlier->getStringAttribute ("id");
    ASSERT_NE (first, "RIDER");
    auto& firstParameter = *p.apvts.getParameter (first);
    const auto& firstValue = *p.apvts.getRawParameterValue (first);
    const float firstBefore = firstValue.load();
    earlier->setAttribute ("value", firstParameter.convertFrom0to1 (firstParameter.getValue() > 0.5f ? 0.25f : 0.75f));
    xml->getChildByAttribute ("id", "RIDER")->setAttribute ("value", 33.0);
    juce::MemoryBlock project;
    juce::AudioProcessor::copyXmlToBinary (*xml, project);

    std::atomic<bool> taken { false };
    std::thread watchdog ([&]
    {
        for (int i = 0; i < 1000 && ! taken; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! taken)
        {
            std::fprintf (stderr, "a state taken inside a notification waited for a load on another thread: deadlock\n");
            std::abort();
        }
    });
    std::thread load;
    juce::MemoryBlock inside;
    {
        InsideNotification take (*p.apvts.getParameter ("RIDER"), [&]
        {
            load = std::thread ([&] { p.setStateInformation (project.getData(), (int) project.getSize()); });
            while (firstValue.load() == firstBefore)
                std::this_thread::yield();
            inside = stateOf (p);
            taken = true;
        });
        host.setParameter ("RIDER", 80.0f);
    }
    load.join();
    watchdog.join();
    EXPECT_EQ (savedValue (inside, "RIDER"), 33.0f);
    EXPECT_EQ (host.parameter ("RIDER"), 33.0f);
}
