#include "editor/SkinCache.h"

#include <algorithm>

namespace
{
// Every skin of more than one layout of the editor (each state, each size), so that resizing
// back and forth reuses them, and few enough to keep the memory small.
constexpr size_t maxEntries = 48;
} // namespace

void SkinCache::draw (juce::Graphics& g, juce::Rectangle<int> area, const juce::Image& image, int recipe,
                      const Drawing& drawing)
{
    if (! image.isValid() || area.isEmpty() || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        drawing (g, area.getPosition());
        return;
    }
    if (g.clipRegionIntersects (area))
        g.drawImageAt (drawn ({ area.getWidth(), area.getHeight() }, image, recipe, drawing), area.getX(), area.getY());
}

const juce::Image& SkinCache::drawn (juce::Point<int> size, const juce::Image& image, int recipe, const Drawing& drawing)
{
    ++uses;
    for (auto& entry : entries)
        if (entry.image.getPixelData() == image.getPixelData() && entry.recipe == recipe && entry.size == size)
        {
            entry.lastUse = uses;
            return entry.drawn;
        }

    if (entries.size() >= maxEntries)
        entries.erase (std::min_element (entries.begin(), entries.end(),
                                         [] (const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));

    juce::Image result (juce::Image::ARGB, size.x, size.y, true);
    {
        juce::Graphics g (result);
        drawing (g, {});
    }
    entries.push_back ({ image, recipe, size, result, uses });
    return entries.back().drawn;
}
