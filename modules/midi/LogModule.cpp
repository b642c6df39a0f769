#include "modules/midi/LogModule.h"

#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cstring>

LogModule::LogModule (ModuleAPI& api, int lines) : DedoridModule (api, 3), lineCount (std::clamp (lines, 1, kMaxLines))
{
    background = api.CreateTexture (1);
    if (background != nullptr)
    {
        auto& layer = background->GetLayer (0);
        layer.SetColour (GreyColour (0.0f));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    for (int g = 0; g < kGlyphCount; ++g)
    {
        Texture* glyph = api.CreateTexture (1);
        glyphs[(size_t) g] = glyph;
        if (glyph == nullptr)
            continue;
        auto& layer = glyph->GetLayer (0);
        layer.SetColour (GreyColour (0.0f));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        // The glyph may reach past its cell: rows and columns overlap a little.
        const char text[2] = { (char) (kFirstGlyph + g), 0 };
        glyph->Text (text, Rect { -0.4f, -0.05f, 1.6f, 1.1f }, 0.9f, 1, 0);
    }
    // The character set and six line feeds: the first frame shows it in the middle row.
    for (int c = kFirstGlyph; c <= kLastGlyph; ++c)
        buffer[(size_t) length++] = (char) c;
    for (int i = 0; i < 6; ++i)
        buffer[(size_t) length++] = '\n';
}

int LogModule::GlyphOf (char c) noexcept
{
    int code = (unsigned char) c;
    if (code >= 'a' && code <= 'z')
        code -= 'a' - 'A';
    return code >= kFirstGlyph && code <= kLastGlyph ? code - kFirstGlyph : -1;
}

int LogModule::LayOut (const char* text, int length, int lines, Row* out, int* top) noexcept
{
    for (int r = 0; r < lines; ++r)
        out[r] = {};
    int cursor = length;
    int firstShown = -1;
    for (int row = lines - 1; row >= 0; --row)
    {
        if (cursor < 2)
            break;
        if (text[cursor - 2] == '\n')
        {
            // An empty line: the row stays empty.
            cursor -= 2;
            continue;
        }
        int previous = cursor - 2;
        while (previous >= 0 && text[previous] != '\n')
            --previous;
        const int start = previous + 1;
        int end = start;
        while (end < length && text[end] != '\n')
            ++end;
        out[row] = { start, end };
        firstShown = start;
        cursor = std::max (previous, 0);
    }
    if (top != nullptr)
        *top = std::max (cursor, 0);
    return firstShown;
}

void LogModule::Cut (int from, int count) noexcept
{
    std::memmove (buffer.data() + from, buffer.data() + from + count, (size_t) (length - from - count));
    length -= count;
}

void LogModule::TrimLongLines() noexcept
{
    int start = 0;
    while (start < length)
    {
        int end = start;
        while (end < length && buffer[(size_t) end] != '\n')
            ++end;
        if (end - start > kMaxLineBytes)
        {
            Cut (start, end - start - kMaxLineBytes);
            end = start + kMaxLineBytes;
        }
        start = end + 1;
    }
}

void LogModule::Fill() noexcept
{
    char c = 0;
    while (length < kReadLimit && hostApi->ReadLogByte (&c))
        buffer[(size_t) length++] = c;
    TrimLongLines();
}

void LogModule::Draw (const Sprite& sprite)
{
    hostApi->DrawTexture (sprite, background, 0.0f, 0.0f);
    Fill();

    const float L = (float) lineCount;
    const float aspect = sprite.h > 0.0f ? sprite.w / sprite.h : 1.0f;
    const float advance = aspect > 0.0f ? 0.4f * (1.0f / L) / aspect : 0.0f;
    int top = 0;
    const int firstShown = LayOut (buffer.data(), length, lineCount, rows.data(), &top);

    for (int row = 0; row < lineCount; ++row)
    {
        const Row r = rows[(size_t) row];
        for (int i = r.start, column = 0; i < r.end; ++i, ++column)
        {
            const float x = (float) column * advance;
            // Past the right edge nothing is visible: the line is not wrapped, only left off.
            if (x >= 1.0f || advance <= 0.0f)
                break;
            const int glyph = GlyphOf (buffer[(size_t) i]);
            if (glyph >= 0 && glyphs[(size_t) glyph] != nullptr)
                hostApi->DrawTextureAt (sprite, glyphs[(size_t) glyph], Rect { x, (float) row / L, 1.2f * advance, 1.2f / L },
                                        0.0f, 0.0f);
        }
    }

    // Older text than the first shown line is dropped. A buffer that would still be full (empty
    // lines above the rows, or shown lines longer than the buffer together) also loses what
    // the rows never reach, else its oldest line, so that new text keeps coming in.
    int cut = std::max (firstShown, 0);
    if (length - cut >= kReadLimit)
        cut = std::max (cut, top);
    if (length - cut >= kReadLimit)
    {
        int end = cut;
        while (end < length && buffer[(size_t) end] != '\n')
            ++end;
        cut = std::min (end + 1, length);
    }
    if (cut > 0)
        Cut (0, cut);
}

void LogModule::Render (const Sprite& panel, const MouseState&, RenderLoop&) { Draw (panel); }
