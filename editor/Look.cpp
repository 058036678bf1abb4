/*
 * Implements the editor's look and feel. The constructor installs the shared typeface, makes this
 * Look the desktop default, applies the colour table and decodes the embedded skin images. Each
 * drawing override picks a skin from the control's shape and toggle state. It then draws it
 * through drawWhole or drawRosePill, which pass SkinCache::draw a drawing function together with
 * the image, a size and a SkinRecipe. Hover feedback is drawn last, on top of the skin.
 * createSliderTextBox also keeps one KnobHoverTracker per live slider, in knobTrackers.
 */
#include "editor/Look.h"

#include "editor/EmbeddedResources.h"
#include "editor/Palette.h"

namespace
{
// One entry of the colour table: a JUCE colour id and the ARGB value the constructor gives it.
struct ColourSetting
{
    int id;
    juce::uint32 argb;
};

// Applied in order by the constructor, so if an id appeared twice the later value would win. The
// fully transparent value for the slider's text-box outline makes that outline invisible.
const ColourSetting lookColours[] {
    { juce::Label::textColourId, 0xFFD2D3D3 },
    { juce::PopupMenu::textColourId, 0xFFD2D3D3 },
    { juce::PopupMenu::backgroundColourId, palette::nearBlack85.getARGB() },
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

// A button whose background colour is exactly this draws no skin and no highlight.
const juce::Colour noBackground { 0x00000000 };

// Rotary-pointer colours, then the gradient ends of the linear slider's fill (rose to darkRed when
// hovered, deepRose to brownRose otherwise), then the outline of tracks and combo boxes and the
// combo box's text.
const juce::Colour pointerColour { 0xFFD2D3D3 };
const juce::Colour hoveredPointerColour { 0xFFECA09B };
const juce::Colour rose { 0xFFEDA6A2 };
const juce::Colour deepRose { 0xFFECA09B };
const juce::Colour darkRed { 0xFF9E4446 };
const juce::Colour brownRose { 0xFF8E5F55 };
const juce::Colour trackOutline { 0xFF282929 };
const juce::Colour comboText { 0xFFFAFBFB };

// Disabled controls get no hover feedback even while the pointer is over them.
bool isHoveredAndEnabled (const juce::Component& c)
{
    return c.isMouseOverOrDragging() && c.isEnabled();
}

// A soft highlight over a hovered button, shaped after the button's skin.
void drawHoverHighlight (juce::Graphics& g, juce::Button& button)
{
    if (! isHoveredAndEnabled (button))
        return;

    const double w = button.getWidth(), h = button.getHeight();
    juce::Rectangle<double> r;
    // Square buttons get an inset of 10 % on every side. Buttons narrower than 2h + 3 get a 5 %
    // side inset, and wider ones a 3 % side inset; both get 15 % top and bottom. For a 100 × 40
    // button, 100 < 83 is false, so r = {3, 6, 94, 28} with a corner size of 20.
    if (button.getWidth() == button.getHeight())
        r = { 0.1 * w, 0.1 * h, 0.8 * w, 0.8 * h };
    else if (w < 2.0 * h + 3.0)
        r = { 0.05 * w, 0.15 * h, 0.9 * w, 0.7 * h };
    else
        r = { 0.03 * w, 0.15 * h, 0.94 * w, 0.7 * h };

    g.setColour (palette::lightGrey20);
    g.fillRoundedRectangle (r.toFloat(), (float) (0.5 * h));
}

// True only for a button whose buttonColourId has been set to fully transparent. The table's
// default for that id is opaque, so ordinary buttons do draw a skin.
bool hasNoBackground (const juce::Button& button)
{
    return button.findColour (juce::TextButton::buttonColourId) == noBackground;
}
} // namespace

Look::Look()
{
    // sharedTypeface is a member, so it is constructed before this body runs and its typeface is
    // ready here.
    setDefaultSansSerifTypeface (sharedTypeface->typeface);
    juce::Desktop::getInstance().setDefaultLookAndFeel (this);

    // Sets colours on this Look itself. Components that follow the default look and feel pick them
    // up through findColour.
    for (const auto& setting : lookColours)
        setColour (setting.id, juce::Colour (setting.argb));

    // The images are decoded once per Look and reused on every paint.
    knobImage = embedded::image (embedded::knobPng);
    knobRingImage = embedded::image (embedded::knobRingPng);
    sliderThumbImage = embedded::image (embedded::sliderThumbPng);
    pillImage = embedded::image (embedded::pillPng);
    pillGlowImage = embedded::image (embedded::pillGlowPng);
    roundImage = embedded::image (embedded::roundPng);
    roundGlowImage = embedded::image (embedded::roundGlowPng);
    rosePillImage = embedded::image (embedded::rosePillPng);
    rosePillGlowImage = embedded::image (embedded::rosePillGlowPng);
}

Look::~Look() = default;

namespace
{
// How SkinCache knows a drawing apart from another of the same image at the same size.
enum SkinRecipe
{
    // Same image drawn whole at medium resampling quality.
    wholeAtMediumQuality,
    // Same image drawn whole at high resampling quality.
    wholeAtHighQuality,
    // Image drawn as a pill with rounded ends and a stretched middle.
    rosePill
};
} // namespace

// The recipe follows the quality, so a medium-quality and a high-quality drawing of one image at
// one size stay distinct for SkinCache.
void Look::drawWhole (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> destination,
                      juce::Graphics::ResamplingQuality quality)
{
    const int w = destination.getWidth(), h = destination.getHeight();
    skins.draw (g, destination, image, quality == juce::Graphics::highResamplingQuality ? wholeAtHighQuality : wholeAtMediumQuality,
                [&] (juce::Graphics& target, juce::Point<int> origin)
                {
                    target.setImageResamplingQuality (quality);
                    // The whole source image is stretched into w × h at the origin SkinCache
                    // supplies. The destination's own x and y reach skins.draw, not this function.
                    target.drawImage (image, origin.x, origin.y, w, h, 0, 0, image.getWidth(), image.getHeight());
                });
}

// The size key is a w × h rectangle at 0, 0. The position comes from the origin SkinCache passes
// to the drawing function.
void Look::drawRosePill (juce::Graphics& g, const juce::Image& image, int w, int h)
{
    skins.draw (g, { w, h }, image, rosePill, [&] (juce::Graphics& target, juce::Point<int> origin)
    {
        const int x = origin.x, y = origin.y;
        const int imgW = image.getWidth(), imgH = image.getHeight();
        target.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // Wide case. Each end gets an h × h copy of the image's end square of side imgH, and the
        // middle stretches the source slice from imgH to 1.5 imgH. For a 300 × 100 image and a 200
        // × 40 button (200 ≥ 82), the caps sit at x and x + 160 and the middle fills 120 px from
        // source x 100–150.
        if (w >= 2 * h + 2)
        {
            target.drawImage (image, x, y, h, h, 0, 0, imgH, imgH);
            target.drawImage (image, x + w - h, y, h, h, imgW - imgH, 0, imgH, imgH);
            target.drawImage (image, x + h, y, w - 2 * h, h, imgH, 0, (int) (0.5 * imgH), imgH);
            return;
        }

        // Narrow case (h < w ≤ 2h − 2, from the caller's branches). Only half-caps are drawn:
        // source width imgH / 2, drawn width h / 2. For a 300 × 100 image and a 60 × 40 button,
        // the left cap is 20 px wide, cut from source x 0–50.
        const int halfCap = (int) (0.5 * imgH);
        target.drawImage (image, x, y, (int) (0.5 * h), h, 0, 0, halfCap, imgH);

        const int rightStart = (int) (imgW - 0.5 * imgH);
        // imgH > 0 keeps the scale from dividing by zero, and the right slice is non-empty only if
        // rightStart < imgW. In the example, rightStart is 250 and the scale is 0.4, so the 50 px
        // slice becomes 20 px wide at x + 40.
        if (imgH > 0 && rightStart < imgW)
        {
            const float scale = (float) h / (float) imgH;
            target.drawImageTransformed (image.getClippedImage ({ rightStart, 0, imgW - rightStart, imgH }),
                                         juce::AffineTransform::scale (scale).translated ((float) (x + (int) (w - 0.5 * h)), (float) y));
        }
        // The middle spans w − h pixels from x + h / 2. In the example that is 20 px, taken from a
        // source slice of 0.6 imgH starting at the half-cap.
        target.drawImage (image, x + (int) (0.5 * h), y, w - h, h, halfCap, 0, (int) (0.6 * imgH), imgH);
    });
}

// The passed colour and the highlighted and down flags are ignored. Toggle state picks the glow
// variant, and hover is drawn by drawHoverHighlight.
void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    if (hasNoBackground (button))
        return;

