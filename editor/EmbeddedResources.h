#pragma once

#include <juce_graphics/juce_graphics.h>

// The font and images compiled into the module. Each is an array with the size the build gave it.
namespace embedded
{
struct Resource
{
    const char* data;
    int size;
};

extern const Resource fontTtf, textureJpg, logoPng, powerOffPng, powerOnPng, sliderThumbPng, knobPng,
    knobRingPng, pillPng, pillGlowPng, roundPng, roundGlowPng, rosePillPng, rosePillGlowPng;

// The decoded image, shared through JUCE's image cache (keyed by the array's address). Only these
// arrays are ever decoded: the system's PNG decoder does not survive damaged data, and every one
// of these is proven to decode by the tests.
juce::Image image (const Resource&);
} // namespace embedded
