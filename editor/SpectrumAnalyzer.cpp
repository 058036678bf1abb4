#include "editor/SpectrumAnalyzer.h"

namespace
{
constexpr int ticksAfterResize = 5;
constexpr float floorDb = -60.0f;   // what the rings hold before any level is recorded
constexpr float scaleLowDb = -30.0f;
constexpr float scaleRangeDb = 35.0f; // so the scale's top is +5 dB
constexpr int grainTileSize = 128;
constexpr int grainSeed = 11;
constexpr int grainAlphaBound = 10;

const juce::Colour rose { 0xffeda6a2 };
const juce::Colour cyan { 0xff96cdd2 };
const juce::Colour darkRed { 0xff9e4446 };
const juce::Colour learningRed { 0xffe25c5c };
const juce::Colour traceRose { 0xffe67674 };

juce::Image grainTile()
{
    juce::Image tile (juce::Image::ARGB, grainTileSize, grainTileSize, true);
    juce::Random random (grainSeed);
    for (int y = 0; y < grainTileSize; ++y)
        for (int x = 0; x < grainTileSize; ++x)
            tile.setPixelAt (x, y, juce::Colours::white.withAlpha ((juce::uint8) random.nextInt (grainAlphaBound)));
    return tile;
}

// The grain texture, twice the component's size, drawn at half scale over the component.
void drawGrain (juce::Graphics& g, const juce::Image& texture, float w, float h)
{
    if (texture.isValid())
        g.drawImage (texture, { 0.0f, 0.0f, w, h }, juce::RectanglePlacement::stretchToFit);
}

// The grain takes the opacity the context holds when it is drawn: that of the input dot's colour
// in the normal look, full while learning (the output trace's gradient).
float grainOpacity (bool learning)
{
    return learning ? 1.0f : 0.85f;
}

// A level's place on the scale: 0 at its bottom (-30 dB and below), 1 at its top (+5 dB and above).
float onScale (float db)
{
    return juce::jlimit (0.0f, 1.0f, (db - scaleLowDb) / scaleRangeDb);
}

// The display's outline: everything it draws lies inside.
void clipToOutline (juce::Graphics& g, float w, float h)
{
    juce::Path clip;
    clip.addRoundedRectangle (0.0f, 0.0f, w, h, 20.0f);
    g.reduceClipRegion (clip);
}

// The glowing line at the rider's target, fading in from the left; it reaches a little past
// the newest entry.
void drawTargetLine (juce::Graphics& g, float yT, float xEnd, float w)
{
    const float lineWidth = xEnd + 0.04f * w;
    for (const auto& [halfHeight, alpha] : { std::pair { 9.0f, 0.05f }, { 5.0f, 0.09f }, { 2.5f, 0.16f } })
    {
        g.setGradientFill (juce::ColourGradient (rose.withAlpha (0.0f), 0.0f, 0.0f, rose.withAlpha (alpha), xEnd, 0.0f, false));
        g.fillRect (juce::Rectangle<float> (0.0f, yT - halfHeight, lineWidth, 2.0f * halfHeight));
    }
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.1f), 0.0f, 0.0f,
                                             juce::Colours::white.withAlpha (0.85f), xEnd, 0.0f, false));
    g.fillRect (juce::Rectangle<float> (0.0f, yT - 0.6f, lineWidth, 1.2f));
}

void fillDisc (juce::Graphics& g, float x, float y, float radius)
{
    g.fillEllipse (x - radius, y - radius, 2.0f * radius, 2.0f * radius);
}

// A glow round (x, y): from the colour at the given alpha at the centre to nothing at the radius.
void fillGlow (juce::Graphics& g, juce::Colour colour, float alpha, float x, float y, float radius)
{
    g.setGradientFill (juce::ColourGradient (colour.withAlpha (alpha), x, y, colour.withAlpha (0.0f), x + radius, y, true));
    fillDisc (g, x, y, radius);
}
} // namespace

