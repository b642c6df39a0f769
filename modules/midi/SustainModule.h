#pragma once

// "Sustain" / "Sustainer" and "Freeze": keeps notes sounding after the player lets them go, in
// one of three kinds chosen on the panel:
//
// - infinite (0): a released note rings, under an id of its own, at the mean of its last
//   pitches until the next note is struck;
// - freeze (1): the notes held when the module is switched on keep their values; new notes are
//   ignored until it is switched off;
// - piano (2): a released note fades by exp(ln(0.001) × block length / T) per block, T = 10000 ×
//   (parameter 3)² ms, and ends when its pressure reaches 1.
//
// Parameter 0 switches the module; choosing another kind switches it off. Both the held and
// the infinite frame are updated in every block whatever the kind. At most 8 notes are held.
// Process runs on the audio thread; the kind is written by the selector on the GL thread.

#include "framework/DedoridModule.h"
#include "framework/FlatIntMap.h"

#include <atomic>
#include <string>

class PatchNode;

class SustainModule : public DedoridModule
{
public:
    enum Kind
    {
        Infinite = 0,
        Freeze = 1,
        Piano = 2
    };

    // [message or loader] The infinite kind, switched off, release 0.5 (2.5 s), then the
    // settings node or the saved state; parameter 0's slot setting last.
    SustainModule (ModuleAPI& api, const LoadData& data);
    ~SustainModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override; // [audio]
    bool Save (ByteBuffer& out) override;                              // [message]
    bool Load (const LoadData& data) override;                         // [message]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]

    // [any] The per-block release factor for a block of `blockMs` and a release time of
    // `releaseMs` (0 gives 0).
    static float ReleaseFactor (float blockMs, float releaseMs) noexcept;

    // [any] The kind, 0..2 (a loaded or set value outside is used as infinite).
    int GetKind() const noexcept { return kind.load (std::memory_order_relaxed); }
    // [any] Loudness shown by the release knob, 0 when no note sounds. Relaxed: a display.
    float DisplayLevel() const noexcept { return displayLevel.load (std::memory_order_relaxed); }
    const DedoridFrame& HeldFrame() const noexcept { return held; }
    const DedoridFrame& InfiniteFrame() const noexcept { return infinite; }

    struct Selector : DedoridModule::DarkSlotMachineSelector
    {
        explicit Selector (SustainModule& m) : module (&m) {}
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override;
        // [gl] Switches the module off (parameter 0's stored value 0, unless the node is a
        // controller or a link), then stores the kind.
        void Set (int value) override;
        int Get() override { return module->GetKind(); }
        SustainModule* module;
    };
    Selector selector { *this };

private:
    // [audio] The infinite kind's frame: notes under ids of their own that hold the mean of
    // their last pitches after their input note ends, until the next onset.
    void InfiniteSustain (const DedoridFrame& in, bool on) noexcept;

    Texture* selectorTexture = nullptr;
    Texture* levelTexture = nullptr;
    // Relaxed: written by the selector on the GL thread, read once per block; one value.
    std::atomic<int> kind { Infinite };
    std::atomic<float> displayLevel { 0.0f };
    DedoridFrame held;
    DedoridFrame infinite;
    // Input note id → id in the infinite frame. At most 16 inputs stay mapped between blocks
    // and one block adds at most 16: 32 entries never run out.
    FlatIntMap<32> idMap;
};
