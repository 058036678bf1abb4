/*
 * Checks through GoogleTest what the Look skin sets up (colour scheme, palette, typeface, skin
 * images) and how it draws buttons, image buttons, rotary knobs and their value boxes, labels,
 * popup items, linear sliders and combo boxes. Most tests attach a Look to a JUCE control, render
 * it with the looksupport helpers and compare pixels with expected colours within a small
 * tolerance, or with an image drawn here by expectedSkin. Hover is produced by a PointerStage
 * moving the pointer over the control. Controls that get a look hand it back with setLookAndFeel
 * (nullptr) before that look is destroyed.
 */
#include "editor/EditorTypeface.h"
#include "editor/Look.h"
#include "editor/Palette.h"
#include "tests/editor/support/LookSupport.h"

#include <gtest/gtest.h>

using namespace looksupport;

namespace
{
// The all-zero colour; as a button colour it is the one value that turns off skin and highlight,
// while any other transparent colour still draws them.
const juce::Colour transparent { 0x00000000 };

// A text button with the look, at a size, with no text unless given.
struct SkinnedButton
{
    // Gives the button the look, optional text and a size; no pointer or parent is involved, so it
    // paints idle unless a test adds a PointerStage.
    explicit SkinnedButton (Look& look, int w, int h, const juce::String& text = {})
    {
        button.setLookAndFeel (&look);
        button.setButtonText (text);
        button.setSize (w, h);
    }
    // Hands the look back so the Look, declared before this wrapper in every test, is no longer in
    // use when it is destroyed.
    ~SkinnedButton() { button.setLookAndFeel (nullptr); }

    juce::TextButton button;
};

// The shapes a TextButton skin takes; which one a button gets is decided by its width against its
// height, as the aspect-ratio test lists.
enum class Skin
{
    none,
    round,
    pill,
    threeSlice,
    halfCaps
};

// What a button of that shape should show: the skin image drawn as the look draws it.
juce::Image expectedSkin (const Look& look, Skin skin, bool toggled, int w, int h)
{
    // Starts from a fully transparent image, so pixels that no case draws stay clear. Toggled
    // buttons use the glow variant of each skin image, and the slice sizes are derived from the
    // rose pill image's own size (400 by 200 in the loading test).
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const auto& roundImage = toggled ? look.roundGlowImage : look.roundImage;
    const auto& pillImage = toggled ? look.pillGlowImage : look.pillImage;
    const auto& rose = toggled ? look.rosePillGlowImage : look.rosePillImage;
    // imgH is the height of the source and also the side of its square end caps; the slices below
    // are measured in it.
    const int imgW = rose.getWidth(), imgH = rose.getHeight();

    switch (skin)
    {
        case Skin::none:
            break;
        case Skin::round:
            g.drawImage (roundImage, 0, 0, w, h, 0, 0, roundImage.getWidth(), roundImage.getHeight());
            break;
        case Skin::pill:
            g.drawImage (pillImage, 0, 0, w, h, 0, 0, pillImage.getWidth(), pillImage.getHeight());
            break;
        case Skin::threeSlice:
            // Three slices: square end caps h wide, taken from the source's outer imgH squares,
            // and the middle stretched from a strip imgH / 2 wide starting at imgH. For 225 by 39
            // with a 400 by 200 source: caps at 0..39 and 186..225, the middle 147 pixels taken
            // from source x 200..300.
            g.drawImage (rose, 0, 0, h, h, 0, 0, imgH, imgH);
            g.drawImage (rose, w - h, 0, h, h, imgW - imgH, 0, imgH, imgH);
            g.drawImage (rose, h, 0, w - 2 * h, h, imgH, 0, imgH / 2, imgH);
            break;
        case Skin::halfCaps:
            // Half caps: each end h / 2 wide from the outer imgH / 2 of the source, and the middle
            // w - h wide from 0.6 imgH of source starting at imgH / 2. For 60 by 40: left 0..20
            // from source 0..100, right cap scaled by 0.2 to 20 wide and moved to x 40, middle
            // 20..40 from source 100..220.
            g.drawImage (rose, 0, 0, h / 2, h, 0, 0, imgH / 2, imgH);
            g.drawImageTransformed (rose.getClippedImage ({ imgW - imgH / 2, 0, imgH / 2, imgH }),
                                    juce::AffineTransform::scale ((float) h / (float) imgH)
                                        .translated ((float) (w - h / 2), 0.0f));
            g.drawImage (rose, h / 2, 0, w - h, h, imgH / 2, 0, (int) (0.6 * imgH), imgH);
            break;
    }
    return image;
}

// Where the text of a button with no skin lands, and in which colour.
struct TextInk
{
    // The box around every non-transparent pixel, as measured by opaqueBounds.
    juce::Rectangle<int> bounds;
    // The most opaque pixel, so the text's own colour rather than a faint antialiased edge.
    juce::Colour strongest;
};

TextInk textInk (const juce::Image& image)
{
    // Starts from the all-zero colour, so a fully transparent image keeps it; with equal alpha the
    // first pixel in row order wins, because only a strictly greater alpha replaces it.
    TextInk ink { opaqueBounds (image), transparent };
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > ink.strongest.getAlpha())
                ink.strongest = image.getPixelAt (x, y);
    return ink;
}

