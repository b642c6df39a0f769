#pragma once

// Text that enters from outside (file and folder names, plug-in names and vendors, patch and
// settings texts, network messages) becomes a framework string only through these helpers. The
// framework's string steps through UTF-8 by its lead bytes without checking the bytes that
// follow, so an invalid sequence (a lone "C0", a truncated tail) walks past the end of its buffer
// in operations such as substring. XML text is also checked for its nesting depth first, since
// the framework's XML reader recurses once per element and a deep enough document overflows the
// stack.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Deepest element nesting accepted in XML from outside; real documents stay below ten.
constexpr int kMaxXmlNesting = 256;

// Most places in XML from outside where an element may start ("<" and a name, wherever it
// stands): the framework's reader recurses at most once for each, and reads on a stack of
// kXmlReaderStack bytes, room for every one of them. Real documents hold a few dozen.
constexpr std::size_t kMaxXmlElements = 20000;
constexpr std::size_t kXmlReaderStack = 64u << 20;

// The refusal of a patch whose XML nests deeper than kMaxXmlNesting.
inline constexpr const char* kTooDeeplyNestedMessage = "Patch not loaded: too deeply nested";

// [any] True when the bytes are valid UTF-8 (no overlong forms, surrogates, or code points past
// U+10FFFF).
bool IsValidUtf8 (std::string_view bytes);

// [any] The bytes as a string: valid UTF-8 kept as it is, every invalid sequence replaced by
// U+FFFD, a leading byte-order mark dropped, the text ending at the first NUL byte (as the
// framework's strings do). Text with a UTF-16 byte-order mark is decoded from UTF-16.
juce::String TextFromOutside (const void* data, std::size_t size);
juce::String TextFromOutside (std::string_view bytes);
inline juce::String TextFromOutside (const std::string& bytes) { return TextFromOutside (std::string_view (bytes)); }
inline juce::String TextFromOutside (const char* text) { return TextFromOutside (std::string_view (text != nullptr ? text : "")); }

// [any] A framework string whose bytes came from outside without a check (a directory listing,
// a library's name field): the same string when it is valid, else its mended copy.
juce::String TextFromOutside (const juce::String& text);

// [any] True when no element of the XML text nests deeper than maxDepth. Comments, processing
// instructions, declarations, CDATA sections and quoted attribute values are skipped; an element
// closed by "/>" does not nest.
bool XmlNestingWithin (std::string_view text, int maxDepth = kMaxXmlNesting);

// [any] The XML document of text from outside, or nullptr with the reason in refusal:
// kTooDeeplyNestedMessage when it nests too deeply, "not XML" when the framework's reader finds
// no document element. Processing instructions after the XML declaration are dropped before
// the reader reads the text (it would skip them, and loops for ever on one that text follows).
// Text with more than kMaxXmlElements places where an element may start, or declaring entities,
// is "not XML". The reader runs on a thread of its own with a large stack (the nesting check
// follows the markup, but the reader may take a damaged document's text for elements the
// check did not count).
std::unique_ptr<juce::XmlElement> ParseOutsideXml (const juce::String& text, std::string& refusal);
