#include "recognition/RetriggerTrackerModule2.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "recognition/DFTModule.h"
#include "render/Rect.h"
#include "render/Texture.h"

#include <cmath>
#include <cstdio>

RetriggerTrackerModule2::RetriggerTrackerModule2 (ModuleAPI& api, DFTModule* source)
    : DedoridModule (api, 0), spectrumSource (source)
{
    // Lives inside another module without a host slot: it reads no parameter block.
    storedParameters = nullptr;
    liveParameters = nullptr;
    ownFrame.Clear();
    panelTexture = api.NewTexture (1);
}

RetriggerTrackerModule2::~RetriggerTrackerModule2() = default;

void RetriggerTrackerModule2::Prepare (uint8_t, int rate, int)
{
    sampleRate = static_cast<double> (rate);
}

void RetriggerTrackerModule2::SetupPanel (const std::string&)
{
    if (panelTexture == nullptr)
        return;
    panelTexture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.5f);
    panelTexture->LevelRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.01f);
}

void RetriggerTrackerModule2::DrawKnob (int index, Texture* texture, bool)
{
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= DedoridModule::kNodeCount)
        return;
    const ModuleStyle& style = GetStyle();
    if (index == 0)
    {
        texture->SymbolButton (' ', false, false, style);
        return;
    }
    const float value = (*storedParameters)[index].Evaluate (hostApi->GetTime());
    if (index <= 9)
    {
        texture->Knob (value, true, style, "...", nullptr, 0);
        return;
    }
    char text[16];
    std::snprintf (text, sizeof text, "%ld", std::lround (value * 100.0f));
    texture->Knob (value, true, style, "...", text, 0);
}