    constexpr auto quality = juce::Graphics::highResamplingQuality;
    g.setImageResamplingQuality (quality);
    const int w = button.getWidth(), h = button.getHeight();
    const bool toggled = button.getToggleState();

    // A square button gets the round skin. A button about twice as wide as tall (for h = 40, w
    // from 79 to 81) gets the pill drawn whole. Other wide buttons get the stretched rose pill. A
    // button taller than wide gets no skin, only the hover highlight.
    if (w == h)
    {
        drawWhole (g, toggled ? roundGlowImage : roundImage, { w, h }, quality);
    }
    else if (2 * h - 2 < w && w < 2 * h + 2)
    {
        drawWhole (g, toggled ? pillGlowImage : pillImage, { w, h }, quality);
    }
    else if (w > h)
    {
        // The pill's rounded ends lie in the left and right imgH squares; its middle stretches.
        drawRosePill (g, toggled ? rosePillGlowImage : rosePillImage, w, h);
    }

    // Drawn after the skin so the highlight lies over it.
    drawHoverHighlight (g, button);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    g.setFont (editorFont ((float) (h * 0.3)));

    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    // A disabled button's text keeps about half its alpha. For example, alpha 200 becomes 100.
    if (! button.isEnabled())
        colour = colour.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (colour.getAlpha() * 0.5)));
    g.setColour (colour);

    const int yIndent = juce::roundToInt ((float) h * 0.1f);
    // Too low a button has no room for text (and no divisor for its side indents).
    if (yIndent <= 0)
        return;

    // Side indents divide half the shorter side by yIndent, or by twice yIndent on a connected
    // side. For 100 × 40, yIndent is 4 and corner is 20, so each free side gets 5 px and a
    // connected side 2 px. That gives 90 px of text width in a 32 px high box at y 5.
    const int corner = juce::jmin (w, h) / 2;
    const int leftIndent = corner / (button.isConnectedOnLeft() ? yIndent * 2 : yIndent);
    const int rightIndent = corner / (button.isConnectedOnRight() ? yIndent * 2 : yIndent);
    const int textWidth = w - leftIndent - rightIndent;

    // Text may wrap to two lines and shrink to half width before it is cut.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent + 1, textWidth, h - 2 * yIndent,
                          juce::Justification::centred, 2, 0.5f);
}

