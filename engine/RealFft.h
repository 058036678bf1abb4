#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/** Real-to-complex transform of 2^order points for the audio thread, out of place.

    Where JUCE runs its transforms on FFTW, this plans FFTW itself, on buffers aligned for its
    vector code: JUCE plans FFTW for unaligned data, which rules out FFTW's SIMD kernels and
    costs about twice the time. The real frame goes through FFTW's complex transform of half the
    length (where its vector kernels do best) and one pass that separates the two halves. The planner is first made thread-safe through FFTW's own call,
    so these plans and JUCE's may be made on any threads. Elsewhere (no FFTW, or no thread-safe
    planner) it runs JUCE's transform, with the same layout and scaling.

    Layout: forward() writes bins 0..n/2 as interleaved (re, im) floats, the order of JUCE's
    real-only transform; inverse() reads them back and returns n times the signal (FFTW's c2r
    convention: no 1/n scaling). Buffers come from makeBuffer(). One object may serve several
    threads at once when it runs FFTW; otherwise each thread needs its own (see sharedRealFft). */
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    /** Finds FFTW and makes its planner thread-safe, once per process. Until then FFTW's planner
        is not safe to call from two threads, so the processor calls this on the thread that
        constructs it, before it or its editor plans any transform. */
    static void loadLibrary();

    int getSize() const noexcept { return size; }
    bool runsOnFftw() const noexcept { return forwardPlan != nullptr; }

    /** Floats a spectrum buffer holds: 2n (JUCE's transform works in place on 2n, FFTW's path
        uses the upper half as its work area). */
    int spectrumFloats() const noexcept { return 2 * size; }

    /** A zeroed buffer of `floats` values, aligned for the transform: storage is resized and
        the aligned start returned. Allocates: not on the audio thread. */
    static float* makeBuffer (std::vector<float>& storage, int floats);

    /** time: n samples (left unchanged); spectrum: spectrumFloats() values. */
    void forward (const float* time, float* spectrum) const noexcept;

    /** spectrum: bins 0..n/2 (overwritten, with the rest of the buffer); time: n samples = n ×
        the signal. */
    void inverse (float* spectrum, float* time) const noexcept;

private:
    int size;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
    std::vector<float> twiddleRe, twiddleIm; // e^(-2 pi i k / n), k < n / 2
    std::unique_ptr<juce::dsp::FFT> fallback;
};

/** A RealFft of the given order, shared by every user while one holds it where it runs FFTW
    (FFTW executes one plan on several threads at once), a new object otherwise. Plans once per
    order; not for the audio thread. */
std::shared_ptr<const RealFft> sharedRealFft (int order);
