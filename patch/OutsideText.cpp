#include "patch/OutsideText.h"

#include <cstdint>
#include <functional>
#include <pthread.h>

namespace outside_text_detail
{
constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at bytes[i], or 0 when none starts there.
std::size_t ValidSequenceLength (std::string_view bytes, std::size_t i)
{
    const auto at = [&bytes] (std::size_t k) { return (uint8_t) bytes[k]; };
    const uint8_t lead = at (i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below U+0800
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong below U+10000
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    }
    else
        return 0;
    if (i + length > bytes.size())
        return 0;
    if (at (i + 1) < low || at (i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((at (i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

void AppendCodePoint (std::string& out, uint32_t c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xC0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xE0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3F));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
}

// UTF-16 (either byte order) to UTF-8, unpaired surrogates replaced, ending at a NUL unit.
std::string FromUtf16 (std::string_view bytes, bool bigEndian)
{
    std::string out;
    const auto unit = [&] (std::size_t k) {
        const auto a = (uint8_t) bytes[k], b = (uint8_t) bytes[k + 1];
        return (uint32_t) (bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        const uint32_t u = unit (i);
        if (u == 0)
            break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size())
        {
            const uint32_t next = unit (i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF)
            {
                AppendCodePoint (out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            out += kReplacement;
        else
            AppendCodePoint (out, u);
    }
    return out;
}

juce::String FromUtf8 (std::string_view bytes)
{
    if (const auto nul = bytes.find ('\0'); nul != std::string_view::npos)
        bytes = bytes.substr (0, nul);
    if (IsValidUtf8 (bytes))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    std::string mended;
    mended.reserve (bytes.size() + 16);
    for (std::size_t i = 0; i < bytes.size();)
    {
        if (const auto length = ValidSequenceLength (bytes, i); length > 0)
        {
            mended.append (bytes.data() + i, length);
            i += length;
        }
        else
        {
            mended += kReplacement;
            ++i;
        }
    }
    return juce::String::fromUTF8 (mended.data(), (int) mended.size());
}
} // namespace outside_text_detail

bool IsValidUtf8 (std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();)
    {
        const auto length = outside_text_detail::ValidSequenceLength (bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

juce::String TextFromOutside (std::string_view bytes)
{
    using namespace outside_text_detail;
    if (bytes.size() >= 2 && (uint8_t) bytes[0] == 0xFF && (uint8_t) bytes[1] == 0xFE)
        return FromUtf8 (FromUtf16 (bytes.substr (2), false));
    if (bytes.size() >= 2 && (uint8_t) bytes[0] == 0xFE && (uint8_t) bytes[1] == 0xFF)
        return FromUtf8 (FromUtf16 (bytes.substr (2), true));
    if (bytes.size() >= 3 && bytes.substr (0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix (3);
    return FromUtf8 (bytes);
}

juce::String TextFromOutside (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    return TextFromOutside (std::string_view (static_cast<const char*> (data), size));
}

juce::String TextFromOutside (const juce::String& text)
{
    // The stored bytes, read up to their NUL without stepping by the (untrusted) lead bytes.
    const std::string_view bytes (text.toRawUTF8());
    if (IsValidUtf8 (bytes))
        return text;
    return outside_text_detail::FromUtf8 (bytes);
}

bool XmlNestingWithin (std::string_view text, int maxDepth)
{
    int depth = 0;
    const std::size_t n = text.size();
    // The index just past the first occurrence of `end` from i, or n when there is none.
    const auto skipPast = [&] (std::size_t i, std::string_view end) {
        const auto found = text.find (end, i);
        return found == std::string_view::npos ? n : found + end.size();
    };
    for (std::size_t i = 0; i < n;)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        const auto rest = text.substr (i);
        if (rest.substr (0, 4) == "<!--")
            i = skipPast (i + 4, "-->");
        else if (rest.substr (0, 9) == "<![CDATA[")
            i = skipPast (i + 9, "]]>");
        else if (rest.substr (0, 2) == "<?")
            i = skipPast (i + 2, "?>");
        else if (rest.substr (0, 2) == "<!")
        {
            // A declaration; an internal subset in brackets may hold '>' of its own.
            int brackets = 0;
            for (i += 2; i < n; ++i)
            {
                if (text[i] == '[')
                    ++brackets;
                else if (text[i] == ']')
                    --brackets;
                else if (text[i] == '>' && brackets <= 0)
                    break;
            }
            ++i;
        }
        else if (rest.substr (0, 2) == "</")
        {
            depth = std::max (0, depth - 1);
            i = skipPast (i + 2, ">");
        }
        else
        {
            // An opening tag: its attributes' quoted values may hold '>' and '/'.
            char quote = 0, last = 0;
            for (++i; i < n; ++i)
            {
                const char c = text[i];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                    continue;
                }
                if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                    last = c;
            }
            ++i;
            if (last != '/' && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}

namespace outside_text_detail
{
// The text without its processing instructions, but for an XML declaration it starts with. The
// framework's reader skips instructions, but one inside an element that text follows sends it
// round the same place for ever: it steps back to the instruction to read the text and stops
// there. Where the reader takes a "<?" for an instruction depends on how it read what came
// before (a damaged tag, a quoted value), so every terminated "<?" .. "?>" goes, wherever it
// stands; an unterminated one stays (the reader stops at it). A "<" left before a removed
// instruction and a "?" after it would make a new one: that goes as well.
juce::String WithoutInstructions (const juce::String& text)
{
    const std::string_view bytes (text.toRawUTF8());
    std::size_t i = 0;
    if (bytes.substr (0, 5) == "<?xml")
    {
        const auto end = bytes.find ("?>");
        i = end == std::string_view::npos ? bytes.size() : end + 2;
    }
    if (bytes.find ("<?", i) == std::string_view::npos)
        return text;

    std::string kept (bytes.substr (0, i));
    kept.reserve (bytes.size());
    while (i < bytes.size())
    {
        const bool opens = bytes[i] == '<' && i + 1 < bytes.size() && bytes[i + 1] == '?';
        const bool joins = bytes[i] == '?' && ! kept.empty() && kept.back() == '<';
        if (opens || joins)
        {
            const auto end = bytes.find ("?>", i + (opens ? 2 : 1));
            if (end == std::string_view::npos)
                break;
            if (joins)
                kept.pop_back();
            i = end + 2;
            continue;
        }
        kept.push_back (bytes[i++]);
    }
    kept.append (bytes.substr (i));
    return juce::String::fromUTF8 (kept.data(), (int) kept.size());
}
} // namespace outside_text_detail

namespace outside_text_detail
{
// Every "<" that may start an element, whatever surrounds it (quotes, comments, CDATA): the
// framework's reader recurses at most once for each, however it reads the rest.
std::size_t ElementStarts (std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '<' && text[i + 1] != '/' && text[i + 1] != '!' && text[i + 1] != '?')
            ++count;
    return count;
}

// Runs the work on a thread of its own with a stack of kXmlReaderStack bytes and waits for it;
// false when no such thread could be made (the work did not run).
bool RunOnLargeStack (const std::function<void()>& work)
{
    pthread_attr_t attributes;
    if (pthread_attr_init (&attributes) != 0)
        return false;
    pthread_t thread;
    const auto body = [] (void* argument) -> void* {
        (*static_cast<const std::function<void()>*> (argument))();
        return nullptr;
    };
    const bool started = pthread_attr_setstacksize (&attributes, kXmlReaderStack) == 0
                         && pthread_create (&thread, &attributes, body, const_cast<std::function<void()>*> (&work)) == 0;
    pthread_attr_destroy (&attributes);
    if (started)
        pthread_join (thread, nullptr);
    return started;
}
} // namespace outside_text_detail

std::unique_ptr<juce::XmlElement> ParseOutsideXml (const juce::String& text, std::string& refusal)
{
    refusal.clear();
    auto mended = TextFromOutside (text);
    if (! XmlNestingWithin (mended.toRawUTF8()))
    {
        refusal = kTooDeeplyNestedMessage;
        return nullptr;
    }
    mended = outside_text_detail::WithoutInstructions (mended);
    const std::string_view bytes (mended.toRawUTF8());
    // Entities declared by the document expand into more text for the reader to parse (and may
    // name themselves); no document the program reads declares any.
    if (bytes.find ("<!ENTITY") != std::string_view::npos
        || outside_text_detail::ElementStarts (bytes) > kMaxXmlElements)
    {
        refusal = "not XML";
        return nullptr;
    }
    std::unique_ptr<juce::XmlElement> element;
    if (! outside_text_detail::RunOnLargeStack ([&] { element = juce::XmlDocument (mended).getDocumentElement(); }))
        refusal = "not XML";
    else if (element == nullptr)
        refusal = "not XML";
    return element;
}
