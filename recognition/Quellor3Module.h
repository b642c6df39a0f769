#pragma once

// The bass tracker ("Quellor 3", also created for "Quellor 2"): the Level1 tracker with the
// choice of the instrument's lowest note (E1 for a bass, E2 for a guitar), instrument kind 20,
// the polyphony choice saved in the patch ("polyphony : 1|2") and the lowest-note drum and the
// way to the tracker set-up list on its panel. The lowest note is not saved: every new module
// starts at E1.
//
// Threads: as Level1TrackingModule. The lowest note is one atomic value, written by the drum on
// the GL thread and read by the tracking thread once per block.

#include "recognition/Level1TrackingModule.h"

#include <atomic>
#include <cstdint>
#include <string>

struct LoadData;

class Quellor3Module : public Level1TrackingModule
{
public:
    static constexpr std::uint32_t kFrameFlags = 256;
    static constexpr int kInstrumentKind = 20;

    // "E1 BASS" (28) or "E2 GUITAR" (40).
    struct LowestNoteSelector : DedoridModule::DarkSlotMachineSelector
    {
        int GetCount() override { return 2; }
        // 0 "E1 BASS", 1 "E2 GUITAR", else "-".
        std::string GetItemText (int index) override;
        // [gl] 40 for index 1, 28 for any other.
        void Set (int index) override;
        // [any] 1 while the note is 40, else 0.
        int Get() override;

        // Relaxed: a lone value, nothing is published with it.
        std::atomic<std::int32_t> lowestNote { 28 };
    };

    // [message or loader] Restores the polyphony from the data's settings block when it has
    // one (else the base ignores a saved state).
    Quellor3Module (ModuleAPI& api, EngineServices* engine, const LoadData& data);
    ~Quellor3Module() override;

    // [any] The selector's note.
    int GetLowestNote() override { return lowestNoteSelector.lowestNote.load (std::memory_order_relaxed); }
    // [message] "polyphony : <1|2>".
    bool Save (ByteBuffer& out) override;
    // [message or loader] "polyphony" (0 when missing); false without a settings block.
    bool Load (const LoadData& data) override;
    // [gl] The default module panel, the top strip's tracker list, the lowest-note drum, then
    // the Level1 panel.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using Level1TrackingModule::Render;

    LowestNoteSelector lowestNoteSelector;
    Texture* lowestNoteTexture = nullptr;
};
