#include "editor/LearnDimmer.h"

LearnDimmer::LearnDimmer()
{
    // The holes are only for the eye: clicks reach the controls beneath everywhere.
    setInterceptsMouseClicks (false, false);
}

LearnDimmer::~LearnDimmer() = default;

void LearnDimmer::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x66000000));
    g.fillPath (dimPath);
}
