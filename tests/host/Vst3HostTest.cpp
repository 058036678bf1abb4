#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "CountingMalloc.h"
#include "PumpUntil.h"
#include "ScreenGrab.h"
#include "TestSignals.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

namespace
{
// One hosted instance of the built bundle, with JUCE's message manager running on this thread.
class Vst3Host : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { initialiser.reset(); }

    void SetUp() override
    {
        const juce::File bundle (LARIMEN_VST3_BUNDLE);
        ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();

        format.findAllTypesForFile (types, bundle.getFullPathName());
        ASSERT_EQ (types.size(), 1);

        juce::String error;
        instance = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    void TearDown() override
    {
        instance.reset();
        pump();
    }

    static void pump (int milliseconds = 100)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    static juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    }

    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> Vst3Host::initialiser;
} // namespace

TEST (Vst3Module, HasNoUndefinedSymbols)
{
    const auto command = juce::String ("ldd -r '") + LARIMEN_VST3_MODULE + "' 2>&1";
    juce::ChildProcess ldd;
    ASSERT_TRUE (ldd.start (command.toRawUTF8()));
    const auto output = ldd.readAllProcessOutput();
    EXPECT_FALSE (output.contains ("undefined symbol")) << output;
}

TEST_F (Vst3Host, DescribesItselfAsTheProduct)
{
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Larimen Demo");
    EXPECT_EQ (d.manufacturerName, "Pelto");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_TRUE (d.category.contains ("Fx"));
    EXPECT_TRUE (d.category.contains ("Tools"));
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    EXPECT_EQ (instance->getName(), "Larimen Demo");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

TEST_F (Vst3Host, PublishesTwentyNineParametersAndTheHostsBypass)
{
    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), 30);
    const char* names[] = { "TARGET",   "RIDER",     "OUTPUT",    "DeESSER",   "MATCH",     "DeNOISER",
                            "AUTO",     "ON",        "Voice Profile", "EQ1 Freq", "EQ1 Gain", "EQ2 Freq" };
    for (int i = 0; i < (int) std::size (names); ++i)
        EXPECT_EQ (parameters[i]->getName (100), names[i]) << i;
    EXPECT_EQ (parameters[28]->getName (100), "EQ10 Gain");

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, parameters[29]);

    EXPECT_FALSE (parameters[4]->isAutomatable()); // MATCH
    EXPECT_TRUE (parameters[0]->isAutomatable());  // TARGET
    EXPECT_EQ (parameters[1]->getCurrentValueAsText(), "80 %");
    EXPECT_EQ (parameters[11]->getCurrentValueAsText(), "150 Hz");
    EXPECT_EQ (parameters[27]->getCurrentValueAsText(), "10.0 kHz"); // through the normalised value
}

TEST_F (Vst3Host, ReportsTheLatencyOfEachSampleRate)
{
    for (const auto& [rate, latency] : { std::pair { 48000.0, 512 }, std::pair { 96000.0, 1024 },
                                         std::pair { 192000.0, 2048 }, std::pair { 44100.0, 512 } })
    {
        instance->releaseResources();
        instance->prepareToPlay (rate, 512);
        pump();
        EXPECT_EQ (instance->getLatencySamples(), latency) << rate;
    }
}

TEST_F (Vst3Host, AcceptsOnlySymmetricMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));

    EXPECT_TRUE (instance->setBusesLayout (layout (Set::mono(), Set::mono())));
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 1);
}

TEST_F (Vst3Host, ProcessesAudioDelayedByItsLatency)
{
    instance->prepareToPlay (44100.0, 512);
    pump();
    const int latency = instance->getLatencySamples();
    ASSERT_EQ (latency, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Silence first, so that the output gain has risen from 0 when the tone starts.
    const int silentBlocks = 30;
    for (int block = 0; block < silentBlocks; ++block)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
    }

    double energy = 0.0;
    int firstSound = -1;
    for (int block = 0; block < 60; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (block * 512 + i) / 44100.0));
        instance->processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
        {
            const float x = buffer.getSample (0, i);
            ASSERT_TRUE (std::isfinite (x));
            // Above the de-noiser's faint pre-echo of the onset, below the first delayed sample.
            if (firstSound < 0 && std::abs (x) > 0.005f)
                firstSound = block * 512 + i;
            if (block > 40)
                energy += (double) x * x;
        }
    }
    // Nothing audible before the latency; the tone then rises within a few samples (sin (0) is
    // silent, and the de-esser's crossover all-pass delays 440 Hz by about 4 samples).
    EXPECT_GT (firstSound, latency);
    EXPECT_LE (firstSound, latency + 8);
    EXPECT_GT (energy, 1.0);
}

