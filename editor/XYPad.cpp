/*
 * Draws one dot per band handle and lets the mouse drag them, with each handle's place read back
 * from its two parameters. A ParameterAttachment on each parameter calls `reposition`, which maps
 * the normalised values to pixels and repaints. A press on a handle within `pickRadius` makes it
 * active and begins a gesture on both of its parameters. A drag writes both parameters through
 * `setNormalised`, and a release ends the gestures. The handle stays active, with its rings drawn,
 * until a hover move or a press that misses.
 */
#include "editor/XYPad.h"

#include "editor/Palette.h"

#include <cmath>

namespace
{
constexpr float dotDiameter = 8.0f;
const juce::Colour dotColour { 0xfffafbfb };

struct Ring
{
    float diameter, thickness;
    juce::Colour colour;
};

constexpr float firstPressNudge = 0.1f;   // pixels; makes the press itself a notified change

void drawRing (juce::Graphics& g, juce::Point<float> centre, const Ring& ring)
{
    g.setColour (ring.colour);
    g.drawEllipse (juce::Rectangle<float> (ring.diameter, ring.diameter).withCentre (centre), ring.thickness);
}
} // namespace

XYPad::XYPadHandle::XYPadHandle (XYPad& owner, juce::RangedAudioParameter& x, juce::RangedAudioParameter& y)
    : pad (owner), xParam (x), yParam (y)
{
    // The new value is ignored: either attachment's callback re-reads both parameters, so a change
    // to x or y places the handle by both.
    updatePosition = [this] (float) { reposition(); };
    xAttachment = std::make_unique<juce::ParameterAttachment> (xParam, updatePosition, nullptr);
    yAttachment = std::make_unique<juce::ParameterAttachment> (yParam, updatePosition, nullptr);
}

XYPad::XYPadHandle::~XYPadHandle()
{
    updatePosition = nullptr;
    yAttachment.reset();
    xAttachment.reset();
}

void XYPad::XYPadHandle::reposition()
{
    const auto w = (float) pad.getWidth();
    const auto h = (float) pad.getHeight();
    // Pad y grows downward while gain grows upward. For example, x = 0.25 and y = 0.75 on a 400 ×
    // 200 pad give (100, 200 − 150) = (100, 50).
    position = { xParam.getValue() * w, h - yParam.getValue() * h };
    pad.repaint();
}

XYPad::XYPad (std::vector<ParameterPair> bandParameters)
{
    setPaintingIsUnclipped (true);

    for (const auto& [x, y] : bandParameters)
        if (x != nullptr && y != nullptr)
            handles.push_back (std::make_unique<XYPadHandle> (*this, *x, *y));

    // Sized once, so the `push_back` calls in `paint` never reallocate.
    handlePositions.reserve (handles.size());
}

XYPad::~XYPad() = default;

juce::Point<float> XYPad::handlePosition (int index) const
{
    // An index outside the handles yields (0, 0) rather than failing.
    return juce::isPositiveAndBelow (index, (int) handles.size()) ? handles[(size_t) index]->position
                                                                   : juce::Point<float>();
}

void XYPad::setNormalised (juce::RangedAudioParameter& parameter, double value)
{
    // A drag past the pad's edge must not hand the host a value outside the normalised range.
    const auto clamped = std::isfinite (value) ? juce::jlimit (0.0, 1.0, value) : (double) parameter.getValue();
    parameter.setValueNotifyingHost ((float) clamped);
}

void XYPad::resized()
{
    // Only the handles move: the parameters' listeners (the host among them) hear nothing.
    for (auto& handle : handles)
        handle->reposition();
}

