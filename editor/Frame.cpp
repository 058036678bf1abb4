#include "editor/Frame.h"

#include "editor/EditorTypeface.h"

namespace
{
constexpr int layerWidth = 1800;  // the largest editor's panels fit in this
constexpr int layerHeight = 700;

constexpr float topDb = 24.0f;     // the grid spans +24 dB at the top to -24 dB at the bottom
constexpr float lowestHz = 20.0f;  // and ten octaves from 20 Hz at the left edge
constexpr float octaves = 10.0f;

const juce::Colour edgeColour { 0xff191a1a };

juce::Image newLayer()
{
    return { juce::Image::ARGB, layerWidth, layerHeight, true, juce::NativeImageType() };
}

float yOfDb (float db, float height)
{
    return (1.0f - (db + topDb) / (2.0f * topDb)) * height;
}

float xOfHz (float hz, float width)
{
    return (std::log (hz / lowestHz) / std::log (2.0f)) / octaves * width;
}

void horizontalLine (juce::Graphics& g, float y, float w)
{
    if (w > 0.0f)
        g.fillRect (juce::Rectangle<float> (0.0f, y, w, 1.0f));
}

void verticalLine (juce::Graphics& g, float x, float h)
{
    if (h > 0.0f)
        g.fillRect (juce::Rectangle<float> (x, 0.0f, 1.0f, h));
}
} // namespace

Frame::Frame() : background (newLayer()), overlay (newLayer())
{
}

Frame::~Frame() = default;

void Frame::paint (juce::Graphics& g)
{
    // A scaled context resamples: there the parent's drawing and the background are resampled
    // one after the other, as they always were.
    if (composed.isValid() && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
        g.drawImageAt (composed, 0, 0);
    else
        drawLayer (g, background);
}

void Frame::setBackdrop (const juce::Image& behind)
{
    composed = {};
    if (! behind.isValid() || behind.getBounds() != getLocalBounds())
        return;
    composed = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
    juce::Graphics g (composed);
    g.drawImageAt (behind, 0, 0);
    drawLayer (g, background);
}

void Frame::paintOverChildren (juce::Graphics& g)
{
    // Only where the labels are: a transparent pixel blends to no change, and blending all of the
    // overlay costs about as much as the background on every repaint of the panel.
    for (const auto& area : overlayAreas)
        g.drawImageAt (overlay.getClippedImage (area), area.getX(), area.getY());
}

// Draws the layer at (0, 0) through a view of the rendered corner only: given the whole layer,
// the software renderer first builds coverage for all of its 1800 x 700 pixels on every repaint.
// The view keeps a margin of transparent pixels, so a scaled context resamples the frame's
// right and bottom edges exactly as it would from the whole layer.
void Frame::drawLayer (juce::Graphics& g, const juce::Image& layer) const
{
    constexpr int resamplingMargin = 2;
    const auto rendered = getLocalBounds().expanded (resamplingMargin).getIntersection (layer.getBounds());
    if (! rendered.isEmpty())
        g.drawImageAt (layer.getClippedImage (rendered), 0, 0);
}

void Frame::resized()
{
    composed = {};
    renderBackground();
    renderOverlay();
}

void Frame::renderBackground()
{
    background.clear (background.getBounds());
    juce::Graphics g (background);
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (! gridMode)
    {
        backgroundGradient = juce::ColourGradient (juce::Colour (0xff323333), 0.35f * w, 0.3f * h,
                                                   juce::Colour (0xff050606), 0.95f * w, 0.9f * h, true);
        g.setGradientFill (backgroundGradient);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 20.0f);
        return;
    }

    backgroundGradient = juce::ColourGradient (juce::Colour (0xff282929), 0.35f * w, 0.09f * h,
                                               juce::Colour (0xff050606), 0.75f * w, 0.99f * h, true);
    g.setGradientFill (backgroundGradient);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    g.setColour (lineColour.brighter (0.01f));
    for (const float db : { 24.0f, 12.0f, -12.0f, -24.0f })
        horizontalLine (g, yOfDb (db, h), w);

    g.setColour (lineColour.brighter (0.06f));
    horizontalLine (g, 0.5f * h, w);
    for (const float hz : { 30.0f, 40.0f, 50.0f, 60.0f, 70.0f, 80.0f, 90.0f, 200.0f, 300.0f, 400.0f, 500.0f, 600.0f,
                            700.0f, 800.0f, 900.0f, 2000.0f, 3000.0f, 4000.0f, 5000.0f, 6000.0f, 7000.0f, 8000.0f,
                            9000.0f, 20000.0f })
        verticalLine (g, xOfHz (hz, w), h);

    g.setColour (lineColour.brighter (0.082f));
    for (const float hz : { 100.0f, 1000.0f, 10000.0f })
        verticalLine (g, xOfHz (hz, w), h);

    // A three-pixel dark edge along the top and the left.
    g.setColour (edgeColour);
    for (int i = 0; i < 3; ++i)
        horizontalLine (g, (float) i, w);
    for (int i = 0; i < 3; ++i)
        verticalLine (g, (float) i, h);
}

void Frame::renderOverlay()
{
    overlayAreas.clear();
    if (! gridMode)
        return;

    overlay.clear (overlay.getBounds());
    juce::Graphics g (overlay);
    // The editor's typeface whatever the desktop's default look and feel is.
    g.setFont (editorFont (12.0f));
    const auto w = (float) getWidth(), h = (float) getHeight();

    // The dB labels are spread over h - 22, which keeps the top and bottom ones inside the frame.
    const float labelSpan = h - 22.0f;
    g.setColour (lineColour.brighter (0.4f));
    // Each label's box, widened by a margin for glyph edges and for resampling at the box's edges.
    auto label = [&] (const juce::String& text, juce::Rectangle<int> box, juce::Justification justification)
    {
        g.drawText (text, box, justification, true);
        constexpr int margin = 4;
        overlayAreas.add (box.expanded (margin).getIntersection (getLocalBounds()).getIntersection (overlay.getBounds()));
    };
    auto dbLabel = [&] (const juce::String& text, int c)
    {
        label (text, { getWidth() - 50, c - 1, 42, 28 }, juce::Justification::centredRight);
    };
    for (const int db : { 24, 12, -12, -24 })
        dbLabel (juce::String (db), juce::roundToInt (yOfDb ((float) db, labelSpan)));
    dbLabel ("0", juce::roundToInt (labelSpan * 0.5f));

    g.setColour (lineColour.brighter (2.8f));
    const int row = -10 - (int) (-0.04f * h);
    for (const int hz : { 100, 1000, 10000 })
    {
        const int c = juce::roundToInt (xOfHz ((float) hz, w));
        const auto text = hz < 1000 ? juce::String (hz) : juce::String (hz / 1000) + "k";
        label (text, { c - 19, row, 42, 28 }, juce::Justification::centred);
    }
    label ("20", { 4, row, 42, 28 }, juce::Justification::left);
}
