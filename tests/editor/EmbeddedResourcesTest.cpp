/*
 * Checks the images and the font compiled into the editor. Each image resource must decode through
 * embedded::image to its listed size, with alpha only where a transparent PNG is expected, and
 * decoding one resource twice must give shared pixel data. The opaque skin bodies must cover the
 * points the three-slice drawing uses, and the stretched middle columns of the pills must match.
 * The font bytes must start with a TrueType header and load as the editor's shared typeface.
 */
#include "editor/EditorTypeface.h"
#include "editor/EmbeddedResources.h"
#include "tests/editor/support/LookSupport.h"

#include <gtest/gtest.h>

namespace
{
// One row per embedded image, giving the decoded size and whether the image should carry alpha.
struct ImageCase
{
    const char* name;
    const embedded::Resource* resource;
    int width, height;
    bool transparent; // a PNG with transparent corners; false: an opaque JPEG
};

const ImageCase imageCases[] {
    { "texture", &embedded::textureJpg, 200, 200, false },
    { "logo", &embedded::logoPng, 1000, 213, true },
    { "power off", &embedded::powerOffPng, 100, 100, true },
    { "power on", &embedded::powerOnPng, 100, 100, true },
    { "slider thumb", &embedded::sliderThumbPng, 200, 200, true },
    { "knob", &embedded::knobPng, 300, 300, true },
    { "knob ring", &embedded::knobRingPng, 300, 300, true },
    { "pill", &embedded::pillPng, 400, 200, true },
    { "pill glow", &embedded::pillGlowPng, 400, 200, true },
    { "round", &embedded::roundPng, 200, 200, true },
    { "round glow", &embedded::roundGlowPng, 200, 200, true },
    { "rose pill", &embedded::rosePillPng, 400, 200, true },
    { "rose pill glow", &embedded::rosePillGlowPng, 400, 200, true },
};
} // namespace

TEST (EmbeddedResources, EveryImageDecodesToItsSizeWithAlphaWhereItShould)
{
    for (const auto& c : imageCases)
    {
        // An ASSERT here ends the whole test at the first empty or undecodable resource, before
        // any pixel of an invalid image is read.
        ASSERT_GT (c.resource->size, 0) << c.name;
        const auto image = embedded::image (*c.resource);
        ASSERT_TRUE (image.isValid()) << c.name;
        EXPECT_EQ (image.getWidth(), c.width) << c.name;
        EXPECT_EQ (image.getHeight(), c.height) << c.name;
        EXPECT_EQ (image.hasAlphaChannel(), c.transparent) << c.name;

        // The centre is read only in the opaque case. For the 200 × 200 texture it is pixel (100,
        // 100).
        const auto corner = image.getPixelAt (0, 0), centre = image.getPixelAt (c.width / 2, c.height / 2);
        EXPECT_EQ (corner.getAlpha(), c.transparent ? 0 : 255) << c.name;
        // Transparent images must also be clear at the opposite corner, for example (999, 212) for
        // the 1000 × 213 logo.
        if (c.transparent)
            EXPECT_EQ (image.getPixelAt (c.width - 1, c.height - 1).getAlpha(), 0) << c.name;
        else
            EXPECT_LT (centre.getBrightness(), 0.35f) << c.name; // a dark grain
    }
}

TEST (EmbeddedResources, ImagesAreSharedThroughTheCache)
{
    const auto first = embedded::image (embedded::knobPng), second = embedded::image (embedded::knobPng);
    // Equal pixel-data pointers show that the second call returned the cached image instead of
    // decoding it again.
    EXPECT_EQ (first.getPixelData(), second.getPixelData());
}

TEST (EmbeddedResources, SkinBodiesLieWhereTheSkinsAreDrawn)
{
    // Opaque bodies: pills x 21-377, y 27-173; discs x 19-180; the ends of a pill lie in the
    // left and right squares of its height, which the three-slice drawing relies on.
    struct Case
    {
        const embedded::Resource* resource;
        // The inside point must be fully opaque. The outside point only needs alpha below 40, so a
        // soft edge still passes.
        juce::Point<int> inside, outside;
    };
    const Case cases[] {
        { &embedded::pillPng, { 25, 100 }, { 100, 8 } },
        { &embedded::rosePillPng, { 375, 100 }, { 100, 192 } },
        { &embedded::roundPng, { 100, 21 }, { 3, 100 } },
        { &embedded::knobPng, { 150, 35 }, { 150, 8 } },
        { &embedded::sliderThumbPng, { 100, 47 }, { 100, 30 } },
    };
    for (const auto& c : cases)
    {
        const auto image = embedded::image (*c.resource);
        EXPECT_EQ (image.getPixelAt (c.inside.x, c.inside.y).getAlpha(), 255);
        EXPECT_LT (image.getPixelAt (c.outside.x, c.outside.y).getAlpha(), 40);
    }

    // The middle columns, which the three-slice drawing stretches, are alike (within the blur's
    // rounding).
    for (const auto* resource : { &embedded::pillPng, &embedded::rosePillPng, &embedded::rosePillGlowPng })
    {
        const auto pill = embedded::image (*resource);
        // On every row, columns 201 to 299 must stay within 2 of column 200, so stretching any of
        // them gives the same picture.
        for (int y = 0; y < 200; ++y)
            for (int x = 201; x < 300; ++x)
                ASSERT_LE (looksupport::difference (pill.getPixelAt (x, y), pill.getPixelAt (200, y)), 2) << x << ", " << y;
    }
}

TEST (EmbeddedResources, TheFontIsSpartanMediumInTrueType)
{
    // More than four bytes are needed so that the header reads below stay in bounds.
    ASSERT_GT (embedded::fontTtf.size, 4);
    const auto* bytes = reinterpret_cast<const unsigned char*> (embedded::fontTtf.data);
    EXPECT_EQ (bytes[0], 0);
    EXPECT_EQ (bytes[1], 1); // TrueType outlines, not CFF ("OTTO")
    EXPECT_EQ (bytes[2], 0);
    EXPECT_EQ (bytes[3], 0);

    // SharedResourcePointer creates the one EditorTypeface, or shares it if it already exists.
    const juce::SharedResourcePointer<EditorTypeface> shared;
    ASSERT_NE (shared->typeface, nullptr);
    EXPECT_EQ (shared->typeface->getName(), "League Spartan");
    // A width above 40 at height 20 shows that the typeface has glyphs with real advances.
    EXPECT_GT (juce::Font (shared->typeface).withHeight (20.0f).getStringWidthFloat ("Larimen"), 40.0f);
}
