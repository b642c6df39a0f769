#pragma once

// "Legato": makes polyphonic playing more legato in two stages.
//
// - Stealing: a note that starts within `stealRange` semitones of a sounding note replaces the
//   quietest such note (range 0: the same rounded note); the replaced note returns, with its
//   own id, when the new one ends while the replaced one is still held.
// - Extension: a note that ends is held for N − 1 further blocks at the mean of its last
//   pitches, N = floor(extendMs / block length + 0.5), cut at once by any new note.
//
// Both stages run every block and keep their state; parameter 0 decides whether their result
// or the unchanged input leaves the module. The maps live in fixed arrays: nothing allocates
// on the audio thread. The selectors write the two settings from the GL thread.

#include "framework/DedoridModule.h"
#include "framework/FlatIntMap.h"

#include <atomic>
#include <cstdint>
#include <string>

class LegatoModule : public DedoridModule
{
public:
    static constexpr int kExtensionTable[6] { 0, 8, 13, 25, 50, 100 };

    // [message or loader] Range 5, 13 ms, parameter 0 stored 0 with slot setting 4 and the
    // stored values recorded as the slot's defaults, then the settings or the saved state.
    LegatoModule (ModuleAPI& api, const LoadData& data);
    ~LegatoModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override; // [audio]
    bool Save (ByteBuffer& out) override;                              // [message]
    bool Load (const LoadData& data) override;                         // [message]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Blocks a released note may sound: floor(ms / max(blockMs, 0.1) + 0.5).
    static int HoldBlocks (int extendMs, float blockMs) noexcept;

    const DedoridFrame& LegatoFrame() const noexcept { return legato; }
    const DedoridFrame& ExtendedFrame() const noexcept { return extended; }
    // [any] Whether a stage changed the notes in the last block. Relaxed: panel lamps.
    bool StealingActive() const noexcept { return stealingActive.load (std::memory_order_relaxed) != 0; }
    bool ExtendingActive() const noexcept { return extendingActive.load (std::memory_order_relaxed) != 0; }

    // Written by the selectors on the GL thread (single 32-bit stores), read once per block.
    // Relaxed: each is one value, a change takes effect at the next block.
    std::atomic<int> stealRange { 5 };
    std::atomic<int> extendMs { 13 };

    struct StageSelector : DedoridModule::DarkSlotMachineSelector
    {
        StageSelector (LegatoModule& m, bool extension) : module (&m), isExtension (extension) {}
        // Lit while its stage is active and parameter 0 is on; else on hover.
        float GetHighlight (const Sprite& sprite, const MouseState& mouse) override;
        LegatoModule* module;
        bool isExtension;
    };
    struct LegatoRangeSelector : StageSelector
    {
        explicit LegatoRangeSelector (LegatoModule& m) : StageSelector (m, false) {}
        int GetCount() override { return 13; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module->stealRange.store (value, std::memory_order_relaxed); }
        int Get() override { return module->stealRange.load (std::memory_order_relaxed); }
    };
    struct DeferredMsSelector : StageSelector
    {
        explicit DeferredMsSelector (LegatoModule& m) : StageSelector (m, true) {}
        int GetCount() override { return 6; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };
    LegatoRangeSelector rangeSelector { *this };
    DeferredMsSelector extensionSelector { *this };

private:
    // [audio] Removes note x from the legato frame; with `withReturn`, the note x had stolen
    // comes back when its input is still sounding within the limits.
    void Release (int x, bool withReturn, const DedoridFrame& input) noexcept;
    // [audio] The extension stage over the legato frame.
    void Extend() noexcept;

    DedoridFrame legato;   // the stealing stage's output
    DedoridFrame extended; // the extension stage's output
    // Stealer id → replaced id. Each entry belongs to a voice of the legato frame (at most 16).
    FlatIntMap<32> stealMap;
    // Note id → blocks it may still be held: alive and held notes of the extended frame.
    FlatIntMap<32> holdMap;
    float blockMs = 0.0f;
    std::atomic<std::uint8_t> stealingActive { 0 };
    std::atomic<std::uint8_t> extendingActive { 0 };
    Texture* selectorTextures[2] = {};
};
