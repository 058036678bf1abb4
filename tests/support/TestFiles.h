#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Hostile audio files that JUCE's writers cannot make, for tests and benchmarks.
namespace testfiles
{
// A 16-bit (or 8-bit) mono WAV whose header claims a data chunk of nearly 4 GB at the given rate,
// while the file holds only the given samples.
juce::MemoryBlock wavClaimingHours (int sampleRate, const std::vector<float>& samples, int bitsPerSample = 16);
} // namespace testfiles
