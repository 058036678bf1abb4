/*
 * Tests how MatchEq turns an audio file into a reference profile, and how the processor takes a
 * loaded reference through its VoiceProfile parameter. The ReferenceFiles fixture writes each
 * test's files into a new temporary folder and removes it afterwards; MP3s come from the external
 * lame encoder. The tests expect a successful load to select profile 4, keep the reference
 * spectrum and its rate, and rebuild the profile for the prepared rate. A failed or stopped load
 * must leave the selection, profile, reference and sibilance state as they were. Other tests cover
 * memory use under lying headers, worker stop requests, and non-finite or overflowing samples.
 */
#include "engine/MatchEq.h"

#include "ProcessorHarness.h"
#include "TestFiles.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace
{
using Channels = std::vector<std::vector<float>>;

// A folder of reference files made for one test, removed afterwards.
class ReferenceFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A Uuid in the name gives each test its own folder, so repeated or parallel runs never
        // share files; ASSERT_TRUE ends the test if the folder cannot be made.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("larimen-reference-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    // Removes the folder and everything in it, including lame's intermediate WAV files.
    void TearDown() override { folder.deleteRecursively(); }

    // Chooses the writer by extension and writes the channels as integer PCM of the given bits (16
    // by default, 32 gives float WAV). Every channel must be at least as long as channel 0, whose
    // length sets the frame count.
    juce::File write (const juce::String& name, const Channels& channels, double rate, int bits = 16)
    {
        auto file = folder.getChildFile (name);
        std::unique_ptr<juce::AudioFormat> format;
        int quality = 0;

        if (file.hasFileExtension ("wav"))
            format = std::make_unique<juce::WavAudioFormat>();
        else if (file.hasFileExtension ("aif;aiff"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else if (file.hasFileExtension ("flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else if (file.hasFileExtension ("ogg"))
        {
            format = std::make_unique<juce::OggVorbisAudioFormat>();
            // Takes the last entry of the quality options, the highest one, so the lossy Ogg
            // profile stays within the 1 dB tolerance of the WAV profile.
            quality = format->getQualityOptions().size() - 1;
        }
        else if (file.hasFileExtension ("mp3"))
            return encodeMp3 (name, channels, rate);

        // createOutputStream appends to a file that already exists, so each call needs a name not
        // used before in the test.
        auto stream = file.createOutputStream();
        EXPECT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), rate, (unsigned int) channels.size(), bits, {}, quality));
        EXPECT_NE (writer, nullptr) << name;
        // The writer owns the stream once it is created, so releasing it here keeps the stream
        // from being deleted twice.
        stream.release();  // now the writer's

        std::vector<const float*> pointers;
        for (const auto& c : channels)
            pointers.push_back (c.data());
        EXPECT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size()));
        return file;
    }

    // JUCE writes no MP3: the test encodes one with Debian's lame.
    juce::File encodeMp3 (const juce::String& name, const Channels& channels, double rate)
    {
        // The intermediate WAV is named after the MP3 plus ".wav", for example "ref.mp3.wav", so
        // the two names never collide.
        const auto wav = write (name + ".wav", channels, rate);
        const auto mp3 = folder.getChildFile (name);
        juce::ChildProcess lame;
        // The fixed bitrate of 192 kbps keeps the encoded spectrum close to the source; --silent
        // keeps lame's progress output out of the test log.
        EXPECT_TRUE (lame.start (juce::StringArray { "lame", "--silent", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() }))
            << "lame is needed for the MP3 tests";
        // Waits at most 60 s; an exit code other than 0 then fails the test.
        lame.waitForProcessToFinish (60000);
        EXPECT_EQ (lame.getExitCode(), 0u);
        return mp3;
    }

    // Writes raw bytes unchanged, for headers and contents that no writer would produce.
    juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::File folder;
};

// Three tones a voice-like distance apart, in both channels.
Channels tones (int numSamples, double rate)
{
    // Tones at 300 Hz and 1 kHz with amplitude 0.2 and at 3 kHz with 0.1; their bins are compared
    // across formats and rates.
    auto x = testsignals::mix (testsignals::sine (numSamples, rate, 300.0, 0.2f), testsignals::sine (numSamples, rate, 1000.0, 0.2f));
    x = testsignals::mix (x, testsignals::sine (numSamples, rate, 3000.0, 0.1f));
    return { x, x };
}