void XYPad::mouseDown (const juce::MouseEvent& e)
{
    const auto mouse = e.getPosition().toFloat();

    XYPadHandle* hit = nullptr;
    for (auto& handle : handles)
    {
        // The test is strict, and handles are scanned in band order, so of overlapping handles the
        // lowest band within 9 px wins.
        if (handle->position.getDistanceFrom (mouse) < pickRadius)
        {
            hit = handle.get();
            break;
        }
    }

    if (hit == nullptr)
    {
        // Touch and pen input send no hover move between a release and the next press, so a
        // missed press has to let go of the last handle itself: otherwise the drag, release or
        // double-click that follows would write that band outside any gesture.
        clearActiveHandle();
        return;
    }

    activeHandle = hit;
    hit->xParam.beginChangeGesture();
    hit->yParam.beginChangeGesture();
    repaint();

    markerPosition = hit->position;

    // Of handles sharing one frequency, the first in band order is the one selected.
    for (size_t i = 0; i < handles.size(); ++i)
    {
        // Frequencies are compared by exact float equality of the pixel x.
        if (handles[i]->position.x == hit->position.x)
        {
            selectedIndex = (int) i;
            break;
        }
    }

    const double h = getHeight();
    // With zero height the y writes are skipped, though the gestures have still begun.
    if (h > 0.0)
    {
        // The first write is offset by the nudge, so the second, which writes the handle's own
        // value, differs from it and is reported.
        setNormalised (hit->yParam, 1.0 - ((double) hit->position.y - firstPressNudge) / h);
        setNormalised (hit->yParam, 1.0f - hit->position.y / (float) h);
    }
}

void XYPad::mouseDrag (const juce::MouseEvent& e)
{
    if (activeHandle == nullptr)
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // An empty pad writes nothing, but the marker still follows the mouse.
    if (w > 0.0f && h > 0.0f)
    {
        setNormalised (activeHandle->xParam, e.position.x / w);
        setNormalised (activeHandle->yParam, 1.0f - e.position.y / h);
    }

    markerPosition = e.position;
    repaint();
}

void XYPad::mouseUp (const juce::MouseEvent&)
{
    if (activeHandle == nullptr)
        return;

    // `activeHandle` is kept after the release, so a following double-click still finds the band
    // and its rings stay drawn.
    activeHandle->xParam.endChangeGesture();
    activeHandle->yParam.endChangeGesture();
}

void XYPad::mouseMove (const juce::MouseEvent&)
{
    clearActiveHandle();
}

void XYPad::clearActiveHandle()
{
    if (activeHandle == nullptr)
        return;

    activeHandle = nullptr;
    repaint();
}

void XYPad::mouseDoubleClick (const juce::MouseEvent&)
{
    // The normalised middle of the y range.
    if (activeHandle != nullptr)
        setNormalised (activeHandle->yParam, 0.5);
}

void XYPad::paint (juce::Graphics& g)
{
    // The path and positions are rebuilt on every paint from the handles' current places.
    dotsPath.clear();
    handlePositions.clear();
    for (const auto& handle : handles)
    {
        handlePositions.push_back (handle->position);
        dotsPath.addEllipse (juce::Rectangle<float> (dotDiameter, dotDiameter).withCentre (handle->position));
    }
    g.setColour (dotColour);
    g.fillPath (dotsPath);

    if (activeHandle != nullptr)
    {
        // The inner two rings follow `markerPosition`: the handle on a press, then the mouse
        // during a drag. The outer ring marks where the parameters actually put the handle.
        drawRing (g, markerPosition, { 4.5f, 1.0f, juce::Colour (0xfffafbfb) });
        drawRing (g, markerPosition, { 13.5f, 8.0f, juce::Colour (0xffe6e7e7) });
        drawRing (g, activeHandle->position, { 18.0f, 3.0f, juce::Colour (0xffeda6a2) });
    }

    if (! juce::isPositiveAndBelow (selectedIndex, (int) handlePositions.size()))
        return;

    // This leaves `markerPosition` at the selected handle, where the active rings are drawn until
    // the next press or drag sets it again.
    markerPosition = handlePositions[(size_t) selectedIndex];
    drawRing (g, markerPosition, { 13.5f, 5.0f, palette::rose75 });
    drawRing (g, markerPosition, { 9.0f, 5.0f, juce::Colour (0xffd2d3d3) });
}