// The colour at a distance from a rotary slider's pointer centre along its pointer angle.
juce::Point<int> alongPointer (juce::Point<float> centre, float angle, float distance)
{
    // Angles run clockwise from straight up, as in JUCE rotary parameters: sin gives x and minus
    // cos gives y because screen y grows downwards, so angle 0 points up and pi / 2 points right.
    // The result is rounded to a pixel.
    return { juce::roundToInt (centre.x + distance * std::sin (angle)), juce::roundToInt (centre.y - distance * std::cos (angle)) };
}

// A slider's value box is a Label among its children; returns the first such child, or null when
// the slider has none.
juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}
} // namespace

// Compares each colour id with an exact ARGB value; a failure prints the id in hex so the row can
// be found.
TEST (Look, SetsEveryColourOfTheScheme)
{
    const Look look;
    const std::pair<int, juce::uint32> colours[] {
        { juce::Label::textColourId, 0xFFD2D3D3 },
        { juce::PopupMenu::textColourId, 0xFFD2D3D3 },
        { juce::PopupMenu::backgroundColourId, 0xD91A1A1A },
        { juce::PopupMenu::headerTextColourId, 0xFFECA09B },
        { juce::PopupMenu::highlightedTextColourId, 0xFFFAFBFB },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xFF8E5F55 },
        { juce::ProgressBar::backgroundColourId, 0xFFECA09B },
        { juce::ProgressBar::foregroundColourId, 0xFFFAFBFB },
        { juce::AlertWindow::textColourId, 0xFFFAFBFB },
        { juce::AlertWindow::backgroundColourId, 0xFF414242 },
        { juce::AlertWindow::outlineColourId, 0xFFFAFBFB },
        { juce::TextButton::buttonColourId, 0xFFFAFBFB },
        { juce::TextButton::buttonOnColourId, 0xFF8E5F55 },
        { juce::TextButton::textColourOffId, 0xFFAAACB1 },
        { juce::TextButton::textColourOnId, 0xFFECA09B },
        { juce::ComboBox::outlineColourId, 0xFFE6E7E7 },
        { juce::ScrollBar::thumbColourId, 0xFFFAFBFB },
        { juce::ScrollBar::backgroundColourId, 0xFFECA09B },
        { juce::ScrollBar::trackColourId, 0xFFECA09B },
        { juce::TextEditor::backgroundColourId, 0xFF323333 },
        { juce::TextEditor::highlightColourId, 0xFFECA09B },
        { juce::TextEditor::focusedOutlineColourId, 0xFF5A3C37 },
        { juce::TextEditor::outlineColourId, 0xFFD2D3D3 },
        { juce::TextEditor::textColourId, 0xFFFAFBFB },
        { juce::TextEditor::shadowColourId, 0xFF282929 },
        { juce::ListBox::outlineColourId, 0xFFFAFBFB },
        { juce::ListBox::backgroundColourId, 0xFF282929 },
        { juce::TableHeaderComponent::backgroundColourId, 0xFF282929 },
        { juce::TableHeaderComponent::textColourId, 0xFFFAFBFB },
        { juce::TableHeaderComponent::outlineColourId, 0xFF282929 },
        { juce::TableHeaderComponent::highlightColourId, 0xFF282929 },
        { juce::FileChooserDialogBox::titleTextColourId, 0xFFFAFBFB },
        { juce::TooltipWindow::backgroundColourId, 0xFF282929 },
        { juce::FileBrowserComponent::currentPathBoxTextColourId, 0xFFFAFBFB },
        { juce::FileBrowserComponent::currentPathBoxArrowColourId, 0xFFFAFBFB },
        { juce::FileBrowserComponent::filenameBoxBackgroundColourId, 0xFF282929 },
        { juce::FileBrowserComponent::filenameBoxTextColourId, 0xFFFAFBFB },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
    };
    // Each id is checked on its own, so one wrong colour does not hide the rest.
    for (const auto& [id, argb] : colours)
        EXPECT_EQ (look.findColour (id).getARGB(), argb) << "colour id 0x" << juce::String::toHexString (id);
}

