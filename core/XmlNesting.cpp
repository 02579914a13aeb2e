// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/XmlNesting.h"

#include "core/XmlCursor.h"

#include <cstdint>
#include <cstring>

namespace zantor::xml
{
namespace
{
bool startsWithAscii (const char* p, const char* end, const char* literal, bool ignoreCase) noexcept
{
    for (; *literal != 0; ++p, ++literal)
    {
        if (p >= end)
            return false;
        const char a =
            ignoreCase ? (char) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) *p) : *p;
        if (a != *literal)
            return false;
    }
    return true;
}

// The value of an ASCII digit in the base, or -1.
int digitValue (char c, bool hex) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Markup this system never writes and that would let the parser see more than the text shows:
// a document type (entity definitions, external files) or an entity whose expansion is parsed.
bool forbiddenMarkupIn (const char* text, std::size_t n) noexcept
{
    const char* end = text + n;
    for (const char* p = text; p < end; ++p)
    {
        if (*p == '<' && p + 1 < end && p[1] == '!')
        {
            if (! startsWithAscii (p + 2, end, "--", false) && ! startsWithAscii (p + 2, end, "[CDATA[", false))
                return true;
        }
        else if (*p == '&')
        {
            // Every accepted reference ends at its first ';', so the parser steps over it exactly,
            // and it always stands for one character: the parser never treats its text as markup.
            const auto length = readCharacterReference (p, end).length;
            if (length == 0)
                return true;
            p += length - 1;
        }
    }
    return false;
}

// Walks the text the way juce::XmlDocument does (same character decoding, same skipping of white
// space, comments, processing instructions, quoted values, entities and CDATA, same recovery
// after errors), keeping the nesting as a counter instead of recursing. Only the input position
// and the depth are followed; nothing is built.
class NestingScanner : private Cursor
{
public:
    NestingScanner (juce::String::CharPointerType text, int stop) : Cursor (text), stopAbove (stop) {}

    int run()
    {
        if (input.isEmpty())
            return 0;

        skipNextWhiteSpace();
        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));
            if (headerEnd.isEmpty())
                return 0;
            input = headerEnd + 2;
            skipNextWhiteSpace();
        }

        if (startElement() != Element::enteredContent)
            return unsafeBinaryValue ? kForbiddenMarkup : maxDepth;

        depth = 1;
        maxDepth = 1;
        while (depth > 0 && maxDepth <= stopAbove)
        {
            const auto* before = input.getAddress();
            const int depthBefore = depth;
            if (! stepContent())
                break;

            // The parser's content loop rolls back over a processing instruction that precedes
            // text and would spin on it for ever: such text is refused like forbidden markup.
            if (input.getAddress() == before && depth == depthBefore)
                return kForbiddenMarkup;
        }
        return unsafeBinaryValue ? kForbiddenMarkup : maxDepth;
    }

