#pragma once

// One layer row of the sampler's panel: the layer's group selector (a drum whose click opens
// the group list) and the five trigger and fade selectors kept with it, the row's textures and
// the layer's strike threshold.
//
// Threads: built with the module; the selectors are drawn and chosen on the GL thread. The
// strike threshold is also read and written by the patch's loading and saving (relaxed: a
// single value, no other data is ordered by it).

#include "framework/DedoridModule.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

class SFZSamplerModule;
struct ModuleAPI;
class Texture;

struct SamplerLayerRow
{
    // The layer's group: item 0 "-" empties the layer, item i puts bank group i − 1 into it.
    struct GroupSelector : DedoridModule::DarkSlotMachineSelector
    {
        GroupSelector (SFZSamplerModule& m, int layerNumber) : module (&m), layer (layerNumber) {}
        void DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style) override;
        // Lit while the pointer is over it or the layer sounds.
        float GetHighlight (const Sprite& sprite, const MouseState& mouse) override;
        int GetCount() override;
        std::string GetItemText (int index) override;
        // Asks the panel to open the group list on its next frame; the drum does not turn.
        bool OnClick (const Sprite& sprite, const MouseState& mouse) override;
        void Set (int value) override;
        int Get() override;
        SFZSamplerModule* module;
        int layer;
    };

    // Ten steps of 10 with a caption; choosing an item changes nothing and the first shows.
    struct TriggerSelector : DedoridModule::DarkSlotMachineSelector
    {
        TriggerSelector (const char* anyText, const char* stepFormat) : any (anyText), format (stepFormat) {}
        int GetCount() override { return 10; }
        std::string GetItemText (int index) override;
        void Set (int) override {}
        int Get() override { return 0; }
        const char* any;    // item 0 (null: item 0 uses the format too)
        const char* format; // item i, with 10 × i
    };
    struct PlainTriggerSelector : DedoridModule::SlotMachineSelector
    {
        PlainTriggerSelector (const char* anyText, const char* stepFormat) : texts (anyText, stepFormat) {}
        int GetCount() override { return 10; }
        std::string GetItemText (int index) override { return texts.GetItemText (index); }
        void Set (int) override {}
        int Get() override { return 0; }
        TriggerSelector texts;
    };
    struct PitchTriggerSelector : TriggerSelector
    {
        PitchTriggerSelector() : TriggerSelector ("ANY PITCH", "PITCH > %d") {}
    };
    // Writes the row's strike threshold (10 × item).
    struct StrikeTriggerSelector : TriggerSelector
    {
        explicit StrikeTriggerSelector (SamplerLayerRow& owner) : TriggerSelector ("ANY STRIKE", "STRIKE > %d"), row (&owner) {}
        void Set (int value) override;
        int Get() override;
        SamplerLayerRow* row;
    };
    struct BrightnessTriggerSelector : PlainTriggerSelector
    {
        BrightnessTriggerSelector() : PlainTriggerSelector ("ANY BRIGHT", "BRIGHT > %d") {}
    };
    struct FadeInSelector : TriggerSelector
    {
        FadeInSelector() : TriggerSelector (nullptr, "FADE-IN AT %d MS") {}
    };
    struct FadeOutSelector : PlainTriggerSelector
    {
        FadeOutSelector() : PlainTriggerSelector (nullptr, "FADE-OUT AT %d MS") {}
    };

    static constexpr int kTextureCount = 10;
    static constexpr int kGroupDrumTexture = 4;

    // [message or loader] Makes the row's ten textures through the host API.
    SamplerLayerRow (ModuleAPI& api, SFZSamplerModule& module, int layer);
    SamplerLayerRow (const SamplerLayerRow&) = delete;
    SamplerLayerRow& operator= (const SamplerLayerRow&) = delete;

    ModuleAPI* api;
    SFZSamplerModule* module;
    int layer;
    std::unique_ptr<PitchTriggerSelector> pitchSelector;
    std::unique_ptr<StrikeTriggerSelector> strikeSelector;
    std::unique_ptr<BrightnessTriggerSelector> brightnessSelector;
    std::unique_ptr<GroupSelector> groupSelector;
    std::unique_ptr<FadeInSelector> fadeInSelector;
    std::unique_ptr<FadeOutSelector> fadeOutSelector;
    std::array<Texture*, kTextureCount> textures {};
    std::atomic<int> strikeThreshold { 1 };
};