// Each palette constant is checked as ARGB, alpha included.
TEST (Look, PaletteHoldsTheTwelveColours)
{
    const std::pair<juce::Colour, juce::uint32> colours[] {
        { palette::rose75, 0xBFEDA6A2 },     { palette::rose60, 0x99EDA6A2 },     { palette::darkRed16, 0x299E4446 },
        { palette::darkRed01, 0x039E4446 },  { palette::paleRose99, 0xFCF6D6D4 }, { palette::coral20, 0x33ED9C94 },
        { palette::black30, 0x4C000000 },    { palette::ink40, 0x66121213 },      { palette::lightGrey20, 0x33E6E6E6 },
        { palette::lightGrey30, 0x4CE6E6E6 }, { palette::lightGrey60, 0x99E6E6E6 }, { palette::nearBlack85, 0xD91A1A1A },
    };
    for (const auto& [colour, argb] : colours)
        EXPECT_EQ (colour.getARGB(), argb);
}

TEST (Look, InstallsTheTypefaceBecomesTheDefaultAndLoadsTheSkins)
{
    // The typeface is held through a SharedResourcePointer, so while shared is alive the Look
    // below must hand out this very instance, which the pointer comparison checks.
    const juce::SharedResourcePointer<EditorTypeface> shared;
    Look look;
    // Constructing a Look makes it the desktop's default look and feel.
    EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), &look);
    EXPECT_EQ (look.getTypefaceForFont (juce::Font (12.0f)).get(), shared->typeface.get());
    EXPECT_EQ (shared->typeface->getName(), "League Spartan");
    // The label font height starts at 16; the snapshot tool and some tests lower it to 11.7.
    EXPECT_FLOAT_EQ (look.labelFontHeight, 16.0f);

    const std::pair<const juce::Image*, juce::Point<int>> images[] {
        { &look.knobImage, { 300, 300 } },       { &look.knobRingImage, { 300, 300 } },   { &look.sliderThumbImage, { 200, 200 } },
        { &look.pillImage, { 400, 200 } },       { &look.pillGlowImage, { 400, 200 } },   { &look.roundImage, { 200, 200 } },
        { &look.roundGlowImage, { 200, 200 } },  { &look.rosePillImage, { 400, 200 } },   { &look.rosePillGlowImage, { 400, 200 } },
    };
    // Width and height of each skin image as loaded, before any scaling by a control.
    for (const auto& [image, size] : images)
    {
        EXPECT_EQ (image->getWidth(), size.x);
        EXPECT_EQ (image->getHeight(), size.y);
    }
}

// Square gives round; w within 1 of 2h gives pill; from 2h + 2 up gives three slices; from h up to
// 2h - 2 gives half caps; below h gives no skin. For h = 36: 71 to 73 pill, 74 three slices, 70
// half caps.
TEST (Look, ButtonSkinFollowsTheAspectRatioAndTheToggleState)
{
    Look look;
    struct Case
    {
        int w, h;
        Skin skin;
    };
    const Case cases[] {
        { 33, 33, Skin::round },       // the power button
        { 72, 36, Skin::pill },        // a profile button, exactly 2 : 1
        { 71, 36, Skin::pill },        // just inside 2h - 2 < w < 2h + 2
        { 73, 36, Skin::pill },
        { 225, 39, Skin::threeSlice }, // "AUTO"
        { 129, 39, Skin::threeSlice }, // "PRO EQ"
        { 74, 36, Skin::threeSlice },  // w = 2h + 2
        { 60, 40, Skin::halfCaps },    // between h and 2h - 2
        { 70, 36, Skin::halfCaps },    // w = 2h - 2
        { 30, 40, Skin::none },        // narrower than high
    };
    for (const auto& c : cases)
    {
        // Both toggle states, since toggled buttons must switch to the glow images.
        for (const bool toggled : { false, true })
        {
            SkinnedButton b (look, c.w, c.h);
            b.button.setToggleState (toggled, juce::dontSendNotification);
            const auto image = render (b.button);
            // The rendered button may differ from the image drawn here by at most 1.
            EXPECT_LE (largestDifference (image, expectedSkin (look, c.skin, toggled, c.w, c.h)), 1)
                << c.w << " x " << c.h << (toggled ? " toggled" : "");
        }
    }
}

