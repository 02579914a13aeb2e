// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace zantor::test
{
// Names the cases of a parameterised test after their place in the list and their `name` (any
// text), every character GoogleTest does not take in a test name written as '_':
//   INSTANTIATE_TEST_SUITE_P (Cases, Suite, ::testing::ValuesIn (allCases()), IndexedCaseName());
struct IndexedCaseName
{
    template <typename Case>
    std::string operator() (const ::testing::TestParamInfo<Case>& info) const
    {
        std::string name;
        for (const char ch : info.param.name)
            name += std::isalnum ((unsigned char) ch) ? ch : '_';
        return std::to_string (info.index) + "_" + name;
    }
};
} // namespace zantor::test
