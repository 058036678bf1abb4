#include "engine/LarimenProcessor.h"

// JUCE's format clients create every instance through this factory.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LarimenProcessor();
}
