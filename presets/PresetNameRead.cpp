// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/PresetNameRead.h"

#include "core/SafeFileRead.h"
#include "core/XmlCursor.h"
#include "core/XmlNesting.h"
#include "presets/UserPresetIO.h"

#include <cstring>
#include <string>

namespace zantor::presets
{
namespace
{
// UTF-8 length of a sequence from its lead byte (the text was checked before).
std::size_t sequenceLength (unsigned char lead) noexcept
{
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

// How many bytes of `size` end in a complete UTF-8 character: a sequence cut at the end is left out.
std::size_t completeCharacters (const char* bytes, std::size_t size) noexcept
{
    for (std::size_t back = 1; back <= 3 && back <= size; ++back)
    {
        const auto c = (unsigned char) bytes[size - back];
        if ((c & 0xc0u) == 0x80u)
            continue; // a continuation byte: look further back for its lead
        if (c >= 0xc0u && sequenceLength (c) > back)
            return size - back;
        break;
    }
    return size;
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    char encoded[8] {};
    juce::CharPointer_UTF8 writer (encoded);
    writer.write (c);
    out.append (encoded, (std::size_t) (writer.getAddress() - encoded));
}

// The root element's start tag, followed the way juce::XmlDocument reads it (the same skipping of
// white space, comments and processing instructions, the same tokens, quoting and character
// references, the same errors), collecting only the first "name" attribute, up to a number of
// bytes. The text (of `size` bytes) ends in a zero: reaching it means the end of the document for
// a whole file, and the end of what was read otherwise.
class RootTagScanner : private xml::Cursor
{
public:
    RootTagScanner (const char* text, std::size_t size, bool whole, std::size_t maxNameBytes)
        : Cursor (Text (text)), textEnd (text + size), wholeFile (whole), nameLimit (maxNameBytes)
    {
    }

    PeekedPresetName run()
    {
        // The declaration and the prolog: the full reader's own checks only let a declaration
        // stand at the very start, and no document type.
        const auto tagName = readStartTagName();
        if (! tagName || ! juce::String (*tagName, input).equalsIgnoreCase ("ZantorPreset"))
            return {};

        return readAttributes() ? result() : PeekedPresetName {};
    }

private:
    enum class Quoted
    {
        closed,
        cut,    // the bytes read end inside the value
        refused // the full reader refuses the document
    };

    PeekedPresetName result() const
    {
        PeekedPresetName peeked;
        peeked.isPreset = true;
        peeked.name = juce::String::fromUTF8 (name.data(), (int) name.size());
        peeked.shortened = shortened;
        return peeked;
    }

    // False when the full reader refuses the document. Stops at the end of the start tag, at the
    // end of what was read, or where the reader stops reading attributes without complaint.
    bool readAttributes()
    {
        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = *input;
            if ((c == '/' && input[1] == '>') || c == '>')
                return true;

            if (! xml::isIdentifierChar (c))
                return outOfData; // the end of the text; any other character is an error

            const auto nameStart = input;
            const auto nameEnd = readAttributeName();
            if (! nameEnd)
                return outOfData && ! wholeFile;
            const bool isName = juce::String (nameStart, *nameEnd) == "name";
            const auto quote = *input;
            if (quote != '"' && quote != '\'')
                return true; // an unquoted value: the reader stops taking attributes, without error

            const bool collect = isName && ! nameSeen;
            nameSeen = nameSeen || isName;
            const auto quoted = readQuotedString (collect);
            if (quoted == Quoted::refused)
                return false;
            if (quoted == Quoted::cut)
                return ! wholeFile;
        }
    }

    Quoted readQuotedString (bool collect)
    {
        const auto quote = *input;
        ++input;
        for (;;)
        {
            const auto c = *input;
            if (c == 0)
                return wholeFile ? Quoted::refused : cutValue (collect);
            if (c == quote)
            {
                ++input;
                return Quoted::closed;
            }
            if (c == '&')
            {
                juce::juce_wchar decoded = 0;
                if (! readEntity (decoded))
                    return Quoted::refused;
                if (collect)
                    keep (decoded);
                continue;
            }
            const auto* at = input.getAddress();
            ++input;
            if (collect)
                keepBytes (at, (std::size_t) (input.getAddress() - at));
        }
    }

    Quoted cutValue (bool collect)
    {
        if (collect)
            shortened = true;
        return Quoted::cut;
    }

    // One of the character references the full reader accepts (xml::readCharacterReference; the
    // text was checked for them before, so every '&' starts one that ends within the text),
    // decoded as the parser decodes it. A value that is no character is kept as U+FFFD; zero adds
    // nothing, as in the parser. False when the reference is not one of them.
    bool readEntity (juce::juce_wchar& decoded)
    {
        const auto reference = xml::readCharacterReference (input.getAddress(), textEnd);
        if (reference.length == 0)
            return false;
        input = Text (input.getAddress() + reference.length);

        const auto value = reference.code;
        const bool isCharacter = value > 0 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);
        decoded = isCharacter ? (juce::juce_wchar) value : (value == 0 ? 0 : (juce::juce_wchar) 0xfffd);
        return true;
    }

