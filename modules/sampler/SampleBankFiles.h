#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// File and text helpers shared by the bank readers and writers.

// Bank texts and instrument files beyond this size are read as unreadable: no reader ever holds
// more than this of one bank file in memory.
constexpr size_t maxBankFileBytes = size_t { 64 } << 20;

// True when the path names a regular file (following links). Devices, pipes and folders are
// not. [any]
bool isRegularBankFile (const juce::File& file);

// Reads a regular file of at most `maxBytes` bytes whole into `bytes` (replacing what it held).
// False, `bytes` emptied, for anything else: a missing or unreadable file, a device or pipe
// (opened without waiting for a writer), or a file larger than the cap. [any] Not the audio
// thread.
bool readBankFileBytes (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes);

// The file's text (textFromBankFileBytes of its bytes), read under maxBankFileBytes; empty for
// a file readBankFileBytes refuses. [any] Not the audio thread.
juce::String readBankText (const juce::File& file);

// A bank file's bytes as text, reading nothing outside them: UTF-16 after a UTF-16 byte-order
// mark (either order), else textFromBankBytes of the bytes after a UTF-8 mark, if any. [any]
juce::String textFromBankFileBytes (const char* bytes, size_t size);

// A decimal integer at the start of a text: leading blanks skipped, an optional sign, then the
// digits up to the first other character; 0 without digits. Beyond 32 bits it saturates. [any]
int32_t readDecimalInt (std::string_view text) noexcept;

// Fixed-size 8-bit text as a string: UTF-8 when the bytes are valid UTF-8, else one character
// per byte (Latin-1). [any]
juce::String textFromBankBytes (const char* bytes, size_t size);

// The file a sample path names: itself when absolute, else taken against `folder`. [any]
juce::File resolveBankPath (const juce::String& path, const juce::File& folder);

// Writes `text` (line feeds) with carriage return plus line feed line ends to a temporary
// sibling of `target` and then moves it over the target, so a failed write leaves the old file
// as it was. Error text, empty on success. [any] Not the audio thread.
[[nodiscard]] std::string replaceFileWithCrLfText (const juce::File& target, std::string_view text);
