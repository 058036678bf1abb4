/*
 * Checks where the editor places its controls and what it paints, for the default window, the open
 * PRO EQ panel, a reopened wider window and the minimum size. Each test opens a WindowEditorHost
 * and may resize the editor or click "PRO EQ". It then reads bounds through the host's accessors,
 * or reads pixels from a snapshot or from an image it paints into. The helpers turn a table of
 * expected bounds into checks: a name resolves to a component, and a missing coordinate is
 * skipped.
 */
#include "support/WindowEditorHost.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using Bounds = juce::Rectangle<int>;

// Bounds of one control; a missing value is not checked (rows that follow a caption's height).
struct Expected
{
    // Resolved through control(): "power", "band", "display", "eqFrame", "version",
    // "matchEqLabel", a "knob:" prefix, or else a button's text.
    const char* control;
    // An empty optional leaves that side of the bounds unchecked.
    std::optional<int> x, y, w, h;
};

// One window state and the bounds expected in it.
struct LayoutCase
{
    const char* name;
    // Written to the processor's editorWidth before the editor is reopened; 900 keeps the first
    // editor as it opened.
    int openingWidth;
    bool proEqOpen;
    int width, height;
    // Expected height of the label font, which scales with the width (11.7 at 900, 15.6 at 1200,
    // 5.85 at 450).
    float labelFontHeight;
    std::vector<Expected> controls;
};

// Any name not matched earlier is taken as button text, so "knob:MATCH" reaches e.knob ("MATCH")
// and "AUTO" reaches e.button ("AUTO").
juce::Component& control (WindowEditorHost& e, const juce::String& name)
{
    if (name == "power") return e.powerButton();
    if (name == "band") return e.bandButton();
    if (name == "display") return e.displayFrame();
    if (name == "eqFrame") return e.eqFrame();
    if (name == "version") return e.caption ("1.0.0");
    if (name == "matchEqLabel") return e.caption ("MATCH EQ");
    if (name.startsWith ("knob:")) return e.knob (name.fromFirstOccurrenceOf (":", false, false));
    return e.button (name);
}

void expectBounds (WindowEditorHost& e, const Expected& x, const char* caseName)
{
    const auto b = control (e, x.control).getBounds();
    const auto where = juce::String (caseName) + " " + x.control + " " + b.toString();
    // Each side is compared only when the case gives a value, and the message carries the actual
    // bounds.
    if (x.x) EXPECT_EQ (b.getX(), *x.x) << where;
    if (x.y) EXPECT_EQ (b.getY(), *x.y) << where;
    if (x.w) EXPECT_EQ (b.getWidth(), *x.w) << where;
    if (x.h) EXPECT_EQ (b.getHeight(), *x.h) << where;
}

void expectColour (const juce::Image& image, int x, int y, juce::uint32 argb, const char* caseName)
{
    const auto seen = image.getPixelAt (x, y);
    const juce::Colour expected (argb);
    // Alpha is ignored, and the red, green and blue differences are summed, so a drift of 2 in
    // each channel still passes.
    EXPECT_LE (std::abs (seen.getRed() - expected.getRed()) + std::abs (seen.getGreen() - expected.getGreen())
                   + std::abs (seen.getBlue() - expected.getBlue()),
               6)
        << caseName << " at " << x << ", " << y << ": " << seen.toDisplayString (false);
}

// Rounded like the editor: the height of a width at 350 : 900 or 630 : 900.
int heightFor (int width, bool open) { return juce::roundToInt ((float) width * (open ? 630.0f : 350.0f) / 900.0f); }
} // namespace

