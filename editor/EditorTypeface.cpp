/*
 * Builds the editor's typeface once from the embedded font bytes, and editorFont shares that one
 * instance with every caller through a SharedResourcePointer.
 */
#include "editor/EditorTypeface.h"

#include "editor/EmbeddedResources.h"

EditorTypeface::EditorTypeface()
    : typeface (juce::Typeface::createSystemTypefaceFor (embedded::fontTtf.data, (size_t) embedded::fontTtf.size))
{
}

juce::Font editorFont (float height)
{
    const juce::SharedResourcePointer<EditorTypeface> shared;
    return juce::Font (shared->typeface).withHeight (height);
}
