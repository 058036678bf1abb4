#include "engine/RealFft.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE objects in the tests need the message manager, which this thread then runs.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // As in the plug-in, where the first processor loads FFTW and keeps it: tests that run engine
    // blocks without a processor would otherwise load and unload it with JUCE's transforms, and
    // each unload loses FFTW's planner, which nothing frees.
    RealFft::loadLibrary();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
