#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "HeadlessDisplay.h"

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// One JUCE set-up for the whole test binary: the main thread is the message thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Instances made by the tests (also those in a hosted bundle) join a console segment of this
    // test process instead of the user's real one; it is removed at the end.
    std::string segment;
    if (std::getenv ("ZANTOR_CONSOLE_SEGMENT_NAME") == nullptr)
    {
        segment = "/zntrch1-test" + std::to_string ((long) ::getpid());
        ::setenv ("ZANTOR_CONSOLE_SEGMENT_NAME", segment.c_str(), 1);
    }

    // Window tests run under a bare Xvfb.
    zantor::headless::prepareBareXServer();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (! segment.empty())
        ::shm_unlink (segment.c_str());
    return result;
}
