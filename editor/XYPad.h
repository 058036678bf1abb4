#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Ten draggable handles, one per EQ band: x is the band's frequency parameter, y its gain
// parameter (0 dB in the middle). A press on a handle selects its band and begins one change
// gesture per parameter; the drag writes both, the release ends the gestures, and a double-click
// resets the gain to 0 dB.
class XYPad : public juce::Component
{
public:
    using ParameterPair = std::pair<juce::RangedAudioParameter*, juce::RangedAudioParameter*>;

    explicit XYPad (std::vector<ParameterPair> bandParameters);
    ~XYPad() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    // The band the panel's sliders act on, 0 to 9.
    int selectedIndex = 0;

    static constexpr float pickRadius = 9.0f;

    // Where handle i currently sits, in pad pixels.
    juce::Point<float> handlePosition (int index) const;

private:
    class XYPadHandle
    {
    public:
        XYPadHandle (XYPad& owner, juce::RangedAudioParameter& x, juce::RangedAudioParameter& y);
        ~XYPadHandle();

        // Places the handle where its parameters' values put it, and repaints the pad.
        void reposition();

        XYPad& pad;
        juce::Point<float> position;
        juce::RangedAudioParameter& xParam;
        juce::RangedAudioParameter& yParam;
        std::unique_ptr<juce::ParameterAttachment> xAttachment;
        std::unique_ptr<juce::ParameterAttachment> yAttachment;
        std::function<void (float)> updatePosition;
    };

    // Every value the pad hands a parameter goes through here: normalised, within 0 … 1.
    static void setNormalised (juce::RangedAudioParameter& parameter, double value);
    // Lets go of the handle picked by the last press, if any (its rings go with it).
    void clearActiveHandle();

    std::vector<std::unique_ptr<XYPadHandle>> handles;
    XYPadHandle* activeHandle = nullptr;
    juce::Path dotsPath;
    std::vector<juce::Point<float>> handlePositions;
    juce::Point<float> markerPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYPad)
};
