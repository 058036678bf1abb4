#pragma once

#include <juce_graphics/juce_graphics.h>

// What the X server shows: the root window read with xwd (x11-apps), which also catches windows
// of other JUCE copies in the process, such as a hosted plug-in's editor. Null when xwd fails.
inline juce::Image grabScreen()
{
    const auto file = juce::File::createTempFile (".xwd");
    juce::ChildProcess xwd;
    const juce::StringArray command { "xwd", "-root", "-silent", "-out", file.getFullPathName() };
    if (! xwd.start (command) || ! xwd.waitForProcessToFinish (10000) || xwd.getExitCode() != 0)
        return {};

    juce::MemoryBlock data;
    file.loadFileAsData (data);
    file.deleteFile();
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto field = [&] (size_t i) { return juce::ByteOrder::bigEndianInt (bytes + 4 * i); };
    if (data.getSize() < 100)
        return {};

    const auto headerSize = field (0), width = field (4), height = field (5), byteOrder = field (7);
    const auto bytesPerPixel = field (11) / 8, bytesPerLine = field (12);
    const auto redMask = field (14), greenMask = field (15), blueMask = field (16), colours = field (19);
    const size_t pixels = headerSize + 12u * colours;
    // Xvfb packs a 24-bit screen into three or four bytes a pixel.
    if ((bytesPerPixel != 3 && bytesPerPixel != 4) || pixels + (size_t) bytesPerLine * height > data.getSize())
        return {};

    const auto channel = [] (juce::uint32 value, juce::uint32 mask)
    {
        int shift = 0;
        while (mask != 0 && (mask & 1u) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        return (juce::uint8) ((value >> shift) & mask);
    };

    juce::Image image (juce::Image::RGB, (int) width, (int) height, false);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (juce::uint32 y = 0; y < height; ++y)
        for (juce::uint32 x = 0; x < width; ++x)
        {
            const auto* p = bytes + pixels + (size_t) y * bytesPerLine + bytesPerPixel * x;
            juce::uint32 v = 0;
            for (juce::uint32 i = 0; i < bytesPerPixel; ++i)
                v |= (juce::uint32) p[i] << (8 * (byteOrder == 0 ? i : bytesPerPixel - 1 - i));
            out.setPixelColour ((int) x, (int) y, juce::Colour (channel (v, redMask), channel (v, greenMask), channel (v, blueMask)));
        }
    return image;
}
