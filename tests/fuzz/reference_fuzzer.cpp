// Arbitrary file contents as a reference file. The first byte picks the extension, and with it
// the reader (WAV, AIFF, FLAC, Ogg Vorbis, MP3); the rest is the file. Whatever the bytes, the
// loader must neither crash nor hang, and a file it refuses must leave the profile as it was.
#include "engine/MatchEq.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace
{
const char* const extensions[] = { ".wav", ".aiff", ".flac", ".ogg", ".mp3" };

juce::File scratchFolder()
{
    const juce::File shm ("/dev/shm");
    const auto base = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto folder = base.getChildFile ("larimen-fuzz-" + juce::String ((int) getpid()));
    folder.createDirectory();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    static MatchEq* const engine = []
    {
        auto* eq = new MatchEq();
        eq->prepare ({ 44100.0, 512, 2 });
        return eq;
    }();
    static const juce::File folder = scratchFolder();

    const auto file = folder.getChildFile (juce::String ("input") + extensions[data[0] % 5]);
    if (! file.replaceWithData (data + 1, size - 1))
        return 0;

    const auto profileBefore = engine->profileSpectrumDb;
    const auto indexBefore = engine->voiceProfile.load();

    if (! engine->loadReference (file)
        && (engine->profileSpectrumDb != profileBefore || engine->voiceProfile.load() != indexBefore))
        __builtin_trap();

    file.deleteFile();
    return 0;
}
