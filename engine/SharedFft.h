#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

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
