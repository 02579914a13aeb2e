// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/XmlNesting.h"

#include <cstring>

namespace
{
using zantor::xml::readCharacterReference;

// The character references the XML checks accept and the preset-name reader decodes: their
// lengths, their codes, and the forms just past each limit.
TEST (XmlCharacterReference, AcceptsTheNamedFiveAndBoundedNumbersEndingInASemicolon)
{
    struct Case
    {
        const char* text;
        std::size_t length; // 0: not accepted
        std::int64_t code;
    };
    const Case cases[] = {
        { "&amp;", 5, '&' },
        { "&QUOT;x", 6, '"' },
        { "&Apos;", 6, '\'' },
        { "&lt;", 4, '<' },
        { "&gt;;", 4, '>' },
        { "&#65;", 5, 65 },
        { "&#x41;", 6, 0x41 },
        { "&#XfF;", 6, 0xff },
        { "&#0;", 4, 0 },
        { "&#999999999999;", 15, 999999999999 }, // twelve digits, the longest accepted form
        { "&#9999999999999;", 0, 0 },            // thirteen
        { "&#xFFFFFFFF;", 12, 0xffffffff },
        { "&#x1FFFFFFFF;", 0, 0 },
        { "&#;", 0, 0 },
        { "&#x;", 0, 0 },
        { "&#12", 0, 0 },
        { "&#1a;", 0, 0 },
        { "&#xg;", 0, 0 },
        { "&ampx", 0, 0 },
        { "&nbsp;", 0, 0 },
        { "& amp;", 0, 0 },
        { "&", 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto* end = c.text + std::strlen (c.text);
        const auto reference = readCharacterReference (c.text, end);
        EXPECT_EQ (reference.length, c.length) << c.text;
        if (c.length > 0)
        {
            EXPECT_EQ (reference.code, c.code) << c.text;
        }
        EXPECT_LE (reference.length, zantor::xml::maxEntityBytes) << c.text;
    }

    // Only the bytes up to the end given are read: a reference cut there is not accepted.
    const char* cut = "&#65;";
    EXPECT_EQ (readCharacterReference (cut, cut + 4).length, 0u);
    EXPECT_EQ (readCharacterReference (cut, cut + 3).length, 0u);
    const char* named = "&amp;";
    EXPECT_EQ (readCharacterReference (named, named + 4).length, 0u);
}
} // namespace
