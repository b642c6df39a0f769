#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>

// The sprite server's screenshots: a PNG of the frame, 10 pixels wider and taller than the frame,
// on the user's desktop.
namespace screenshot
{
constexpr const char* kStem = "Tv3Screenshot";
constexpr const char* kSuffix = ".png";
// The band beside the frame, to the right and above it.
constexpr int kBorder = 10;

// [any] The frame's pixels as GL reads them (BGRA bytes, bottom row first, no row padding) in an
// opaque picture of (width + 10) x (height + 10): the frame at the bottom left, rows top first,
// and the band above and to its right in the frame's clear grey.
juce::Image Compose (const std::uint8_t* bottomUpBgra, int width, int height, float clearGrey);

// [any] The file the next screenshot goes to in `folder`: "Tv3Screenshot.png", or when that
// exists the same stem with the next free number in brackets ("Tv3Screenshot(2).png").
juce::File NextFile (const juce::File& folder);

// [any] Writes the picture as PNG to NextFile of `folder`, which is made when missing; `written`
// receives the file. Empty on success, else a message naming the file and the cause.
[[nodiscard]] std::string Write (const juce::Image& picture, const juce::File& folder, juce::File* written = nullptr);
} // namespace screenshot
