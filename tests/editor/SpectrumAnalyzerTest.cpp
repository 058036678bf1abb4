#include "editor/SpectrumAnalyzer.h"
#include "tests/editor/support/LookSupport.h"

#include <gtest/gtest.h>

using namespace looksupport;

namespace
{
const juce::Colour learningRed { 0xffe25c5c };
const juce::Colour rose { 0xffeda6a2 };

// The display's geometry for a size, as it draws it.
struct Geometry
{
    Geometry (int width, int height) : w ((float) width), h ((float) height) {}
    float r() const { return juce::jmax (0.02f * w, 4.0f); }
    float xEnd() const { return w - 2.5f * r(); }
    float y (float db) const
    {
        const float yTop = 0.1f * h, span = (h - yTop) - 0.08f * h;
        return (1.0f - juce::jlimit (0.0f, 1.0f, (db + 30.0f) / 35.0f)) * span + yTop;
    }
    float w, h;
};

class SpectrumAnalyzerTest : public ::testing::Test
{
protected:
    SpectrumAnalyzerTest()
    {
        display.setVisible (true);
        display.setSize (width, height);
    }

    void levels (float input, float output, float target = -14.0f)
    {
        processor.rider.inputLevelDb = input;
        processor.rider.outputLevelDb = output;
        processor.rider.targetDb = target;
    }

    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            display.timerCallback();
    }

    // Waits out the pause after a resize and fills both rings at the current levels.
    void fill() { ticks (5 + SpectrumAnalyzer::historyLength); }

    juce::Colour at (const juce::Image& image, float x, float y) const
    {
        return image.getPixelAt (juce::roundToInt (x), juce::roundToInt (y));
    }

    // Twice the editor's default display, so that dots and lines span several pixels.
    static constexpr int width = 438, height = 358;
    const Geometry geo { width, height };
    LarimenProcessor processor;
    SpectrumAnalyzer display { processor };
};
} // namespace

TEST_F (SpectrumAnalyzerTest, DrawsNothingUntilFiveTicksAfterAResize)
{
    levels (-10.0f, -10.0f);
    for (int tick = 0; tick < 5; ++tick)
    {
        EXPECT_TRUE (opaqueBounds (render (display)).isEmpty()) << tick;
        display.timerCallback();
    }
    // The pause is over, but nothing has been recorded yet: the newest entry is still the floor.
    EXPECT_EQ (at (render (display), geo.xEnd(), geo.y (-30.0f)), juce::Colours::white);
    display.timerCallback(); // the first tick after the pause records
    EXPECT_EQ (at (render (display), geo.xEnd(), geo.y (-10.0f)), juce::Colours::white);

    // A resize starts a new pause; the rings keep what they hold.
    display.setSize (219, 179);
    EXPECT_TRUE (opaqueBounds (render (display)).isEmpty());
}

TEST_F (SpectrumAnalyzerTest, NewestOutputDotSitsAtItsLevelOnTheScale)
{
    struct Case
    {
        float outputDb;
        float expectedDb; // where it is drawn
    };
    // The scale runs from -30 dB at the bottom to +5 dB at the top; levels beyond stay on its ends.
    const Case cases[] { { -60.0f, -30.0f }, { -30.0f, -30.0f }, { -12.5f, -12.5f }, { 5.0f, 5.0f }, { 20.0f, 5.0f } };
    for (const auto& c : cases)
    {
        for (const auto& [w, h] : { std::pair { 219, 179 }, { 438, 358 } })
        {
            display.setSize (w, h);
            levels (-50.0f, c.outputDb);
            fill();
            const auto image = render (display);
            const Geometry geo (w, h);
            const float y = geo.y (c.expectedDb);
            EXPECT_EQ (at (image, geo.xEnd(), y), juce::Colours::white) << c.outputDb << " dB at " << w;
            EXPECT_NE (at (image, geo.xEnd(), y - 1.2f * geo.r()), juce::Colours::white);
        }
    }
}