// The button is hovered so that a drawn highlight would also count; with the all-zero colour
// nothing at all may be drawn.
TEST (Look, AButtonWithoutBackgroundDrawsNeitherSkinNorHighlight)
{
    Look look;
    struct Case
    {
        juce::uint32 buttonColour;
        bool drawsSkin;
    };
    // Only exactly 0x00000000 means "no background"; other transparent colours still draw the skin.
    for (const auto& c : { Case { 0x00000000, false }, Case { 0x00FF0000, true }, Case { 0xFFFAFBFB, true } })
    {
        SkinnedButton b (look, 72, 36);
        b.button.setColour (juce::TextButton::buttonColourId, juce::Colour (c.buttonColour));
        PointerStage stage (b.button);
        stage.moveTo ({ 36.0f, 18.0f });
        ASSERT_TRUE (b.button.isMouseOverOrDragging());
        const bool drewAnything = ! opaqueBounds (render (b.button)).isEmpty();
        EXPECT_EQ (drewAnything, c.drawsSkin) << juce::String::toHexString ((int) c.buttonColour);
    }
}

// The highlight is a translucent light grey laid over a rectangle given as fractions of the size;
// each case spans a different button shape, including one with no skin.
TEST (Look, HoverHighlightCoversTheSkinWhileHoveredAndEnabled)
{
    Look look;
    struct Case
    {
        int w, h;
        juce::Rectangle<float> highlight; // as fractions of the size
    };
    const Case cases[] {
        { 33, 33, { 0.1f, 0.1f, 0.8f, 0.8f } },
        { 72, 36, { 0.05f, 0.15f, 0.9f, 0.7f } },
        { 30, 40, { 0.05f, 0.15f, 0.9f, 0.7f } }, // no skin, but still the highlight
        { 225, 39, { 0.03f, 0.15f, 0.94f, 0.7f } },
    };
    for (const auto& c : cases)
    {
        for (const bool enabled : { true, false })
        {
            SkinnedButton b (look, c.w, c.h);
            b.button.setEnabled (enabled);
            // The idle picture is taken before any PointerStage exists, so it is known unhovered.
            const auto idle = render (b.button);
            PointerStage stage (b.button);
            stage.moveTo ({ 0.5f * (float) c.w, 0.5f * (float) c.h });
            const auto hovered = render (b.button);

            const auto centre = juce::Point<int> (c.w / 2, c.h / 2);
            // The centre pixel must equal the idle pixel overlaid with lightGrey20 within 2, which
            // holds whether or not a skin is under it.
            const auto expected = idle.getPixelAt (centre.x, centre.y).overlaidWith (palette::lightGrey20);
            if (enabled)
                EXPECT_TRUE (near (hovered.getPixelAt (centre.x, centre.y), expected, 2)) << c.w << " x " << c.h;
            else
                EXPECT_EQ (largestDifference (hovered, idle), 0) << c.w << " x " << c.h;

            // Outside the highlight's rectangle nothing changes.
            const int above = (int) std::floor (c.highlight.getY() * (float) c.h) - 1;
            if (above >= 0)
                EXPECT_EQ (hovered.getPixelAt (centre.x, above), idle.getPixelAt (centre.x, above)) << c.w << " x " << c.h;
        }
    }
}

