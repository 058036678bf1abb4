#pragma once

#include <juce_graphics/juce_graphics.h>

// The constant colours that several editor components share. Colours used in one place only are
// written where they are used.
namespace palette
{
inline const juce::Colour rose75 { 0xBFEDA6A2 };
inline const juce::Colour rose60 { 0x99EDA6A2 };
inline const juce::Colour darkRed16 { 0x299E4446 };
inline const juce::Colour darkRed01 { 0x039E4446 };
inline const juce::Colour paleRose99 { 0xFCF6D6D4 };
inline const juce::Colour coral20 { 0x33ED9C94 };
inline const juce::Colour black30 { 0x4C000000 };
inline const juce::Colour ink40 { 0x66121213 };
inline const juce::Colour lightGrey20 { 0x33E6E6E6 };
inline const juce::Colour lightGrey30 { 0x4CE6E6E6 };
inline const juce::Colour lightGrey60 { 0x99E6E6E6 };
inline const juce::Colour nearBlack85 { 0xD91A1A1A };
} // namespace palette
