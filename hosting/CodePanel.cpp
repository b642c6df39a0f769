// The code module's panel: the skin editor drawn as a grid of character cells, the "SAVE"
// button that runs the generator, the release knob and the kind selector. GL thread.

#include "hosting/CodeModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/KeyState.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace code_panel_detail
{
constexpr std::uint32_t kCursorColour = 0xFF30F0F0u;
// Sets the cell height in DrawGlyph and the cut-off row in DrawEditor, so the text grid fills the
// area exactly.
constexpr int kVisibleRows = 30;
} // namespace code_panel_detail

Sprite CodeModule::EditorArea (const Sprite& panel) noexcept
{
    return panel.SliceY (0.11f, 0.66f);
}

// The button lies inside the editor area, so while the pointer is on it the editor still takes
// keys and the wheel.
Sprite CodeModule::SaveButton (const Sprite& panel) noexcept
{
    return EditorArea (panel).Sub (0.3f, 0.89f, 0.2f, 0.1f);
}

void CodeModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    // An index past the last parameter reads parameter 0 instead. The value comes from the stored
    // parameters, while Process reads the live ones.
    const float value = (*storedParameters)[index < kNodeCount ? index : 0].Evaluate (hostApi->GetTime());
    if (index == kReleaseParameter)
    {
        const std::string text = ReleaseText (value);
        texture->Knob (value, hovered, style, "RELEASE TIME", text.c_str(), 0);
    }
    else if (index == kSwitchParameter)
    {
        // The same threshold of 0.5 as in Process, so the picture agrees with what the audio does.
        texture->Switch (value > 0.5f, style);
    }
    else if (index >= 0 && index <= 5)
    {
        // The other controls up to 5 get a knob with a placeholder label; index 6 and those above
        // 7 draw nothing.
        texture->Knob (value, hovered, style, "...", "", 0);
    }
}

void CodeModule::GenerateCode()
{
    std::string error;
    // The earlier result is replaced before the error is looked at, so a refused run does not
    // leave the old text behind.
    generated = editor.Generate (error);
    if (! error.empty())
    {
        hostApi->Log (error, true);
        return;
    }
    for (const auto& block : generated)
        hostApi->Log (block, true);
}

void CodeModule::DrawGlyph (const Sprite& area, int column, int screenRow, char c, bool cursor, float shade)
{
    // The cast keeps bytes from 128 up positive where char is signed. 'A' is 65 and gives glyph
    // 33; byte 200 gives 168, which is past the table and is skipped.
    const int index = (unsigned char) c - kFirstGlyph;
    if (index < 0 || index >= kGlyphCount || glyphs[(size_t) index] == nullptr)
        return; // characters outside 32 .. 126 have no glyph and are left out
    const float cellH = area.h / (float) code_panel_detail::kVisibleRows;
    // An area 600 high has 30 rows of 20, and so cells 7 wide.
    const float cellW = 0.35f * cellH;
    Sprite cell;
    cell.x = area.x + (float) column * cellW;
    cell.y = area.y + (float) screenRow * cellH;
    cell.w = cellW;
    cell.h = cellH;
    hostApi->SetColour (cursor ? code_panel_detail::kCursorColour : 0xFF808080u);
    hostApi->DrawSprite (cell, glyphs[(size_t) index], 0.0f, shade);
}

void CodeModule::DrawEditor (const Sprite& area, const MouseState&)
{
    // Only the text is inset; the background and the pointer test in Render use the whole area.
    const Sprite inner = area.ScaleCentred (0.95f);
    const ModuleStyle& style = GetStyle();
    // Each glyph is painted when it is found empty and then reused, so later frames only draw
    // sprites.
    for (int i = 0; i < kGlyphCount; ++i)
        if (Texture* glyph = glyphs[(size_t) i]; glyph != nullptr && glyph->IsEmpty())
        {
            const char text[2] { (char) (kFirstGlyph + i), 0 };
            glyph->GetLayer (0).SetColour (GreyColour (0.2f));
            glyph->GetLayer (0).FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            glyph->LevelRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.5f);
            glyph->Text (text, { -0.4f, -0.05f, 1.6f, 1.1f }, 0.7f, 1, style.knobFont);
        }

    const SkinBox* selectedBox = editor.selected != nullptr ? editor.BoxOf (editor.selected) : nullptr;
    bool cursorOnCharacter = false;
    for (const auto& [node, box] : editor.Boxes())
    {
        // Boxes are placed in text rows, and the offset turns these into screen rows: row 35 with
        // offset -10 lands on 25, while with offset 0 it is past the last row, 29, and is skipped.
        const int screenRow = box.y + editor.rowOffset;
        if (screenRow > code_panel_detail::kVisibleRows - 1 || screenRow < 0)
            continue;
        std::string text = node->name;
        // The separator is added before the loop, so its characters take up columns and the cursor
        // can stand on them.
        if (SkinEditor::IsKeyValueLine (*node))
            text += " : ";
        // The highlight covers the rows of the selected box: y 4 and h 3 light rows 4, 5 and 6.
        const float shade = selectedBox != nullptr && box.y >= selectedBox->y && box.y < selectedBox->y + selectedBox->h ? 1.0f : 0.0f;
        for (int i = 0; i < (int) text.size(); ++i)
        {
            const int column = box.x + i;
            // Compared in text rows, without the offset, because cursorRow is held that way too.
            const bool cursor = column == editor.cursorColumn && box.y == editor.cursorRow;
            cursorOnCharacter = cursorOnCharacter || cursor;
            DrawGlyph (inner, column, screenRow, text[(size_t) i], cursor, shade);
        }
    }
    // Past the end of a line or on an empty row there is no character to colour, so an underscore
    // marks the cursor.
    if (! cursorOnCharacter)
        DrawGlyph (inner, editor.cursorColumn, editor.cursorRow + editor.rowOffset, '_', true, 0.0f);
    // DrawGlyph leaves its own colour set; white is put back for the sprites drawn after the
    // editor.
    hostApi->SetColour (0xFFFFFFFFu);
}

void CodeModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    // The base class is named because a plain three-argument call would reach this class's own
    // overload, which calls back into this method.
    DedoridModule::Render (panel, mouse, loop);
    // A panel this small also takes no keys, wheel or clicks, since all of that is handled below.
    if (panel.w < 10.0f || panel.h < 10.0f)
        return;
    const Sprite area = EditorArea (panel);
    if (background != nullptr)
    {
        if (background->IsEmpty())
        {
            background->GetLayer (0).SetColour (ColourFromARGB (0xF0000000u));
            background->GetLayer (0).FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        }
        hostApi->DrawSprite (area, background, 0.0f, 0.0f);
    }

    // The editor takes keys only while the pointer is over it, and claims typing then: the
    // same arrows step patches elsewhere, and the digits toggle controllers.
    if (mouse.IsOver (area))
    {
        keys.ClaimTyping();
        for (const auto& key : keys)
        {
            key.consumed = 1;
            editor.HandleKey (key.keyCode, key.character);
        }
        editor.Scroll (mouse.wheelY);
    }
    // Runs after the keys and the wheel and before drawing, so the highlight belongs to the cursor
    // as it is in this frame.
    editor.UpdateSelection();
    DrawEditor (area, mouse);

    if (scrollIndicator != nullptr)
    {
        if (scrollIndicator->IsEmpty())
        {
            scrollIndicator->GetLayer (0).SetColour (GreyColour (0.7f));
            scrollIndicator->GetLayer (0).FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        }
        // Scroll runs negative as the marker moves down: 0 puts it at the top of the area and
        // -38.5 halfway.
        hostApi->DrawSprite (area.Sub (0.7f, editor.scroll / -77.0f, 0.05f, 0.05f), scrollIndicator, 0.0f, 0.0f);
    }
    const Sprite save = SaveButton (panel);
    if (saveButton != nullptr)
    {
        if (saveButton->IsEmpty())
            saveButton->TextButton ("SAVE", false, GetStyle(), 1, GetStyle().knobFont);
        hostApi->DrawSprite (save, saveButton, 0.0f, mouse.IsOver (save) ? 1.0f : 0.0f);
    }
    // A click that another control has already consumed does not run the generator.
    if (mouse.IsOver (save) && mouse.consumed == 0 && mouse.clicked > 0)
        GenerateCode();

    // The release time matters only for PIANO-TYPE, as HOLD CHORD uses a factor of 1, so the knob
    // is hidden there.
    if (GetKind() == PianoType && storedParameters != nullptr)
    {
        const Sprite knob = panel.Sub (0.0f, 0.38f, 1.0f, 0.27f).FitAspect (1.0f);
        // Dragging, drawing and the parameter spot share one rectangle; move them together.
        DragParameter (*hostApi, knob, kReleaseParameter, (*storedParameters)[kReleaseParameter], mouse);
        if (knobTextures[kReleaseParameter] != nullptr)
            hostApi->DrawSprite (knob, knobTextures[kReleaseParameter], 0.0f, Level());
        hostApi->AddParameterSpot (0, kReleaseParameter, knob);
    }
    // Drawn for both kinds, since it is the panel's way back from HOLD CHORD.
    selector.Draw (*hostApi, panel.Sub (0.75f, 0.77f, 0.23f, 0.1f), selectorTexture, mouse, GetStyle());
}

void CodeModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    // An empty key state lets callers without keys use the full method; the pointer, wheel and
    // buttons work as usual.
    static const KeyState noKeys;
    Render (panel, mouse, noKeys, loop);
}
