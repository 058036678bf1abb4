// Draws every image the editor embeds and writes them into a folder:
//
//     make_editor_images resources/fonts/spartan_medium.ttf resources/images   (built with the tests)
//
// or, with --check, draws them again and compares their pixels with the committed files:
//
//     make_editor_images --check resources/fonts/spartan_medium.ttf resources/images
//
// Everything is drawn with JUCE's software renderer: paths, gradients, Gaussian blur for shadows
// and glows, a seeded random grain for the texture and the editor's own typeface for the word
// mark. The output depends only on this file and the font, so the committed images can always be
// made again. Run it after changing a drawing below and commit what it writes.

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// The palette of every drawing; changing a value changes the committed images, so run the tool
// again and commit them.
const juce::Colour rose { 0xffeda6a2 };
const juce::Colour deepRose { 0xffe6a09b };
const juce::Colour paleRose { 0xfff6d6d4 };
const juce::Colour darkRed { 0xff9e4446 };
const juce::Colour buttonGrey { 0xff3d3f3f };
const juce::Colour buttonGreyLit { 0xff2d2f2f };
const juce::Colour rosePillBody { 0xffbc7c78 };
const juce::Colour rosePillLit { 0xff543e41 };
const juce::Colour iconGrey { 0xffaaacb1 };
const juce::Colour wordMarkGrey { 0xff3a3b3b };

constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// WrappedNoise periods of 4, 10 and 40 cells divide this size evenly, giving cells 50, 20 and 5
// pixels wide.
constexpr int textureSize = 200;
// Changing the quality changes texture.jpg, which the check tolerance of 2 does not absorb.
constexpr float textureJpegQuality = 0.9f;

