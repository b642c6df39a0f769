#pragma once

// The tail of the program log as rows of upper-case glyphs on a black panel: the troubleshooting
// view of the keyboard display. No catalogue name creates it on its own.
//
// The text comes byte by byte from the host's log queue into a fixed buffer of 10000 bytes that
// keeps the lines last shown plus what was read since; each frame lays the lines out from the
// bottom row up and drops the text above the first shown line. Everything runs on the GL thread
// (construction on the loading thread); nothing here is touched by the audio thread.

#include "framework/DedoridModule.h"

#include <array>

struct Sprite;

class LogModule : public DedoridModule
{
public:
    static constexpr int kBufferSize = 10000;
    static constexpr int kReadLimit = 9999;   // bytes are read while fewer than this are held
    static constexpr int kMaxLineBytes = 9000; // a longer line keeps only its last 9000 bytes
    static constexpr int kFirstGlyph = 32;     // ' '
    static constexpr int kLastGlyph = 90;      // 'Z'
    static constexpr int kGlyphCount = kLastGlyph - kFirstGlyph + 1;
    static constexpr int kMaxLines = 64;

    // One row of the layout: the bytes [start, end) of the buffer, or nothing (start == end).
    struct Row
    {
        int start = 0;
        int end = 0;
    };

    // [message or loader] Black background, one glyph texture per character 32 .. 90, and the
    // character set followed by six line feeds in the buffer so that the first frame shows it.
    LogModule (ModuleAPI& api, int lineCount);

    // [gl] One frame into the whole sprite: background, new log bytes, the rows of glyphs.
    void Draw (const Sprite& sprite);
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;

    // [any] Lays the buffer out into `lines` rows from the bottom (row lines - 1) up; rows not
    // reached stay empty. Answers the start of the first (topmost) shown line, or -1 when no
    // line is shown; `top`, when given, receives the lowest byte the rows reached (text before
    // it is never shown). Pure: used by Draw and by tests.
    static int LayOut (const char* text, int length, int lines, Row* rows, int* top = nullptr) noexcept;
    // [any] The glyph index of a byte (lower case shown as upper case), -1 when none is drawn.
    static int GlyphOf (char c) noexcept;

    // [gl] Reads the queue and trims over-long lines, as a frame does before its layout.
    void Fill() noexcept;

    int LineCount() const noexcept { return lineCount; }
    int Length() const noexcept { return length; }
    const char* Text() const noexcept { return buffer.data(); }
    Texture* Glyph (int index) const noexcept { return glyphs[(size_t) index]; }
    Texture* Background() const noexcept { return background; }

private:
    // [gl] Cuts every line longer than kMaxLineBytes to its last kMaxLineBytes bytes, so that
    // one endless line cannot fill the buffer for good.
    void TrimLongLines() noexcept;
    void Cut (int from, int count) noexcept;

    int lineCount;
    std::array<char, kBufferSize> buffer {};
    int length = 0;
    std::array<Row, kMaxLines> rows {};
    std::array<Texture*, kGlyphCount> glyphs {};
    Texture* background = nullptr;
};
