// The media modules' panel: the file row, the play button and the progress bar.

#include "modules/sampler/MediaModule.h"

#include "framework/ModuleAPI.h"
#include "framework/TransportState.h"
#include "render/Colour.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

void MediaModule::SetupPanel (const std::string& newCaption)
{
    DedoridModule::SetupPanel (newCaption);
    // Render makes the same null test, so a panel without the texture simply has no bar.
    if (progressTexture == nullptr)
        return;
    progressTexture->Clear();
    auto& layer = progressTexture->GetLayer (0);
    layer.SetColour (GreyColour (0.5f));
    layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    progressTexture->LevelRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.5f);
}

void MediaModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    FileBasedDedoridModule::Render (panel, mouse, loop);
    // The file selector's row; its drum and list belong to the selector widget.
    if (mouse.IsOver (panel.SubF (0.0f, selectorTop, 1.0f, 0.1f)))
        hostApi->SetHintText (hint, 0);
    DrawPanelLayout (panel, mouse, false, '>');

    const double fileLength = GetLength();
    // A length of zero offers nothing to take a fraction of, so no bar is drawn then.
    if (fileLength > 0.0 && progressTexture != nullptr)
    {
        const TransportState* transport = hostApi->GetTransport();
        // The beat only drives the look of the bar and guards no other data, so a relaxed load is
        // enough. Without a transport the beat counts as 0.
        const double beat = transport != nullptr ? transport->ppqPosition.load (std::memory_order_relaxed) : 0.0;
        // The strip starts at 0.96 and is 0.04 high, so it ends exactly at the panel's edge, 1.0.
        const Rect bar { 0.0f, 0.96f, ProgressFor (GetPosition(), fileLength), 0.04f };
        hostApi->DrawTextureAt (panel, progressTexture, bar, 0.0f, BeatValue (beat));
    }
}
