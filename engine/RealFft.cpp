#include "engine/RealFft.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace
{
// FFTW's single-precision calls, found at run time like JUCE finds them: nothing of FFTW is needed
// to build, and a system without it simply runs JUCE's transform.
struct Fftw
{
    using Plan = void*;
    Plan (*planR2c) (int, float*, float*, unsigned) = nullptr;
    Plan (*planC2r) (int, float*, float*, unsigned) = nullptr;
    void (*executeR2c) (Plan, float*, float*) = nullptr;
    void (*executeC2r) (Plan, float*, float*) = nullptr;
    void (*destroy) (Plan) = nullptr;

    static constexpr unsigned estimate = 1u << 6;       // FFTW_ESTIMATE: no trial runs, same plan every time
    static constexpr unsigned destroyInput = 1u << 0;   // FFTW_DESTROY_INPUT (c2r's default)

    bool usable() const noexcept { return planR2c && planC2r && executeR2c && executeC2r && destroy; }
};

template <typename Function>
bool find (juce::DynamicLibrary& library, Function& function, const char* name)
{
    function = reinterpret_cast<Function> (library.getFunction (name));
    return function != nullptr;
}

// Loaded once and never unloaded: plans may be destroyed as late as static destruction.
const Fftw* loadFftw()
{
#if JUCE_DSP_USE_SHARED_FFTW
    static const Fftw* const loaded = []() -> const Fftw*
    {
       #if JUCE_WINDOWS
        const char* names[] = { "libfftw3f.dll", "libfftw3f-3.dll" };
        const char* threadNames[] = { "libfftw3f_threads.dll", "libfftw3f-3.dll" };
       #elif JUCE_MAC
        const char* names[] = { "libfftw3f.dylib", "libfftw3f.3.dylib" };
        const char* threadNames[] = { "libfftw3f_threads.dylib", "libfftw3f_threads.3.dylib" };
       #else
        const char* names[] = { "libfftw3f.so", "libfftw3f.so.3" };
        const char* threadNames[] = { "libfftw3f_threads.so", "libfftw3f_threads.so.3" };
       #endif
        auto* library = new juce::DynamicLibrary();
        auto* threads = new juce::DynamicLibrary();
        auto openAny = [] (juce::DynamicLibrary& lib, const char* const (&candidates)[2])
        {
            return std::any_of (std::begin (candidates), std::end (candidates),
                                [&lib] (const char* name) { return lib.open (name); });
        };

        auto* fftw = new Fftw();
        void (*makePlannerThreadSafe)() = nullptr;

        // JUCE plans on whatever thread makes its FFT objects, under a lock of its own that this
        // code cannot take: FFTW's thread-safe planner is the condition for planning here at all.
        if (openAny (*library, names) && openAny (*threads, threadNames)
            && find (*threads, makePlannerThreadSafe, "fftwf_make_planner_thread_safe")
            && find (*library, fftw->planR2c, "fftwf_plan_dft_r2c_1d")
            && find (*library, fftw->planC2r, "fftwf_plan_dft_c2r_1d")
            && find (*library, fftw->executeR2c, "fftwf_execute_dft_r2c")
            && find (*library, fftw->executeC2r, "fftwf_execute_dft_c2r")
            && find (*library, fftw->destroy, "fftwf_destroy_plan"))
        {
            makePlannerThreadSafe();
            return fftw;
        }

        return nullptr;
    }();
    return loaded;
#else
    return nullptr;
#endif
}

constexpr std::uintptr_t bufferAlignment = 64; // FFTW's widest vector loads (AVX-512)
} // namespace

float* RealFft::makeBuffer (std::vector<float>& storage, int floats)
{
    constexpr int slack = (int) (bufferAlignment / sizeof (float));
    storage.assign ((size_t) (std::max (0, floats) + slack), 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t> (storage.data());
    const auto aligned = (address + bufferAlignment - 1) & ~(bufferAlignment - 1);
    return storage.data() + (aligned - address) / sizeof (float);
}

RealFft::RealFft (int order) : size (1 << juce::jlimit (0, 20, order))
{
    if (const auto* fftw = loadFftw())
    {
        // Planned on aligned buffers of the layout every caller uses (makeBuffer); FFTW_ESTIMATE
        // picks the plan by its model, so every run computes with the same kernels.
        std::vector<float> timeStorage, spectrumStorage;
        auto* time = makeBuffer (timeStorage, size);
        auto* spectrum = makeBuffer (spectrumStorage, spectrumFloats());
        forwardPlan = fftw->planR2c (size, time, spectrum, Fftw::estimate);
        inversePlan = fftw->planC2r (size, spectrum, time, Fftw::estimate | Fftw::destroyInput);

        if (forwardPlan != nullptr && inversePlan != nullptr)
            return;

        if (forwardPlan != nullptr) fftw->destroy (forwardPlan);
        if (inversePlan != nullptr) fftw->destroy (inversePlan);
        forwardPlan = inversePlan = nullptr;
    }

    fallback = std::make_unique<juce::dsp::FFT> (juce::jlimit (0, 20, order));
}

RealFft::~RealFft()
{
    if (forwardPlan != nullptr)
    {
        const auto* fftw = loadFftw();
        fftw->destroy (forwardPlan);
        fftw->destroy (inversePlan);
    }
}

void RealFft::forward (const float* time, float* spectrum) const noexcept
{
    if (forwardPlan != nullptr)
    {
        // r2c out of place leaves its input alone; FFTW's signature is not const.
        loadFftw()->executeR2c (forwardPlan, const_cast<float*> (time), spectrum);
        return;
    }

    std::memcpy (spectrum, time, sizeof (float) * (size_t) size);
    fallback->performRealOnlyForwardTransform (spectrum, true);
}

void RealFft::inverse (float* spectrum, float* time) const noexcept
{
    if (inversePlan != nullptr)
    {
        loadFftw()->executeC2r (inversePlan, spectrum, time);
        return;
    }

    // JUCE scales by 1 / n; undone exactly (a power of two), so both engines agree on scaling.
    fallback->performRealOnlyInverseTransform (spectrum);
    const auto n = (float) size;
    for (int i = 0; i < size; ++i)
        time[i] = spectrum[i] * n;
}

std::shared_ptr<const RealFft> sharedRealFft (int order)
{
    if (loadFftw() == nullptr)
        return std::make_shared<const RealFft> (order);

    static std::mutex mutex;
    static std::map<int, std::weak_ptr<const RealFft>> transforms;

    const std::lock_guard<std::mutex> lock (mutex);
    auto& slot = transforms[order];

    if (auto existing = slot.lock())
        return existing;

    auto made = std::make_shared<const RealFft> (order);
    slot = made;
    return made;
}