TEST_F (SpectrumAnalyzerTest, InputDotAndTargetLineShowExceptWhileLearning)
{
    const float inputDb = -20.0f, outputDb = 0.0f, targetDb = -8.0f;

    struct Case
    {
        int learnState;
        bool normalLook;
    };
    const Case cases[] { { LearnState::idle, true }, { LearnState::learning, false }, { LearnState::learned, true },
                         { LearnState::computing, true } };
    for (const auto& c : cases)
    {
        processor.matchEq.learnState = c.learnState;
        levels (inputDb, outputDb, targetDb);
        fill();
        const auto image = render (display);

        // The input dot's core, in cyan.
        const auto inputDot = at (image, geo.xEnd(), geo.y (inputDb));
        const bool isCyan = inputDot.getBlue() > inputDot.getRed() + 25 && inputDot.getGreen() > inputDot.getRed() + 20;
        EXPECT_EQ (isCyan, c.normalLook) << c.learnState << ": " << inputDot.toDisplayString (false);

        // The target line's white core, bright near the newest end.
        const float yT = geo.y (targetDb);
        const float brightness = juce::jmax (at (image, geo.xEnd() - 6.0f, yT - 0.5f).getPerceivedBrightness(),
                                             at (image, geo.xEnd() - 6.0f, yT + 0.5f).getPerceivedBrightness());
        EXPECT_EQ (brightness > 0.5f, c.normalLook) << c.learnState << ": " << brightness;

        // The output dot's ring (between 0.45 r and 0.75 r) in the state's colour.
        const auto ring = at (image, geo.xEnd() + 0.6f * geo.r(), geo.y (outputDb));
        EXPECT_TRUE (near (ring, c.normalLook ? rose : learningRed, 24)) << c.learnState << ": " << ring.toDisplayString (false);
    }
}

TEST_F (SpectrumAnalyzerTest, TracesRunFromTheOldestAtTheLeftToTheNewestAndAreasReachTheRightEdge)
{
    levels (-60.0f, -25.0f);
    fill();
    levels (-60.0f, 0.0f);
    ticks (SpectrumAnalyzer::historyLength / 2);
    const auto image = render (display);

    // The older half lies at -25 dB on the left, the newer half at 0 dB towards the right.
    const auto oldPart = at (image, 0.2f * geo.xEnd(), geo.y (-25.0f));
    const auto newPart = at (image, 0.8f * geo.xEnd(), geo.y (0.0f));
    EXPECT_GT (oldPart.getRed(), oldPart.getBlue() + 30) << oldPart.toDisplayString (false);
    EXPECT_GT (newPart.getRed(), newPart.getBlue() + 60) << newPart.toDisplayString (false);
    // Only grain and shade above the traces: no red.
    auto redness = [&image, this] (float x, float y)
    {
        const auto c = at (image, x, y);
        return c.getRed() - c.getBlue();
    };
    EXPECT_LT (redness (0.2f * geo.xEnd(), geo.y (0.0f)), 15);

    // Past the newest entry the output area continues flat: filled below its height, not above.
    const float right = geo.w - 2.0f;
    EXPECT_GT (redness (right, geo.y (0.0f) + 12.0f), 60);
    EXPECT_LT (redness (right, geo.y (0.0f) - 12.0f), 15);
}

TEST_F (SpectrumAnalyzerTest, RecordsNothingWhileHidden)
{
    levels (-60.0f, -20.0f);
    fill();
    display.setVisible (false);
    levels (-60.0f, 3.0f);
    ticks (SpectrumAnalyzer::historyLength);
    EXPECT_TRUE (opaqueBounds (render (display)).isEmpty());

    display.setVisible (true);
    const auto image = render (display);
    EXPECT_EQ (at (image, geo.xEnd(), geo.y (-20.0f)), juce::Colours::white);
}

