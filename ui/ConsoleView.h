#pragma once

#include "ui/View.h"

#include <cstdint>

class Texture;

// The tail of the program's log as a few lines of text on a black panel, drawn from one
// texture per printable character (made once), so that new lines cost nothing but sprites. It
// reads the host API's log ring one byte at a time, keeps only the lines it drew, and turns
// verbose logging on for as long as it exists. A click on it closes it; a drag does not.
// Lines are not wrapped: a long line runs off the right edge.
//
// GL thread. At most 9999 bytes are held, in a fixed buffer: a frame reads and draws without
// allocating. [gl]
class ConsoleView : public View
{
public:
    static constexpr int kGlyphCount = 95;     // character codes 32 to 126
    static constexpr int kFirstGlyph = 32;
    static constexpr int kLastDrawn = 122;     // '{', '|', '}' and '~' leave blank cells
    static constexpr int kMaxText = 9999;
    static constexpr float kCellAspect = 0.4f; // a cell's width on screen, in cell heights
    static constexpr float kGlyphOverlap = 1.2f;
    static constexpr float kTextGrey = 0.5f;
    static constexpr float kGlyphGrey = 0.9f;

    // [gl] Makes the background and the 95 glyph textures; verbose logging on.
    ConsoleView (ModuleAPI& hostApi, int lineCount);
    // Verbose logging off.
    ~ConsoleView() override;

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    // Draws the last lines of the text, the newest in the bottom row; answers the position of
    // the first byte of the topmost line drawn, or -1 when nothing was drawn.
    int DrawLines (const Sprite& sprite);

    int GetTextLength() const noexcept { return length; }
    const char* GetText() const noexcept { return text; }
    int GetFrameCounter() const noexcept { return frameCounter; }
    int GetIdleFrames() const noexcept { return idleFrames; }
    Texture* GetGlyph (int code) const noexcept
    {
        return code >= kFirstGlyph && code < kFirstGlyph + kGlyphCount ? glyphs[code - kFirstGlyph] : nullptr;
    }
    Texture* GetBackground() const noexcept { return background; }

private:
    Texture* background = nullptr;
    Texture* glyphs[kGlyphCount] {};
    std::int32_t frameCounter = 0;
    std::int32_t lineCount = 0;
    std::int32_t currentRow = 0;
    char text[kMaxText + 1] {};
    std::int32_t length = 0;
    std::int32_t idleFrames = 0;
};
