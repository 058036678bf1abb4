// Cost of one instance as a host meets it: the time to construct the processor and run its first
// prepareToPlay, and the resident memory that instance adds once prepared, per sample rate.
// Each rate runs in a child process of its own, so that no figure inherits memory that an
// earlier instance left with the allocator.
// Usage: larimen_bench_instance [sample rate: measure that rate only, in this process]

#include "engine/LarimenProcessor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace
{
// Resident set size of this process in bytes (Linux: the second field of /proc/self/statm).
double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * 4096.0;
}

struct InstanceCost
{
    double loadMilliseconds;
    double residentMegabytes;
};

InstanceCost createAndPrepare (double rate, std::unique_ptr<LarimenProcessor>& instance)
{
    const double before = residentBytes();
    const auto start = std::chrono::steady_clock::now();
    instance = std::make_unique<LarimenProcessor>();
    instance->setRateAndBufferSizeDetails (rate, 512);
    instance->prepareToPlay (rate, 512);
    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    return { ms, (residentBytes() - before) / (1024.0 * 1024.0) };
}

int measureOneRate (double rate)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<LarimenProcessor> first, second;
    const auto a = createAndPrepare (rate, first);   // pays for what the process sets up once
    const auto b = createAndPrepare (rate, second);  // what every further instance costs
    std::printf ("%-9.0f %14.1f %14.1f %14.1f %14.1f\n", rate, a.loadMilliseconds, b.loadMilliseconds,
                 a.residentMegabytes, b.residentMegabytes);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1)
        return measureOneRate (std::atof (argv[1]));

    std::printf ("construction plus first prepareToPlay (512-sample blocks, stereo), and the resident memory it adds\n");
    std::printf ("%-9s %14s %14s %14s %14s\n", "rate", "first ms", "next ms", "first MB", "next MB");
    std::fflush (stdout);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    for (const char* rate : { "44100", "48000", "96000", "192000" })
        std::system ((self.quoted() + " " + rate).toRawUTF8());
    return 0;
}
