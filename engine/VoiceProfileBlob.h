#pragma once

#include "engine/SibilanceAnalyzer.h"

#include <cstdint>
#include <vector>

// The voice-profile record: little-endian fields back to back, read front to back.
//   int32   format version (1)
//   float64 sample rate of the spectrum, above 0
//   int32   bin count (4096)
//   float32 x 4096  voice spectrum in dB; value k belongs to k * sample rate / 8192 Hz
//   then one sibilance-statistics record:
//   int32   found (non-zero: yes)
//   float64 sample rate, int32 FFT size, int32 bins, float32 lower and upper band edge in Hz
//   int32 count, float64 x count   sibilant spectrum (mean power per bin)
//   int32 count, float64 x count   voiced spectrum
// Bytes after the last field are ignored.
struct VoiceProfileBlob
{
    static constexpr std::int32_t formatVersion = 1;
    static constexpr std::int32_t numBins = 4096;
    static constexpr std::uint32_t maxSpectrumCount = 1048576;

    // The built-in records hold 513-value sibilance spectra.
    static constexpr int builtInSize = 24644;
};

// Reads a voice-profile record. Returns false for a record that is not one (wrong version or bin
// count, a sample rate not above 0, a spectrum count above the limit); the outputs are then
// meaningless. Values missing at the end of the record read as 0.
bool readVoiceProfile (const void* data, int size, std::vector<float>& spectrumDb, double& sampleRate,
                       SibilanceStats& stats);
