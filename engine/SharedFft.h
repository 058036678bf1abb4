#pragma once

#include <juce_dsp/juce_dsp.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

/** One object of type Transform per order for the whole process, shared while any user holds it:
    the last user destroys it (weak references), long before static destruction. For transforms
    whose objects may run on several threads at once. Not for the audio thread: it may allocate
    and waits on a lock. */
template <typename Transform>
std::shared_ptr<const Transform> sharedPerOrder (int order)
{
    static std::mutex mutex;
    static std::map<int, std::weak_ptr<const Transform>> transforms;

    const std::lock_guard<std::mutex> lock (mutex);
    auto& slot = transforms[order];

    if (auto existing = slot.lock())
        return existing;

    auto made = std::make_shared<const Transform> (order);
    slot = made;
    return made;
}

/** A transform of the given order for any number of users. Making a transform is the dearest
    part of preparing an instance (FFTW plans it), so every instance and the learn job share one
    object per order while any of them holds it. FFTW may run one plan on several threads at
    once; JUCE's own engine serialises its transforms with a spin lock, so where it stands in for
    FFTW every caller gets an object of its own instead. Not for the audio thread: it may allocate
    and waits on a lock. */
std::shared_ptr<const juce::dsp::FFT> sharedFft (int order);

/** Hann window of n points (see makeHannWindow), computed once per size and kind for the
    whole process and copied out. Not for the audio thread. */
std::vector<float> cachedHannWindow (int n, bool periodic);