// The button colour is set to the all-zero colour so no skin is drawn and every opaque pixel is
// text.
TEST (Look, ButtonTextSitsInItsAreaInTheStateColour)
{
    Look look;
    struct Case
    {
        int w, h;
        bool toggled, enabled;
        juce::Rectangle<int> area;
        juce::uint32 colour;
    };
    // A disabled toggled button keeps the toggled text colour at half alpha.
    const Case cases[] {
        { 225, 39, false, true, { 4, 5, 217, 31 }, 0xFFAAACB1 },
        { 225, 39, true, true, { 4, 5, 217, 31 }, 0xFFECA09B },
        { 72, 36, false, true, { 4, 5, 64, 28 }, 0xFFAAACB1 },
        { 72, 36, true, false, { 4, 5, 64, 28 }, 0x80ECA09B }, // half alpha when disabled
    };
    for (const auto& c : cases)
    {
        SkinnedButton b (look, c.w, c.h, "WOMAN");
        b.button.setColour (juce::TextButton::buttonColourId, transparent);
        b.button.setToggleState (c.toggled, juce::dontSendNotification);
        b.button.setEnabled (c.enabled);
        const auto ink = textInk (render (b.button));
        EXPECT_TRUE (c.area.contains (ink.bounds)) << c.w << " x " << c.h << ": " << ink.bounds.toString();
        EXPECT_TRUE (near (ink.strongest, juce::Colour (c.colour), 2))
            << c.w << " x " << c.h << ": " << ink.strongest.toDisplayString (true);
        // The glyphs are h * 0.3 high: capitals fill most of that.
        EXPECT_NEAR ((float) ink.bounds.getHeight(), 0.3f * (float) c.h * 0.7f, 0.3f * (float) c.h * 0.2f);
    }
}

TEST (Look, ImageButtonDrawsItsIconAtFortyPercentInTheMiddle)
{
    Look look;
    // A plain white icon, so the drawn pixel tells only how far the icon's opacity blends the skin
    // towards white.
    juce::Image icon (juce::Image::ARGB, 100, 100, true);
    icon.clear (icon.getBounds(), juce::Colours::white);
    for (const bool enabled : { true, false })
    {
        juce::ImageButton button;
        button.setLookAndFeel (&look);
        // The same icon serves as normal and down image with transparent overlays, so the result
        // does not depend on the button's state.
        button.setImages (false, true, true, icon, 1.0f, transparent, {}, 1.0f, transparent, icon, 1.0f, transparent);
        button.setSize (50, 50);
        button.setEnabled (enabled);
        const auto image = render (button);
        button.setLookAndFeel (nullptr);

        // 40 % of 50 is a 20-pixel square from 15 to 35; the round skin lies under it.
        const auto inside = image.getPixelAt (25, 25), outside = image.getPixelAt (13, 25);
        // A disabled icon is expected at 30 % opacity over the skin.
        const float opacity = enabled ? 1.0f : 0.3f;
        EXPECT_TRUE (near (inside, outside.interpolatedWith (juce::Colours::white, opacity), 3)) << enabled;
        // Even at 30 % the icon must stand out from the skin by more than 40.
        EXPECT_GT (difference (inside, outside), 40);
    }
}