// Bin of hz in an 8192-point transform, rounded: 1000 Hz at 44100 Hz gives 185.76, so bin 186, and
// 6000 Hz gives bin 1115. The profile's 4096 entries are that transform's bins below Nyquist.
int binOf (double hz, double rate) { return (int) std::lround (hz * 8192.0 / rate); }

// Block size 512 and two channels.
void prepare (MatchEq& eq, double rate = 44100.0) { eq.prepare ({ rate, 512, 2 }); }
} // namespace

TEST (ReferenceFormats, EachFormatIsRegisteredOnceInOrder)
{
    juce::AudioFormatManager formats;
    registerReferenceFormats (formats);
    // Exactly five formats, and the loop checks that index i holds the i-th extension, so order
    // counts as well as membership.
    ASSERT_EQ (formats.getNumKnownFormats(), 5);

    const char* extensions[] = { ".wav", ".aiff", ".flac", ".ogg", ".mp3" };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (formats.getKnownFormat (i)->getFileExtensions().contains (extensions[i])) << i;
}

TEST_F (ReferenceFiles, EveryFormatGivesTheSameProfile)
{
    const auto signal = tones (3 * 44100, 44100.0);
    std::vector<float> wavProfile;

    // Both AIFF extensions are tried. The first pass, the WAV, keeps its profile as the yardstick
    // for every later format.
    for (const auto* name : { "ref.wav", "ref.aif", "ref.aiff", "ref.flac", "ref.ogg", "ref.mp3" })
    {
        SCOPED_TRACE (name);
        MatchEq eq;
        prepare (eq);
        // Profile 2 is selected first, so the expected value 4 shows that the load itself switched
        // the selection.
        eq.setVoiceProfile (2);

        ASSERT_TRUE (eq.loadReference (write (name, signal, 44100.0)));
        EXPECT_EQ (eq.voiceProfile.load(), 4);
        EXPECT_TRUE (eq.hasProfile);
        EXPECT_EQ (eq.referenceSampleRate, 44100.0);
        ASSERT_EQ (eq.profileSpectrumDb.size(), 4096u);

        const auto& p = eq.profileSpectrumDb;
        // The 1 kHz bin must stand more than 30 dB above 6 kHz, where the signal has no tone, even
        // after lossy coding.
        EXPECT_GT (p[(size_t) binOf (1000.0, 44100.0)], p[(size_t) binOf (6000.0, 44100.0)] + 30.0f);

        if (wavProfile.empty())
        {
            wavProfile = p;
            continue;
        }

        for (const auto hz : { 300.0, 1000.0, 3000.0 })
            EXPECT_NEAR (p[(size_t) binOf (hz, 44100.0)], wavProfile[(size_t) binOf (hz, 44100.0)], 1.0) << hz;
    }
}

TEST_F (ReferenceFiles, ReferenceAtAnotherRateIsResampledAndCanBeSelectedAgain)
{
    MatchEq eq;
    prepare (eq, 48000.0);
    // A 44.1 kHz file loaded into an equaliser prepared at 48 kHz.
    auto file = write ("ref48.wav", tones (2 * 44100, 44100.0), 44100.0);
    ASSERT_TRUE (eq.loadReference (file));
    const auto reference = eq.referenceSpectrumDb;

    // The peak at 1 kHz lands on the 48 kHz bin of 1 kHz.
    const auto& p = eq.profileSpectrumDb;
    // binOf (1000, 48000) = 170.67, so bin 171; twelve bins to either side is about 70 Hz away and
    // must be 10 dB lower, which shows the peak was moved to the 48 kHz bin grid.
    const auto peak = (size_t) binOf (1000.0, 48000.0);
    EXPECT_GT (p[peak], p[peak - 12] + 10.0f);
    EXPECT_GT (p[peak], p[peak + 12] + 10.0f);

    // A built-in profile in between, a new rate, then the reference again without the file.
    eq.setVoiceProfile (0);
    // With the file deleted, the profile selected again below can only come from the stored
    // reference spectrum.
    ASSERT_TRUE (file.deleteFile());
    prepare (eq, 96000.0);
    eq.setVoiceProfile (4);
    EXPECT_TRUE (eq.hasProfile);
    // Re-preparing at 96 kHz keeps the reference spectrum unchanged; only the profile follows the
    // new rate.
    EXPECT_EQ (eq.referenceSpectrumDb, reference);

    MatchEq direct;
    prepare (direct, 96000.0);
    direct.resampleSpectrum (reference, 44100.0);
    // Resampling the stored spectrum from 44.1 kHz directly must give exactly the profile the
    // reselection built.
    EXPECT_EQ (eq.profileSpectrumDb, direct.profileSpectrumDb);
}

