/*
 * Binds each embedded font and image to its generated data array and size. Images are decoded on
 * request through JUCE's image cache, so repeated requests for one resource can reuse a single
 * decoded image.
 */
#include "editor/EmbeddedResources.h"

#include "LarimenEditorBinaryData.h"

namespace embedded
{
namespace data = LarimenEditorBinaryData;

const Resource fontTtf { data::spartan_medium_ttf, data::spartan_medium_ttfSize };
const Resource textureJpg { data::texture_jpg, data::texture_jpgSize };
const Resource logoPng { data::logo_png, data::logo_pngSize };
const Resource powerOffPng { data::power_off_png, data::power_off_pngSize };
const Resource powerOnPng { data::power_on_png, data::power_on_pngSize };
const Resource sliderThumbPng { data::slider_thumb_png, data::slider_thumb_pngSize };
const Resource knobPng { data::knob_png, data::knob_pngSize };
const Resource knobRingPng { data::knob_ring_png, data::knob_ring_pngSize };
const Resource pillPng { data::pill_png, data::pill_pngSize };
const Resource pillGlowPng { data::pill_glow_png, data::pill_glow_pngSize };
const Resource roundPng { data::round_png, data::round_pngSize };
const Resource roundGlowPng { data::round_glow_png, data::round_glow_pngSize };
const Resource rosePillPng { data::rose_pill_png, data::rose_pill_pngSize };
const Resource rosePillGlowPng { data::rose_pill_glow_png, data::rose_pill_glow_pngSize };

juce::Image image (const Resource& resource)
{
    // The cache is keyed by the data address, so a later call for the same Resource reuses the
    // decoded image while the cache still holds it.
    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}
} // namespace embedded
