#include "editor/LarimenProcessorEditor.h"
#include "engine/LarimenProcessor.h"

// JUCE's format clients create every instance through this factory.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new LarimenProcessor();
    processor->editorFactory = [] (LarimenProcessor& p) -> juce::AudioProcessorEditor*
    {
        return new LarimenProcessorEditor (p, p.apvts);
    };
    return processor;
}