juce::Image blank (int width, int height)
{
    // A cleared ARGB software image, so every drawing uses the software renderer whatever image
    // type the platform prefers.
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

juce::Image blurred (const juce::Image& source, float radius)
{
    // The kernel is 2 r + 1 taps wide after rounding, so radius 9 gives 19; the blur cannot spread
    // past the image edges.
    juce::ImageConvolutionKernel kernel (juce::roundToInt (radius * 2.0f) + 1);
    kernel.createGaussianBlur (radius);
    auto result = blank (source.getWidth(), source.getHeight());
    kernel.applyToImage (result, source, source.getBounds());
    return result;
}

// A soft copy of a shape: the path filled (or stroked) in one colour, then blurred.
juce::Image softShape (juce::Point<int> size, const juce::Path& shape, juce::Colour colour, float blurRadius,
                       float strokeWidth = 0.0f)
{
    auto image = blank (size.x, size.y);
    {
        // The Graphics is scoped so it is done with the image before blurred reads it.
        juce::Graphics g (image);
        g.setColour (colour);
        // A positive stroke width outlines the shape, as for the glows, and zero fills it.
        if (strokeWidth > 0.0f)
            g.strokePath (shape, juce::PathStrokeType (strokeWidth));
        else
            g.fillPath (shape);
    }
    return blurred (image, blurRadius);
}

void fillVertically (juce::Graphics& g, const juce::Path& shape, juce::Colour top, juce::Colour bottom)
{
    const auto b = shape.getBounds();
    // Both ends share x = 0, so the gradient is purely vertical from the shape's top to its
    // bottom.
    g.setGradientFill (juce::ColourGradient (top, 0.0f, b.getY(), bottom, 0.0f, b.getBottom(), false));
    g.fillPath (shape);
}

// A light edge along the top of a shape that fades out towards its middle, and a dark one along
// its bottom: the shape reads as slightly raised.
void raisedRim (juce::Graphics& g, const juce::Path& shape, float lightAlpha, float darkAlpha)
{
    const auto b = shape.getBounds();
    juce::ColourGradient rim (juce::Colours::white.withAlpha (lightAlpha), 0.0f, b.getY(),
                              juce::Colours::black.withAlpha (darkAlpha), 0.0f, b.getBottom(), false);
    // The transparent stop halfway down makes both edges fade out toward the shape's middle.
    rim.addColour (0.5, juce::Colours::transparentBlack);
    g.setGradientFill (rim);
    g.strokePath (shape, juce::PathStrokeType (1.6f));
}

// The button skins: a body with a dark shadow around it, or, lit, a darker body with a rose glow
// round its rim. Pills are shaded only vertically, so their middle columns are all alike and can
// be stretched.
juce::Image buttonSkin (juce::Point<int> size, const juce::Path& body, juce::Colour colour, bool lit,
                        juce::Colour rimColour, float rimAlpha)
{
    auto image = blank (size.x, size.y);
    juce::Graphics g (image);

    juce::Path shadowShape (body);
    shadowShape.applyTransform (juce::AffineTransform::translation (1.0f, 2.5f));
    // The shadow is offset by (1, 2.5) and blurred by 9, and it is lighter under a lit skin.
    g.drawImageAt (softShape (size, shadowShape, juce::Colours::black.withAlpha (lit ? 0.55f : 0.85f), 9.0f), 0, 0);

    fillVertically (g, body, colour.brighter (0.14f), colour.darker (0.16f));

    if (lit)
    {
        // The glow is the rim stroked 7 pixels wide and blurred by 7, with a crisp 1.8-pixel rose
        // rim drawn on top.
        const auto glow = softShape (size, body, rose.withAlpha (0.9f), 7.0f, 7.0f);
        g.drawImageAt (glow, 0, 0);
        g.setColour (rose.withAlpha (0.7f));
        g.strokePath (body, juce::PathStrokeType (1.8f));
    }
    else if (rimAlpha > 0.0f)
    {
        juce::Path inner (body);
        const auto b = body.getBounds();
        // Scaling about the centre makes the bounds 3 pixels smaller in each direction, 1.5 per
        // side, so the pill's 356 by 146 becomes 353 by 143.
        inner.applyTransform (juce::AffineTransform::scale ((b.getWidth() - 3.0f) / b.getWidth(),
                                                            (b.getHeight() - 3.0f) / b.getHeight(),
                                                            b.getCentreX(), b.getCentreY()));
        g.setColour (rimColour.withAlpha (rimAlpha));
        g.strokePath (inner, juce::PathStrokeType (2.2f));
    }
    else
    {
        raisedRim (g, body, 0.2f, 0.35f);
    }
    return image;
}

juce::Path roundBody()
{
    juce::Path p;
    // A margin of 19.5 pixels on every side of the 200-pixel square leaves room for the shadow and
    // the glow.
    p.addEllipse (19.5f, 19.5f, 161.0f, 161.0f);
    return p;
}

juce::Path pillBody()
{
    juce::Path p;
    // The corner radius of 73 is half the height of 146, so the ends are semicircles and the
    // straight middle can be stretched.
    p.addRoundedRectangle (21.0f, 27.0f, 356.0f, 146.0f, 73.0f);
    return p;
}

juce::Image knob()
{
    const juce::Point<int> size { 300, 300 };
    const juce::Point<float> c { 150.0f, 150.0f };
    auto image = blank (size.x, size.y);
    juce::Graphics g (image);

    juce::Path base;
    base.addEllipse (c.x - 119.0f, c.y - 119.0f, 238.0f, 238.0f);
    juce::Path baseShadow (base);
    // The base shadow is offset by (7, 8) and blurred by 9.
    baseShadow.applyTransform (juce::AffineTransform::translation (7.0f, 8.0f));
    g.drawImageAt (softShape (size, baseShadow, juce::Colours::black.withAlpha (0.8f), 9.0f), 0, 0);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3c3c3c), 60.0f, 50.0f,
                                             juce::Colour (0xff1c1c1c), 240.0f, 250.0f, false));
    g.fillPath (base);
    raisedRim (g, base, 0.16f, 0.5f);

    // The fluted cap: a scalloped edge whose ridges catch the light from the upper left.
    constexpr int flutes = 30;
    constexpr float capRadius = 101.0f;
    constexpr float fluteDepth = 3.5f;
    juce::Path cap;
    // 721 points, the last equal to the first; r runs from capRadius at a ridge down to capRadius
    // - fluteDepth midway, 30 times round the circle.
    for (int i = 0; i <= 720; ++i)
    {
        const float a = twoPi * (float) i / 720.0f;
        const float r = capRadius - fluteDepth * (0.5f - 0.5f * std::cos ((float) flutes * a));
        // x uses sin and y uses -cos, so angles run clockwise from the top, as light does.
        const juce::Point<float> p { c.x + r * std::sin (a), c.y - r * std::cos (a) };
        if (i == 0)
            cap.startNewSubPath (p);
        else
            cap.lineTo (p);
    }
    cap.closeSubPath();

    juce::Path capShadow (cap);
    capShadow.applyTransform (juce::AffineTransform::translation (3.0f, 5.0f));
    g.drawImageAt (softShape (size, capShadow, juce::Colours::black.withAlpha (0.75f), 6.0f), 0, 0);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3a3a), 90.0f, 60.0f,
                                             juce::Colour (0xff222222), 220.0f, 250.0f, false));
    g.fillPath (cap);

    const float light = -0.25f * pi; // upper left, as an angle clockwise from the top
    for (int i = 0; i < flutes; ++i)
    {
        const float ridge = twoPi * (float) i / (float) flutes;
        const float valley = ridge + pi / (float) flutes;
        // 1 for a ridge pointing at the light and 0 for one facing away, giving highlight alphas
        // from 0.03 to 0.16.
        const float facing = 0.5f + 0.5f * std::cos (ridge - light);
        auto spoke = [&] (float a, float r0, float r1)
        {
            return juce::Line<float> (c.x + r0 * std::sin (a), c.y - r0 * std::cos (a),
                                      c.x + r1 * std::sin (a), c.y - r1 * std::cos (a));
        };
        g.setColour (juce::Colours::white.withAlpha (0.03f + 0.13f * facing));
        g.drawLine (spoke (ridge, 86.0f, capRadius - 0.5f), 1.6f);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        // Dark lines lie halfway between ridges and stop at the valley radius.
        g.drawLine (spoke (valley, 86.0f, capRadius - fluteDepth), 1.4f);
    }

    juce::Path face;
    face.addEllipse (c.x - 84.0f, c.y - 84.0f, 168.0f, 168.0f);
    // The gradient runs from y 66 to 234, the top and bottom of the face (150 plus or minus 84).
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff363636), 0.0f, 66.0f,
                                             juce::Colour (0xff272727), 0.0f, 234.0f, false));
    g.fillPath (face);
    // A faint sheen across the face.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.06f), 100.0f, 90.0f,
                                             juce::Colours::transparentWhite, 170.0f, 170.0f, true));
    g.fillPath (face);
    // Dark at the top and light at the bottom, the reverse of raisedRim.
    juce::ColourGradient faceRim (juce::Colours::black.withAlpha (0.45f), 0.0f, 66.0f,
                                  juce::Colours::white.withAlpha (0.12f), 0.0f, 234.0f, false);
    g.setGradientFill (faceRim);
    g.strokePath (face, juce::PathStrokeType (2.0f));
    return image;
}

