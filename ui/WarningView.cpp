/*
 * Draws a message box from textures made in the constructor and added again as sprites each frame.
 * SetText renders the words into the textures; _Draw adds the pointer light, veil, text and button
 * in that order and answers false to close the box. SaveWarningView runs the same _Draw without an
 * OK button, then adds two buttons of its own that queue patch commands. The rectangles are
 * computed from the view sprite on every draw, so they follow its size and slide.
 */
#include "ui/WarningView.h"

#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/ViewLight.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace warning_view_detail
{
// The light that follows the pointer over the veil: intensity and distance.
constexpr float kLightIntensity = 0.25f;
constexpr float kLightDistance = 0.1f;

// A null texture counts as blank, so _Draw can test the optional lines without a null check of its
// own.
bool IsBlank (const Texture* texture) { return texture == nullptr || texture->IsEmpty(); }

// Lines at line breaks (a carriage return before a break belongs to the break).
std::vector<std::string> SplitLines (const std::string& text)
{
    std::vector<std::string> lines;
    std::string_view rest (text);
    for (;;)
    {
        const auto end = rest.find ('\n');
        auto line = rest.substr (0, end);
        if (! line.empty() && line.back() == '\r')
            line.remove_suffix (1);
        lines.emplace_back (line);
        if (end == std::string_view::npos)
            return lines;
        // Steps past the break itself: "a\r\nb" gives "a" and "b", and a text ending in a break
        // gives a last empty line.
        rest.remove_prefix (end + 1);
    }
}

// One centred line over the whole texture, after emptying it.
void DrawCentredLine (Texture* texture, const std::string& text)
{
    if (texture == nullptr || text.empty())
        return;
    texture->Clear();
    texture->Text (text.c_str(), Rect { 0.0f, 0.0f, 1.0f, 1.0f }, WarningView::kTextGrey, WarningView::kCentredFlags,
                   WarningView::kTextFont);
}
} // namespace warning_view_detail

WarningView::WarningView (ModuleAPI& hostApi, void* ownerToKeep, const std::string& text)
    : WarningView (hostApi, ownerToKeep, text, true)
{
}

WarningView::WarningView (ModuleAPI& hostApi, void* ownerToKeep, const std::string& text, bool withOk)
    : View (hostApi, 1), owner (ownerToKeep), message (text)
{
    background = api->CreateTexture (1);
    if (background != nullptr)
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kVeilColour));
    thirdLine = api->CreateTexture (1);
    secondLine = api->CreateTexture (1);
    messageTexture = api->CreateTexture (1);
    if (withOk)
        okButton = api->NewButtonTexture ("OK", api->GetStyle());
    // Must follow the texture creation: SetText skips null textures, so called earlier it would
    // draw no message.
    SetText (message, {}, {});
}

void WarningView::SetText (const std::string& text, const std::string& second, const std::string& third)
{
    using namespace warning_view_detail;
    if (messageTexture != nullptr)
    {
        messageTexture->Clear();
        if (! text.empty())
        {
            const auto lines = SplitLines (text);
            messageTexture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, kMessageBackgroundGrey);
            if (lines.size() == 1)
            {
                messageTexture->Text (text.c_str(), Rect { 0.0f, 0.0f, 1.0f, 1.0f }, kTextGrey, kCentredFlags, kTextFont);
            }
            else
            {
                // Only the first five lines show, each in its band of the height.
                const int count = std::min ((int) lines.size(), kMaximumMessageLines);
                // Four lines get bands 0.25 high at 0, 0.25, 0.5 and 0.75; seven lines give five
                // bands of 0.2, and the last two lines are dropped.
                for (int i = 0; i < count; ++i)
                    messageTexture->TextLeft (lines[(size_t) i].c_str(),
                                              Rect { 0.0f, (float) i / (float) count, 1.0f, 1.0f / (float) count },
                                              kTextGrey, kLeftFlags, kFixedWidthFont);
            }
        }
    }
    DrawCentredLine (secondLine, second);
    DrawCentredLine (thirdLine, third);
}

// A 1600 x 900 view gives a 900 x 900 square, then a 900 x 360 box; without the square step the
// box would fill the whole width.
Sprite WarningView::BoxOf (const Sprite& sprite) noexcept { return sprite.FitAspect (1.0f).FitAspect (kBoxAspect); }

Sprite WarningView::OkRectOf (const Sprite& box) noexcept { return box.Sub (0.4f, 0.8f, 0.2f, 0.1f); }

bool WarningView::DrawButton (const Sprite& rectangle, Texture* texture, const MouseState& mouse)
{
    const bool over = mouse.IsOver (rectangle);
    Sprite placed = rectangle;
    placed.depth = over ? 1.0f : 0.0f;
    Sprite added;
    DrawTextureSprite (added, placed, texture);
    // Raising follows IsOver alone, while a click also needs input that is still unconsumed.
    return over && mouse.consumed == 0 && mouse.clicked > 0;
}

bool WarningView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&)
{
    using namespace warning_view_detail;
    SetSpriteColour (kSpriteColour);

    AddPointerLight (*api, mouse, kLightIntensity, kLightDistance);

    Sprite added;
    DrawTextureSprite (added, sprite, background);

    const Sprite box = BoxOf (sprite);
    // Without extra lines the message takes half the box height; otherwise three bands of 0.25
    // share the height from 0.1 to 0.85, even if one of the two extra lines is blank.
    if (IsBlank (secondLine) && IsBlank (thirdLine))
    {
        DrawTextureSprite (added, box.Sub (0.0f, 0.1f, 1.0f, 0.5f), messageTexture);
    }
    else
    {
        DrawTextureSprite (added, box.Sub (0.0f, 0.1f, 1.0f, 0.25f), messageTexture);
        DrawTextureSprite (added, box.Sub (0.0f, 0.35f, 1.0f, 0.25f), secondLine);
        DrawTextureSprite (added, box.Sub (0.0f, 0.6f, 1.0f, 0.25f), thirdLine);
    }

    // The null test comes first, so a box made without OK adds no button sprite and does not close
    // from here.
    if (okButton != nullptr && DrawButton (OkRectOf (box), okButton, mouse))
        return false;
    return true;
}

SaveWarningView::SaveWarningView (ModuleAPI& hostApi, RenderLoop& ownerRoot)
    : WarningView (hostApi, &ownerRoot, kMessage, false)
{
    saveButton = api->NewButtonTexture ("Save", api->GetStyle());
    clearButton = api->NewButtonTexture ("Clear", api->GetStyle());
}

// Fractions of the whole view, not of the box: in a 1600 x 900 view at the origin, Save spans x
// 480 to 800 and y 495 to 585, and Clear begins where it ends.
Sprite SaveWarningView::SaveRectOf (const Sprite& sprite) noexcept { return sprite.Sub (0.3f, 0.55f, 0.2f, 0.1f); }

Sprite SaveWarningView::ClearRectOf (const Sprite& sprite) noexcept { return sprite.Sub (0.5f, 0.55f, 0.2f, 0.1f); }

bool SaveWarningView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    SetSpriteColour (kSpriteColour);
    (void) WarningView::_Draw (sprite, mouse, keys); // no OK button: it always answers true

    // Saving does not end the method, so the box stays open and Clear can still be clicked
    // afterwards.
    if (DrawButton (SaveRectOf (sprite), saveButton, mouse))
        api->PostPatchCommand (0, kSavePatchCommand, {});
    if (DrawButton (ClearRectOf (sprite), clearButton, mouse))
    {
        api->PostPatchCommand (0, kClearPatchCommand, {});
        return false;
    }
    return true;
}
