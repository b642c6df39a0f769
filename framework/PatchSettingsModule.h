#pragma once

#include "framework/DedoridModule.h"

#include <atomic>
#include <cstdint>
#include <string>

class EngineServices;
struct LoadData;
class PatchNode;
struct TransportState;

// The module of host slot 34 (catalogue name "Patch Settings"): keeps the patch-wide tempo and
// the rack's row count, starts and stops the transport from its Play parameter and steps to
// the previous or next patch when a linked PatchUp or PatchDown value rises above 0.5.
//
// Parameters: 0 BPM (tempo / 300, or a link that drives the tempo), 1 PatchUp, 2 PatchDown,
// 10 Play.
struct PatchSettingsModule : DedoridModule
{
    static constexpr int kBpm = 0;
    static constexpr int kPatchUp = 1;
    static constexpr int kPatchDown = 2;
    static constexpr int kPlay = 10;
    static constexpr int kMaxBpm = 300;
    // What a settings line whose number does not fit 32 bits gives: the engine's starting
    // tempo and the rack rows of a new patch.
    static constexpr int kDefaultBpm = 120;
    static constexpr int kDefaultRows = 2;

    // The rows drum: "Zoom", "1 Row", "2 Rows", "3 Rows"; setting a choice sets the patch rows.
    struct RowsSelector : DedoridModule::SlotMachineSelector
    {
        explicit RowsSelector (ModuleAPI& api) : api (api) {}
        int GetCount() override { return 4; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;

        ModuleAPI& api;
    };

    // The tempo drum: 301 choices "n BPM"; setting one stores it as the engine's tempo.
    struct BPMSelector : DedoridModule::SlotMachineSelector
    {
        BPMSelector (PatchSettingsModule& owner) : owner (owner) {}
        int GetCount() override { return kMaxBpm + 1; }
        std::string GetItemText (int index) override;
        bool OnClick (const Sprite&, const MouseState&) override;
        void Set (int value) override;
        int Get() override { return value.load(); }

        PatchSettingsModule& owner;
        std::atomic<int> value { kDefaultBpm };
    };

    // [message or loader] Sets up the selectors, slot settings and parameters, then restores
    // the settings of the load data (or its state block).
    PatchSettingsModule (EngineServices& engine, ModuleAPI& api, const LoadData& data);
    ~PatchSettingsModule() override;

    // [audio, when the display lock is free] Copies the transport for the panel.
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    // [audio] Play, linked tempo and the patch steps. Allocates nothing but the step command.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [gl] Draws the load meter, the introduction message and the play triangle.
    void SetupPanel (const std::string& caption) override;
    // [gl] The patch bar's drums: the rows drum and the tempo drum (which follows the
    // transport's tempo, is parameter 0's spot, and gives up the link feeding parameter 0 when
    // dragged across), then the tempo list when its drum asked for it.
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    using DedoridModule::Render;
    // [any] Where the patch bar and its two drums go in the panel.
    static Sprite BarOf (const Sprite& panel) noexcept;
    static Sprite RowsDrumOf (const Sprite& bar) noexcept;
    static Sprite TempoDrumOf (const Sprite& bar) noexcept;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    bool Save (ByteBuffer& out) override { return SaveSettings (out); }
    bool Load (const LoadData& data) override;

    // [message] BPM (value or cable), Play cable, Rows, PatchUp and PatchDown cables. True.
    bool SaveSettings (ByteBuffer& out);
    // [loader] Reads BPM, Play, Rows, PatchUp and PatchDown; false without a node.
    bool LoadSettings (const PatchNode* settings);

    // [any] Sets the engine's tempo (clamped to 0..300) and the drum's value.
    void SetTempo (int bpm) noexcept;

    TransportState* transport = nullptr;
    RowsSelector rowsSelector;
    BPMSelector bpmSelector;
    float previousPatchUp = 0.0f;
    float previousPatchDown = 0.0f;
    std::atomic<uint8_t> playing { 0 };
    std::atomic<double> beatPosition { 4.0 };
    std::atomic<double> secondPosition { 0.0 };
    std::atomic<bool> listRequested { false };
    // Step commands queued so far ("-1", "+1"); the patch bar and tests read them.
    std::atomic<int> stepsBack { 0 };
    std::atomic<int> stepsForward { 0 };
    float smoothedLoad = 0.0f;
    Texture* rowsDrum = nullptr;
    Texture* loadMeter = nullptr;
    Texture* introduction = nullptr;
    Texture* playTriangle = nullptr;

private:
    bool IsLink (int parameter) const noexcept;
};

// One entry of the global setting table kept with the controller.
struct GlobalSetting
{
    int id;
    const char* name;
    float defaultValue;
    int32_t minimum;
    int32_t maximum;
};

// The seventeen global settings in their table order. [any]
const GlobalSetting* GetGlobalSettings (int& count) noexcept;
// The entry of an id, or null. [any]
const GlobalSetting* FindGlobalSetting (int id) noexcept;
