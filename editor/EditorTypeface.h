#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's typeface (Spartan Medium, embedded), loaded once and shared by every Look and every
// component that draws text. Fonts made from it carry the typeface itself, so they do not depend
// on which look and feel is the desktop's default: with two editors open, closing the newer one
// resets that default while the older one still draws.
class EditorTypeface
{
public:
    EditorTypeface();

    juce::Typeface::Ptr typeface;
};

// A plain font of the editor's typeface at the given height.
juce::Font editorFont (float height);
