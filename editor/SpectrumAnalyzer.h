#pragma once

#include "editor/TimerWhileShowing.h"
#include "engine/LarimenProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The level-history display: every tick it records the rider's input and output levels into two
// rings and draws both histories over a -30 to +5 dB scale, with a glowing line at the rider's
// target, glowing dots at the newest values and a fine grain. While a learn pass measures, only
// the output is drawn, in a warmer red. It records only while it is on screen, and starts afresh
// each time it appears again.
class SpectrumAnalyzer : public juce::Component,
                         public juce::Timer
{
public:
    explicit SpectrumAnalyzer (LarimenProcessor&);
    ~SpectrumAnalyzer() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // What is drawn behind the display (the frame over the window), at the display's size, one
    // pixel per pixel; an invalid image (or one of another size) withdraws it, and so does a
    // resize. With it an unscaled repaint copies the grain's rows above everything the traces
    // draw, already blended over those pixels, instead of blending the grain there again.
    void setBackdrop (const juce::Image& behind);

    static constexpr int historyLength = 128;
    static constexpr int timerIntervalMs = 33;

private:
    // What a repaint shows: both histories and the target as places on the scale (0 the bottom, 1
    // the top), oldest entry first, and the look. Levels beyond the scale land on its ends.
    struct Picture
    {
        std::array<float, historyLength> input {}, output {};
        float target = 0.0f;
        bool learning = false;
        bool operator== (const Picture&) const;
    };
    Picture currentPicture() const;
    void startAfresh();
    void renderTargetLayers (float yTarget, float xEnd);

    LarimenProcessor& audioProcessor;
    // Ticks still to wait after a resize; meanwhile nothing is recorded or drawn.
    int mapCountdown = 0;
    std::array<float, historyLength> inputHistory;
    std::array<float, historyLength> outputHistory;
    // Slot written next in both rings, which is also the oldest entry.
    int historyIndex = 0;
    juce::Image noiseTexture;
    // The grain as drawn at one pixel per component pixel: what a context with no scaling blits
    // instead of resampling the texture on every frame.
    juce::Image grainAtUnitScale;
    // The frame's pixels behind the display (null without), and over them what lies under the
    // traces in the normal look: the target line. Above the traces a repaint copies these with
    // the grain already blended, in the normal look (for the target they were made at) and while
    // learning, and below them it copies the target line instead of drawing it again.
    juce::Image backdrop, targetOverBackdrop;
    std::array<juce::Image, 2> grainOverBackdrop;
    float layersTargetY = -1.0f;

    // The picture the last repaint request was for: a tick that would show the same asks for
    // none, so a stopped transport or silence costs nothing once the history has run through.
    Picture requested;
    bool requestedIsOnScreen = false;

    // Scratch paths, kept so that painting reuses their storage.
    juce::Path inputTrace, outputTrace, area;

    TimerWhileShowing timerWhileShowing { *this, *this, timerIntervalMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};