juce::Image knobRing()
{
    const juce::Point<int> size { 300, 300 };
    auto image = blank (size.x, size.y);
    juce::Graphics g (image);
    auto ring = [] (float radius)
    {
        juce::Path p;
        p.addEllipse (150.0f - radius, 150.0f - radius, 2.0f * radius, 2.0f * radius);
        return p;
    };

    const auto inner = ring (107.0f);
    const auto outer = ring (115.0f);
    // The glow is the outer ring stroked 8 pixels wide and blurred by 5; crisp rings at radii 107
    // and 115 and a pale hairline at 118 go on top.
    g.drawImageAt (softShape (size, outer, rose.withAlpha (0.7f), 5.0f, 8.0f), 0, 0);
    g.setColour (deepRose.withAlpha (0.45f));
    g.strokePath (inner, juce::PathStrokeType (5.0f));
    g.setColour (rose.withAlpha (0.85f));
    g.strokePath (outer, juce::PathStrokeType (6.0f));
    g.setColour (paleRose.withAlpha (0.9f));
    g.strokePath (ring (118.0f), juce::PathStrokeType (1.5f));
    return image;
}

juce::Image sliderThumb()
{
    const juce::Point<int> size { 200, 200 };
    auto image = blank (size.x, size.y);
    juce::Graphics g (image);

    juce::Path rim;
    // The thumb's rim has radius 56 about the centre of the 200-pixel image, and its shadow is
    // offset by (6, 7).
    rim.addEllipse (44.0f, 44.0f, 112.0f, 112.0f);
    juce::Path shadow (rim);
    shadow.applyTransform (juce::AffineTransform::translation (6.0f, 7.0f));
    g.drawImageAt (softShape (size, shadow, juce::Colours::black.withAlpha (0.75f), 5.0f), 0, 0);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd4d5d5), 60.0f, 50.0f,
                                             juce::Colour (0xff808182), 140.0f, 156.0f, false));
    g.fillPath (rim);

    juce::Path well;
    // The well has radius 49 and leaves a 7-pixel band of the rim showing.
    well.addEllipse (51.0f, 51.0f, 98.0f, 98.0f);
    // A well is lit from below: darker at its top edge, where the rim shades it.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2a2a), 0.0f, 51.0f,
                                             juce::Colour (0xff444444), 0.0f, 149.0f, false));
    g.fillPath (well);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.strokePath (well, juce::PathStrokeType (1.5f));
    return image;
}