private:
    enum class Element
    {
        none,
        done,
        enteredContent
    };

    // Entities were checked before the walk: each ends at its first ';'.
    void skipEntity() noexcept
    {
        ++input;
        while (*input != ';' && *input != 0)
            ++input;
        if (*input == ';')
            ++input;
    }

    void skipQuotedString() noexcept
    {
        const auto quote = readNextChar();
        while (! outOfData)
        {
            const auto c = readNextChar();
            if (c == quote)
                break;
            --input;
            if (c == '&')
            {
                skipEntity();
            }
            else
            {
                for (;;)
                {
                    const auto character = *input;
                    if (character == quote)
                    {
                        ++input;
                        return;
                    }
                    if (character == '&')
                        break;
                    if (character == 0)
                    {
                        outOfData = true;
                        break;
                    }
                    ++input;
                }
            }
        }
    }

    // JUCE's ValueTree::fromXml decodes an attribute whose name starts with "base64:" as binary
    // data "N.characters", allocating N bytes whatever the characters hold.
    static bool isBinaryAttributeName (juce::String::CharPointerType start, juce::String::CharPointerType end) noexcept
    {
        static constexpr char prefix[] = "base64:";
        for (const char* q = prefix; *q != 0; ++q, ++start)
            if (start == end || *start != (juce::juce_wchar) *q)
                return false;
        return true;
    }

    // A binary value is safe when what it declares is carried by its own text: no entities (they
    // could spell any size), and either no '.' (JUCE then keeps the text as it is) or one to ten
    // digits before the first '.' declaring no more bytes than the characters after it encode,
    // six bits each. JUCE writes binary data exactly so; anything else would make the reader
    // allocate what the text does not hold, and every later chunk carry it.
    static bool isSafeBinaryValue (juce::String::CharPointerType p, juce::String::CharPointerType end) noexcept
    {
        for (auto q = p; q != end; ++q)
            if (*q == '&')
                return false;

        std::uint64_t declared = 0;
        int digits = 0;
        auto dot = p;
        while (dot != end && *dot != '.')
            ++dot;
        if (dot == end)
            return true;

        for (; p != dot; ++p)
        {
            if (*p < '0' || *p > '9' || ++digits > 10)
                return false;
            declared = declared * 10 + (std::uint64_t) (*p - '0');
        }

        std::uint64_t carried = 0;
        for (++p; p != end; ++p)
            ++carried;
        return digits > 0 && declared <= carried * 6 / 8 + 1;
    }

    // An element's start tag: name, then attributes up to "/>" (done), ">" (its content follows)
    // or a character the parser refuses (done, without content).
    Element startElement() noexcept
    {
        if (! readStartTagName())
            return Element::none;

        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = *input;
            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Element::done;
            }
            if (c == '>')
            {
                ++input;
                return Element::enteredContent;
            }
            if (isIdentifierChar (c))
            {
                const auto nameStart = input;
                const auto nameEnd = readAttributeName();
                if (! nameEnd)
                    return Element::done;
                const bool binary = isBinaryAttributeName (nameStart, *nameEnd);
                const auto next = *input;
                if (next == '"' || next == '\'')
                {
                    const auto valueStart = input + 1;
                    skipQuotedString();
                    if (binary && ! outOfData && ! isSafeBinaryValue (valueStart, input - 1))
                        unsafeBinaryValue = true;
                    continue;
                }
            }
            return Element::done;
        }
    }

    // One turn of the content loop of the innermost open element. False when the parser would
    // stop reading altogether.
    bool stepContent() noexcept
    {
        const auto preWhiteSpace = input;
        skipNextWhiteSpace();
        if (outOfData)
            return false;

        if (*input == '<')
        {
            const auto c1 = input[1];
            if (c1 == '/')
            {
                const auto closeTag = input.indexOf ((juce::juce_wchar) '>');
                if (closeTag < 0)
                    return false;
                input += closeTag + 1;
                --depth;
                return true;
            }

            if (c1 == '!'
                && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                return skipCData();

            switch (startElement())
            {
                case Element::none: return false;
                case Element::done: return true;
                case Element::enteredContent:
                    ++depth;
                    maxDepth = juce::jmax (maxDepth, depth);
                    return true;
            }
            return false;
        }

        // A block of characters up to the next tag.
        input = preWhiteSpace;
        return skipCharacters();
    }

    // A CDATA section, from its "<![CDATA[" to its "]]>". False at the end of the data.
    bool skipCData() noexcept
    {
        input += 9;
        for (;;)
        {
            const auto c0 = *input;
            if (c0 == 0)
                return false;
            if (c0 == ']' && input[1] == ']' && input[2] == '>')
            {
                input += 3;
                return true;
            }
            ++input;
        }
    }

    // Characters (with their entities and comments) up to the next tag. False at the end of the
    // data or in an unclosed comment.
    bool skipCharacters() noexcept
    {
        for (;;)
        {
            const auto c = *input;
            if (c == '<')
            {
                if (atComment())
                {
                    input += 4;
                    if (! skipPast ("-->"))
                        return false;
                    continue;
                }
                return true;
            }
            if (c == 0)
                return false;
            if (c == '&')
            {
                skipEntity();
            }
            else
            {
                for (;; ++input)
                {
                    auto nextChar = *input;
                    if (nextChar == '\r' && input[1] == '\n')
                        continue;
                    if (nextChar == '<' || nextChar == '&')
                        break;
                    if (nextChar == 0)
                        return false;
                }
            }
        }
    }

    bool unsafeBinaryValue = false;
    int depth = 0, maxDepth = 0;
    const int stopAbove;
};
} // namespace

bool isValidUtf8 (const char* bytes, std::size_t n) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    std::size_t i = 0;
    while (i < n)
    {
        const unsigned char lead = p[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        std::uint32_t value = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            value = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            value = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            value = lead & 0x07u;
        }
        else
            return false;

        if (n - i - 1 < (std::size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char c = p[i + (std::size_t) k];
            if ((c & 0xc0u) != 0x80u)
                return false;
            value = (value << 6) | (c & 0x3fu);
        }

        if ((extra == 2 && value < 0x800u) || (extra == 3 && value < 0x10000u) || value > 0x10ffffu
            || (value >= 0xd800u && value <= 0xdfffu))
            return false;
        i += (std::size_t) extra + 1;
    }
    return true;
}

bool isXmlName (const juce::String& name) noexcept
{
    if (name.isEmpty())
        return false;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
        if (! isIdentifierChar (p.getAndAdvance()))
            return false;
    return true;
}

bool containsForbiddenMarkup (const char* text, std::size_t n) noexcept { return forbiddenMarkupIn (text, n); }

CharacterReference readCharacterReference (const char* p, const char* end) noexcept
{
    const char* q = p + 1;
    static const struct
    {
        const char* text;
        juce::juce_wchar character;
    } named[] = { { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' } };
    for (const auto& n : named)
        if (startsWithAscii (q, end, n.text, true))
            return { 1 + std::strlen (n.text), (std::int64_t) n.character };

    if (q < end && *q == '#')
    {
        ++q;
        const bool hex = q < end && (*q == 'x' || *q == 'X');
        if (hex)
            ++q;
        const int maxDigits = hex ? 8 : 12;
        std::int64_t code = 0;
        int digits = 0;
        for (; q < end && digits <= maxDigits; ++q, ++digits)
        {
            const int digit = digitValue (*q, hex);
            if (digit < 0)
                break;
            code = code * (hex ? 16 : 10) + digit;
        }
        if (digits >= 1 && digits <= maxDigits && q < end && *q == ';')
            return { (std::size_t) (q + 1 - p), code };
    }
    return {};
}

int scanElementNesting (const juce::String& text, int stopAbove)
{
    const auto* raw = text.toRawUTF8();
    if (forbiddenMarkupIn (raw, std::strlen (raw)))
        return kForbiddenMarkup;
    return NestingScanner (text.getCharPointer(), stopAbove).run();
}
} // namespace zantor::xml
