// Loads and analyses a 10-minute 44.1 kHz stereo reference file, as the worker thread does when
// the user picks one, and prints the time it takes and the peak memory it needs, for WAV and FLAC.

#include "engine/LarimenProcessor.h"
#include "engine/MatchEq.h"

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

// 100000 samples (200 KB) of 16-bit noise at 192 kHz under a header claiming 2^31 samples.
juce::File writeClaimingHeader (const juce::File& file)
{
    constexpr int claimedRate = 192000;
    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt (0x7fffffff);
    wav.write ("WAVEfmt ", 8);
    wav.writeInt (16);
    wav.writeShort (1);
    wav.writeShort (1);
    wav.writeInt (claimedRate);
    wav.writeInt (claimedRate * 2);
    wav.writeShort (2);
    wav.writeShort (16);
    wav.write ("data", 4);
    wav.writeInt ((int) 0xfffffff0);
    for (const auto v : testsignals::whiteNoise (100000, 0.3f, 4))
        wav.writeShort ((short) (v * 32767.0f));
    file.replaceWithData (wav.getData(), wav.getDataSize());
    return file;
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

        MatchEq eq;
        eq.prepare ({ 48000.0, 512, 2 });
        const auto before = statusMb ("VmRSS");
        resetPeakResident();

        const auto start = std::chrono::steady_clock::now();
        const auto loaded = eq.loadReference (file);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        std::printf ("  %-5s %6.1f MB file: %s in %.2f s, peak memory %.0f MB above the %.0f MB before\n",
                     format->getFormatName().upToFirstOccurrenceOf (" ", false, false).toRawUTF8(),
                     (double) file.getSize() / 1048576.0, loaded ? "loaded" : "REFUSED", seconds,
                     statusMb ("VmHWM") - before, before);
        file.deleteFile();
    }

    {
        const auto file = writeClaimingHeader (folder.getChildFile ("claims.wav"));
        MatchEq eq;
        eq.prepare ({ 48000.0, 512, 2 });
        const auto before = statusMb ("VmRSS");
        resetPeakResident();

        const auto start = std::chrono::steady_clock::now();
        const auto loaded = eq.loadReference (file);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        std::printf ("  200 KB WAV claiming 2^31 samples at 192 kHz: %s in %.3f s, peak memory %.0f MB above the %.0f MB before\n",
                     loaded ? "loaded" : "REFUSED", seconds, statusMb ("VmHWM") - before, before);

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