TEST_F (ReferenceFiles, FramesStartEveryFiftyMillisecondsAndNeedAllTheirSamples)
{
    // 8192 samples of 1 kHz, then a loud 5 kHz tail: the second frame (at 2205) sees the tail only
    // once the file reaches 2205 + 8192 samples.
    auto x = testsignals::concat (testsignals::sine (8192, 44100.0, 1000.0, 0.3f), testsignals::sine (2205, 44100.0, 5000.0, 0.9f));
    // binOf (5000, 44100) = 928.8, so bin 929.
    const auto bin5k = (size_t) binOf (5000.0, 44100.0);

    MatchEq eq;
    prepare (eq);
    // 8191 samples hold no whole 8192-sample frame, so nothing is analysed and the reference rate
    // stays 0.
    EXPECT_FALSE (eq.analyzeReference (x.data(), 8191, 44100.0));
    EXPECT_EQ (eq.referenceSampleRate, 0.0);

    // 8192 + 2204 samples still give only the frame at 0, which holds no tail; 8192 + 2205
    // completes the frame at 2205, whose tail raises bin 929 by over 30 dB.
    ASSERT_TRUE (eq.analyzeReference (x.data(), 8192 + 2204, 44100.0));
    const auto oneFrame = eq.referenceSpectrumDb[bin5k];
    ASSERT_TRUE (eq.analyzeReference (x.data(), 8192 + 2205, 44100.0));
    EXPECT_GT (eq.referenceSpectrumDb[bin5k], oneFrame + 30.0f);

    // Through a file: 8191 samples are refused and change nothing, 8192 are taken.
    eq.setVoiceProfile (1);
    const std::vector<float> first8191 (x.begin(), x.begin() + 8191);
    // A mono file of 8191 samples is refused and leaves the built-in profile 1 selected.
    EXPECT_FALSE (eq.loadReference (write ("short.wav", { first8191 }, 44100.0)));
    EXPECT_EQ (eq.voiceProfile.load(), 1);

    const std::vector<float> first8192 (x.begin(), x.begin() + 8192);
    EXPECT_TRUE (eq.loadReference (write ("exact.wav", { first8192 }, 44100.0)));
    EXPECT_EQ (eq.voiceProfile.load(), 4);
}

TEST_F (ReferenceFiles, OnlyTheFirst1200SecondsAreUsed)
{
    // At 400 Hz the file stays small: silence up to 1190 s, a 50 Hz tone up to 1200 s, then a
    // 150 Hz tone that must not be heard.
    constexpr double rate = 400.0;
    // 1190 s at 400 Hz is 476000 samples; the whole file is 1260 s, 504000 samples.
    auto x = testsignals::silence ((int) (1190 * rate));
    x = testsignals::concat (x, testsignals::sine ((int) (10 * rate), rate, 50.0, 0.5f));
    x = testsignals::concat (x, testsignals::sine ((int) (60 * rate), rate, 150.0, 0.5f));

    MatchEq eq;
    prepare (eq, rate);
    ASSERT_TRUE (eq.loadReference (write ("long.wav", { x }, rate)));
    const auto& spectrum = eq.referenceSpectrumDb;
    // At 400 Hz the bins are 1024 for 50 Hz and 3072 for 150 Hz; the 150 Hz tone starts only after
    // 1200 s, so its bin must be 40 dB below.
    EXPECT_GT (spectrum[(size_t) binOf (50.0, rate)], spectrum[(size_t) binOf (150.0, rate)] + 40.0f);
}