juce::Image powerSymbol (juce::Colour colour, bool glow)
{
    const juce::Point<int> size { 100, 100 };
    auto image = blank (size.x, size.y);
    juce::Graphics g (image);

    juce::Path ring;
    // JUCE arc angles run clockwise from the top, so 38 to 322 degrees leaves a 76-degree gap at
    // the top for the bar.
    ring.addCentredArc (50.0f, 54.0f, 28.0f, 28.0f, 0.0f, juce::degreesToRadians (38.0f),
                        juce::degreesToRadians (322.0f), true);
    juce::Path bar;
    bar.startNewSubPath (50.0f, 16.0f);
    bar.lineTo (50.0f, 50.0f);

    juce::Path symbol;
    // The strokes become outlines, so the symbol is one filled path that both the glow and the
    // final fill can use.
    const juce::PathStrokeType stroke (8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    stroke.createStrokedPath (symbol, ring);
    juce::Path barOutline;
    stroke.createStrokedPath (barOutline, bar);
    symbol.addPath (barOutline);

    if (glow)
        g.drawImageAt (softShape (size, symbol, colour.withAlpha (0.7f), 4.0f), 0, 0);
    g.setColour (colour);
    g.fillPath (symbol);
    return image;
}

// A tileable noise of the given period: a wrapped grid of random values, smoothly interpolated.
class WrappedNoise
{
public:
    WrappedNoise (juce::Random& random, int cellsPerSide, int imageSize)
        : cells (cellsPerSide), cellSize ((float) imageSize / (float) cellsPerSide)
    {
        // The cells squared values are drawn in order from the shared Random, so the order of
        // construction fixes the texture.
        for (int i = 0; i < cells * cells; ++i)
            values.push_back (random.nextFloat() * 2.0f - 1.0f);
    }

    float at (int x, int y) const
    {
        // x and y must not be negative. With size 200 and 4 cells, x = 199 gives fx = 3.98, x0 =
        // 3, and neighbour 4 wraps to cell 0, which makes the noise tile.
        const float fx = (float) x / cellSize, fy = (float) y / cellSize;
        const int x0 = (int) fx, y0 = (int) fy;
        const float tx = smooth (fx - (float) x0), ty = smooth (fy - (float) y0);
        auto v = [this] (int cx, int cy) { return values[(size_t) ((cy % cells) * cells + (cx % cells))]; };
        const float top = v (x0, y0) + tx * (v (x0 + 1, y0) - v (x0, y0));
        const float bottom = v (x0, y0 + 1) + tx * (v (x0 + 1, y0 + 1) - v (x0, y0 + 1));
        return top + ty * (bottom - top);
    }

private:
    // Smoothstep has zero slope at the cell edges, so no creases show between cells.
    static float smooth (float t) { return t * t * (3.0f - 2.0f * t); }
    int cells;
    float cellSize;
    std::vector<float> values;
};

// A dark, fine-grained, stone-like grain that tiles without seams.
juce::Image texture()
{
    // A fixed seed gives the same grain on every run, which the pixel check needs.
    juce::Random random (20260315);
    const WrappedNoise coarse (random, 4, textureSize), medium (random, 10, textureSize), fine (random, 40, textureSize);
    // JPEG keeps no alpha, so the texture is opaque RGB.
    juce::Image image (juce::Image::RGB, textureSize, textureSize, false, juce::SoftwareImageType());
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < textureSize; ++y)
    {
        for (int x = 0; x < textureSize; ++x)
        {
            // The grey is a base of 45, plus noise of up to 6, 4 and 3 from the coarse, medium and
            // fine grids and up to 3.5 per pixel.
            float v = 45.0f + 6.0f * coarse.at (x, y) + 4.0f * medium.at (x, y) + 3.0f * fine.at (x, y)
                      + 7.0f * (random.nextFloat() - 0.5f);
            const float speck = random.nextFloat();
            // About 1.2 % of pixels become light specks and another 1.2 % dark ones.
            if (speck < 0.012f)
                v += 16.0f;
            else if (speck < 0.024f)
                v -= 13.0f;
            const auto grey = (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (v));
            // Red is one step above green and blue, capped at 255, so grey 45 becomes (46, 45,
            // 45).
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) juce::jmin (255, grey + 1), grey, grey));
        }
    }
    return image;
}

