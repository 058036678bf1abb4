/*
 * Writes a mono PCM WAV by hand into a memory stream: a 16-byte fmt chunk, then a data chunk. Both
 * the RIFF size and the data size it declares far exceed the sample bytes written after them.
 */
#include "TestFiles.h"

namespace testfiles
{
juce::MemoryBlock wavClaimingHours (int sampleRate, const std::vector<float>& samples, int bitsPerSample)
{
    const bool eightBit = bitsPerSample == 8;
    const int bytesPerFrame = eightBit ? 1 : 2;
    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt (0x7fffffff);
    wav.write ("WAVEfmt ", 8);
    wav.writeInt (16);
    wav.writeShort (1);                  // PCM
    wav.writeShort (1);                  // mono
    wav.writeInt (sampleRate);
    // The byte rate is clamped so that it fits the signed 32-bit field.
    wav.writeInt ((int) std::min<juce::int64> (bytesPerFrame * (juce::int64) sampleRate, 0x7fffffff));
    wav.writeShort ((short) bytesPerFrame);
    wav.writeShort (eightBit ? 8 : 16);
    wav.write ("data", 4);
    wav.writeInt ((int) 0xfffffff0);
    for (const auto v : samples)
    {
        // 16-bit samples are clamped to ±32767, so an input of 1.0 or more does not wrap.
        if (eightBit) // unsigned, silence at 128
            wav.writeByte ((char) (juce::uint8) juce::jlimit (0, 255, 128 + juce::roundToInt (v * 127.0f)));
        else
            wav.writeShort ((short) juce::jlimit (-32767.0f, 32767.0f, v * 32767.0f));
    }
    return wav.getMemoryBlock();
}
} // namespace testfiles