// The cases run in order, each with a fresh host.
TEST (EditorLayout, ControlsSitWhereTheLayoutPutsThem)
{
    // Stands for "not checked" in rows whose y follows the caption height.
    const std::optional<int> any;
    const LayoutCase cases[] = {
        { "default", 900, false, 900, 350, 11.7f,
          { { "AUTO", 337, 3, 225, 39 }, { "power", 828, 6, 33, 33 },
            { "knob:DeESSER", 52, 81, 89, 89 }, { "knob:MATCH", 758, 81, 89, 89 },
            { "knob:DeNOISER", 52, 210, 89, 89 }, { "knob:OUTPUT", 758, 210, 89, 89 },
            { "knob:TARGET", 151, any, 179, 179 }, { "knob:RIDER", 569, any, 179, 179 },
            { "display", 340, any, 219, 179 }, { "PRO EQ", 384, any, 129, 39 },
            { "MAN", 255, any, 72, 36 }, { "WOMAN", 334, any, 72, 36 }, { "TENOR", 414, any, 72, 36 },
            { "HIGH", 493, any, 72, 36 }, { "LOAD", 572, any, 72, 36 }, { "version", 171, 12, 108, 33 } } },
        { "PRO EQ open", 900, true, 900, 630, 11.7f,
          { { "knob:DeESSER", 52, 80, 89, 89 }, { "eqFrame", 54, any, 657, any },
            { "matchEqLabel", 762, any, 67, 29 }, { "knob:GAIN", 715, any, 67, 67 },
            { "knob:Q", 808, any, 67, 67 }, { "knob:FREQ", 751, any, 89, 89 }, { "band", 781, any, 29, 29 } } },
        { "reopened at 1200", 1200, false, 1200, 467, 15.6f, {} },
        { "minimum", 450, false, 450, 175, 5.85f,
          { { "knob:DeESSER", 26, 40, 44, 44 }, { "knob:MATCH", 377, 40, 44, 44 }, { "display", 169, any, 109, 89 },
            { "power", any, any, 16, 16 } } },
    };

    for (const auto& c : cases)
    {
        WindowEditorHost e;
        // The width takes effect only through a reopen; 1200 gives the height round (1200 * 350 /
        // 900) = round (466.67) = 467.
        if (c.openingWidth != 900)
        {
            e.close();
            e.processor().editorWidth = c.openingWidth;
            e.open();
        }
        if (c.proEqOpen)
            WindowEditorHost::click (e.button ("PRO EQ"));
        // The minimum is reached by resizing the open editor rather than by reopening.
        if (juce::String (c.name) == "minimum")
            e.editor().setSize (450, 175);

        EXPECT_EQ (e.editor().getWidth(), c.width) << c.name;
        EXPECT_EQ (e.editor().getHeight(), c.height) << c.name;
        EXPECT_EQ (e.processor().editorWidth, c.width) << c.name;
        // The stored height always follows the closed ratio: with PRO EQ open the window is 630
        // high, but editorHeight stays 350.
        EXPECT_EQ (e.processor().editorHeight, heightFor (c.width, false)) << c.name;
        EXPECT_NEAR (e.labelFontHeight(), c.labelFontHeight, 1e-4f) << c.name;
        for (const auto& x : c.controls)
            expectBounds (e, x, c.name);

        // The caption row and the rows placed from it.
        const auto deEsserCaption = e.caption ("DeESSER").getBounds();
        EXPECT_EQ (deEsserCaption.getBottom(), e.knob ("DeESSER").getY()) << c.name;
        // The preset row sits 0.08 of an eighth of the width above the caption; at 900 that is
        // 0.08 * 112 = 8.96, and the difference is truncated.
        EXPECT_EQ (e.button ("MAN").getY(), (int) (deEsserCaption.getY() - 0.1 * 0.8 * (c.width / 8))) << c.name;

        // The PRO EQ column: the title moved up by 1.2 of its height above the frame's top.
        if (c.proEqOpen)
            EXPECT_EQ (e.caption ("MATCH EQ").getY(), e.eqFrame().getY() - 34) << c.name;

        // Pixels: the window gradient's rose centre at (0.25 W, 0.06 H), and the grey well of each
        // display in the one column its frame leaves uncovered on the right.
        const auto image = e.snapshot();
        // With the panel open, the gradient is measured in the upper 55 %: 0.55 * 630 = 346.5,
        // truncated to 346.
        const int upperHeight = c.proEqOpen ? (int) (0.55 * c.height) : c.height;
        // At the default size the point is (225, 21).
        expectColour (image, (int) (0.25 * c.width), (int) (0.06 * upperHeight), 0xFFEDA6A2, c.name);
        // getRight() is the first column past the frame's bounds, where the grey well shows.
        for (auto* frame : { &e.displayFrame(), &e.eqFrame() })
            if (frame->isVisible())
                expectColour (image, frame->getRight(), frame->getBounds().getCentreY(), 0xFF646565, c.name);
    }
}

TEST (EditorLayout, PaintsTheBackgroundPanelsAndDisplayWell)
{
    WindowEditorHost e;
    const auto image = e.snapshot();
    ASSERT_EQ (image.getWidth(), 900);

    // The window's rose-to-dark-red gradient outside the panel: light near its centre at the top
    // left, darker towards the lower right.
    const auto topLeft = image.getPixelAt (4, 60);
    const auto bottomRight = image.getPixelAt (896, 346);
    EXPECT_GT (topLeft.getRed(), 200);
    EXPECT_GT (topLeft.getRed(), topLeft.getBlue());
    EXPECT_LT (bottomRight.getBrightness(), topLeft.getBrightness());
    EXPECT_GT (bottomRight.getRed(), bottomRight.getGreen());

    // The dark panel behind the knobs, and its outline just inside its top-left corner.
    const auto& deEsser = e.caption ("DeESSER").getBounds();
    // Truncated from 9.048 to 9.
    const int eInset = (int) (0.174 * 52);
    // 27 left of the caption plus 40, just below the DeNOISER knob.
    const juce::Point<int> panelInside (deEsser.getX() - 3 * eInset + 40, e.knob ("DeNOISER").getBottom() + 2);
    // Dark, but the next check requires the texture to be above pure black.
    EXPECT_LT (image.getPixelAt (panelInside.x, panelInside.y).getBrightness(), 0.45f);
    EXPECT_GT (image.getPixelAt (panelInside.x, panelInside.y).getBrightness(),
               0.0f); // the grain, not a black hole

    // Nothing of the PRO EQ panel below the display while it is closed.
    EXPECT_FALSE (e.eqFrame().isVisible());
    EXPECT_FALSE (e.knob ("GAIN").isVisible());
}