// Three unhovered cases span the whole range; the two hovered ones check the pointer colour
// changes with hover.
TEST (Look, KnobPointerTurnsWithTheValueAndLightsUpWhileHovered)
{
    Look look;
    struct Case
    {
        double value; // of 0 ... 1
        bool hovered;
        juce::uint32 pointer;
    };
    const Case cases[] {
        { 0.0, false, 0xFFD2D3D3 },
        { 0.5, false, 0xFFD2D3D3 },
        { 1.0, false, 0xFFD2D3D3 },
        { 0.25, true, 0xFFECA09B },
        { 0.8, true, 0xFFECA09B },
    };
    for (const auto& c : cases)
    {
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setLookAndFeel (&look);
        knob.setRange (0.0, 1.0);
        knob.setValue (c.value, juce::dontSendNotification);
        knob.setSize (89, 89);
        std::unique_ptr<PointerStage> stage;
        if (c.hovered)
        {
            stage = std::make_unique<PointerStage> (knob);
            // (2, 86) lies inside the 89 by 89 bounds, which the assertion confirms before
            // rendering.
            stage->moveTo ({ 2.0f, 86.0f });
            ASSERT_TRUE (knob.isMouseOverOrDragging());
        }
        const auto image = render (knob);

        // An 89-pixel knob: pointer radius 24.42 about (44.5, 43.5), from 0.45 to 1.0 of it.
        const auto params = knob.getRotaryParameters();
        // The pointer angle is interpolated linearly from start to end angle by the value, which
        // is already in 0 ... 1.
        const float angle = params.startAngleRadians + (float) c.value * (params.endAngleRadians - params.startAngleRadians);
        const juce::Point<float> centre { 44.5f, 43.5f };
        // Sampled at 0.72 of the radius, about 17.6 pixels out, inside the pointer's span of about
        // 11.0 to 24.4; the opposite point must differ from the pointer colour by more than 60.
        const auto onPointer = alongPointer (centre, angle, 0.72f * 24.42f);
        const auto opposite = alongPointer (centre, angle + juce::MathConstants<float>::pi, 0.72f * 24.42f);
        EXPECT_TRUE (near (image.getPixelAt (onPointer.x, onPointer.y), juce::Colour (c.pointer), 3))
            << c.value << ": " << image.getPixelAt (onPointer.x, onPointer.y).toDisplayString (true);
        EXPECT_GT (difference (image.getPixelAt (opposite.x, opposite.y), juce::Colour (c.pointer)), 60);

        // The rose ring lies over the knob's base only while hovered.
        const auto ringPixel = image.getPixelAt (44, juce::roundToInt (-8.9f + 89.0f * (150.0f - 115.0f) / 300.0f));
        EXPECT_EQ (ringPixel.getRed() > ringPixel.getGreen() + 20, c.hovered) << ringPixel.toDisplayString (true);
        knob.setLookAndFeel (nullptr);
    }
}

// The value box starts in the idle colour; then each step sets hover and enablement and expects
// the box's colour, hovered only while enabled too.
TEST (Look, KnobValueBoxFollowsTheHoverWithoutBeingRebuiltWhilePainting)
{
    Look look;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    knob.setLookAndFeel (&look);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 62, 17);
    knob.setSize (89, 89);
    PointerStage stage (knob);

    auto* box = valueBoxOf (knob);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->findColour (juce::Label::textColourId).getARGB(), 0xFF969798u);

    struct Step
    {
        bool hover;
        bool enabled;
        juce::uint32 text;
    };
    for (const auto& s : { Step { true, true, 0xFFD2827D }, Step { false, true, 0xFF969798 }, Step { true, true, 0xFFD2827D },
                           Step { true, false, 0xFF969798 }, Step { false, false, 0xFF969798 } })
    {
        knob.setEnabled (s.enabled);
        if (s.hover)
            stage.moveTo ({ 44.0f, 30.0f });
        else
            stage.moveAway();
        // Painted twice so that a box replaced by either paint would fail the identity check
        // below.
        render (knob);
        render (knob);
        // The same value box, never rebuilt by painting, now in the hover colour.
        EXPECT_EQ (valueBoxOf (knob), box);
        EXPECT_EQ (box->findColour (juce::Label::textColourId).getARGB(), s.text) << s.hover << s.enabled;
    }
    knob.setLookAndFeel (nullptr);
}

// The knob sits in panel, panel in ground; the stage is on ground, so pointer positions are in
// ground's coordinates. (44, 30) lies over the knob in panel, (144, 30) over it once moved into
// otherPanel at x 100.
TEST (Look, KnobValueBoxFollowsTheEnablementOfItsParents)
{
    constexpr juce::uint32 hoveredText = 0xFFD2827D, idleText = 0xFF969798;
    Look look;
    juce::Component ground, panel, otherPanel;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    knob.setLookAndFeel (&look);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 62, 17);
    knob.setSize (89, 89);
    ground.setSize (200, 89);
    panel.setBounds (0, 0, 89, 89);
    otherPanel.setBounds (100, 0, 89, 89);
    ground.addAndMakeVisible (panel);
    ground.addAndMakeVisible (otherPanel);
    panel.addAndMakeVisible (knob);
    PointerStage stage (ground);

    // Reads the colour straight after each change with no painting, so the value box must follow a
    // parent's enablement when it changes.
    const auto textColour = [&knob] { return valueBoxOf (knob)->findColour (juce::Label::textColourId).getARGB(); };
    struct Step
    {
        juce::Component* toggled;
        bool enabled;
        juce::uint32 text;
    };
    const auto run = [&] (std::initializer_list<Step> steps)
    {
        for (const auto& s : steps)
        {
            s.toggled->setEnabled (s.enabled);
            EXPECT_EQ (textColour(), s.text) << s.toggled->getName() << " " << s.enabled;
        }
    };
    // The names only label failure messages.
    ground.setName ("ground");
    panel.setName ("panel");
    otherPanel.setName ("other panel");

    stage.moveTo ({ 44.0f, 30.0f });
    ASSERT_EQ (textColour(), hoveredText);
    run ({ { &panel, false, idleText }, { &panel, true, hoveredText }, { &ground, false, idleText },
           { &ground, true, hoveredText } });

    // Moved under another parent, the knob follows that one and no longer the old one.
    otherPanel.addAndMakeVisible (knob);
    stage.moveTo ({ 144.0f, 30.0f });
    ASSERT_EQ (textColour(), hoveredText);
    // With the knob in otherPanel, disabling the old panel leaves the hover colour, while
    // disabling ground, still an ancestor, turns it idle.
    run ({ { &otherPanel, false, idleText }, { &otherPanel, true, hoveredText }, { &panel, false, hoveredText },
           { &ground, false, idleText }, { &ground, true, hoveredText } });
    knob.setLookAndFeel (nullptr);
}