juce::Image logo (const juce::Typeface::Ptr& typeface)
{
    auto image = blank (1000, 213);
    juce::Graphics g (image);

    // The emblem: a dark disc in a white ring with a level history in rose.
    const juce::Point<float> c { 112.0f, 108.0f };
    juce::Path outerDisc, innerDisc;
    outerDisc.addEllipse (c.x - 103.0f, c.y - 103.0f, 206.0f, 206.0f);
    // The white disc of radius 103 behind the inner one of radius 96 leaves a 7-pixel white ring.
    innerDisc.addEllipse (c.x - 96.0f, c.y - 96.0f, 192.0f, 192.0f);
    g.setColour (juce::Colours::white);
    g.fillPath (outerDisc);
    fillVertically (g, innerDisc, wordMarkGrey.brighter (0.18f), wordMarkGrey.darker (0.25f));

    const float heights[] = { 0.26f, 0.5f, 0.8f, 1.0f, 0.68f, 0.44f, 0.22f };
    constexpr float barWidth = 14.0f, barGap = 9.0f, tallest = 116.0f;
    // The seven bars span 7 times 14 plus 6 times 9, which is 152 pixels, so they start at 112 -
    // 76 = 36 and are centred on the disc.
    const float left = c.x - (7.0f * barWidth + 6.0f * barGap) / 2.0f;
    juce::Path bars;
    for (int i = 0; i < 7; ++i)
    {
        const float h = tallest * heights[i];
        // Each bar is centred vertically on the disc with corner radius half its width, so its
        // ends are round.
        bars.addRoundedRectangle (left + (float) i * (barWidth + barGap), c.y - h / 2.0f, barWidth, h, barWidth / 2.0f);
    }
    // The gradient covers the tallest bar's height, so shorter bars show only its middle part.
    g.setGradientFill (juce::ColourGradient (rose, 0.0f, c.y - tallest / 2.0f, darkRed, 0.0f, c.y + tallest / 2.0f, false));
    g.fillPath (bars);
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.fillRect (c.x - 72.0f, c.y - 1.5f, 144.0f, 3.0f);

    // The word mark in the editor's typeface: a dark grey fill inside a white outline.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (typeface).withHeight (200.0f), "Larimen", 0.0f, 0.0f);
    juce::Path word;
    glyphs.createPath (word);
    constexpr float outline = 12.0f;
    // The area's left edge moves right by half the outline width, the part of the white stroke
    // that spreads outside the glyphs.
    const juce::Rectangle<float> wordArea (238.0f + outline / 2.0f, 22.0f, 600.0f, 170.0f);
    // Proportions are kept and the word is right-aligned within the area.
    word.applyTransform (word.getTransformToScaleToFit (wordArea, true, juce::Justification::centredRight));

    g.setColour (juce::Colours::white);
    g.strokePath (word, juce::PathStrokeType (outline, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // The fill covers the inner half of the stroke, so 6 pixels of white outline remain.
    fillVertically (g, word, wordMarkGrey.brighter (0.15f), wordMarkGrey.darker (0.2f));
    return image;
}

struct Output
{
    const char* fileName;
    std::function<juce::Image()> draw;
};

std::vector<Output> outputs (const juce::Typeface::Ptr& typeface)
{
    const juce::Point<int> roundSize { 200, 200 }, pillSize { 400, 200 };
    // The lambdas capture by value because they run after outputs returns; each drawing is
    // independent, so their order changes nothing.
    return {
        { "texture.jpg", [] { return texture(); } },
        { "logo.png", [typeface] { return logo (typeface); } },
        { "power_off.png", [] { return powerSymbol (iconGrey, false); } },
        { "power_on.png", [] { return powerSymbol (deepRose, true); } },
        { "slider_thumb.png", [] { return sliderThumb(); } },
        { "knob.png", [] { return knob(); } },
        { "knob_ring.png", [] { return knobRing(); } },
        { "pill.png", [=] { return buttonSkin (pillSize, pillBody(), buttonGrey, false, {}, 0.0f); } },
        { "pill_glow.png", [=] { return buttonSkin (pillSize, pillBody(), buttonGreyLit, true, {}, 0.0f); } },
        { "round.png", [=] { return buttonSkin (roundSize, roundBody(), buttonGrey, false, {}, 0.0f); } },
        { "round_glow.png", [=] { return buttonSkin (roundSize, roundBody(), buttonGreyLit, true, {}, 0.0f); } },
        { "rose_pill.png", [=] { return buttonSkin (pillSize, pillBody(), rosePillBody, false, paleRose, 0.75f); } },
        { "rose_pill_glow.png", [=] { return buttonSkin (pillSize, pillBody(), rosePillLit, true, {}, 0.0f); } },
    };
}

juce::MemoryBlock encode (const juce::Image& image, const juce::String& fileName)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    // Only a .jpg name gets the JPEG encoder; every other name is written as PNG.
    if (fileName.endsWith (".jpg"))
    {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (textureJpegQuality);
        jpeg.writeImageToStream (image, stream);
    }
    else
    {
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }
    // Flushing makes the block hold every byte the encoder wrote.
    stream.flush();
    return block;
}

// Largest difference of any channel between two decoded images of the same size; -1 if the sizes
// differ or either is missing.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    // An image that failed to load is invalid, so a missing or unreadable committed file gives -1.
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return -1;
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            largest = juce::jmax (largest, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()));
            largest = juce::jmax (largest, std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()));
        }
    }
    return largest;
}