TEST_F (Vst3Host, SavedStateComesBack)
{
    auto* target = instance->getParameters()[0];
    target->setValueNotifyingHost (0.25f);
    pump();
    const auto saved = target->getCurrentValueAsText();
    juce::MemoryBlock state;
    instance->getStateInformation (state);

    target->setValueNotifyingHost (0.9f);
    pump();
    ASSERT_NE (target->getCurrentValueAsText(), saved);
    instance->setStateInformation (state.getData(), (int) state.getSize());
    pump();
    EXPECT_EQ (target->getCurrentValueAsText(), saved);
}

TEST_F (Vst3Host, NonFiniteAutomationDoesNotLatchTheOutput)
{
    // A host sends a non-finite normalised value, then a normal one again: the output must come
    // back finite and audible.
    instance->prepareToPlay (44100.0, 512);
    pump();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    long long t = 0;
    auto play = [&] (int blocks)
    {
        double energy = 0.0;
        bool finite = true;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i, ++t)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) t / 44100.0));
            instance->processBlock (buffer, midi);
            for (int i = 0; i < 512; ++i)
            {
                finite = finite && std::isfinite (buffer.getSample (0, i));
                energy += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
            }
        }
        return finite ? std::sqrt (energy / (blocks * 512)) : -1.0;
    };

    play (40);
    for (int index : { 0, 1, 2 }) // "TARGET", "RIDER", "OUTPUT"
    {
        auto* parameter = instance->getParameters()[index];
        const auto normal = parameter->getValue();
        for (float hostile : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (parameter->getName (100) + " at " + juce::String (hostile));
            parameter->setValueNotifyingHost (hostile);
            EXPECT_GE (play (10), 0.0);
            parameter->setValueNotifyingHost (normal);
            play (60);
            EXPECT_GT (play (20), 0.01);
        }
    }
}

// The hosted editor in a window of its own at the screen's top left, as a host shows it.
struct ShownEditor
{
    explicit ShownEditor (juce::AudioPluginInstance& instance) : editor (instance.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// The plug-in's own editor on screen, painted by the plug-in's copy of JUCE into the window the
// host gave it: its rose window background at the top left, its dark panel behind the knobs.
// JUCE's generic editor (grey, 428 wide) and an unpainted window have neither.
bool screenShowsTheEditor()
{
    const auto screen = grabScreen();
    if (screen.isNull())
        return false;
    const auto background = screen.getPixelAt (4, 60);
    const auto panel = screen.getPixelAt (40, 300);
    return background.getRed() > 200 && background.getRed() > background.getBlue() + 30
        && panel.getBrightness() < 0.4f;
}

TEST_F (Vst3Host, ShowsItsOwnEditorInADesktopWindow)
{
    instance->prepareToPlay (44100.0, 512);
    pump();
    {
        ShownEditor shown (*instance);
        ASSERT_NE (shown.editor, nullptr);
        EXPECT_EQ (shown.editor->getWidth(), 900);
        EXPECT_EQ (shown.editor->getHeight(), 350);
        EXPECT_TRUE (shown.editor->isShowing());
        EXPECT_TRUE (pumpUntil (screenShowsTheEditor));
    }
    pump();
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}

TEST_F (Vst3Host, ItsEditorAnswersTheRealPointer)
{
    instance->prepareToPlay (44100.0, 512);
    pump();
    ShownEditor shown (*instance);
    ASSERT_NE (shown.editor, nullptr);
    ASSERT_TRUE (pumpUntil (screenShowsTheEditor));

    // "WOMAN", the second profile button, at the default size: 72 × 36 from (334, 52).
    auto* profile = instance->getParameters()[8];
    ASSERT_EQ (profile->getName (100), "Voice Profile");
    juce::ChildProcess xdotool;
    ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "mousemove", "370", "70", "click", "1" }));
    xdotool.waitForProcessToFinish (10000);
    EXPECT_TRUE (pumpUntil ([profile] { return profile->getCurrentValueAsText() == "1"; }))
        << profile->getCurrentValueAsText();
}