// Only the round skin (square button) or the whole pill (any other shape) is used here; the rose
// pill is not.
void Look::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
                            const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button)
{
    if (hasNoBackground (button))
        return;

    constexpr auto quality = juce::Graphics::highResamplingQuality;
    g.setImageResamplingQuality (quality);
    const int w = button.getWidth(), h = button.getHeight();
    const bool toggled = button.getToggleState();
    drawWhole (g, w == h ? (toggled ? roundGlowImage : roundImage) : (toggled ? pillGlowImage : pillImage), { w, h }, quality);

    // A disabled button's icon is drawn at 30 % of the requested opacity.
    const float opacity = button.isEnabled() ? imageOpacity : imageOpacity * 0.3f;

    if (image != nullptr && image->isValid())
    {
        // The icon at 40 % of the area JUCE gives it, centred in the button.
        const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                             .getTransformToFit (image->getBounds().toFloat(),
                                                 juce::Rectangle<int> (imageX, imageY, imageW, imageH).toFloat());
        // Scaling the fit transform by 0.4 shrinks it toward the component origin, and the added
        // 0.3 w and 0.3 h shift it back. If JUCE's area is the whole 50 × 50 button, the icon
        // spans 15–35 on each axis.
        const juce::AffineTransform t (fit.mat00 * 0.4f, fit.mat01 * 0.4f, fit.mat02 * 0.4f + 0.3f * (float) w,
                                       fit.mat10 * 0.4f, fit.mat11 * 0.4f, fit.mat12 * 0.4f + 0.3f * (float) h);

        // A non-opaque overlay lets the icon itself show. A non-transparent overlay also paints
        // the icon's alpha shape in that colour, so a partly transparent overlay draws both
        // layers.
        if (! overlayColour.isOpaque())
        {
            g.setOpacity (opacity);
            g.drawImageTransformed (*image, t, false);
        }
        if (! overlayColour.isTransparent())
        {
            g.setColour (overlayColour);
            g.drawImageTransformed (*image, t, true);
        }
    }

    drawHoverHighlight (g, button);
}

// The fill comes from the table's popup-menu background colour, with 6 px corners.
void Look::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);
}