TEST (Look, LabelsAndValueBoxesUseTheLabelFontHeight)
{
    Look look;
    look.labelFontHeight = 11.7f;
    juce::Label label ({}, "TARGET");
    label.setLookAndFeel (&look);
    // Both the font the look hands out and the font the label takes on after getting the look must
    // use the label font height and the shared typeface.
    const auto font = look.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 11.7f);
    EXPECT_EQ (font.getTypefacePtr().get(), juce::SharedResourcePointer<EditorTypeface>()->typeface.get());
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 11.7f);
    label.setLookAndFeel (nullptr);

    juce::Slider knob;
    // The caller owns the created box; the slider here has no look of its own.
    const std::unique_ptr<juce::Label> box (look.createSliderTextBox (knob));
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 13.0f); // 2 below the 15-pixel creation font
}

TEST (Look, PopupItemsShowTheirStates)
{
    Look look;
    // Each case draws one item into a fresh transparent image and samples (3, 12), away from the
    // centred text, for the item's fill.
    constexpr int w = 120, h = 24;
    struct Case
    {
        bool separator, active, highlighted;
        juce::Colour fill; // at a point away from the text
    };
    const Case cases[] {
        { false, true, false, transparent },
        { false, true, true, juce::Colour (0xFF8E5F55) },
        { false, false, true, juce::Colour (0xFF8E5F55) }, // full strength though inactive
        { true, true, false, transparent },
    };
    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (image);
            look.drawPopupMenuItem (g, { 0, 0, w, h }, c.separator, c.active, c.highlighted, false, false, "MAN", {}, nullptr, nullptr);
        }
        EXPECT_EQ (image.getPixelAt (3, h / 2), c.fill);
        if (c.separator)
        {
            // Only the line along the bottom.
            EXPECT_EQ (opaqueBounds (image), juce::Rectangle<int> (0, h - 1, w, 1));
            // The separator line is lightGrey60 at half its alpha.
            EXPECT_TRUE (near (image.getPixelAt (w / 2, h - 1), palette::lightGrey60.withMultipliedAlpha (0.5f), 2));
            continue;
        }
        // The short line at the top of the item.
        if (! c.highlighted)
        {
            // The top line covers the middle of the item but not its first quarter; highlighted
            // items are skipped.
            EXPECT_GT (image.getPixelAt (w / 2, 0).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (w / 4, 0).getAlpha(), 0);
        }

        // Text in the text colour, at 30 % when inactive.
        const auto textColour = c.highlighted ? juce::Colour (0xFFFAFBFB) : juce::Colour (0xFFD2D3D3);
        juce::Colour strongest = c.fill;
        // Searches rows 2 to 21 over the 40 pixels around the centre for the pixel furthest from
        // the fill, taken as the text colour.
        for (int y = 2; y < h - 2; ++y)
            for (int x = w / 2 - 20; x < w / 2 + 20; ++x)
                if (difference (image.getPixelAt (x, y), c.fill) > difference (strongest, c.fill))
                    strongest = image.getPixelAt (x, y);
        // Highlighted text uses a different colour; inactive text is drawn at 30 % alpha over the
        // fill.
        const auto expected = c.fill.overlaidWith (textColour.withMultipliedAlpha (c.active ? 1.0f : 0.3f));
        EXPECT_TRUE (near (strongest, expected, 4)) << strongest.toDisplayString (true) << " " << expected.toDisplayString (true);
    }
}

