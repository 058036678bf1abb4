// A frame handed the pixels its parent draws behind it composes its background over them once and
// copies the result on every repaint: the pixels on screen must stay those of the parent's drawing
// with the frame's background blended over it, at every scale, and a stale backdrop must never show.

#include "editor/Frame.h"
#include "support/WindowEditorHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// A parent that draws from a cached picture, as the editor window does, with a frame inside.
class Parent : public juce::Component
{
public:
    Parent (bool grid, juce::Rectangle<int> frameBounds)
    {
        frame.gridMode = grid;
        addAndMakeVisible (frame);
        setSize (300, 200);
        frame.setBounds (frameBounds);
        picture = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffeda6a2), 10.0f, 10.0f, juce::Colour (0xff191a1a), 290.0f, 190.0f, true));
        g.fillAll();
        g.setColour (juce::Colour (0xff646565));
        g.fillRoundedRectangle (frameBounds.toFloat().expanded (1.0f), 20.0f);
    }

    void paint (juce::Graphics& g) override { g.drawImageAt (picture, 0, 0); }
    void handBackdrop() { frame.setBackdrop (picture.getClippedImage (frame.getBounds())); }

    Frame frame;
    juce::Image picture;
};

// The largest difference of any colour channel between two pictures of one size.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    EXPECT_EQ (a.getBounds(), b.getBounds());
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = a.getPixelAt (x, y), pb = b.getPixelAt (x, y);
            largest = std::max ({ largest, std::abs (pa.getRed() - pb.getRed()), std::abs (pa.getGreen() - pb.getGreen()),
                                  std::abs (pa.getBlue() - pb.getBlue()), std::abs (pa.getAlpha() - pb.getAlpha()) });
        }
    return largest;
}

juce::Image snapshot (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}
} // namespace

TEST (FrameBackdrop, ShowsTheSamePixelsAsTheBackgroundBlendedOverTheParent)
{
    for (const bool grid : { false, true })
        for (const float scale : { 1.0f, 2.0f, 1.5f })
        {
            SCOPED_TRACE (juce::String ("grid ") + (grid ? "on" : "off") + ", scale " + juce::String (scale));
            Parent parent (grid, { 41, 23, 219, 151 });
            const auto blended = snapshot (parent, scale);
            parent.handBackdrop();
            EXPECT_EQ (largestDifference (blended, snapshot (parent, scale)), 0);
        }
}

TEST (FrameBackdrop, IsDroppedByAResizeAndIgnoredAtAnotherSize)
{
    Parent parent (false, { 41, 23, 219, 151 });
    // On its own the frame's rounded corner is transparent; with the backdrop it shows the parent.
    EXPECT_EQ (snapshot (parent.frame).getPixelAt (0, 0).getAlpha(), 0);
    parent.handBackdrop();
    EXPECT_EQ (snapshot (parent.frame).getPixelAt (0, 0).getAlpha(), 255);

    parent.frame.setSize (200, 140);
    EXPECT_EQ (snapshot (parent.frame).getPixelAt (0, 0).getAlpha(), 0);
    parent.frame.setBackdrop (parent.picture.getClippedImage ({ 41, 23, 219, 151 }));
    EXPECT_EQ (snapshot (parent.frame).getPixelAt (0, 0).getAlpha(), 0);
    parent.handBackdrop();
    EXPECT_EQ (snapshot (parent.frame).getPixelAt (0, 0).getAlpha(), 255);
}

// The window hands its frames their backdrops whenever its own drawing changes: after opening, a
// resize and either PRO EQ switch the window looks the same as with the backdrops withdrawn.
TEST (FrameBackdrop, TheWindowNeverShowsAStaleBackdrop)
{
    WindowEditorHost e;
    auto expectSameWithoutBackdrops = [&] (const char* step)
    {
        SCOPED_TRACE (step);
        const auto shown = e.snapshot();
        for (auto* frame : { &e.displayFrame(), &e.eqFrame() })
            dynamic_cast<Frame&> (*frame).setBackdrop ({});
        EXPECT_EQ (largestDifference (shown, e.snapshot()), 0);
    };
    expectSameWithoutBackdrops ("opened");
    e.click (e.button ("PRO EQ"));
    expectSameWithoutBackdrops ("PRO EQ open");
    e.click (e.button ("PRO EQ"));
    expectSameWithoutBackdrops ("PRO EQ closed");
    e.editor().setSize (1200, 467);
    expectSameWithoutBackdrops ("resized");
}
