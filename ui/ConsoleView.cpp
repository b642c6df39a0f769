/*
 * Shows the tail of a byte log as rows of glyph sprites. On a frame, _Draw first moves the waiting
 * log bytes into text, then DrawLines walks that text backwards from its end, filling rows from
 * the bottom up, and answers where the topmost drawn line starts. _Draw cuts the text at that
 * position, so old lines leave the buffer as new ones push them off the panel.
 */
#include "ui/ConsoleView.h"

#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/Texture.h"

#include <cstring>

namespace console_view_detail
{
// Alpha goes into the top byte, then red, green and blue.
std::uint32_t PackedGrey (float level) noexcept
{
    const ColourRGBA c = GreyColour (level);
    return ((std::uint32_t) c.a << 24) | ((std::uint32_t) c.r << 16) | ((std::uint32_t) c.g << 8) | c.b;
}
} // namespace console_view_detail

ConsoleView::ConsoleView (ModuleAPI& hostApi, int lines) : View (hostApi, 1), lineCount (lines)
{
    background = api->NewTexture (1);
    if (background != nullptr)
        background->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < kGlyphCount; ++i)
    {
        // A texture that could not be made stays null in glyphs, and DrawLines leaves its cell
        // blank.
        Texture* glyph = api->NewTexture (1);
        glyphs[i] = glyph;
        if (glyph == nullptr)
            continue;
        const char character[2] = { (char) (kFirstGlyph + i), 0 };
        auto& layer = glyph->GetLayer (0);
        layer.FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (0xff000000u));
        layer.SetColour (GreyColour (kGlyphGrey));
        // Wider and taller than the cell, so that the glyph fills it.
        layer.Text (character, -0.4f, -0.05f, 1.6f, 1.1f, 1, 0);
    }
    api->SetVerboseLog (1);
}

ConsoleView::~ConsoleView() { api->SetVerboseLog (0); }

bool ConsoleView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&)
{
    char byte = 0;
    // With text full, the remaining bytes are left unread this frame.
    while (length < kMaxText && api->ReadLogByte (&byte))
    {
        idleFrames = 0;
        text[length++] = byte;
    }
    ++idleFrames;

    Sprite added;
    DrawTextureSprite (added, sprite, background);
    const int first = DrawLines (sprite);
    // Keep only the lines drawn.
    if (first > 0)
    {
        // The two ranges may overlap, which memcpy does not allow.
        std::memmove (text, text + first, (size_t) (length - first));
        length -= first;
    }
    ++frameCounter;
    return ! (mouse.consumed == 0 && mouse.clicked > 0);
}

int ConsoleView::DrawLines (const Sprite& sprite)
{
    SetSpriteColour (console_view_detail::PackedGrey (kTextGrey));
    const int n = lineCount;
    currentRow = n - 1;
    if (n <= 0 || length == 0 || sprite.h <= 0.0f || sprite.w <= 0.0f)
        return -1;
    const float h = 1.0f / (float) n;
    // Cell width as a fraction of the sprite's width: with 10 lines on 800 x 400, h is 0.1 (40
    // pixels) and w is 0.4 * 0.1 / 2 = 0.02 (16 pixels).
    const float w = kCellAspect * h / (sprite.w / sprite.h);

    int end = length; // the remaining text is [0, end)
    int top = -1;
    for (;;)
    {
        // From two bytes before the end: a line break that ends the text starts no empty line.
        int i = end - 2;
        // For "ab\ncd\n" the search starts at 'd' and stops at the break at 2, so the line starts
        // at 3; the next round has end = 3 and finds "ab" at 0.
        while (i >= 0 && text[i] != '\n')
            --i;
        const int start = i + 1;
        int column = 0;
        for (int k = start; k < end && text[k] != '\n'; ++k, ++column)
        {
            const int code = (unsigned char) text[k];
            // The column still advances, so a skipped byte leaves a gap.
            if (code < kFirstGlyph || code > kLastDrawn || glyphs[code - kFirstGlyph] == nullptr)
                continue;
            const Sprite cell = Sprite::Child (sprite, glyphs[code - kFirstGlyph], (float) column * w,
                                               (float) currentRow * h, kGlyphOverlap * w, kGlyphOverlap * h);
            api->AddSprite (cell);
        }
        top = start;
        const int row = currentRow--;
        if (row <= 0 || start <= 0)
            break;
        end = start;
    }
    return top;
}