TEST (Look, PopupBackgroundIsARoundedNearBlackPanel)
{
    Look look;
    juce::Image image (juce::Image::ARGB, 100, 60, true);
    {
        juce::Graphics g (image);
        look.drawPopupMenuBackground (g, 100, 60);
    }
    // The middle shows the near-black panel while the corner stays clear, so the panel's corners
    // are rounded.
    EXPECT_TRUE (near (image.getPixelAt (50, 30), palette::nearBlack85, 1));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}

// With two editors open, closing the newer one resets the desktop's default look and feel while
// the older one still draws: its text must not change.
TEST (Look, FontsStayTheSameWhenTheNewerOfTwoLooksIsDestroyed)
{
    // Declared first, older is destroyed last. Constructing newer makes it the desktop default,
    // and the reference pictures are taken while both looks exist.
    auto older = std::make_unique<Look>();
    juce::TextButton button ("WOMAN");
    button.setLookAndFeel (older.get());
    button.setColour (juce::TextButton::buttonColourId, transparent);
    button.setSize (72, 36);
    juce::Label label ({}, "DeNOISER");
    label.setLookAndFeel (older.get());
    label.setSize (90, 20);

    auto newer = std::make_unique<Look>();
    ASSERT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), newer.get());
    const auto buttonWithBoth = render (button);
    const auto labelWithBoth = render (label);

    // Destroying newer changes the default away from older, as asserted below; older's button and
    // label must still render pixel for pixel as before and older must still hand out the shared
    // typeface.
    newer.reset();
    // Fonts looked up by name then resolve through JUCE's own default once its typeface cache is
    // emptied, which any look and feel that installs a typeface does.
    juce::Typeface::clearTypefaceCache();
    ASSERT_NE (&juce::Desktop::getInstance().getDefaultLookAndFeel(), older.get());
    EXPECT_EQ (largestDifference (render (button), buttonWithBoth), 0);
    EXPECT_EQ (largestDifference (render (label), labelWithBoth), 0);
    EXPECT_EQ (older->getLabelFont (label).getTypefacePtr().get(), juce::SharedResourcePointer<EditorTypeface>()->typeface.get());

    button.setLookAndFeel (nullptr);
    label.setLookAndFeel (nullptr);
}

// The slider keeps its default range; set to the maximum, the thumb sits at the top, so (20, 150)
// lies on the track below it.
TEST (Look, LinearSliderShowsItsFillAndThumbOnlyWhenEnabled)
{
    Look look;
    for (const bool enabled : { true, false })
    {
        juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&look);
        slider.setSize (40, 200);
        slider.setValue (slider.getMaximum(), juce::dontSendNotification);
        slider.setEnabled (enabled);
        const auto image = render (slider);
        slider.setLookAndFeel (nullptr);

        // Below the thumb the track is filled in rose when enabled and stays grey when not.
        const auto low = image.getPixelAt (20, 150);
        // Rose is detected as red exceeding green by more than 30; a disabled slider must show
        // none there.
        EXPECT_EQ (low.getRed() > low.getGreen() + 30, enabled) << low.toDisplayString (true);
    }
}

TEST (Look, ComboBoxIsARoundedGreyBox)
{
    Look look;
    juce::Image image (juce::Image::ARGB, 120, 30, true);
    juce::ComboBox box;
    {
        juce::Graphics g (image);
        // Drawn directly with the button down flag off and the arrow area at x 100, 20 by 30, on a
        // box that has no look attached.
        look.drawComboBox (g, 120, 30, false, 100, 0, 20, 30, box);
    }
    const auto middle = image.getPixelAt (40, 15);
    // The middle must be an opaque grey of red between 0x30 and 0x4A, and the corner transparent,
    // so the box's corners are rounded.
    EXPECT_TRUE (middle.isOpaque());
    EXPECT_GT (middle.getRed(), 0x30);
    EXPECT_LT (middle.getRed(), 0x4A);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}
