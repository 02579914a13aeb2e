// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "HeadlessDisplay.h"
#include "support/PrivateXServer.h"

#include <memory>

#include <cstdio>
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

    // Tests that need the keyboard focus get an X server of their own: on the server that the
    // other test processes share, any window they open may take the focus away mid-test.
    std::unique_ptr<zantor::test::PrivateXServer> ownServer;
    if (std::getenv ("ZANTOR_TEST_OWN_X_SERVER") != nullptr)
    {
        ownServer = std::make_unique<zantor::test::PrivateXServer>();
        if (ownServer->display.empty())
        {
            std::fprintf (stderr, "could not start an X server of this test's own\n");
            return 1;
        }
        ::setenv ("DISPLAY", ownServer->display.c_str(), 1);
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
