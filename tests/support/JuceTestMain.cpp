#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE objects in the tests need the message manager, which this thread then runs.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
