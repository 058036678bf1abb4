#pragma once

#include "editor/TimerWhileShowing.h"
#include "engine/LarimenProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <vector>

// The summed response of the ten match-EQ peaking bands as the engine applies them (the band
// table scaled by the "MATCH" depth), drawn as the area between the curve and the 0 dB line.
// The curve is only computed on the message thread: a band parameter change, which may arrive on
// the host's audio thread, only raises a flag that the timer picks up. The timer runs only while
// the curve is on screen, and the curve is brought up to date whenever it appears.
class FrequencyCurve : public juce::Component,
                       public juce::AudioProcessorValueTreeState::Listener,
                       public juce::Timer
{
public:
    explicit FrequencyCurve (LarimenProcessor& processor);
    ~FrequencyCurve() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Any thread. Allocates nothing, takes no lock and touches no component state.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Recomputes when a band parameter changed since the last tick, and in any case every
    // refreshInterval ticks (the band table and the depth also change without a parameter change).
    void timerCallback() override;

    // Recomputes the band responses and the path for the current size. Message thread.
    void updateCurve();

    static constexpr int numPoints = 600;
    static constexpr int pollIntervalMs = 50;
    static constexpr int refreshTicks = 5;   // 250 ms

    const juce::Path& getCurvePath() const noexcept { return curvePath; }

private:
    void fillCurve (juce::Graphics&) const;

    LarimenProcessor& audioProcessor;
    juce::ColourGradient fillGradient;
    juce::Path curvePath;
    std::vector<double> frequencies;
    std::vector<double> evaluationFrequencies;   // the grid, kept below half the sample rate
    std::array<std::vector<double>, 10> bandMagnitudes;
    std::vector<double> totalMagnitude;
    juce::dsp::IIR::Coefficients<float> coefficients;
    std::atomic<bool> parametersChanged { false };
    int ticksSinceRefresh = 0;
    // The filled curve as paint draws it unscaled, rasterised once per curve: the panel repaints
    // with every spectrum frame, the curve only changes with the bands.
    juce::Image layer;
    juce::Rectangle<int> layerArea;   // the part of the layer that may not be transparent
    bool layerStale = true;

    TimerWhileShowing timerWhileShowing { *this, *this, pollIntervalMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrequencyCurve)
};