    void keep (juce::juce_wchar c)
    {
        if (c == 0 || shortened)
            return;
        std::string encoded;
        appendUtf8 (encoded, c);
        keepBytes (encoded.data(), encoded.size());
    }

    void keepBytes (const char* bytes, std::size_t n)
    {
        if (shortened)
            return;
        if (name.size() + n > nameLimit)
        {
            shortened = true;
            return;
        }
        name.append (bytes, n);
    }

    const char* const textEnd;
    const bool wholeFile;
    const std::size_t nameLimit;
    bool nameSeen = false, shortened = false;
    std::string name;
};
} // namespace

PeekedPresetName peekPresetName (const char* bytes, std::size_t size, bool wholeFile)
{
    if (bytes == nullptr || size == 0)
        return {};
    detail::skipByteOrderMark (bytes, size);

    // The full reader refuses a NUL byte and anything but strict UTF-8 anywhere in the file.
    if (std::memchr (bytes, 0, size) != nullptr)
        return {};

    if (wholeFile)
    {
        // It also refuses a document whose last character (before trailing white space) is not
        // the end of a tag.
        if (! detail::endsWithATag (bytes, size))
            return {};
    }
    else
    {
        // Where the bytes stop short of the file's end, markup that starts in their last few
        // bytes may be cut off: it is left out, so that only complete markup is judged.
        size = completeCharacters (bytes, size);
        const auto tail = size > xml::maxEntityBytes ? size - xml::maxEntityBytes : 0;
        for (auto i = tail; i < size; ++i)
            if (bytes[i] == '<' || bytes[i] == '&')
            {
                size = i;
                break;
            }
    }

    if (! xml::isValidUtf8 (bytes, size) || detail::breaksStructuralLimits (bytes, size)
        || xml::containsForbiddenMarkup (bytes, size))
        return {};

    const std::string text (bytes, size);
    return RootTagScanner (text.c_str(), text.size(), wholeFile, (std::size_t) maxShownPresetNameBytes).run();
}

PeekedPresetName peekPresetName (const juce::File& file)
{
    // One byte more than is used tells whether the file goes on.
    juce::MemoryBlock bytes;
    if (! files::readRegularFilePrefix (file, bytes, presetNamePrefixBytes + 1, maxPresetFileBytes))
        return {};

    const bool whole = bytes.getSize() <= presetNamePrefixBytes;
    return peekPresetName (static_cast<const char*> (bytes.getData()), whole ? bytes.getSize() : presetNamePrefixBytes,
                           whole);
}

juce::String shortenedPresetName (const juce::String& text, int maxBytes)
{
    const auto start = text.getCharPointer();
    auto p = start;
    int bytes = 0;
    while (! p.isEmpty())
    {
        const auto size = (int) sequenceLength ((unsigned char) *p.getAddress());
        if (bytes + size > maxBytes)
            return juce::String (start, p);
        bytes += size;
        ++p;
    }
    return text;
}
} // namespace zantor::presets