// The audio thread of a host, calling processBlock without pause until it is stopped, or at the
// pace of real time (a block of 512 samples every 11.6 ms) as a playing transport does. It keeps
// the longest time between two finished blocks, which a lock or a long wait taken by the editor
// on the audio path would stretch. Stopped and joined however the test leaves its scope.
class AudioThread
{
public:
    explicit AudioThread (juce::AudioProcessor& processor, bool realTimePace = false)
        : thread ([this, &processor, realTimePace]
                  {
                      juce::AudioBuffer<float> buffer (2, 512);
                      juce::MidiBuffer midi;
                      auto last = Clock::now();
                      auto next = last;
                      for (int n = 0; running.load(); ++n)
                      {
                          for (int c = 0; c < 2; ++c)
                              for (int i = 0; i < 512; ++i)
                                  buffer.setSample (c, i, 0.1f * (float) std::sin (0.05 * (n * 512 + i)));
                          processor.processBlock (buffer, midi);
                          if (realTimePace)
                              std::this_thread::sleep_until (next += std::chrono::microseconds (11610));
                          const auto now = Clock::now();
                          const auto gap = (int) std::chrono::duration_cast<std::chrono::milliseconds> (now - last).count();
                          last = now;
                          if (gap > longestGapMs.load())
                              longestGapMs = gap;
                          ++blocks;
                      }
                  })
    {
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    std::atomic<int> blocks { 0 };
    std::atomic<int> longestGapMs { 0 };

private:
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> running { true };
    std::thread thread;
};

TEST_F (Vst3Host, OpensAndClosesItsEditorWhileAudioRuns)
{
    // Far above one block of this thread (well under a millisecond), far below a stall a user hears.
    constexpr int longestAllowedGapMs = 500;

    instance->prepareToPlay (44100.0, 512);
    pump();
    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
    {
        AudioThread audio (*instance);
        for (int cycle = 0; cycle < 20; ++cycle)
        {
            {
                ShownEditor shown (*instance);
                EXPECT_NE (shown.editor, nullptr) << cycle;
                if (shown.editor == nullptr)
                    continue;
                // The audio thread keeps going while the window opens and runs.
                const int before = audio.blocks.load();
                EXPECT_TRUE (pumpUntil ([&] { return audio.blocks.load() > before + 4; })) << cycle;
            }
            const int before = audio.blocks.load();
            EXPECT_TRUE (pumpUntil ([&] { return audio.blocks.load() > before + 4; })) << cycle;
            EXPECT_EQ (instance->getActiveEditor(), nullptr) << cycle;
        }
        EXPECT_LT (audio.longestGapMs.load(), longestAllowedGapMs);
    }
    pump();
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
}

namespace
{
// The name of the file that holds the code at address, and of the function where it is exported.
struct CodeAt
{
    explicit CodeAt (const void* address)
    {
        Dl_info info {};
        if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
            return;
        file = juce::File (info.dli_fname).getFileName();
        if (info.dli_sname != nullptr)
            function = info.dli_sname;
    }

    juce::String file { "unknown code" };
    juce::String function;
};

// Size and origin of the first of the allocations counted since the counter was last set to 0.
juce::String describeCountedAllocations()
{
    using namespace countingAllocator;
    constexpr int described = 4;
    juce::StringArray lines;
    for (int i = 0; i < std::min ({ allocationsSeen.load(), allocationsKept, described }); ++i)
    {
        const CodeAt caller (keptCallers[i].load());
        lines.add (juce::String ((juce::int64) keptSizes[i].load()) + " bytes for " + caller.file + " " + caller.function);
    }
    return juce::String (allocationsSeen.load()) + " allocations: " + lines.joinIntoString ("; ");
}

// Plays a voice through the processor on a thread of its own, as a host's audio thread would,
// and counts the heap allocations made on that thread once the warm-up blocks have run.
int allocationsOfAnAudioThread (juce::AudioProcessor& processor, int channels, int blockSize, const std::vector<float>& voice)
{
    constexpr int warmUpBlocks = 8;
    constexpr int countedBlocks = 32;
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (channels, blockSize);
                           juce::MidiBuffer midi;
                           int position = 0;
                           auto play = [&]
                           {
                               for (int c = 0; c < channels; ++c)
                                   buffer.copyFrom (c, 0, voice.data() + position, blockSize);
                               position = (position + blockSize) % ((int) voice.size() - blockSize);
                               processor.processBlock (buffer, midi);
                           };
                           for (int block = 0; block < warmUpBlocks; ++block)
                               play();
                           countingAllocator::allocationsSeen = 0;
                           const countingAllocator::CountingScope counting;
                           for (int block = 0; block < countedBlocks; ++block)
                               play();
                       });
    audio.join();
    return countingAllocator::allocationsSeen.load();
}
} // namespace

