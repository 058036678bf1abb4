// Renders the editor to the pictures of the README: closed while a voice plays, during a learn
// pass, and after a pass with the PRO EQ panel open. Usage: larimen_editor_pictures <folder>.
#include "support/WindowScenes.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
bool save (WindowScene& scene, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    const bool written = out.openedOk() && png.writeImageToStream (scene.snapshot(), out);
    std::cout << (written ? "wrote " : "could not write ") << file.getFullPathName() << std::endl;
    return written;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: larimen_editor_pictures <folder>" << std::endl;
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    bool ok = true;
    {
        WindowScene scene;
        scene.play (4.0);
        ok &= save (scene, folder.getChildFile ("editor.png"));
    }
    {
        WindowScene scene;
        scene.play (1.0);
        scene.learnFor (6.0);
        ok &= save (scene, folder.getChildFile ("editor-learning.png"));
    }
    {
        WindowScene scene;
        scene.learnAndOpenProEq();
        ok &= save (scene, folder.getChildFile ("editor-pro-eq.png"));
    }
    return ok ? 0 : 1;
}