TEST_F (SpectrumAnalyzerTest, StartsWithBothTracesOnTheBottomOfTheScale)
{
    ticks (5); // the pause only: nothing recorded yet
    const auto image = render (display);
    EXPECT_EQ (at (image, geo.xEnd(), geo.y (-30.0f)), juce::Colours::white);
}

TEST_F (SpectrumAnalyzerTest, TinySizesStillPaint)
{
    levels (-20.0f, -6.0f);
    struct Case
    {
        int w, h;
        bool dotInside;   // at 1 x 1 the dot's centre lies left of the display
    };
    for (const auto& c : { Case { 1, 1, false }, Case { 20, 10, true }, Case { 199, 60, true } })
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        display.setSize (c.w, c.h);
        fill();
        const auto image = render (display);
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (c.w, c.h));
        EXPECT_GT (image.getPixelAt (0, c.h - 1).getAlpha() + image.getPixelAt (c.w / 2, c.h / 2).getAlpha(), 0);

        const Geometry g (c.w, c.h);
        if (c.dotInside)
        {
            EXPECT_EQ (at (image, g.xEnd(), g.y (-6.0f)), juce::Colours::white);
            // The rounded clip leaves the corners empty.
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (c.w - 1, 0).getAlpha(), 0);
        }
    }
}

TEST_F (SpectrumAnalyzerTest, DrawsTheSameOnAScaledDisplay)
{
    levels (-20.0f, -6.0f);
    fill();
    const auto unit = render (display);
    const auto doubled = display.createComponentSnapshot (display.getLocalBounds(), true, 2.0f);
    ASSERT_EQ (doubled.getWidth(), 2 * width);
    EXPECT_EQ (at (doubled, 2.0f * geo.xEnd(), 2.0f * geo.y (-6.0f)), juce::Colours::white);

    // The grain: the same shade on average, whether blitted at one pixel per point or resampled.
    auto meanBrightness = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        float sum = 0.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                sum += image.getPixelAt (x, y).getPerceivedBrightness();
        return sum / (float) area.getWidth() / (float) area.getHeight();
    };
    const juce::Rectangle<int> sky (40, 40, 60, 20); // above every trace
    EXPECT_NEAR (meanBrightness (unit, sky), meanBrightness (doubled, sky * 2), 0.01f);
}

namespace
{
// Counts the repaints a component asks for.
struct RepaintCounter : juce::CachedComponentImage
{
    explicit RepaintCounter (juce::Component& c) : component (c) {}
    void paint (juce::Graphics& g) override { component.paint (g); }
    bool invalidateAll() override { ++asked; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++asked; return true; }
    void releaseResources() override {}

    juce::Component& component;
    int asked = 0;
};
} // namespace

// A stopped transport leaves the levels as they were, and silence keeps them below the scale:
// once the history holds nothing else, the picture no longer changes and is not redrawn. Any
// change on screen still is, within the tick that makes it.
TEST_F (SpectrumAnalyzerTest, AsksForARepaintOnlyWhenThePictureChanges)
{
    auto* counter = new RepaintCounter (display);
    display.setCachedComponentImage (counter);
    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool repaints;
    };
    const Case cases[] {
        { "nothing", [] {}, false },
        { "levels that stay below the scale", [this] { levels (-45.0f, -50.0f); }, false },
        { "the output level", [this] { levels (-45.0f, -20.0f); }, true },
        { "the target", [this] { levels (-45.0f, -20.0f, -10.0f); }, true },
        { "the learn state", [this] { processor.matchEq.learnState = LearnState::learning; }, true },
    };
    for (const auto& c : cases)
    {
        levels (-60.0f, -60.0f);
        processor.matchEq.learnState = LearnState::idle;
        fill();
        counter->asked = 0;
        ticks (3);
        EXPECT_EQ (counter->asked, 0) << c.what;
        c.change();
        ticks (1);
        EXPECT_EQ (counter->asked > 0, c.repaints) << c.what;
    }
}
