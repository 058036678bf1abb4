#pragma once

#include "editor/EQSpectrumAnalyzer.h"
#include "editor/Frame.h"
#include "editor/FrequencyCurve.h"
#include "editor/LearnDimmer.h"
#include "editor/LearnOverlayCloud.h"
#include "editor/Look.h"
#include "editor/NativeWindowWatcher.h"
#include "editor/SpectrumAnalyzer.h"
#include "editor/TimerWhileShowing.h"
#include "editor/XYPad.h"
#include "engine/LarimenProcessor.h"
#include "engine/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// The plug-in's window: six knobs, the voice-profile buttons, "AUTO", "ON", the level-history
// display with its learn overlays and the "PRO EQ" panel, laid out in proportion to the width.
// A 250 ms timer keeps the controls in step with the learn state and applies a finished pass; it
// runs exactly while the window is on screen. The editor watches its native window, so that this
// timer and those of the displays stop while the host hides the window it sits in.
class LarimenProcessorEditor : public juce::AudioProcessorEditor,
                               public juce::Slider::Listener,
                               public juce::Timer,
                               public NativeWindowWatcher::Holder
{
public:
    LarimenProcessorEditor (LarimenProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~LarimenProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged (juce::Slider*) override {}
    void timerCallback() override;

    // The window's own drawing (gradients, panels, outlines, wells, logo) without the cache that
    // paint blits it from.
    void paintWindow (juce::Graphics& g);

    NativeWindowWatcher& getNativeWindowWatcher() override { return windowWatcher; }

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void setupRotarySlider (juce::Slider& slider, juce::String suffix);
    void setupLabel (juce::Label& label, juce::String text, juce::Component& owner);
    void initialiseVisibility();
    void catchUpWhenShown();
    void layOutProEqPanel (int width, int fullHeight, double u, double g);
    void renderBackground (float scale);

    void onProfileButtonClick (int index);
    void openCustomReferenceChooser();
    void onReferenceFileChosen (const juce::FileChooser& chooser);
    void onProEqButtonClick();
    void onPowerButtonClick();
    void onBandButtonClick();
    void onBandKnobChange (juce::Slider& knob, juce::RangedAudioParameter* parameter);
    void onBandQSliderChange();
    void followSelectedBand();

    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    juce::RangedAudioParameter* bandGainParameter (int bandIndex) const;
    juce::RangedAudioParameter* bandFreqParameter (int bandIndex) const;
    float rawValue (const juce::String& id) const;
    void setParameter (juce::RangedAudioParameter* p, float value);
    void setParameter (const juce::String& id, float value) { setParameter (parameter (id), value); }
    void setAspectAndLimits (bool proEqOpen);

    // Whether the host shows the window the editor sits in. Every component's timer follows it
    // from the moment it is added, so it is made before them all and outlives them.
    NativeWindowWatcher windowWatcher { *this };

    std::unique_ptr<juce::FileChooser> fileChooser;
    bool proEqVisible = false;
    LarimenProcessor& audioProcessor;
    Look look;
    juce::Image logo;
    juce::ColourGradient backgroundGradient;
    juce::ColourGradient panelGradient;
    juce::TextButton autoButton { "AUTO" };
    juce::TextButton proEqButton { "PRO EQ" };
    juce::TextButton profileButtons[5];
    juce::ImageButton bandButton;
    juce::Label versionLabel;
    juce::Label matchEqLabel;
    std::unique_ptr<ButtonAttachment> autoAttachment;
    std::unique_ptr<ButtonAttachment> powerAttachment;
    juce::Slider matchSlider;
    juce::Label matchLabel;
    std::unique_ptr<SliderAttachment> matchAttachment;
    juce::Slider denoiserSlider;
    juce::Label denoiserLabel;
    std::unique_ptr<SliderAttachment> denoiserAttachment;
    juce::Slider targetSlider;
    juce::Label targetLabel;
    std::unique_ptr<SliderAttachment> targetAttachment;
    juce::Slider riderSlider;
    juce::Label riderLabel;
    std::unique_ptr<SliderAttachment> riderAttachment;
    juce::Slider deEsserSlider;
    juce::Label deEsserLabel;
    std::unique_ptr<SliderAttachment> deEsserAttachment;
    juce::Slider outputSlider;
    juce::Label outputLabel;
    std::unique_ptr<SliderAttachment> outputAttachment;
    juce::Slider freqSlider;
    juce::Slider gainSlider;
    juce::Slider qSlider;
    juce::Label gainLabel, freqLabel, qLabel;
    juce::ImageButton powerButton;
    Frame displayFrame;
    SpectrumAnalyzer spectrumAnalyzer;
    LearnOverlayCloud learnCloud;
    LearnDimmer learnDimmer;
    float savedBandGains[10] = {};
    Frame eqFrame;
    EQSpectrumAnalyzer eqSpectrumAnalyzer;
    FrequencyCurve frequencyCurve;
    XYPad xyPad;
    juce::Image texture;
    juce::Image background; // what paint blits: the window's own drawing at its current size
    float backgroundScale = 1.0f; // physical pixels per logical one in background
    bool backgroundIsStale = true;

    // The 250 ms timer runs exactly while the window is on screen.
    TimerWhileShowing timerWhileShowing;

    // The band parameter that a drag of the gain or the frequency knob writes, held from the
    // drag's start to its end so that the host records one gesture per drag.
    juce::RangedAudioParameter* gainDragParameter = nullptr;
    juce::RangedAudioParameter* freqDragParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LarimenProcessorEditor)
};
