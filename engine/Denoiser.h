#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/RealFft.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <memory>
#include <vector>

/** Allocates zeroed memory without writing it (calloc), and default-initialises elements by
    leaving them alone: a large buffer made this way stays zero pages, costing no resident memory,
    until something writes into it. Only for trivial element types. */
template <typename T>
struct ZeroPageAllocator
{
    using value_type = T;

    ZeroPageAllocator() = default;
    template <typename U>
    ZeroPageAllocator (const ZeroPageAllocator<U>&) noexcept {}

    T* allocate (std::size_t n)
    {
        if (auto* p = static_cast<T*> (std::calloc (n, sizeof (T))))
            return p;
        throw std::bad_alloc();
    }

    void deallocate (T* p, std::size_t) noexcept { std::free (p); }

    template <typename U, typename... Args>
    void construct (U* p, Args&&... args)
    {
        if constexpr (sizeof... (Args) > 0)
            ::new ((void*) p) U (std::forward<Args> (args)...);
    }

    template <typename U>
    bool operator== (const ZeroPageAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!= (const ZeroPageAllocator<U>&) const noexcept { return false; }
};

/** Triangular smoothing kernel of 2 h + 1 values, rising to 1 in the middle and falling again:
    i / (h + 1) for i = 1..h, then 1 - i / (h + 1) for i = 0..h. Empty for h < 0. */
std::vector<float> makeTriangularKernel (int halfWidth);

/** Spectral gate with 75 % overlap. Each bin of each frame is compared with a learned per-bin
    noise threshold; bins at or below it are turned down by `amount`, and the 0/1 mask is smoothed
    over about 50 ms and 500 Hz before it multiplies the spectrum. Without a learned profile (or
    at an amount of 0) the raw mask is 1 in every bin, and the block delays the signal by exactly
    `fftSize` samples and leaves its spectrum as it was except at the two ends, where the
    frequency smoothing is cut off and not renormalised: the lowest and the highest
    `freqKernelHalfWidth` bins are turned down even by a mask of ones. With the half width of 2
    that every rate from 44.1 kHz up has, DC and the Nyquist bin come out at 2/3 (-3.5 dB) and
    the bins next to them at 8/9 (-1 dB).

    The block also owns the 60 s learn capture: the processor writes it during a learn pass, and
    the learn job turns it into thresholds with learnProfile(). The two threshold sets are
    double-buffered: a writer fills the set that is not active and then publishes its index in
    `activeThresholds`, which the audio thread loads once per frame. */
class Denoiser
{
public:
    struct ChannelState
    {
        std::vector<float> input;       // ring of the last fftSize input samples
        std::vector<float> output;      // overlap-add ring
        std::vector<float> maskHistory; // (timeKernelFrames + 1) rows of numBins raw mask values
        int historyRow = 0;             // the row written next
        // Per bin, over the rows of maskHistory: the plain sum and the sum weighted by the time
        // kernel times its length (newest row T, oldest 1). Kept from frame to frame in double,
        // where the mask values (multiples of 2^-24 in 0..1) add up exactly.
        std::vector<double> maskSum;
        std::vector<double> weightedMaskSum;
    };

    /** Sizes everything for the sample rate and channel count; allocates. Not on the audio thread
        while it processes. Re-activates a learned profile that fits the new rate. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** In place. The first numChannels channels come out fftSize samples late; any further
        channels pass unchanged and undelayed. Allocates nothing. */
    void process (juce::AudioBuffer<float>& buffer);

    /** The learned threshold set and what it was learned for. */
    struct LearnedProfile
    {
        std::vector<float> thresholds;
        double sampleRate = 0.0;
        int fftSize = 0;
        bool valid = false;
    };

    /** Learns a threshold set from the capture into `learned`, leaving the set in force alone.
        Runs on the worker thread while the audio thread keeps processing; returns whether a set
        was learned. Leaves the time-ordered capture in captureLinear / captureLinearLength.
        Allocates its work areas and that copy, on the worker thread. */
    bool learnProfile (LearnedProfile& learned);

    /** Learns a set as learnProfile() does and publishes it; on failure the set learned before
        (if it fits the current rate) is published again. */
    bool learnNoiseProfile();

