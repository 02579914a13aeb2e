// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Plain C++ (no JUCE): the console tests use it too.
#include <cstdlib>
#include <string>

namespace zantor::test
{
// Sets or clears one environment variable for the lifetime of the object.
class ScopedEnv
{
public:
    ScopedEnv (const char* n, const char* value) : name (n)
    {
        if (const char* old = std::getenv (n))
        {
            had = true;
            previous = old;
        }
        if (value != nullptr)
            ::setenv (n, value, 1);
        else
            ::unsetenv (n);
    }
    ~ScopedEnv()
    {
        if (had)
            ::setenv (name, previous.c_str(), 1);
        else
            ::unsetenv (name);
    }
    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;

private:
    const char* name;
    bool had = false;
    std::string previous;
};
} // namespace zantor::test
