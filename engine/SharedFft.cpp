#include "engine/SharedFft.h"

#include "engine/HannWindow.h"

#include <map>
#include <mutex>
#include <utility>

namespace
{
// JUCE runs its transforms on FFTW when it can load this library, and on its own engine otherwise.
bool transformsRunOnFftw()
{
    static const bool available = []
    {
        juce::DynamicLibrary library;
        return library.open ("libfftw3f.so") && library.getFunction ("fftwf_execute_dft_r2c") != nullptr;
    }();
    return available;
}
} // namespace

std::shared_ptr<const juce::dsp::FFT> sharedFft (int order)
{
    if (! transformsRunOnFftw())
        return std::make_shared<const juce::dsp::FFT> (order);

    return sharedPerOrder<juce::dsp::FFT> (order);
}

std::vector<float> cachedHannWindow (int n, bool periodic)
{
    static std::mutex mutex;
    static std::map<std::pair<int, bool>, std::vector<float>> windows;

    const std::lock_guard<std::mutex> lock (mutex);
    auto& window = windows[{ n, periodic }];

    if ((int) window.size() != std::max (0, n))
        window = makeHannWindow (n, periodic);

    return window;
}