    /** Publishes the learned set again when it fits the current sample rate and FFT size, and
        switches the profile off when it does not. */
    void applyLearnedProfile();

    /** A copy of the learned profile; and making the given profile the learned one, which
        restoring also publishes as applyLearnedProfile() does. Not while the audio thread may
        publish the learned set itself (while a pass measures, or on its way out of one). */
    LearnedProfile getLearnedProfile() const;
    void keepLearnedProfile (const LearnedProfile& profile);
    void restoreLearnedProfile (const LearnedProfile& profile);

    /** "DeNOISER" in percent to the mask depth 0..1 (a convex curve: 50 % gives about 0.91). */
    static float amountForDepthPercent (float percent) noexcept;

    double sampleRate = 44100.0;
    int numChannels = 2;
    int fftOrder = 9;
    int fftSize = 0;
    int hopSize = 128;
    int numBins = 0;
    std::shared_ptr<const RealFft> fft;
    std::vector<float> window;
    std::vector<float> fftBuffer;   // storage of `spectrum`, aligned for the transform
    std::vector<float> timeFrameBuffer; // storage of `timeFrame`
    float* spectrum = nullptr;      // bins 0..numBins-1 of the frame, (re, im) interleaved
    float* timeFrame = nullptr;     // the windowed frame, later its resynthesis
    std::vector<float> leavingRow;  // the mask row that a new frame pushes out of the time kernel
    std::vector<float> timeSmoothedMask;
    std::vector<float> smoothedMask;
    float windowSum = 1.0f;
    float overlapAddScale = 1.5f;
    std::vector<float> synthesisWindow; // window / overlapAddScale
    int freqKernelHalfWidth = 0;
    int timeKernelFrames = 0;
    std::vector<float> freqKernel;
    std::vector<float> timeKernel;
    float kernelNorm = 1.0f;
    std::vector<ChannelState> channels;
    int ringPos = 0;
    int samplesSinceHop = 0;
    float amount = 0.0f;
    std::vector<float> thresholds[2];
    std::atomic<int> activeThresholds { -1 };
    std::vector<float> learnedThresholds;
    double learnedSampleRate = 0.0;
    int learnedFftSize = 0;
    bool hasLearnedProfile = false;
    // The capture is reserved in prepare() but its pages are left untouched, so an instance
    // that never learns costs no resident memory for it (see ZeroPageAllocator). A requested
    // pass makes it resident first (makeCaptureResident); it stays resident from then on, until
    // a preparation at another rate makes a new one.
    std::vector<float, ZeroPageAllocator<float>> capture;
    // Made by learnProfile() on the worker thread; the learn job releases it when done.
    std::vector<float> captureLinear;
    std::vector<float> blockLevelsDb;
    std::vector<float> sortedBlockLevelsDb;
    int captureWritePos = 0;
    int captureCount = 0;
    int captureLinearLength = 0;
    bool captureEnabled = false;

    // The learn job's transform: shared with the audio thread's where the engine allows it
    // (see sharedFft), its own object otherwise, so the worker can never stall the audio thread.
    std::shared_ptr<const juce::dsp::FFT> learnFft;

    /** Frees what only the learn job used (the time-ordered copy of the capture). Once freed, a
        further call writes nothing, so the job may call it again on its way out while another
        thread, told that the pass is learned, reads the emptied copy. */
    void releaseLearnBuffers();

    /** Writes into every page of the capture once, keeping what it holds, so that the system
        maps the pages now rather than when the audio thread first records into them. Allocates
        nothing; only while nothing else reads or writes the capture. */
    void makeCaptureResident();

    // Audio thread only: for the threshold set in use, squared bin magnitudes below the first
    // bound of a bin surely stay under its threshold and above the second surely pass, so the
    // logarithm is needed only for the rare bin in between. Kept per set index: a set is only
    // rewritten while another index (or none) is published, which a frame sees and re-caches.
    std::vector<float> passBounds;
    int passBoundsSet = -1;

private:
    void processFrame (ChannelState& state);
    void smoothOverTime (ChannelState& state, const float* newRow);
    void updatePassBounds (int set);
    void copyFrameSpectrumDb (const float* frame, float* destination, float* scratch);
    bool learnFromCapture (LearnedProfile& learned);
};