// The ticked flag and the icon are ignored.
void Look::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                              bool isHighlighted, bool, bool hasSubMenu, const juce::String& text,
                              const juce::String& shortcutKeyText, const juce::Drawable*, const juce::Colour* textColour)
{
    const auto w = (float) area.getWidth(), h = (float) area.getHeight();

    // A separator is a single line along the item's bottom edge and draws nothing else.
    if (isSeparator)
    {
        g.setColour (palette::lightGrey60);
        g.drawLine (0.0f, h, w, h, 1.0f);
        return;
    }

    // Every ordinary item gets a faint line across the middle fifth of its top edge.
    g.setColour (palette::lightGrey30);
    g.drawLine (0.4f * w, 0.0f, 0.6f * w, 0.0f, 1.0f);

    auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
    // Negative sizes are clamped to zero so the rectangles below stay valid.
    auto r = area.withSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));

    // A highlighted item uses the highlighted text colour even when the caller passed its own
    // textColour.
    if (isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);
        colour = findColour (juce::PopupMenu::highlightedTextColourId);
    }

    g.setColour (colour);
    // setOpacity after setColour fades that colour, so an inactive item is drawn at 30 %.
    if (! isActive)
        g.setOpacity (0.3f);

    // The popup-menu font's size in the editor's own typeface.
    const auto menuFontHeight = getPopupMenuFont().getHeight();
    // The text is 64 % of the item height. The clamp keeps a zero-height item from asking for a
    // zero-height font.
    auto font = editorFont (juce::jlimit (0.1f, 10000.0f, h * 0.64f));
    g.setFont (font);

    // The arrow strip is removed from the right of r, so the text below is centred in what
    // remains. The triangle points right, is arrowH tall and 0.6 arrowH wide, and its strip is
    // never wider than r.
    if (hasSubMenu)
    {
        const float arrowH = 0.6f * editorFont (menuFontHeight).getAscent();
        const auto strip = r.removeFromRight (juce::jmin ((int) arrowH, r.getWidth()));
        const auto x = (float) strip.getX();
        const auto cy = (float) (r.getY() + r.getHeight() / 2);

        juce::Path arrow;
        arrow.addTriangle (x, cy - arrowH * 0.5f, x, cy + arrowH * 0.5f, x + arrowH * 0.6f, cy);
        g.fillPath (arrow);
    }

    g.drawFittedText (text, r, juce::Justification::centred, 1, 0.0f);

    if (shortcutKeyText.isNotEmpty())
    {
        // Changes only this local copy of the font, so the next item starts again from editorFont.
        font.setHeight (font.getHeight() * 0.75f);
        font.setHorizontalScale (0.95f);
        g.setFont (font);
        g.drawText (shortcutKeyText, r, juce::Justification::centred, true);
    }
}

void Look::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    // The embedded typeface has no bold style: the header stands out by its colour.
    g.setFont (editorFont (getPopupMenuFont().getHeight()));
    // The header colour comes from the table entry set in the constructor.
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    g.drawFittedText (sectionName, area, juce::Justification::centred, 1);
}

// The body is inset 2 px, with corners at 40 % of the height. Its gradient runs from 48 % of the
// width at the top to 51 % at the bottom. The arrow area shows a ':' whose font height equals the
// button width.
void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY, int buttonW,
                         int buttonH, juce::ComboBox&)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF494A4A), (float) (0.48 * width), 0.0f,
                                             juce::Colour (0xFF323333), (float) (0.51 * width), (float) height, false));
    const juce::Rectangle<float> r (2.0f, 2.0f, (float) (width - 4), (float) (height - 4));
    const auto corner = (float) (height * 0.4);
    g.fillRoundedRectangle (r, corner);

    g.setColour (trackOutline);
    g.drawRoundedRectangle (r, corner, 2.0f);

    g.setColour (comboText);
    g.setFont (editorFont ((float) buttonW));
    g.drawText (":", buttonX, buttonY, buttonW, buttonH, juce::Justification::left, true);
}

// This also sets the label's own font, so every label drawn with this look ends up at
// labelFontHeight, whatever font it was given before.
juce::Font Look::getLabelFont (juce::Label& label)
{
    label.setFont (editorFont (labelFontHeight));
    return label.getFont();
}

