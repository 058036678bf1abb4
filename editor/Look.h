#pragma once

#include "editor/EditorTypeface.h"
#include "editor/KnobHoverTracker.h"
#include "editor/SkinCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The editor's look and feel: the embedded Spartan typeface, a dark scheme with rose accents, and
// skin images for buttons, knobs and sliders. A Look makes itself the desktop's default while it
// lives; the fonts it draws carry the shared typeface, so they stay the same whichever look and
// feel is the default at the time.
class Look : public juce::LookAndFeel_V4
{
public:
    Look();
    ~Look() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawImageButton (juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    juce::Image sliderThumbImage, knobImage, knobRingImage, pillImage, pillGlowImage, roundImage, roundGlowImage,
        rosePillImage, rosePillGlowImage;

    // Height of every label's font; the editor sets it from its width.
    float labelFontHeight = 16.0f;

private:
    // Draws a whole skin image resampled into the destination at the given quality.
    void drawWhole (juce::Graphics&, const juce::Image&, juce::Rectangle<int> destination, juce::Graphics::ResamplingQuality);
    // The rose pill of a text button w wide and h high, its ends kept round and its middle stretched.
    void drawRosePill (juce::Graphics&, const juce::Image&, int w, int h);

    SkinCache skins;
    // Held by every Look, so the typeface lives as long as any of them.
    juce::SharedResourcePointer<EditorTypeface> sharedTypeface;
    std::vector<std::unique_ptr<KnobHoverTracker>> knobTrackers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Look)
};
