#include "engine/RealFft.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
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
    Plan (*planDft) (int, float*, float*, int, unsigned) = nullptr;
    void (*executeDft) (Plan, float*, float*) = nullptr;
    void (*destroy) (Plan) = nullptr;

    static constexpr unsigned estimate = 1u << 6; // FFTW_ESTIMATE: no trial runs, same plan every time
    static constexpr int forwardSign = -1, backwardSign = 1;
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
            && find (*library, fftw->planDft, "fftwf_plan_dft_1d")
            && find (*library, fftw->executeDft, "fftwf_execute_dft")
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
    const auto* fftw = size >= 16 ? loadFftw() : nullptr;

    if (fftw != nullptr)
    {
        // A real frame of n samples is read as n / 2 complex values (even samples real, odd ones
        // imaginary) and transformed at half the length, where FFTW's vector kernels apply far
        // better than in its real-input plans; one pass of twiddles then separates the two
        // halves. FFTW_ESTIMATE picks the plan by its model, so every run computes alike.
        const int half = size / 2;
        std::vector<float> timeStorage, spectrumStorage;
        auto* time = makeBuffer (timeStorage, size);
        auto* spectrum = makeBuffer (spectrumStorage, spectrumFloats());
        forwardPlan = fftw->planDft (half, time, spectrum + size, Fftw::forwardSign, Fftw::estimate);
        inversePlan = fftw->planDft (half, spectrum + size, time, Fftw::backwardSign, Fftw::estimate);

        if (forwardPlan != nullptr && inversePlan != nullptr)
        {
            twiddleRe.resize ((size_t) half);
            twiddleIm.resize ((size_t) half);

            for (int k = 0; k < half; ++k)
            {
                const double angle = juce::MathConstants<double>::twoPi * (double) k / (double) size;
                twiddleRe[(size_t) k] = (float) std::cos (angle);
                twiddleIm[(size_t) k] = (float) -std::sin (angle);
            }

            return;
        }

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
    if (forwardPlan == nullptr)
    {
        std::memcpy (spectrum, time, sizeof (float) * (size_t) size);
        fallback->performRealOnlyForwardTransform (spectrum, true);
        return;
    }

    // Z = the half-length transform, in the upper half of the spectrum buffer. With
    // A = Z[k] and B = conj (Z[h - k]): X[k] = (A + B) / 2 + W^k (A - B) / 2i, W = e^(-2 pi i / n).
    const int half = size / 2;
    float* z = spectrum + size;
    loadFftw()->executeDft (forwardPlan, const_cast<float*> (time), z);

    const float* __restrict zin = z;
    float* __restrict x = spectrum;
    const float* __restrict wr = twiddleRe.data();
    const float* __restrict wi = twiddleIm.data();
    const float z0r = zin[0], z0i = zin[1];

    for (int k = 1; k < half; ++k)
    {
        const int j = half - k;
        const float ar = zin[2 * k], ai = zin[2 * k + 1];
        const float cr = zin[2 * j], ci = zin[2 * j + 1];
        const float er = (ar + cr) * 0.5f, ei = (ai - ci) * 0.5f;
        const float orr = (ai + ci) * 0.5f, oi = (cr - ar) * 0.5f;
        x[2 * k] = er + (wr[k] * orr - wi[k] * oi);
        x[2 * k + 1] = ei + (wr[k] * oi + wi[k] * orr);
    }

    // Bins 0 and n / 2 last: n / 2 lies where Z[0] was.
    x[0] = z0r + z0i;
    x[1] = 0.0f;
    x[size] = z0r - z0i;
    x[size + 1] = 0.0f;
}

void RealFft::inverse (float* spectrum, float* time) const noexcept
{
    if (inversePlan == nullptr)
    {
        // JUCE scales by 1 / n; undone exactly (a power of two), so both engines agree on scaling.
        fallback->performRealOnlyInverseTransform (spectrum);
        const auto n = (float) size;
        for (int i = 0; i < size; ++i)
            time[i] = spectrum[i] * n;
        return;
    }

    // The forward step undone, at twice its size (so that the half-length inverse yields n times
    // the frame): Z[k] = P + i conj (W^k) M with P = X[k] + conj (X[h - k]), M = X[k] - conj (X[h - k]).
    // As in a real-only inverse, the imaginary parts of bins 0 and n / 2 are not used.
    const int half = size / 2;
    const float x0 = spectrum[0], xh = spectrum[size];
    const float* __restrict xin = spectrum;
    float* __restrict z = spectrum + size;
    const float* __restrict wr = twiddleRe.data();
    const float* __restrict wi = twiddleIm.data();

    for (int k = 1; k < half; ++k)
    {
        const int j = half - k;
        const float ar = xin[2 * k], ai = xin[2 * k + 1];
        const float yr = xin[2 * j], yi = xin[2 * j + 1];
        const float pr = ar + yr, pi = ai - yi;
        const float mr = ar - yr, mi = ai + yi;
        const float qr = wr[k] * mr + wi[k] * mi, qi = wr[k] * mi - wi[k] * mr;
        z[2 * k] = pr - qi;
        z[2 * k + 1] = pi + qr;
    }

    z[0] = x0 + xh;
    z[1] = x0 - xh;
    loadFftw()->executeDft (inversePlan, z, time);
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
