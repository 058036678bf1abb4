#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Darkens the editor during a learn pass except where its path leaves holes (the display and the
// "AUTO" button). The editor rebuilds the path on every layout and makes the dimmer let clicks
// through to the controls beneath.
class LearnDimmer : public juce::Component
{
public:
    LearnDimmer();
    ~LearnDimmer() override;

    void paint (juce::Graphics& g) override;

    juce::Path dimPath;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnDimmer)
};