TEST_F (Vst3Host, TheAllocationCounterSeesTheBundlesOwnAllocations)
{
    // The plug-in binds to the host's operator new and malloc, so what its own code allocates is
    // counted: here the wrapper, building the state it hands the host.
    juce::MemoryBlock state;
    countingAllocator::allocationsSeen = 0;
    {
        const countingAllocator::CountingScope counting;
        instance->getStateInformation (state);
    }
    const int kept = std::min (countingAllocator::allocationsSeen.load(), countingAllocator::allocationsKept);
    const auto bundle = juce::File (LARIMEN_VST3_MODULE).getFileName();
    int inTheBundle = 0;
    for (int i = 0; i < kept; ++i)
        inTheBundle += CodeAt (countingAllocator::keptCallers[i].load()).file == bundle ? 1 : 0;
    EXPECT_GT (inTheBundle, 0) << describeCountedAllocations();
}

TEST_F (Vst3Host, ItsAudioThreadAllocatesNothing)
{
    // Every allocation on the thread that calls process counts, wherever it is made: in the host,
    // in JUCE's VST3 wrapper around the processor or in the processor. The rates and block sizes
    // a plug-in validator goes through, mono and stereo.
    using Set = juce::AudioChannelSet;
    const auto voice = testsignals::speechLike (96000, 48000.0);
    for (const auto& channels : { Set::mono(), Set::stereo() })
    {
        instance->releaseResources();
        ASSERT_TRUE (instance->setBusesLayout (layout (channels, channels)));
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (int blockSize : { 64, 128, 256, 512, 1024 })
            {
                SCOPED_TRACE (juce::String (channels.size()) + " channels at " + juce::String (rate) + " Hz, blocks of "
                              + juce::String (blockSize));
                instance->prepareToPlay (rate, blockSize);
                EXPECT_EQ (allocationsOfAnAudioThread (*instance, channels.size(), blockSize, voice), 0)
                    << describeCountedAllocations();
            }
        }
    }
}

namespace
{
// How often the process's timer threads (the host's JUCE and the plug-in's each have one) have
// gone to sleep so far: each running timer of the plug-in wakes its timer thread at its own rate.
long timerThreadWakeUps()
{
    long total = 0;
    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = std::string ("/proc/self/task/") + entry->d_name;
            std::string name, line;
            std::getline (std::ifstream (task + "/comm") >> std::ws, name);
            if (name != "JUCE Timer")
                continue;
            std::ifstream status (task + "/status");
            while (std::getline (status, line))
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    total += std::atol (line.c_str() + 24);
        }
        closedir (tasks);
    }
    return total;
}
} // namespace

// Hosts create the plug-in's view (and with it the editor) before they put it into a window,
// some long before, and an editor that is not on screen has nothing to show: no timer of its
// runs and the processor does not feed its spectrum. Once the host shows it, it runs as usual.
TEST_F (Vst3Host, AnEditorTheHostHasNotShownYetCostsNothing)
{
    instance->prepareToPlay (44100.0, 512);
    pump();
    const AudioThread audio (*instance, true);
    pump (300);
    const auto wakeUpsPerSecond = []
    {
        const long before = timerThreadWakeUps();
        pump (3000);
        return (double) (timerThreadWakeUps() - before) / 3.0;
    };

    const double withoutEditor = wakeUpsPerSecond();
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    pump (300);
    // The editor's five timers would add well over a hundred wake-ups a second.
    EXPECT_LT (wakeUpsPerSecond() - withoutEditor, 40.0) << withoutEditor << " a second without the editor";

    // Shown, the level history moves with the audio from the first moments on.
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (pumpUntil (screenShowsTheEditor));
    const juce::Rectangle<int> display { 340, 95, 219, 179 };
    const auto first = grabScreen().getClippedImage (display).createCopy();
    pump (500);
    const auto later = grabScreen().getClippedImage (display).createCopy();
    int changed = 0;
    for (int y = 0; y < display.getHeight(); ++y)
        for (int x = 0; x < display.getWidth(); ++x)
            changed += first.getPixelAt (x, y) != later.getPixelAt (x, y);
    EXPECT_GT (changed, 200);
}
