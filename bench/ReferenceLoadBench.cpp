// Loads and analyses a 10-minute 44.1 kHz stereo reference file, as the worker thread does when
// the user picks one, and prints the time it takes and the peak memory it needs, for WAV and FLAC.

#include "engine/LarimenProcessor.h"
#include "engine/MatchEq.h"

#include "TestFiles.h"
#include "TestSignals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace
{
constexpr double rate = 44100.0;
constexpr int minutes = 10;

// A memory figure of this process from /proc/self/status in MB: "VmRSS" now, "VmHWM" the peak
// since the last reset.
double statusMb (const std::string& key)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (key + ":", 0) == 0)
            return std::stod (line.substr (key.size() + 1)) / 1024.0;
    return 0.0;
}

void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

// Speech-like material over a noise floor loud enough that every frame is analysed: the most the
// analysis can have to do.
juce::File writeReference (juce::AudioFormat& format, const juce::File& file)
{
    const auto minute = testsignals::mix (testsignals::speechLike ((int) (60 * rate), rate),
                                          testsignals::pinkNoise ((int) (60 * rate), 0.02f, 9));
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.release(), rate, 2, 16, {}, 0));

    for (int m = 0; m < minutes; ++m)
    {
        // The right channel lags a little, so the two differ.
        const float* channels[] = { minute.data(), minute.data() + 7 };
        writer->writeFromFloatArrays (channels, 2, (int) minute.size() - 7);
    }

    return file;
}

// Loads the file into a fresh engine and prints the result, the time and the peak memory.
void timeLoad (const char* label, const juce::File& file)
{
    MatchEq eq;
    eq.prepare ({ 48000.0, 512, 2 });
    const auto before = statusMb ("VmRSS");
    resetPeakResident();

    const auto start = std::chrono::steady_clock::now();
    const auto loaded = eq.loadReference (file);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    std::printf ("  %s: %s in %.3f s, peak memory %.0f MB above the %.0f MB before\n", label,
                 loaded ? "loaded" : "REFUSED", seconds, statusMb ("VmHWM") - before, before);
}
} // namespace

int main()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("larimen-bench", "");
    folder.createDirectory();

    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    const std::pair<juce::AudioFormat*, const char*> formats[] = { { &wav, "ref.wav" }, { &flac, "ref.flac" } };

    std::printf ("Reference load and analysis, %d min at 44.1 kHz stereo, one thread\n", minutes);

    for (const auto& [format, name] : formats)
    {
        const auto file = writeReference (*format, folder.getChildFile (name));
        const auto label = format->getFormatName().upToFirstOccurrenceOf (" ", false, false)
                         + juce::String::formatted (" %6.1f MB file", (double) file.getSize() / 1048576.0);
        timeLoad (label.toRawUTF8(), file);
        file.deleteFile();
    }

    {
        // 100000 samples (200 KB) of noise under a header claiming 2^31 samples at 192 kHz.
        const auto claims = testfiles::wavClaimingHours (192000, testsignals::whiteNoise (100000, 0.3f, 4));
        const auto file = folder.getChildFile ("claims.wav");
        file.replaceWithData (claims.getData(), claims.getSize());
        timeLoad ("200 KB WAV claiming 2^31 samples at 192 kHz", file);

        // Destroying a processor while such a load runs on its worker: how long the host waits.
        double longestWait = 0.0;
        for (int i = 0; i < 5; ++i)
        {
            auto processor = std::make_unique<LarimenProcessor>();
            processor->prepareToPlay (48000.0, 512);
            processor->loadCustomReference (file);
            juce::Thread::sleep (20); // the job is running by now
            const auto destroyStart = std::chrono::steady_clock::now();
            processor.reset();
            longestWait = std::max (longestWait, std::chrono::duration<double> (std::chrono::steady_clock::now() - destroyStart).count());
        }
        std::printf ("  destroying the processor during that load waits at most %.3f s (5 tries)\n", longestWait);
    }

    folder.deleteRecursively();
    return 0;
}
