#include "editor/LearnDimmer.h"

LearnDimmer::LearnDimmer() = default;

LearnDimmer::~LearnDimmer() = default;

void LearnDimmer::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x66000000));
    g.fillPath (dimPath);
}