TEST_F (ReferenceFiles, FilesWithoutAUsableFrameLeaveTheProfileAsItWas)
{
    const auto tone = testsignals::sine (44100, 44100.0, 700.0, 0.5f);
    std::vector<float> opposite (tone.size());
    // The second channel is the first negated; the test expects no usable frame from such a pair.
    std::transform (tone.begin(), tone.end(), opposite.begin(), [] (float v) { return -v; });

    juce::MemoryBlock truncated;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (truncated, false), 44100.0, 1, 16, {}, 0));
        writer->writeFromFloatArrays (std::vector<const float*> { tone.data() }.data(), 1, (int) tone.size());
        // Deleting the writer completes the header before the block is cut.
        writer.reset();
    }
    // Only the first 40 bytes remain, part of the header and no audio.
    truncated.setSize (40);

    juce::MemoryBlock garbage (3000);
    // A fixed seed keeps the random bytes the same on each run.
    juce::Random (5).fillBitsRandomly (garbage.getData(), garbage.getSize());

    // Each case makes its file only when called, inside the loop below.
    struct Case { const char* name; std::function<juce::File()> make; };
    const Case cases[] = {
        { "silence", [&] { return write ("silence.wav", { testsignals::silence (44100) }, 44100.0); } },
        { "too quiet", [&] { return write ("quiet.flac", { testsignals::sine (44100, 44100.0, 700.0, 0.001f) }, 44100.0, 24); } },
        { "opposite channels", [&] { return write ("opposite.wav", { tone, opposite }, 44100.0); } },
        { "truncated header", [&] { return writeBytes ("truncated.wav", truncated); } },
        { "random bytes as MP3", [&] { return writeBytes ("noise.mp3", garbage); } },
        { "random bytes as Ogg", [&] { return writeBytes ("noise.ogg", garbage); } },
        { "empty AIFF", [&] { return writeBytes ("empty.aiff", {}); } },
        { "unknown extension", [&]
          {
              // Valid WAV contents under a .txt name, so only the extension can cause the refusal.
              const auto wav = write ("tone.wav", { tone }, 44100.0);
              const auto txt = wav.withFileExtension ("txt");
              EXPECT_TRUE (wav.copyFileTo (txt));
              return txt;
          } },
        { "missing file", [&] { return folder.getChildFile ("nothing.flac"); } },
    };

    MatchEq eq;
    prepare (eq);
    // A good reference is loaded first, so each failed load is checked against real reference
    // data.
    ASSERT_TRUE (eq.loadReference (write ("good.wav", tones (44100, 44100.0), 44100.0)));
    const auto reference = eq.referenceSpectrumDb;

    // Failures are checked with the loaded reference selected (4) and with a built-in profile (3).
    for (const int selected : { 4, 3 })
    {
        eq.setVoiceProfile (selected);
        const auto profile = eq.profileSpectrumDb;
        const auto sibilance = eq.hasReferenceSibilance;

        for (const auto& c : cases)
        {
            // Each failure must leave the selection, profile, reference spectrum and sibilance
            // state untouched.
            EXPECT_FALSE (eq.loadReference (c.make())) << c.name;
            EXPECT_EQ (eq.voiceProfile.load(), selected) << c.name;
            EXPECT_EQ (eq.profileSpectrumDb, profile) << c.name;
            EXPECT_EQ (eq.referenceSpectrumDb, reference) << c.name;
            EXPECT_EQ (eq.hasReferenceSibilance, sibilance) << c.name;
            EXPECT_TRUE (eq.hasProfile) << c.name;
        }
    }
}

