// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <optional>

// The steps juce::XmlDocument takes over XML text, for the scanners that follow its parser
// without building anything (the nesting check of XmlNesting.h, the preset-name reader): the same
// character decoding, the same skipping of white space, comments and processing instructions, the
// same name characters. Kept inline: the nesting check walks state chunks of megabytes.
namespace zantor::xml
{
// The parser's test for the characters of a tag or attribute name.
inline bool isIdentifierChar (juce::juce_wchar c) noexcept
{
    static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
    if ((int) c >= 0 && (int) c < (int) juce::numElementsInArray (legalChars) * 32)
        return (legalChars[c >> 5] & (1u << (c & 31))) != 0;
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

// A position in UTF-8 text that ends in a zero, moved as the parser moves its own: reaching the
// zero sets outOfData, as it sets the parser's flag of that name. A scanner derives from it and
// adds what it follows.
class Cursor
{
protected:
    using Text = juce::CharPointer_UTF8;

    explicit Cursor (Text text) noexcept : input (text) {}

    // The next character; at the end of the text 0, with outOfData set and the position kept.
    juce::juce_wchar readNextChar() noexcept
    {
        auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            --input;
        }
        return c;
    }

    // White space, comments and processing instructions, up to the next character that is none
    // of them. The end of the text, or a comment or instruction left open, sets outOfData.
    void skipNextWhiteSpace() noexcept
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
            {
                outOfData = true;
                break;
            }
            if (*input == '<')
            {
                if (atComment())
                {
                    input += 4;
                    if (! skipPast ("-->"))
                    {
                        outOfData = true;
                        break;
                    }
                    continue;
                }
                if (input[1] == '?')
                {
                    input += 2;
                    if (! skipPast ("?>"))
                    {
                        outOfData = true;
                        break;
                    }
                    continue;
                }
            }
            break;
        }
    }

    // At a '<': whether it opens a comment.
    bool atComment() const noexcept { return input[1] == '!' && input[2] == '-' && input[3] == '-'; }

    // Steps past the next `close`; false, leaving the position as it was, when the text holds none.
    bool skipPast (const char* close) noexcept
    {
        const auto at = input.indexOf (juce::CharPointer_ASCII (close));
        if (at < 0)
            return false;
        input += at + (int) std::strlen (close);
        return true;
    }

    // Where the name characters starting at p end.
    static Text endOfToken (Text p) noexcept
    {
        while (isIdentifierChar (*p))
            ++p;
        return p;
    }

    // An element's '<' and its name, as the parser reads them: white space and comments are
    // skipped before the '<' and may stand between it and the name. Returns the name's start,
    // with the position after the name, or nothing when the text does not go on with a tag name.
    std::optional<Text> readStartTagName() noexcept
    {
        skipNextWhiteSpace();
        if (outOfData || *input != '<')
            return std::nullopt;

        ++input;
        auto end = endOfToken (input);
        if (end == input)
        {
            skipNextWhiteSpace();
            end = endOfToken (input);
            if (end == input)
                return std::nullopt;
        }
        const auto start = input;
        input = end;
        return start;
    }

    // At the first character of an attribute's name: steps over the name and the '=' after it
    // (white space may stand on either side), leaving the position at the value. Returns the
    // name's end, or nothing when no '=' follows the name.
    std::optional<Text> readAttributeName() noexcept
    {
        input = endOfToken (input);
        const auto end = input;
        skipNextWhiteSpace();
        if (readNextChar() != '=')
            return std::nullopt;
        skipNextWhiteSpace();
        return end;
    }

    Text input;
    bool outOfData = false;
};
} // namespace zantor::xml