int run (bool check, const juce::File& fontFile, const juce::File& folder)
{
    juce::MemoryBlock fontData;
    // An empty font file is rejected along with an unreadable one.
    if (! fontFile.loadFileAsData (fontData) || fontData.getSize() == 0)
    {
        std::fprintf (stderr, "cannot read %s\n", fontFile.getFullPathName().toRawUTF8());
        return 1;
    }
    const auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
    // Only write mode creates the folder; check mode reads what is there.
    if (! check)
        folder.createDirectory();

    int failures = 0;
    for (const auto& output : outputs (typeface))
    {
        const auto file = folder.getChildFile (output.fileName);
        const auto encoded = encode (output.draw(), output.fileName);
        if (! check)
        {
            // A failed write is counted, and the loop goes on to the rest.
            if (! file.replaceWithData (encoded.getData(), encoded.getSize()))
            {
                std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
                ++failures;
            }
            continue;
        }

        // JPEG encoders of other library versions may round a few values differently.
        const int tolerance = file.hasFileExtension ("jpg") ? 2 : 0;
        // Pixels are compared after decoding, so differences in PNG compression do not count, and
        // the drawn image passes through the same JPEG loss as the committed one.
        const auto drawn = juce::ImageFileFormat::loadFrom (encoded.getData(), encoded.getSize());
        const auto committed = juce::ImageFileFormat::loadFrom (file);
        const int difference = largestDifference (drawn, committed);
        if (difference < 0 || difference > tolerance)
        {
            std::fprintf (stderr, "%s differs from what is drawn now (largest difference %d)\n", output.fileName, difference);
            ++failures;
        }
    }
    // The exit code is 1 if any image failed to write or differed.
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // JUCE is initialised first so that typefaces and image formats are available.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const bool check = argc == 4 && juce::String (argv[1]) == "--check";
    // Exactly two paths, or --check followed by two paths; anything else prints the usage and
    // returns 2.
    if (argc != 3 && ! check)
    {
        std::fprintf (stderr, "usage: make_editor_images [--check] FONT.ttf FOLDER\n");
        return 2;
    }
    const int first = check ? 2 : 1;
    const auto here = juce::File::getCurrentWorkingDirectory();
    // Both paths are taken relative to the working directory.
    return run (check, here.getChildFile (argv[first]), here.getChildFile (argv[first + 1]));
}
