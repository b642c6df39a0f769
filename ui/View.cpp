#include "ui/View.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterControls.h"
#include "render/LevelHelpers.h"
#include "render/Texture.h"

#include <algorithm>

View::View (ModuleAPI& hostApi, int layerToUse) : api (hostApi.CreateModuleAPI()), layer (layerToUse)
{
    slideDecay = (float) FrameSmoothing (0.5, DisplayFrameRate (hostApi) / kSlideHalvingsPerSecond);
}

View::~View() = default;

bool View::TakeChanged()
{
    const bool was = changed != 0;
    changed = 0;
    return was;
}

void View::SetSpriteColour (std::uint32_t argb) { api->SetColour (argb); }

const std::vector<Sprite>& View::GetSprites() { return api->GetSprites(); }

bool View::Frame (const Sprite& sprite, const Sprite&, const MouseState& mouse, const KeyState& keys)
{
    api->ResetDrawList();
    for (const auto& key : keys)
        if (key.keyCode == kEscapeKey && key.modifiers == 0)
            return false;

    Sprite moved = sprite;
    moved.x += (slideFromRight != 0 ? 1.0f : -1.0f) * slideOffset * sprite.w;
    // The step uses the offset before this update, so the first frame stands a full width aside.
    slideOffset = std::max (0.0f, std::min (slideOffset - kSlideMinimumStep, slideOffset * slideDecay));
    return DrawFrame (moved, mouse, keys);
}

bool View::DrawFrame (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    return _Draw (sprite, mouse, keys);
}

Sprite& View::DrawTextureSprite (Sprite& out, const Sprite& sprite, Texture* texture)
{
    out = sprite;
    out.texture = texture;
    if (out.kind == Sprite::quad && texture != nullptr)
        texture->SetPixelSize (out.w, out.h);
    api->AddSprite (out);
    return out;
}

Sprite& View::DrawTextureAndLines (Sprite& out, const Sprite& sprite, std::uint8_t lineKind, const float* points,
                                   int count, float width, float valueA, float valueB)
{
    Sprite frame = sprite;
    frame.texture = nullptr;
    api->AddSprite (frame);
    // A line strip's payload shares its storage with the texture field, so it carries no
    // texture to be told a size. Its width is at most half the frame's height.
    out = Sprite::MakeLines (lineKind, points, count, std::min (width, kMaximumLineWidth), valueA, valueB);
    api->AddSprite (out);
    return out;
}