void Look::drawLinearSlider (juce::Graphics& g, int x, int, int width, int height, float sliderPos,
                             float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // The y argument is unused. The track is 40 % of the width, centred, and runs from y 4 to the
    // bottom.
    const int trackW = (int) (width * 0.4);
    // For example, minSliderPos 200, maxSliderPos 0 and sliderPos 100 give thumbY = −60 + 85 = 25.
    const double thumbY = (maxSliderPos - minSliderPos) * 0.3 + sliderPos * 0.85;
    const auto trackX = (float) (x + 0.5 * width - 0.5 * trackW);
    const juce::Rectangle<float> track (trackX, 4.0f, (float) trackW, (float) (height - 4));
    const auto corner = (float) (trackW / 2);
    const float midX = (float) (0.5 * width);

    g.setColour (trackOutline);
    g.drawRoundedRectangle (track, corner, 2.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF646565), midX, 0.0f,
                                             juce::Colour (0xFF5F6060), midX, (float) height, false));
    g.fillRoundedRectangle (track, corner);

    // A disabled slider shows only the empty track, with no fill or thumb.
    if (! slider.isEnabled())
        return;

    const bool hovered = slider.isMouseOverOrDragging();
    g.setGradientFill (juce::ColourGradient (hovered ? rose : deepRose, midX, (float) (0.3 * height),
                                             hovered ? darkRed : brownRose, midX, (float) height, false));
    // The fill runs from 4 px below thumbY to the bottom, with lighter rose ends while hovered.
    g.fillRoundedRectangle (trackX, (float) (thumbY + 4.0), (float) trackW, (float) (height - thumbY - 4.0), corner);

    // The thumb is a width × width square whose top lies 0.2 width above thumbY.
    drawWhole (g, sliderThumbImage, { 0, (int) (thumbY - 0.2 * width), width, width }, juce::Graphics::mediumResamplingQuality);

    if (hovered)
    {
        g.setColour (deepRose);
        g.drawEllipse ((float) (0.25 * width), (float) (thumbY + 0.05 * width), (float) (0.5 * width),
                       (float) (0.5 * width), 3.0f);
    }
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // For a 100 × 120 slider, the radius is min(60, 50) − 22 = 28.
    const float radius = (float) juce::jmin (height / 2, width / 2) - (float) width * 0.22f;
    const float centreX = (float) width * 0.5f + (float) x;
    const float centreY = (float) height * 0.5f + (float) y;
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const bool hovered = isHoveredAndEnabled (slider);
    // The knob image is a width × width square shifted up by a tenth of the width, so for width
    // 100 it starts at y −10.
    const int imageY = (int) (-width * 0.1);

    // The context's own resampling quality: the knob skins have always been drawn at it.
    constexpr auto quality = juce::Graphics::mediumResamplingQuality;
    drawWhole (g, knobImage, { 0, imageY, width, width }, quality);

    juce::Path pointer;
    // The bar runs from radius + 1 above the centre to 0.45 radius above it, so only the outer
    // part of the radius is drawn. Angle 0 points straight up, and rotation happens before
    // translation to the centre.
    pointer.addRectangle (-2.0f, -radius - 1.0f, 4.0f, radius * 0.55f + 1.0f);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (centreX, centreY - 1.0f));
    g.setColour (hovered ? hoveredPointerColour : pointerColour);
    g.fillPath (pointer);

    // The value box's text colour follows the hover state through KnobHoverTracker, not from here.
    if (hovered)
        drawWhole (g, knobRingImage, { 0, imageY, width, width }, quality);

    // The value box's frame and fill are drawn below the knob's area, from y height + 2, and are
    // sized from the slider's text box.
    const int tbw = slider.getTextBoxWidth(), tbh = slider.getTextBoxHeight();
    const auto corner = (float) (height * 0.05);
    g.setColour (hovered ? palette::coral20 : palette::black30);
    g.drawRoundedRectangle ((float) (0.5 * width + x - 0.5 * tbw), (float) (height + 3), (float) tbw,
                            (float) (tbh - 6), corner, 2.0f);
    g.setColour (palette::ink40);
    // The fill is offset 1 px left and up from the outline and is 1 px narrower.
    g.fillRoundedRectangle ((float) (0.5 * width + x - 0.5 * tbw - 1.0), (float) (height + 2), (float) (tbw - 1),
                            (float) (tbh - 6), corner);
}

juce::Label* Look::createSliderTextBox (juce::Slider& slider)
{
    // The base label comes from LookAndFeel_V2. The initial text colour then matches the current
    // hover state, and the font is 2 px smaller.
    auto* label = juce::LookAndFeel_V2::createSliderTextBox (slider);
    label->setColour (juce::Label::textColourId, KnobHoverTracker::valueTextColour (slider.isMouseOverOrDragging()));
    label->setFont (editorFont (label->getFont().getHeight() - 2.0f));

    // One tracker per live slider; trackers of sliders that are gone are dropped here.
    knobTrackers.erase (std::remove_if (knobTrackers.begin(), knobTrackers.end(),
                                        [] (const auto& t) { return t->slider() == nullptr; }),
                        knobTrackers.end());
    // A slider that asks for a new text box keeps its one tracker instead of gaining another.
    const bool tracked = std::any_of (knobTrackers.begin(), knobTrackers.end(),
                                      [&slider] (const auto& t) { return t->slider() == &slider; });
    if (! tracked)
        knobTrackers.push_back (std::make_unique<KnobHoverTracker> (slider));
    return label;
}
