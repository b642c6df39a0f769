/*
 * Sets up the deep saw module's default values and slot settings, and divides its drawing between
 * the shared DeepPanel and the base classes. Knobs up to kSlider go to the panel, higher ones to
 * DeepSplitterModule.
 */
#include "modules/synth/DeepSawModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/RecordDefaultParameters.h"

DeepSawModule::DeepSawModule (ModuleAPI& api, const LoadData& data)
    : DeepSplitterModule (api, data),
      MonoPitchStepper (true, kStepperCapacity),
      panel (api, { "", "", "ATTACK", "PRESSURE", "FILTER", "GLIDE", "", "", "", "GAIN", "" })
{
    int slot = 0;
    api.GetSlotIndex (&slot);
    if (storedParameters != nullptr)
    {
        // Defaults are stored before RecordDefaultParameters runs at the end, so that call comes
        // after all of them.
        auto& p = *storedParameters;
        p[kSwitch].StoreValue (1.0f);
        p[kTransience].StoreValue (0.5f);
        p[kPressure].StoreValue (0.5f);
        p[kBrightness].StoreValue (0.7f);
        p[kGainKnob].StoreValue (0.5f);
        p[kSlider].StoreValue (0.5f);
        for (int i = kFirstHarmonic; i <= kHighs; ++i)
            p[i].StoreValue (0.5f);
    }
    api.SetSlotSetting (slot, 0, 7);
    for (int i = 2; i <= 5; ++i)
        api.SetSlotSetting (slot, i, 6);
    api.SetSlotSetting (slot, kSlider, 3);
    RecordDefaultParameters (api, 0);
}

DeepSawModule::~DeepSawModule() = default;

void DeepSawModule::Prepare (uint8_t flag, int sampleRate, int blockSize)
{
    DeepSplitterModule::Prepare (flag, sampleRate, blockSize);
    // A rate of zero or less leaves the previous one in place.
    if (sampleRate > 0)
        rate = (double) sampleRate;
}

PanelLayout& DeepSawModule::GetPanelLayout (PanelLayout& out)
{
    // The base fills the layout first; the width must be set afterwards to stick.
    DedoridModule::GetPanelLayout (out);
    out.width = 1.5f;
    return out;
}

void DeepSawModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index > kSlider)
        DeepSplitterModule::DrawKnob (index, texture, hovered);
    else
        panel.DrawKnob (*this, index, texture, hovered);
}

void DeepSawModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    // The parameter hides the member of the same name here, so the drawing is left to the overload
    // below.
    Render (panel, mouse, loop);
}

void DeepSawModule::Render (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (sprite, mouse, loop);
    // Drawn after the base, and so on top of it.
    panel.Render (*this, sprite, mouse, panelToggle);
}