SpectrumAnalyzer::SpectrumAnalyzer (LarimenProcessor& processor) : audioProcessor (processor)
{
    inputHistory.fill (floorDb);
    outputHistory.fill (floorDb);
    setPaintingIsUnclipped (true);
    timerWhileShowing.onShown = [this] { startAfresh(); };
}

// What the timer recorded before the display went off screen is not what the levels did
// meanwhile, so a display that appears again starts with empty histories and records the
// current levels at once.
void SpectrumAnalyzer::startAfresh()
{
    inputHistory.fill (floorDb);
    outputHistory.fill (floorDb);
    historyIndex = 0;
    requestedIsOnScreen = false;
    timerCallback();
    repaint();
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    stopTimer();
}

void SpectrumAnalyzer::timerCallback()
{
    if (! isVisible())
        return;

    if (mapCountdown > 0)
    {
        --mapCountdown;
        return;
    }

    inputHistory[(size_t) historyIndex] = audioProcessor.rider.inputLevelDb.load();
    outputHistory[(size_t) historyIndex] = audioProcessor.rider.outputLevelDb.load();
    historyIndex = (historyIndex + 1) % historyLength;

    const auto picture = currentPicture();
    if (requestedIsOnScreen && picture == requested)
        return;
    requested = picture;
    requestedIsOnScreen = true;
    repaint();
}

bool SpectrumAnalyzer::Picture::operator== (const Picture& other) const
{
    return input == other.input && output == other.output && target == other.target && learning == other.learning;
}

SpectrumAnalyzer::Picture SpectrumAnalyzer::currentPicture() const
{
    Picture picture;
    for (int i = 0; i < historyLength; ++i)
    {
        const auto slot = (size_t) ((historyIndex + i) % historyLength);
        picture.input[(size_t) i] = onScale (inputHistory[slot]);
        picture.output[(size_t) i] = onScale (outputHistory[slot]);
    }
    picture.target = onScale (audioProcessor.rider.targetDb.load());
    picture.learning = audioProcessor.matchEq.learnState.load() == LearnState::learning;
    return picture;
}

void SpectrumAnalyzer::resized()
{
    mapCountdown = ticksAfterResize;
    requestedIsOnScreen = false; // nothing is drawn during the pause

    const auto tile = grainTile();
    const int w = getWidth(), h = getHeight();
    noiseTexture = juce::Image (juce::Image::ARGB, juce::jmax (1, 2 * w), juce::jmax (1, 2 * h), true);

    {
        juce::Graphics g (noiseTexture);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        const auto bounds = getLocalBounds();
        g.setTiledImageFill (tile, 0, 0, 1.0f);
        g.fillRect (bounds);
        g.setTiledImageFill (tile, 0, 0, 0.6f);
        g.fillRect (bounds);
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.0f), (float) w / 2.0f, (float) h / 2.0f,
                                                 juce::Colours::black.withAlpha (0.45f), 0.0f, 0.0f, true));
        g.fillRect (bounds);
    }

    grainAtUnitScale = juce::Image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    juce::Graphics g (grainAtUnitScale);
    drawGrain (g, noiseTexture, (float) w, (float) h);
    setBackdrop ({});
}

void SpectrumAnalyzer::setBackdrop (const juce::Image& behind)
{
    backdrop = {};
    targetOverBackdrop = {};
    grainOverBackdrop = {};
    layersTargetY = -1.0f;
    if (! behind.isValid() || behind.getBounds() != getLocalBounds() || ! grainAtUnitScale.isValid())
        return;
    backdrop = behind;

    // While learning no target line is drawn: the grain goes straight over the backdrop.
    auto& learningLayer = grainOverBackdrop[1];
    learningLayer = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
    juce::Graphics g (learningLayer);
    g.drawImageAt (backdrop, 0, 0);
    clipToOutline (g, (float) getWidth(), (float) getHeight());
    g.setOpacity (grainOpacity (true));
    g.drawImageAt (grainAtUnitScale, 0, 0);
}

