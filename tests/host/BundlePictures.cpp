// Takes the README's pictures of the built plug-in: the VST3 bundle loaded through JUCE's hosting,
// its editor in a desktop window of a virtual X server, driven with the real pointer (xdotool)
// while a thread plays a voice through it in real time, and grabbed from the screen. Closed while
// the voice plays, during a learn pass, and after the pass with the PRO EQ panel open.
// Usage (under tests/x11/with-xvfb.sh): larimen_bundle_pictures <folder>.
#include <juce_audio_processors/juce_audio_processors.h>

#include "BundleInstance.h"
#include "PumpUntil.h"
#include "ScreenGrab.h"
#include "VoicePlayer.h"

#include <iostream>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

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

    juce::String error;
    auto instance = loadBundleInstance (sampleRate, blockSize, error);
    auto* autoParameter = instance != nullptr ? parameterNamed (*instance, "AUTO") : nullptr;
    if (autoParameter == nullptr)
    {
        std::cerr << "could not load " << LARIMEN_VST3_BUNDLE << " " << error << std::endl;
        return 1;
    }
    instance->prepareToPlay (sampleRate, blockSize);

    bool ok = true;
    {
        VoicePlayer voice (*instance, sampleRate, blockSize);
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
        voice.setPace (VoicePlayer::Pace::fast);
        ok &= pumpUntil ([&] { return autoParameter->getValue() < 0.5f; }, 60000);
        voice.setPace (VoicePlayer::Pace::realTime);

        ok &= clickAt (proEqButton);
        ok &= pumpUntil ([&] { return editor->getHeight() == 630; });
        pumpFor (5000); // the display's history refilled at the pace of speech
        ok &= saveScreen (editor->getBounds(), folder.getChildFile ("editor-pro-eq.png"));
    }
    pumpFor (100);
    instance.reset();
    return ok ? 0 : 1;
}
