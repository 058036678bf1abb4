// A frame handed the pixels its parent draws behind it composes its background over them once and
// copies the result on every repaint, and the level history handed the frame's result copies the
// grain's rows above its traces: the pixels on screen must stay those of every layer blended in
// turn, at every scale and level, and a stale backdrop must never show.

#include "editor/Frame.h"
#include "editor/SpectrumAnalyzer.h"
#include "support/WindowScenes.h"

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

// Levels anywhere on the scale (and off it), the target line above or below the traces, both
// looks, two sizes: the display over a backdrop looks as it does when every layer is blended.
TEST (FrameBackdrop, TheLevelHistoryShowsTheSamePixelsOverABackdrop)
{
    struct Levels
    {
        float input, output, target;
        bool learning;
    };
    const Levels table[] = { { -60.0f, -60.0f, -14.0f, false }, { -22.0f, -15.0f, -14.0f, false },
                             { 10.0f, 10.0f, 5.0f, false },     { -40.0f, -28.0f, 3.0f, false },
                             { -12.0f, -35.0f, -30.0f, false }, { -40.0f, -20.0f, -14.0f, true },
                             { -60.0f, 4.0f, -14.0f, true } };
    for (const auto& size : { juce::Rectangle<int> { 41, 23, 219, 151 }, juce::Rectangle<int> { 4, 6, 120, 40 } })
        for (const auto& l : table)
            for (const float scale : { 1.0f, 2.0f })
            {
                SCOPED_TRACE (juce::String (size.getWidth()) + " wide, input " + juce::String (l.input) + ", output "
                              + juce::String (l.output) + ", target " + juce::String (l.target)
                              + (l.learning ? ", learning" : "") + ", scale " + juce::String (scale));
                LarimenProcessor processor;
                processor.rider.inputLevelDb = l.input;
                processor.rider.outputLevelDb = l.output;
                processor.rider.targetDb = l.target;
                processor.matchEq.learnState = l.learning ? LearnState::learning : LearnState::idle;
                Parent parent (false, size);
                SpectrumAnalyzer display (processor);
                parent.frame.addAndMakeVisible (display);
                display.setBounds (parent.frame.getLocalBounds());
                // A rising history, so that the traces have a slope, a peak and a flat part.
                for (int i = 0; i < 5 + SpectrumAnalyzer::historyLength; ++i)
                {
                    if (i == 100)
                        processor.rider.inputLevelDb = l.input - 6.0f;
                    display.timerCallback();
                }
                const auto blended = snapshot (parent, scale);
                parent.handBackdrop();
                display.setBackdrop (parent.frame.getComposed());
                EXPECT_EQ (largestDifference (blended, snapshot (parent, scale)), 0);
            }
}

// The window hands its frames and the level history their backdrops whenever its own drawing
// changes: after opening, playing, learning, a resize and either PRO EQ switch the window looks
// the same as with the backdrops withdrawn.
TEST (FrameBackdrop, TheWindowNeverShowsAStaleBackdrop)
{
    WindowScene e;
    auto expectSameWithoutBackdrops = [&] (const char* step)
    {
        SCOPED_TRACE (step);
        const auto shown = e.snapshot();
        for (auto* frame : { &e.displayFrame(), &e.eqFrame() })
            dynamic_cast<Frame&> (*frame).setBackdrop ({});
        for (auto* child : e.displayFrame().getChildren())
            if (auto* display = dynamic_cast<SpectrumAnalyzer*> (child))
                display->setBackdrop ({});
        EXPECT_EQ (largestDifference (shown, e.snapshot()), 0);
    };
    expectSameWithoutBackdrops ("opened");
    e.play (1.0);
    expectSameWithoutBackdrops ("playing");
    e.click (e.button ("PRO EQ"));
    e.play (0.5);
    expectSameWithoutBackdrops ("PRO EQ open");
    e.click (e.button ("PRO EQ"));
    e.play (0.5);
    expectSameWithoutBackdrops ("PRO EQ closed");
    e.editor().setSize (1200, 467);
    e.play (1.0);
    expectSameWithoutBackdrops ("resized");
    e.learnFor (1.0);
    expectSameWithoutBackdrops ("learning");
}
