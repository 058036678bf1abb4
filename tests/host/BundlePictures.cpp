// Takes the README's pictures of the built plug-in: the VST3 bundle loaded through JUCE's hosting,
// its editor in a desktop window of a virtual X server, driven with the real pointer (xdotool)
// while a thread plays a voice through it in real time, and grabbed from the screen. Closed while
// the voice plays, during a learn pass, and after the pass with the PRO EQ panel open.
// Usage (under tests/x11/with-xvfb.sh): larimen_bundle_pictures <folder>.
#include <juce_audio_processors/juce_audio_processors.h>

#include "PumpUntil.h"
#include "ScreenGrab.h"
#include "TestSignals.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// One continuous voice, looped, played block by block at the pace of a sound card, or as fast as
// the processor goes while the pictures wait for a learn pass to finish.
class VoicePlayer
{
public:
    explicit VoicePlayer (juce::AudioProcessor& processor) : voice (makeVoice()), thread ([this, &processor] { run (processor); }) {}

    ~VoicePlayer()
    {
        running = false;
        thread.join();
    }

    std::atomic<bool> realTime { true };

private:
    static std::vector<float> makeVoice()
    {
        return testsignals::speechLike ((int) (30.0 * sampleRate), sampleRate, testsignals::shownVoice());
    }

    void run (juce::AudioProcessor& processor)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto blockTime = std::chrono::microseconds ((long long) (1.0e6 * blockSize / sampleRate));
        auto due = std::chrono::steady_clock::now();
        size_t cursor = 0;
        while (running.load())
        {
            for (int i = 0; i < blockSize; ++i, cursor = (cursor + 1) % voice.size())
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, voice[cursor]);
            processor.processBlock (buffer, midi);
            due += blockTime;
            if (realTime.load())
                std::this_thread::sleep_until (due);
            else
                due = std::chrono::steady_clock::now();
        }
    }

    const std::vector<float> voice;
    std::atomic<bool> running { true };
    std::thread thread;
};

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool clickAt (juce::Point<int> p)
{
    juce::ChildProcess xdotool;
    return xdotool.start (juce::StringArray { "xdotool", "mousemove", juce::String (p.x), juce::String (p.y), "click", "1" })
        && xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
}

bool saveScreen (juce::Rectangle<int> area, const juce::File& file)
{
    const auto screen = grabScreen();
    bool written = false;
    if (! screen.isNull())
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        written = out.openedOk() && png.writeImageToStream (screen.getClippedImage (area), out);
    }
    std::cout << (written ? "wrote " : "could not write ") << file.getFullPathName() << std::endl;
    return written;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: larimen_bundle_pictures <folder>" << std::endl;
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (LARIMEN_VST3_BUNDLE).getFullPathName());
    juce::String error;
    auto instance = types.isEmpty() ? nullptr : format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    auto* autoParameter = instance != nullptr ? parameterNamed (*instance, "AUTO") : nullptr;
    if (autoParameter == nullptr)
    {
        std::cerr << "could not load " << LARIMEN_VST3_BUNDLE << " " << error << std::endl;
        return 1;
    }
    instance->prepareToPlay (sampleRate, blockSize);

    bool ok = true;
    {
        VoicePlayer voice (*instance);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        if (editor == nullptr)
            return 1;
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // The places of "AUTO" and "PRO EQ" in the window at its opening size, 900 x 350.
        const juce::Point<int> autoButton { 449, 22 }, proEqButton { 448, 329 };

        pumpFor (5000);
        ok &= saveScreen (editor->getBounds(), folder.getChildFile ("editor.png"));

        ok &= clickAt (autoButton);
        ok &= pumpUntil ([&] { return autoParameter->getValue() > 0.5f; });
        pumpFor (6000);
        ok &= saveScreen (editor->getBounds(), folder.getChildFile ("editor-learning.png"));

        // The rest of the pass as fast as it goes; the window applies it and switches "AUTO" off.
        voice.realTime = false;
        ok &= pumpUntil ([&] { return autoParameter->getValue() < 0.5f; }, 60000);
        voice.realTime = true;

        ok &= clickAt (proEqButton);
        ok &= pumpUntil ([&] { return editor->getHeight() == 630; });
        pumpFor (5000); // the display's history refilled at the pace of speech
        ok &= saveScreen (editor->getBounds(), folder.getChildFile ("editor-pro-eq.png"));
    }
    pumpFor (100);
    instance.reset();
    return ok ? 0 : 1;
}