#if JUCE_LINUX
TEST_F (ReferenceFiles, AHeaderClaimingHoursOfAudioCostsNoMemoryForThem)
{
    // Writes the audio inside the header that testfiles::wavClaimingHours builds at the given
    // rate.
    auto claiming = [this] (const juce::String& name, int rate, const std::vector<float>& audio)
    { return writeBytes (name, testfiles::wavClaimingHours (rate, audio)); };

    // The peak resident size of this process, reset first.
    const auto peakMb = []
    {
        juce::StringArray lines;
        // The VmHWM line of /proc/self/status gives the peak resident size in kB, converted here
        // to MB; 0 if the line is absent.
        juce::File ("/proc/self/status").readLines (lines);
        for (const auto& line : lines)
            if (line.startsWith ("VmHWM:"))
                return line.fromFirstOccurrenceOf (":", false, false).getDoubleValue() / 1024.0;
        return 0.0;
    };

    struct Case { const char* name; juce::File file; bool loads; };
    const Case cases[] = {
        { "four silent samples at 2^31 Hz", claiming ("silent.wav", 0x7fffffff, std::vector<float> (4, 0.0f)), false },
        { "100000 samples of noise at 192 kHz",
          claiming ("noise.wav", 192000, testsignals::whiteNoise (100000, 0.3f, 8)), true },
    };

    for (const auto& c : cases)
    {
        // Writing 5 to clear_refs resets the peak resident size, so each case measures only its
        // own load.
        juce::File ("/proc/self/clear_refs").replaceWithText ("5");
        const auto before = peakMb();

        MatchEq eq;
        prepare (eq);
        EXPECT_EQ (eq.loadReference (c.file), c.loads) << c.name;
        // The peak may rise by less than 100 MB during the load.
        EXPECT_LT (peakMb() - before, 100.0) << c.name;
    }
}
#endif

// A worker job of its own whose stop request is raised before it loads, as when the processor
// is prepared anew or destroyed during a load.
struct StoppedLoad : juce::ThreadPoolJob
{
    // The equaliser and file are held by the job; askToStop chooses whether the stop flag is
    // raised before loading.
    StoppedLoad (MatchEq& e, juce::File f, bool stop) : juce::ThreadPoolJob ("load"), eq (e), file (std::move (f)), askToStop (stop) {}

    JobStatus runJob() override
    {
        // Raises this job's own exit flag before loadReference runs, and the test expects the load
        // to be dropped then.
        if (askToStop)
            signalJobShouldExit();
        loaded = eq.loadReference (file);
        return jobHasFinished;
    }

    MatchEq& eq;
    juce::File file;
    bool askToStop;
    // Atomic because the pool thread writes it and the test thread reads it.
    std::atomic<bool> loaded { false };
};

TEST_F (ReferenceFiles, AStopRequestDropsTheLoad)
{
    const auto file = write ("ref.wav", tones (3 * 44100, 44100.0), 44100.0);
    juce::ThreadPool pool (1);

    for (const bool stop : { true, false })
    {
        MatchEq eq;
        prepare (eq);
        eq.setVoiceProfile (1);
        const auto profile = eq.profileSpectrumDb;

        StoppedLoad job (eq, file, stop);
        // False leaves ownership with the test, since the job lives on the stack; the wait lets
        // the job end before it goes out of scope.
        pool.addJob (&job, false);
        ASSERT_TRUE (pool.waitForJobToFinish (&job, 10000));

        EXPECT_EQ (job.loaded.load(), ! stop) << stop;
        EXPECT_EQ (eq.voiceProfile.load(), stop ? 1 : 4) << stop;
        // The profile must stay the same if and only if the load was stopped.
        EXPECT_EQ (eq.profileSpectrumDb == profile, stop) << stop;
    }
}

TEST_F (ReferenceFiles, ALoadThatPreparationsInterruptRunsAfterThem)
{
    // A minute of audio takes long enough to read that the preparations meet its load queued,
    // just started or halfway through; only closing may drop it.
    const auto file = write ("long.wav", tones (60 * 48000, 48000.0), 48000.0);

    // One preparation, then six alternating between 44.1 and 48 kHz, each followed by a block of
    // audio.
    for (const int preparations : { 1, 6 })
    {
        SCOPED_TRACE (preparations);
        ProcessorHarness host (2, 48000.0, 512);
        host.processor().loadCustomReference (file);

        for (int i = 0; i < preparations; ++i)
        {
            host.prepare (i % 2 == 0 ? 44100.0 : 48000.0, 512);
            host.runMono (testsignals::silence (4800));
        }

        // followEngine brings the parameter in line with the engine; waitUntil polls until the
        // load is reported.
        ASSERT_TRUE (waitUntil ([&] { host.processor().followEngine(); return host.parameter ("VoiceProfile") == 4.0f; }));
        EXPECT_EQ (host.processor().matchEq.voiceProfile.load(), 4);
        // The reference keeps the file's own rate, not the rate of the last preparation.
        EXPECT_EQ (host.processor().matchEq.referenceSampleRate, 48000.0);
    }
}

