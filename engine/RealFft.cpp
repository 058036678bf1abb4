#include "engine/RealFft.h"

#include "engine/SharedFft.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// FFTW's single-precision calls, found at run time like JUCE finds them: nothing of FFTW is needed
// to build, and a system without it simply runs JUCE's transform.
struct Fftw
{
    juce::DynamicLibrary library, threads;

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

// Loaded once per process and never closed, neither at exit nor when a host unloads this module:
// plans may be destroyed as late as static destruction, and once the planner is thread-safe FFTW
// calls into the threads library whenever anyone in the process plans or destroys a plan, JUCE's
// own transforms (which keep FFTW itself loaded) included. The handles therefore live in static
// storage that is never destroyed: nothing on the heap for a leak checker to miss, and no close.
const Fftw* loadFftw()
{
#if JUCE_DSP_USE_SHARED_FFTW
    alignas (Fftw) static unsigned char storage[sizeof (Fftw)];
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
        auto openAny = [] (juce::DynamicLibrary& lib, const char* const (&candidates)[2])
        {
            return std::any_of (std::begin (candidates), std::end (candidates),
                                [&lib] (const char* name) { return lib.open (name); });
        };

        auto* fftw = new (storage) Fftw();
        void (*makePlannerThreadSafe)() = nullptr;

        // JUCE plans on whatever thread makes its FFT objects, under a lock of its own that this
        // code cannot take: FFTW's thread-safe planner is the condition for planning here at all.
        if (openAny (fftw->library, names) && openAny (fftw->threads, threadNames)
            && find (fftw->threads, makePlannerThreadSafe, "fftwf_make_planner_thread_safe")
            && find (fftw->library, fftw->planDft, "fftwf_plan_dft_1d")
            && find (fftw->library, fftw->executeDft, "fftwf_execute_dft")
            && find (fftw->library, fftw->destroy, "fftwf_destroy_plan"))
        {
            makePlannerThreadSafe();
            return fftw;
        }

        // Nothing was set up in FFTW: what did open may close.
        fftw->threads.close();
        fftw->library.close();
        return nullptr;
    }();
    return loaded;
#else
    return nullptr;
#endif
}

constexpr std::uintptr_t bufferAlignment = 64; // FFTW's widest vector loads (AVX-512)

#if JUCE_USE_SSE_INTRINSICS
// Two bins at a time, lane by lane the operations of the scalar loops below, in their order.
struct Lanes
{
    const __m128 re = _mm_castsi128_ps (_mm_set_epi32 (0, -1, 0, -1)); // lanes 0 and 2
    const __m128 signRe = _mm_castsi128_ps (_mm_set_epi32 (0, (int) 0x80000000, 0, (int) 0x80000000));
    const __m128 signIm = _mm_castsi128_ps (_mm_set_epi32 ((int) 0x80000000, 0, (int) 0x80000000, 0));

    __m128 blend (__m128 realsFrom, __m128 imagsFrom) const noexcept
    {
        return _mm_or_ps (_mm_and_ps (re, realsFrom), _mm_andnot_ps (re, imagsFrom));
    }

    static __m128 swapParts (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); }
    static __m128 swapBins (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)); }

    // [w[k], w[k], w[k + 1], w[k + 1]]. The loops take bins in pairs from k = 1, so w + k is
    // only as aligned as a float: the two values come in through an unaligned 64-bit load.
    static __m128 twiddlePair (const float* w) noexcept
    {
        const auto two = _mm_castsi128_ps (_mm_loadu_si64 (w));
        return _mm_unpacklo_ps (two, two);
    }
};
#endif
} // namespace

float* RealFft::makeBuffer (std::vector<float>& storage, int floats)
{
    constexpr int slack = (int) (bufferAlignment / sizeof (float));
    storage.assign ((size_t) (std::max (0, floats) + slack), 0.0f);
    return juce::snapPointerToAlignment (storage.data(), (size_t) bufferAlignment);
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
    int k = 1;

   #if JUCE_USE_SSE_INTRINSICS
    const Lanes lanes;
    const auto oneHalf = _mm_set1_ps (0.5f);

    for (; k + 1 < half; k += 2)
    {
        const auto a = _mm_loadu_ps (zin + 2 * k);                              // Z[k], Z[k + 1]
        const auto c = Lanes::swapBins (_mm_loadu_ps (zin + 2 * (half - k - 1))); // Z[h - k], Z[h - k - 1]
        const auto sum = _mm_add_ps (a, c), difference = _mm_sub_ps (a, c);
        const auto e = _mm_mul_ps (lanes.blend (sum, difference), oneHalf);
        const auto o = _mm_mul_ps (lanes.blend (Lanes::swapParts (sum), _mm_xor_ps (Lanes::swapParts (difference), lanes.signIm)), oneHalf);
        const auto t = _mm_add_ps (_mm_mul_ps (Lanes::twiddlePair (wr + k), o),
                                   _mm_mul_ps (Lanes::twiddlePair (wi + k), _mm_xor_ps (Lanes::swapParts (o), lanes.signRe)));
        _mm_storeu_ps (x + 2 * k, _mm_add_ps (e, t));
    }
   #endif

    for (; k < half; ++k)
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
    int k = 1;

   #if JUCE_USE_SSE_INTRINSICS
    const Lanes lanes;

    for (; k + 1 < half; k += 2)
    {
        const auto a = _mm_loadu_ps (xin + 2 * k);
        const auto y = Lanes::swapBins (_mm_loadu_ps (xin + 2 * (half - k - 1)));
        const auto sum = _mm_add_ps (a, y), difference = _mm_sub_ps (a, y);
        const auto p = lanes.blend (sum, difference);
        const auto m = lanes.blend (difference, sum);
        const auto q = _mm_add_ps (_mm_mul_ps (Lanes::twiddlePair (wr + k), m),
                                   _mm_mul_ps (Lanes::twiddlePair (wi + k), _mm_xor_ps (Lanes::swapParts (m), lanes.signIm)));
        _mm_storeu_ps (z + 2 * k, _mm_add_ps (p, _mm_xor_ps (Lanes::swapParts (q), lanes.signRe)));
    }
   #endif

    for (; k < half; ++k)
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

void RealFft::loadLibrary()
{
    loadFftw();
}

std::shared_ptr<const RealFft> sharedRealFft (int order)
{
    if (loadFftw() == nullptr)
        return std::make_shared<const RealFft> (order);

    return sharedPerOrder<RealFft> (order);
}