TEST (EditorLayout, EveryControlStaysInsideTheWindowAtEveryWidth)
{
    WindowEditorHost e;
    for (bool open : { false, true })
    {
        if (open)
            WindowEditorHost::click (e.button ("PRO EQ"));
        // Heights follow the same ratio the editor rounds to; the first control out of bounds
        // stops the test.
        for (int width = 450; width <= 1800; ++width)
        {
            e.editor().setSize (width, heightFor (width, open));
            const auto window = e.editor().getLocalBounds();
            for (auto* child : e.editor().getChildren())
                if (child->isVisible())
                    ASSERT_TRUE (window.contains (child->getBounds()))
                        << (open ? "open " : "closed ") << width << " " << child->getName() << " "
                        << typeid (*child).name() << " " << child->getBounds().toString();
        }
    }
}

// After a resize to 1200 wide, opening the panel returns the window to 900 wide and 630 high.
TEST (EditorLayout, ThePanelSwitchReturnsToTheDefaultWidth)
{
    WindowEditorHost e;
    e.editor().setSize (1200, 467);
    WindowEditorHost::click (e.button ("PRO EQ"));
    EXPECT_EQ (e.editor().getBounds().getWidth(), 900);
    EXPECT_EQ (e.editor().getHeight(), 630);
    EXPECT_TRUE (e.eqFrame().isVisible());
    // The stored height keeps the closed ratio while the panel is open.
    EXPECT_EQ (e.processor().editorHeight, 350);

    const auto* limits = e.editor().getConstrainer();
    // The limits scale with the open ratio: 450 * 630 / 900 = 315 and 1800 * 630 / 900 = 1260.
    EXPECT_EQ (limits->getMinimumHeight(), 315);
    EXPECT_EQ (limits->getMaximumHeight(), 1260);
    EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), (double) (900.0f / 630.0f));

    WindowEditorHost::click (e.button ("PRO EQ"));
    EXPECT_EQ (e.editor().getWidth(), 900);
    EXPECT_EQ (e.editor().getHeight(), 350);
    EXPECT_FALSE (e.eqFrame().isVisible());
    // Back at the closed ratio: 1800 * 350 / 900 = 700.
    EXPECT_EQ (limits->getMaximumHeight(), 700);
    // 900 / 350 computed in float and widened to double.
    EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), 2.5714285373687744);
}

TEST (EditorLayout, ShowsNoSplashScreen)
{
    WindowEditorHost e;
    // No child of the editor is a juce::JUCESplashScreen.
    for (auto* child : e.editor().getChildren())
        EXPECT_EQ (dynamic_cast<juce::JUCESplashScreen*> (child), nullptr);
}

// On a 2x desktop (or with a host's scale factor) the window's cached drawing is as sharp as the
// drawing itself, not its 1x pixels enlarged; a scale change re-renders the cache.
TEST (EditorLayout, PaintsAtThePhysicalPixelScale)
{
    for (const bool proEqOpen : { false, true })
    {
        WindowEditorHost e;
        if (proEqOpen)
            WindowEditorHost::click (e.button ("PRO EQ"));
        auto& editor = e.editor();
        // Paints into an image of the scaled size through a scale transform, either through paint
        // (g) or directly through paintWindow (g).
        const auto paintAt = [&] (float scale, bool direct)
        {
            juce::Image image (juce::Image::RGB, juce::roundToInt ((float) editor.getWidth() * scale),
                               juce::roundToInt ((float) editor.getHeight() * scale), true);
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            if (direct)
                editor.paintWindow (g);
            else
                editor.paint (g);
            return image;
        };
        const auto largestDifference = [] (const juce::Image& a, const juce::Image& b)
        {
            int largest = 0;
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                {
                    const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                    largest = juce::jmax (largest, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                          std::abs (p.getBlue() - q.getBlue()));
                }
            return largest;
        };

        // Reused below to check that a second paint at the same scale matches it exactly.
        const auto atOne = paintAt (1.0f, false);
        // At 1x the two ways to paint may differ by at most 1 per channel.
        EXPECT_LE (largestDifference (atOne, paintAt (1.0f, true)), 1) << proEqOpen;
        // At 2x a limit of 2 only holds if the cache was drawn at 2x, not enlarged from 1x.
        EXPECT_LE (largestDifference (paintAt (2.0f, false), paintAt (2.0f, true)), 2) << proEqOpen;
        // Zero tolerance: painting at 1x after the 2x paints gives the same pixels, so the scale
        // change re-rendered the cache.
        EXPECT_LE (largestDifference (atOne, paintAt (1.0f, false)), 0) << proEqOpen;
    }
}
