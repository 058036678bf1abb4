#include "editor/Frame.h"
#include "tests/editor/support/LookSupport.h"

#include <gtest/gtest.h>

using namespace looksupport;

namespace
{
const juce::Colour edge { 0xff191a1a };
const juce::Colour minorLine { 0xff4a4b4b };
const juce::Colour majorLine { 0xff535454 };
const juce::Colour decadeLine { 0xff565757 };
const juce::Colour dbLabel { 0xff7d7d7d };
const juce::Colour hzLabel { 0xffcfcfcf };

float xOfHz (float hz, float w)
{
    return (std::log (hz / 20.0f) / std::log (2.0f)) / 10.0f * w;
}

// A child that covers the frame in black, as the displays inside it do.
class Cover : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

struct FrameWithCover
{
    FrameWithCover (bool grid, int w, int h)
    {
        frame.gridMode = grid;
        frame.addAndMakeVisible (cover);
        frame.setSize (w, h);
        cover.setBounds (frame.getLocalBounds());
    }
    Frame frame;
    Cover cover;
};

// The brightest pixel of a rectangle.
juce::Colour brightest (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best { 0xff000000 };
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > best.getPerceivedBrightness())
                best = image.getPixelAt (x, y);
    return best;
}
} // namespace

TEST (Frame, GridLinesLieOnTheDbAndFrequencyAxes)
{
    // 640 x 240: every horizontal line and the octave lines at 40 and 80 Hz fall on whole pixels.
    Frame frame;
    frame.gridMode = true;
    frame.setSize (640, 240);
    const auto image = render (frame);
    const int freeColumn = 300, freeRow = 150; // away from any line

    struct Case
    {
        bool horizontal;
        int position;
        juce::Colour colour;
    };
    const Case cases[] {
        { true, 60, minorLine },   // +12 dB
        { true, 180, minorLine },  // -12 dB
        { true, 120, majorLine },  // 0 dB
        { true, 0, edge },         // the dark edge covers the +24 dB line
        { true, 1, edge },
        { true, 2, edge },
        { false, 0, edge },
        { false, 2, edge },
        { false, 64, majorLine },  // 40 Hz, one octave up
        { false, 128, majorLine }, // 80 Hz
    };
    for (const auto& c : cases)
    {
        const auto pixel = c.horizontal ? image.getPixelAt (freeColumn, c.position) : image.getPixelAt (c.position, freeRow);
        EXPECT_EQ (pixel, c.colour) << (c.horizontal ? "row " : "column ") << c.position;
    }
    EXPECT_NE (image.getPixelAt (freeColumn, 3), minorLine);
    EXPECT_NE (image.getPixelAt (freeColumn, 239), minorLine); // -24 dB at y = h lies outside

    // Lines off the pixel grid share their colour between two columns in proportion.
    for (const auto& [hz, colour] : { std::pair { 100.0f, decadeLine }, { 1000.0f, decadeLine }, { 10000.0f, decadeLine },
                                      { 300.0f, majorLine }, { 20000.0f, majorLine } })
    {
        const float x = xOfHz (hz, 640.0f);
        const int left = (int) std::floor (x);
        const float share = 1.0f - (x - (float) left);
        const auto back = image.getPixelAt (left - 3, freeRow);
        const auto expected = back.interpolatedWith (colour, share);
        EXPECT_TRUE (near (image.getPixelAt (left, freeRow), expected, 3))
            << hz << " Hz: " << image.getPixelAt (left, freeRow).toDisplayString (false) << " " << expected.toDisplayString (false);
    }
}

TEST (Frame, BackgroundIsARoundedGradientPanel)
{
    for (const bool grid : { false, true })
    {
        Frame frame;
        frame.gridMode = grid;
        frame.setSize (219, 179);
        const auto image = render (frame);
        // Corners rounded by 20 pixels, or by 4 in grid mode.
        EXPECT_LT (image.getPixelAt (218, 178).getAlpha(), grid ? 255 : 1) << grid;
        EXPECT_EQ (image.getPixelAt (215, 175).getAlpha(), grid ? 255 : 0) << grid;
        EXPECT_TRUE (image.getPixelAt (109, 89).isOpaque());
        // Lighter towards the upper left, near black towards the lower right.
        EXPECT_GT (image.getPixelAt (70, 50).getBrightness(), image.getPixelAt (150, 160).getBrightness() + 0.05f) << grid;
    }
}

TEST (Frame, LabelsShowAboveTheChildrenOnlyInGridMode)
{
    FrameWithCover grid (true, 657, 211);
    const auto image = render (grid.frame);
    const int w = 657, h = 211;

    // dB labels in the right-hand column, spread over h - 22.
    for (const int db : { 24, 12, 0, -12, -24 })
    {
        const int c = juce::roundToInt ((1.0f - ((float) db + 24.0f) / 48.0f) * (float) (h - 22));
        EXPECT_TRUE (near (brightest (image, { w - 50, c - 1, 42, 28 }), dbLabel, 8)) << db << " dB";
    }
    // Frequency labels along the top, and "20" at the left.
    const int row = (int) (0.04f * (float) h) - 10;
    for (const int hz : { 100, 1000, 10000 })
    {
        const int c = juce::roundToInt (xOfHz ((float) hz, (float) w));
        EXPECT_TRUE (near (brightest (image, { c - 19, row, 42, 28 }), hzLabel, 8)) << hz << " Hz";
    }
    EXPECT_TRUE (near (brightest (image, { 4, row, 42, 28 }), hzLabel, 8));
    // Nothing else shows through the cover.
    EXPECT_EQ (brightest (image, { 100, 60, 300, 100 }), juce::Colours::black);

    FrameWithCover plain (false, 219, 179);
    EXPECT_EQ (brightest (render (plain.frame), plain.frame.getLocalBounds()), juce::Colours::black);
}

TEST (Frame, LayersCoverAtMostTheirFixedSize)
{
    Frame frame;
    frame.setSize (1900, 760);
    const auto image = render (frame);
    EXPECT_TRUE (image.getPixelAt (1000, 400).isOpaque());
    EXPECT_EQ (image.getPixelAt (1850, 400).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (1000, 730).getAlpha(), 0);
}

TEST (Frame, EmptySizesLeaveNothingBehindWhenTheFrameGrows)
{
    Frame fresh;
    fresh.gridMode = true;
    fresh.setSize (100, 100);
    const auto expected = render (fresh);
    ASSERT_EQ (expected.getPixelAt (50, 1), edge);

    for (const auto& [w, h] : { std::pair { 0, 100 }, { 100, 0 }, { 0, 0 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        Frame frame;
        frame.gridMode = true;
        frame.setSize (w, h);
        // Whatever an empty size drew into the layers is gone once the frame has a size again.
        frame.setSize (100, 100);
        EXPECT_EQ (largestDifference (render (frame), expected), 0);
    }
}
