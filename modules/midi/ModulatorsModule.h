#pragma once

// "Modulators" / "Modulation": four modulation sources that other modules' parameters follow
// through cables. Parameters 0..3 are the modulator outputs; parameters 4i+4 .. 4i+7 are the
// four level inputs y0..y3 of modulator i, which a cable may feed. The module computes nothing
// per block: a consumer's evaluation of its own linked parameter runs the modulator's node
// (ModulationNode) for the consumer's voice, so the module passes notes and audio through.
//
// Nodes are changed whole in the stored block (a kind chosen, a modulator loaded) on the GL or
// loading thread; the player copies the stored block on from there, so an evaluation never sees
// a half-written node. A WOBBLE node points into the module's noise table, which outlives every
// copy of such a node (see NoiseTableStore).
//
// Threads: construction, Save and Load on the message or loading thread; Render, the selector
// and SetupPanel on the GL thread under the processor lock; ObserveFrame on the audio thread
// under the same lock (only when it could be taken at once).

#include "framework/DedoridModule.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class PatchNode;

class ModulatorsModule : public DedoridModule
{
public:
    static constexpr int kModulatorCount = 4;
    static constexpr int kKindCount = 12;       // selector items
    static constexpr int kHistoryLength = 64;
    static constexpr int kOutputRole = 2;       // slot setting of parameters 0..3
    static constexpr int kLevelRole = 6;        // slot setting of parameters 4..19
    static constexpr int kMaxLevels = 4;

    // One selector item: its label, node type, settings name, and the level inputs the panel
    // shows with their badge texts and the handles' places across the plot (ADSR: its times).
    struct KindInfo
    {
        const char* label;
        std::uint32_t type;
        const char* settingsName;
        int levelCount;
        int levels[kMaxLevels];
        const char* badges[kMaxLevels];
        float handleX[kMaxLevels];
    };
    static const KindInfo& Kind (int item) noexcept; // item 0..11; others give OFF

    // [any] The selector item of a node type (0 for types without an item).
    static int ItemOfType (std::uint32_t type) noexcept;
    // [any] The settings name of a node type ("Sourced" for a link, "Off" for type 0).
    static std::string_view SettingsName (std::uint32_t type) noexcept;
    // [any] The node type a settings kind word names (exact match); OFF for an unknown word.
    static std::uint32_t TypeFromSettingsName (std::string_view name) noexcept;
    // [any] The parameter of level k of modulator i.
    static constexpr int LevelParameter (int modulator, int level) noexcept { return 4 * modulator + 4 + level; }

    // [message or loader] The four default modulators (STRIKE, PRESSURE, BRIGHTNESS, WOBBLE),
    // the level inputs, the role codes, then the settings when the load data carries them.
    ModulatorsModule (ModuleAPI& api, const LoadData& data);
    ~ModulatorsModule() override;

    void ObserveFrame (const DedoridFrame* frame) noexcept override;                          // [audio]
    void SetupPanel (const std::string& caption) override;                                    // [gl]
    bool Save (ByteBuffer& out) override;                                                     // [message]
    bool Load (const LoadData& data) override;                                                // [message]
    void Prepare (uint8_t channels, int sampleRate, int blockSize) override;                  // [message]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;   // [gl]
    bool IsParameterModified (int index) override;                                            // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                       // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;                                  // [any]

    // [gl, message] Makes modulator i a fresh node of selector item `item` with the kind's
    // defaults (WOBBLE with the noise table), its level inputs reset to "none" (removing their
    // cables) and its inputs pointed at them. Written whole into the stored block.
    void SelectKind (int modulator, int item);

    // [any] The stored node of modulator i, and the noise table its WOBBLE reads.
    const ModulationNode& Modulator (int modulator) const noexcept;
    const float* NoiseTable() const noexcept { return noiseTable; }
    // [gl] Index of the handle being dragged, -1 when none.
    int DraggedHandle() const noexcept { return draggedHandle; }
    // [gl] The plot of row i and the centre of handle h of it (in the panel's pixels), as the
    // last Render laid them out; for tests and the screenshot check.
    Sprite PlotOf (const Sprite& panel, int row) const noexcept;
    Sprite HandleOf (const Sprite& panel, int row, int handle) const noexcept;
    // [gl] The curve the last Render drew for row i (64 values).
    const float* Curve (int row) const noexcept { return curves[(size_t) row].data(); }
    // [gl] The current value of row i's displayed voice, as shown on its output knob.
    float CurrentValue (int row) const noexcept { return currentValues[(size_t) row]; }

    struct Selector : DedoridModule::SlotMachineSelector
    {
        void DrawBackground (Texture* texture, const ModuleStyle& style) override;
        void DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style) override;
        int GetCount() override { return kKindCount; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
        ModulatorsModule* module = nullptr;
        int index = 0;
    };
    Selector& GetSelector (int modulator) noexcept { return selectors[(size_t) modulator]; }

private:
    ModulationNode& Stored (int parameter) noexcept;
    // [gl, message] Points modulator i's inputs at its four level parameters again.
    void LinkInputs (int modulator) noexcept;
    // [message] One "Modulator" block into modulator i.
    void LoadModulator (int modulator, const PatchNode& block);
    // [gl] Effective level k of modulator i for the displayed voice at sample offset t.
    float LevelFor (int modulator, int level, int offset) const noexcept;
    // [gl] The modulator's value for the displayed voice at sample offset t.
    float ValueAt (int modulator, int offset) const noexcept;
    // [gl] One row of the panel.
    void RenderRow (const Sprite& panel, const MouseState& mouse, RenderLoop& loop, int row, int nowSamples,
                    int recent, int elapsed);
    void DragHandle (int row, int handle, const Sprite& plot, const MouseState& mouse);

    double sampleRate = 0.0;
    int draggedHandle = -1;
    DedoridFrame::Voice displayedVoice {};
    float timeSinceOnsetMs = 0.0f;
    std::array<std::array<float, kHistoryLength>, kModulatorCount> histories {};
    std::array<std::array<float, kHistoryLength>, kModulatorCount> curves {};
    std::array<float, kModulatorCount> currentValues {};
    const float* noiseTable = nullptr; // kept alive past the module (NoiseTableStore)
    std::array<Selector, kModulatorCount> selectors;
    std::array<ModulationNode, kModulatorCount> labelCopies {};
    Texture* badgeTextures[11] = {};
    Texture* rowBackground = nullptr;
    Texture* kindLabels[kModulatorCount] = {};
    float selectorGrey = 0.15f;
};