TEST_F (ReferenceFiles, LoadingDuringAPassCancelsIt)
{
    // The voice was being measured for another profile.
    ProcessorHarness host (2, 44100.0, 512);
    auto& p = host.processor();
    // Turning AUTO on starts a learning pass, which one processed block confirms.
    host.setParameter ("AUTO", 1.0f);
    p.followEngine();
    host.runMono (testsignals::silence (512));
    ASSERT_EQ (p.matchEq.learnState.load(), LearnState::learning);

    p.loadCustomReference (write ("ref.wav", tones (20000, 44100.0), 44100.0));
    // The load turns AUTO off; the next block must then find the pass ended and the reference
    // selected.
    ASSERT_TRUE (waitUntil ([&] { p.followEngine(); return host.parameter ("AUTO") == 0.0f; }));
    host.runMono (testsignals::silence (512));
    EXPECT_EQ (p.matchEq.learnState.load(), LearnState::idle);
    EXPECT_EQ (p.matchEq.voiceProfile.load(), 4);
}

TEST_F (ReferenceFiles, TheProcessorSelectsALoadedReferenceThroughItsParameter)
{
    ProcessorHarness host (2, 44100.0, 512);
    auto& eq = host.processor().matchEq;
    host.setParameter ("VoiceProfile", 2.0f);
    // The parameter reaches the equaliser asynchronously, so the test waits for it.
    ASSERT_TRUE (waitUntil ([&] { return eq.voiceProfile.load() == 2; }));

    host.processor().loadCustomReference (write ("ref.flac", tones (44100, 44100.0), 44100.0));
    EXPECT_TRUE (waitUntil ([&] { host.processor().followEngine(); return host.parameter ("VoiceProfile") == 4.0f; }));
    EXPECT_EQ (eq.voiceProfile.load(), 4);
    EXPECT_EQ (eq.referenceSampleRate, 44100.0);
}

