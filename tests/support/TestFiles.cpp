#include "TestFiles.h"

namespace testfiles
{
juce::MemoryBlock wavClaimingHours (int sampleRate, const std::vector<float>& samples)
{
    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt (0x7fffffff);
    wav.write ("WAVEfmt ", 8);
    wav.writeInt (16);
    wav.writeShort (1);                  // PCM
    wav.writeShort (1);                  // mono
    wav.writeInt (sampleRate);
    wav.writeInt ((int) std::min<juce::int64> (2 * (juce::int64) sampleRate, 0x7fffffff));
    wav.writeShort (2);                  // bytes per frame
    wav.writeShort (16);
    wav.write ("data", 4);
    wav.writeInt ((int) 0xfffffff0);
    for (const auto v : samples)
        wav.writeShort ((short) juce::jlimit (-32767.0f, 32767.0f, v * 32767.0f));
    return wav.getMemoryBlock();
}
} // namespace testfiles
