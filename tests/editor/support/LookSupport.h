#pragma once

// Helpers for the tests of the look and feel, the frame and the level-history display: render a
// component to an image, read pixels, and move a pointer over a component without a display.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace looksupport
{
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Largest difference of any channel (premultiplied, as stored).
inline int difference (juce::Colour a, juce::Colour b)
{
    const auto p = a.getPixelARGB(), q = b.getPixelARGB();
    return juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                       std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()));
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return difference (a, b) <= tolerance;
}

inline int largestDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 256;
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            largest = juce::jmax (largest, difference (a.getPixelAt (x, y), b.getPixelAt (x, y)));
    return largest;
}

// The bounds of every pixel whose alpha is above the threshold.
inline juce::Rectangle<int> opaqueBounds (const juce::Image& image, int alphaThreshold = 0)
{
    juce::Rectangle<int> bounds;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > alphaThreshold)
            {
                const juce::Rectangle<int> p (x, y, 1, 1);
                bounds = any ? bounds.getUnion (p) : p;
                any = true;
            }
    return bounds;
}

// A window that is no window: a peer that does nothing, so that JUCE's mouse input reaches the
// components on it, and hover states are real, with no display.
class PointerPeer : public juce::ComponentPeer
{
public:
    PointerPeer (juce::Component& c, int flags) : ComponentPeer (c, flags) {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

// Holds a component on a PointerPeer and moves the mouse over it.
class PointerStage : public juce::Component
{
public:
    explicit PointerStage (juce::Component& content)
    {
        setBounds (content.getBounds().withZeroOrigin().expanded (20).withPosition (0, 0));
        content.setTopLeftPosition (20, 20);
        addAndMakeVisible (content);
        addToDesktop (0);
        setVisible (true);
    }

    ~PointerStage() override
    {
        moveAway();
        removeAllChildren();
    }

    // Moves the pointer to a point of the content (in its own coordinates).
    void moveTo (juce::Point<float> inContent, juce::ModifierKeys mods = {})
    {
        send (inContent + juce::Point<float> (20.0f, 20.0f), mods);
    }
    void press (juce::Point<float> inContent) { moveTo (inContent, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Point<float> inContent) { moveTo (inContent); }
    void moveAway() { send ({ -50.0f, -50.0f }, {}); }

private:
    void send (juce::Point<float> position, juce::ModifierKeys mods)
    {
        if (auto* peer = getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
    }

    juce::ComponentPeer* createNewPeer (int flags, void*) override { return new PointerPeer (*this, flags); }
};
} // namespace looksupport