// 52920 samples at 44.1 kHz is 1.2 s.
TEST_F (ReferenceFiles, ATruncatedMp3KeepsWhatDecodes)
{
    // 1.2 s of a 1 kHz tone: one read block. Cut short, the decoder fails inside that block; the
    // frames before the cut still decode and must make the profile.
    const auto complete = encodeMp3 ("whole.mp3", tones (52920, 44100.0), 44100.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (complete.loadFileAsData (bytes));
    // Keeps the first two thirds of the bytes, cutting the stream inside the decoder's single read
    // block.
    bytes.setSize (bytes.getSize() * 2 / 3);
    const auto cut = writeBytes ("cut.mp3", bytes);

    ProcessorHarness host (2, 44100.0, 512);
    auto& eq = host.processor().matchEq;
    host.processor().loadCustomReference (cut);
    ASSERT_TRUE (waitUntil ([&] { host.processor().followEngine(); return host.parameter ("VoiceProfile") == 4.0f; }));

    const auto& p = eq.profileSpectrumDb;
    EXPECT_GT (p[(size_t) binOf (1000.0, 44100.0)], p[(size_t) binOf (6000.0, 44100.0)] + 30.0f);
}

// 32-bit files are float WAVs, the only kind here that can hold infinity and NaN.
TEST_F (ReferenceFiles, NonFiniteSamplesInAFloatFileAreSilence)
{
    // A 32-bit float file with one bad sample loads as the same file without it.
    const auto clean = tones (2 * 44100, 44100.0);
    MatchEq expected;
    prepare (expected);
    ASSERT_TRUE (expected.loadReference (write ("clean.wav", clean, 44100.0, 32)));

    // One bad sample, or one in every 2048, so that no analysis frame is free of them: only
    // silencing the samples themselves, not leaving frames out, keeps that file usable.
    int cases = 0;
    for (const int every : { 0, 2048 })
    for (const float bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (juce::String (bad) + (every > 0 ? " every 2048 samples" : " once"));
        auto signal = clean;
        // Only channel 0 is changed; with every 2048 from sample 1000, each 8192-sample frame
        // holds about four bad samples.
        if (every > 0)
            for (size_t i = 1000; i < signal[0].size(); i += (size_t) every)
                signal[0][i] = bad;
        else
            signal[0][30000] = bad;
        // A file of its own per case: writing over an existing file would append to it.
        const auto file = write ("bad" + juce::String (++cases) + ".wav", signal, 44100.0, 32);

        // A new processor per case, so each load starts from the same state.
        ProcessorHarness host (2, 44100.0, 512);
        host.processor().loadCustomReference (file);
        ASSERT_TRUE (waitUntil ([&] { host.processor().followEngine(); return host.parameter ("VoiceProfile") == 4.0f; }));

        const auto& p = host.processor().matchEq.profileSpectrumDb;
        // Bins from 1 upward must all be finite before the tone bins are compared.
        ASSERT_TRUE (std::all_of (p.begin() + 1, p.end(), [] (float v) { return std::isfinite (v); }));
        for (const auto hz : { 300.0, 1000.0, 3000.0 })
            EXPECT_NEAR (p[(size_t) binOf (hz, 44100.0)], expected.profileSpectrumDb[(size_t) binOf (hz, 44100.0)], 1.0) << hz;
    }
}

TEST_F (ReferenceFiles, AnEightBitFileWithALyingHeaderLoadsWhatItHolds)
{
    // Past the end of the file JUCE's reader fills in zero bytes, which 8-bit audio (unsigned)
    // decodes as full-scale DC, not as silence: the load must still end where the file's audio
    // does, instead of averaging twenty minutes of DC into the profile.
    const auto noise = testsignals::whiteNoise (40000, 0.3f, 11);
    // Both files hold the same 40000 samples of 8-bit audio at 8 kHz; only the lying header claims
    // more.
    const auto lying = writeBytes ("lying8.wav", testfiles::wavClaimingHours (8000, noise, 8));
    const auto truthful = write ("truthful8.wav", { noise }, 8000.0, 8);

    MatchEq fromLying, fromTruthful;
    prepare (fromLying);
    prepare (fromTruthful);
    ASSERT_TRUE (fromTruthful.loadReference (truthful));
    ASSERT_TRUE (fromLying.loadReference (lying));
    // Both equalisers are prepared at 44.1 kHz, so the profiles are indexed with 44.1 kHz bins; 3
    // kHz still lies below the file's 4 kHz Nyquist.
    for (const auto hz : { 300.0, 1000.0, 3000.0 })
        EXPECT_NEAR (fromLying.profileSpectrumDb[(size_t) binOf (hz, 44100.0)],
                     fromTruthful.profileSpectrumDb[(size_t) binOf (hz, 44100.0)], 1.0) << hz;
}

TEST_F (ReferenceFiles, FramesWhoseSpectrumOverflowsAreLeftOut)
{
    // Finite samples so large that a frame's transform overflows: that frame is left out, the
    // rest of the reference makes the profile.
    auto x = tones (2 * 44100, 44100.0)[0];
    MatchEq expected;
    prepare (expected);
    ASSERT_TRUE (expected.analyzeReference (x.data(), (int) x.size(), 44100.0));

    // 3.0e38 is close to the largest float, so a transform over these 100 samples overflows while
    // the samples stay finite.
    std::fill (x.begin() + 40000, x.begin() + 40100, 3.0e38f);
    MatchEq eq;
    prepare (eq);
    ASSERT_TRUE (eq.analyzeReference (x.data(), (int) x.size(), 44100.0));
    const auto& p = eq.profileSpectrumDb;
    // Bins from 1 upward must stay finite, and the tone bins within 1 dB of the unchanged
    // signal's.
    ASSERT_TRUE (std::all_of (p.begin() + 1, p.end(), [] (float v) { return std::isfinite (v); }));
    for (const auto hz : { 300.0, 1000.0, 3000.0 })
        EXPECT_NEAR (p[(size_t) binOf (hz, 44100.0)], expected.profileSpectrumDb[(size_t) binOf (hz, 44100.0)], 1.0) << hz;
}
