// The resonator tracker's panel: the maker text and logo, the input status line (a click opens
// the audio devices view), the six open-string drums, the string levels of the sounding voices
// and two curves over the whole panel, the tracked pitches and the band levels. GL thread,
// under the processor's lock, which does not exclude the tracking thread: the display fields
// are read as they stand.

#include "modules/audio/amp/Braskel4Module.h"

#include "framework/ModuleAPI.h"
#include "framework/StringLevels.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/RenderLoop.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>

namespace braskel4_panel_detail
{
constexpr int kAudioDevicesView = 4;
constexpr int kLogoIcon = 1;
constexpr int kLogoFont = 2;
constexpr std::uint32_t kCurveColour = 0xFFFFFFFFu;
} // namespace braskel4_panel_detail

void Braskel4Module::SetupPanel (const std::string& panelCaption)
{
    using namespace braskel4_panel_detail;
    DirectInputThreadedDedoridModule::SetupPanel (panelCaption);
    if (upperPanel != nullptr)
        upperPanel->GetLayer (0).Text ("KORVANE", 0.0f, 0.5f, 1.0f, 0.3f, 1, kLogoFont);
    if (labelTexture != nullptr)
    {
        const ModuleStyle& style = GetStyle();
        labelTexture->Clear();
        labelTexture->Icon (kLogoIcon, 0.1f, 0.18f, 1.0f, -0.78f,
                            style.backgroundGrey - (style.flat != 0 ? 0.05f : 0.1f));
    }
}

void Braskel4Module::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    using namespace braskel4_panel_detail;
    DirectInputThreadedDedoridModule::Render (panel, mouse, loop);
    if (! IsPrepared())
        return;

    const Sprite status = panel.SubF (0.06f, 0.48f, 0.5f, 0.06f);
    if (statusTexture != nullptr)
        hostApi->DrawSprite (status, statusTexture, 0.0f, mouse.IsOver (status) ? 1.0f : 0.0f);
    if (mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (status))
        if (View* view = loop.CreateView (kAudioDevicesView, 0))
            loop.OpenView (view);

    // String 0 (the lowest) at the bottom.
    const ModuleStyle& style = GetStyle();
    for (int s = 0; s < kStrings; ++s)
    {
        const float y = 0.193f + 0.07f * static_cast<float> (kStrings - 1 - s);
        tuningSelectors[s]->Draw (*hostApi, panel.SubF (0.75f, y, 0.25f, 0.06f), selectorTextures[s], mouse, style);
    }

    const Sprite display = panel.SubF (0.0f, 0.1f, 1.0f, 0.44f);
    const int count = std::clamp<int> (displayCount.load (std::memory_order_relaxed), 0, kStrings);
    DrawStringLevels (kGuitar, *this, display, hostApi->GetStringNote (0), 0.0f, displayPitch, displayPressure, count,
                      nullptr, levelLines, levelPoints);
    if (labelTexture != nullptr)
        hostApi->DrawSprite (display, labelTexture, 0.0f, 0.0f);

    hostApi->SetColour (kCurveColour);
    hostApi->DrawLines (panel, pitchDisplay, kDisplayPoints, 0.02f, 1.0f, -1.0f);
    hostApi->DrawLines (panel, levelDisplay, kDisplayPoints, 0.01f, 1.0f, -1.0f);
}
