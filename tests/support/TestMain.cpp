#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// One JUCE set-up for the whole test binary: the main thread is the message thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
