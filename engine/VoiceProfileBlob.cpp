/*
 * Parses a voice-profile record front to back from a little-endian stream. The version and bin
 * count must match and the sample rate must be above 0. The dB spectrum follows, then the
 * sibilance statistics, whose two spectra are each bounded by a count limit.
 */
#include "engine/VoiceProfileBlob.h"

#include <juce_core/juce_core.h>

namespace
{
// Reads one count-prefixed float64 spectrum; false when the count is beyond the limit.
bool readSpectrum (juce::MemoryInputStream& in, std::vector<double>& spectrum)
{
    // The count is read as signed and then cast, so a negative count becomes a huge unsigned value
    // and fails the limit.
    const auto count = (std::uint32_t) in.readInt();

    if (count > VoiceProfileBlob::maxSpectrumCount)
        return false;

    spectrum.assign (count, 0.0);

    for (auto& value : spectrum)
        value = in.readDouble();

    return true;
}
} // namespace

bool readVoiceProfile (const void* data, int size, std::vector<float>& spectrumDb, double& sampleRate,
                       SibilanceStats& stats)
{
    if (data == nullptr || size <= 0)
        return false;

    juce::MemoryInputStream in (data, (size_t) size, false);

    if (in.getNumBytesRemaining() < 4 || in.readInt() != VoiceProfileBlob::formatVersion)
        return false;

    sampleRate = in.readDouble();

    if (in.getNumBytesRemaining() < 4 || in.readInt() != VoiceProfileBlob::numBins || ! (sampleRate > 0.0))
        return false;

    spectrumDb.assign ((size_t) VoiceProfileBlob::numBins, 0.0f);

    for (auto& value : spectrumDb)
        value = in.readFloat();

    // The stats are reset first so that fields from an earlier record cannot survive.
    stats = SibilanceStats();
    stats.found = in.readInt() != 0;
    stats.sampleRate = in.readDouble();
    stats.fftSize = in.readInt();
    stats.numBins = in.readInt();
    stats.lowHz = in.readFloat();
    stats.highHz = in.readFloat();

    return readSpectrum (in, stats.sibilantSpectrum) && readSpectrum (in, stats.voicedSpectrum);
}
