/*
 * Connects one layer's row of selectors to the module and to the row's own strike threshold. The
 * group selector keeps no choice of its own: it reads the bank and the layer's current group from
 * the module on each query, and its item 0 stands for an empty layer, so item n is bank entry n -
 * 1. The strike selector converts between items and a threshold in steps of ten.
 */
#include "modules/sampler/SamplerLayerRow.h"

#include "framework/ModuleAPI.h"
#include "modules/sampler/SFZSamplerModule.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cstdio>

// The host and the module are kept by address, so both must outlive the row.
SamplerLayerRow::SamplerLayerRow (ModuleAPI& hostApi, SFZSamplerModule& owner, int layerNumber)
    : api (&hostApi),
      module (&owner),
      layer (layerNumber),
      pitchSelector (std::make_unique<PitchTriggerSelector>()),
      strikeSelector (std::make_unique<StrikeTriggerSelector> (*this)),
      brightnessSelector (std::make_unique<BrightnessTriggerSelector>()),
      groupSelector (std::make_unique<GroupSelector> (owner, layerNumber)),
      fadeInSelector (std::make_unique<FadeInSelector>()),
      fadeOutSelector (std::make_unique<FadeOutSelector>())
{
    for (auto& texture : textures)
        texture = hostApi.NewTexture (1);
}

std::string SamplerLayerRow::TriggerSelector::GetItemText (int index)
{
    if (index == 0 && any != nullptr)
        return any;
    char text[32];
    // Item 3 puts 30 into the format, which therefore has to take exactly one int; longer text is
    // cut to 31 characters.
    std::snprintf (text, sizeof text, format, 10 * index);
    return text;
}

void SamplerLayerRow::StrikeTriggerSelector::Set (int value)
{
    row->strikeThreshold.store (10 * value, std::memory_order_relaxed);
}

int SamplerLayerRow::StrikeTriggerSelector::Get()
{
    const int threshold = row->strikeThreshold.load (std::memory_order_relaxed);
    if (threshold < -9)
        return 0;
    // Division drops the remainder, so a threshold of 47 shows item 4; 120 is held at item 9, and
    // -9 to -1 give 0.
    return std::min (threshold / 10, 9);
}

// --- the group selector ----------------------------------------------------------------------

int SamplerLayerRow::GroupSelector::GetCount()
{
    return (int) module->GetBank().size() + 1;
}

std::string SamplerLayerRow::GroupSelector::GetItemText (int index)
{
    const auto& bank = module->GetBank();
    if (index <= 0 || index > (int) bank.size())
        return "-";
    return bank[(size_t) index - 1].label.toStdString();
}

void SamplerLayerRow::GroupSelector::Set (int value)
{
    if (value <= 0)
        module->ClearLayer (layer);
    else
        (void) module->SetLayerGroup (layer, value - 1, module->GetSampleRate());
}

int SamplerLayerRow::GroupSelector::Get()
{
    const auto group = module->ShareLayer (layer);
    if (group == nullptr)
        return 0;
    const auto& bank = module->GetBank();
    for (size_t i = 0; i < bank.size(); ++i)
        if (bank[i].label == group->label)
            return (int) i + 1;
    return 0;
}

void SamplerLayerRow::GroupSelector::DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style)
{
    // Zero rows would divide by zero below.
    if (texture == nullptr || rows <= 0)
        return;
    const auto text = GetItemText (row);
    const float height = 1.0f / (float) rows;
    // The offset counts in rows: with 8 rows, 0.5 shifts the text by 0.0625 of the texture.
    texture->Text (text.c_str(), Rect { 0.0f, ((float) row + offset) * height + 0.1f, 1.0f, 0.8f * height },
                   style.foregroundGrey, 1, 1);
}

float SamplerLayerRow::GroupSelector::GetHighlight (const Sprite& sprite, const MouseState& mouse)
{
    return mouse.IsOver (sprite) || module->IsLayerSounding (layer) ? 1.0f : 0.0f;
}

bool SamplerLayerRow::GroupSelector::OnClick (const Sprite&, const MouseState&)
{
    // The click changes no group itself and its position does not matter; the module is only asked
    // for this layer's list.
    module->RequestGroupList (layer);
    return true;
}