// The layers of the normal look for a target line at yTarget: the backdrop with the line drawn
// over it as paint would, and that with the grain over it.
void SpectrumAnalyzer::renderTargetLayers (float yTarget, float xEnd)
{
    layersTargetY = yTarget;
    const auto w = (float) getWidth(), h = (float) getHeight();
    targetOverBackdrop = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
    {
        juce::Graphics g (targetOverBackdrop);
        g.drawImageAt (backdrop, 0, 0);
        clipToOutline (g, w, h);
        drawTargetLine (g, yTarget, xEnd, w);
    }
    auto& normalLayer = grainOverBackdrop[0];
    normalLayer = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
    juce::Graphics g (normalLayer);
    g.drawImageAt (targetOverBackdrop, 0, 0);
    clipToOutline (g, w, h);
    g.setOpacity (grainOpacity (false));
    g.drawImageAt (grainAtUnitScale, 0, 0);
}

void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    if (! isVisible() || mapCountdown > 0)
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const float r = juce::jmax (0.02f * w, 4.0f);
    const float xEnd = w - 2.5f * r;
    const float yTop = 0.1f * h;
    const float span = (h - yTop) - 0.08f * h;
    const float yBottom = yTop + span;
    auto yOf = [=] (float db) { return (1.0f - onScale (db)) * span + yTop; };

    const bool learning = audioProcessor.matchEq.learnState.load() == LearnState::learning;
    const auto traceColour = learning ? learningRed : traceRose;
    const auto dotColour = learning ? learningRed : rose;

    auto buildTrace = [&] (juce::Path& trace, const std::array<float, historyLength>& ring)
    {
        trace.clear();
        for (int i = 0; i < historyLength; ++i)
        {
            const juce::Point<float> p { (float) i * xEnd / (float) (historyLength - 1),
                                         yOf (ring[(size_t) ((historyIndex + i) % historyLength)]) };
            if (i == 0)
                trace.startNewSubPath (p);
            else
                trace.lineTo (p);
        }
    };
    const float yT = yOf (audioProcessor.rider.targetDb.load());
    buildTrace (inputTrace, inputHistory);
    buildTrace (outputTrace, outputHistory);
    const float yInEnd = yOf (inputHistory[(size_t) ((historyIndex + historyLength - 1) % historyLength)]);
    const float yOutEnd = yOf (outputHistory[(size_t) ((historyIndex + historyLength - 1) % historyLength)]);
    const float inTop = inputTrace.getBounds().getY();
    const float outTop = outputTrace.getBounds().getY();
    const float inputLineWidth = juce::jmax (0.006f * w, 1.5f);
    const float lw = juce::jmax (0.015f * w, 3.5f);
    const float glowWidth = 3.5f * lw;
    const float d = juce::jmax (0.009f * w, 2.0f);

    // Above the highest thing drawn under the grain (the traces with half their strokes, the input
    // dot's glow) the display shows only the target line and the grain over the backdrop. With a
    // backdrop an unscaled repaint copies those rows whole, already blended (outline and corners
    // included), and below them copies the target line over the backdrop: it blends only what moves.
    const bool unscaled = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    const bool layered = unscaled && backdrop.isValid();
    if (layered && ! learning && yT != layersTargetY)
        renderTargetLayers (yT, xEnd);
    const auto& grainAbove = grainOverBackdrop[learning ? 1 : 0];
    int grainTop = 0;
    if (layered)
    {
        float top = outTop - 0.5f * glowWidth;
        if (! learning)
            top = juce::jmin (top, inTop - 0.5f * inputLineWidth, yInEnd - 2.4f * d);
        // One row more than the edge's own, for the antialiasing.
        grainTop = juce::jlimit (0, getHeight(), (int) std::floor (top) - 1);
        g.setOpacity (1.0f);
        if (grainTop > 0)
            g.drawImageAt (grainAbove.getClippedImage ({ 0, 0, getWidth(), grainTop }), 0, 0);
        if (! learning && grainTop < getHeight())
            g.drawImageAt (targetOverBackdrop.getClippedImage ({ 0, grainTop, getWidth(), getHeight() - grainTop }), 0, grainTop);
    }

    g.saveState();
    clipToOutline (g, w, h);

    if (! learning && ! layered)
        drawTargetLine (g, yT, xEnd, w);

    // The trace continued flat to the right edge at its newest height, then down and back.
    auto buildArea = [&] (const juce::Path& trace, float yEnd)
    {
        area = trace;
        area.lineTo (w, yEnd);
        area.lineTo (w, h);
        area.lineTo (0.0f, h);
        area.closeSubPath();
    };
    // How loud the recent peak of a trace is: 0 on the floor, 1 from 30 % of the span up.
    auto loudness = [&] (const juce::Path& trace)
    {
        return juce::jlimit (0.0f, 1.0f, (yBottom - trace.getBounds().getY()) / (0.3f * span));
    };
    const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle cap = juce::PathStrokeType::rounded;

    if (! learning)
    {
        buildArea (inputTrace, yInEnd);
        const float a = loudness (inputTrace) * 0.2f;
        g.setGradientFill (juce::ColourGradient (cyan.withAlpha (a), 0.0f, inTop, cyan.withAlpha (0.0f), 0.0f, h, false));
        g.fillPath (area);
        g.setColour (cyan.withAlpha (0.6f));
        g.strokePath (inputTrace, juce::PathStrokeType (inputLineWidth, joint, cap));
    }

    {
        buildArea (outputTrace, yOutEnd);
        const float t = loudness (outputTrace);
        juce::ColourGradient fill (traceColour.withAlpha (0.14f + t * (0.8f - 0.14f)), 0.0f, outTop,
                                   darkRed.withAlpha (0.14f), 0.0f, h, false);
        fill.addColour (0.45, traceColour.withAlpha (0.14f + t * (0.42f - 0.14f)));
        g.setGradientFill (fill);
        g.fillPath (area);
    }

    g.setGradientFill (juce::ColourGradient (traceColour.withAlpha (0.0f), 0.0f, 0.0f, traceColour.withAlpha (0.07f), xEnd, 0.0f, false));
    g.strokePath (outputTrace, juce::PathStrokeType (glowWidth, joint, cap));
    {
        juce::ColourGradient line (traceColour.withAlpha (0.35f), 0.0f, 0.0f, traceColour, xEnd, 0.0f, false);
        line.addColour (0.6, traceColour.withAlpha (0.85f));
        g.setGradientFill (line);
        g.strokePath (outputTrace, juce::PathStrokeType (lw, joint, cap));
    }

    if (! learning)
    {
        fillGlow (g, cyan, 0.18f, xEnd, yInEnd, 2.4f * d);
        g.setColour (cyan.withAlpha (0.85f));
        fillDisc (g, xEnd, yInEnd, 0.6f * d);
    }

    // The grain lies over the traces but under the output dot, which stays clean. Resampled at
    // paint time only where the context scales (a display with more pixels than points).
    g.setOpacity (grainOpacity (learning));
    if (grainTop > 0)
        g.drawImageAt (grainAtUnitScale.getClippedImage ({ 0, grainTop, getWidth(), getHeight() - grainTop }), 0, grainTop);
    else if (unscaled && grainAtUnitScale.isValid())
        g.drawImageAt (grainAtUnitScale, 0, 0);
    else
        drawGrain (g, noiseTexture, w, h);

    fillGlow (g, dotColour, 0.28f, xEnd, yOutEnd, 2.6f * r);
    g.setColour (dotColour);
    fillDisc (g, xEnd, yOutEnd, 0.75f * r);
    g.setColour (juce::Colours::white);
    fillDisc (g, xEnd, yOutEnd, 0.45f * r);

    g.restoreState();
}
