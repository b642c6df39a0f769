#pragma once

// "Pitch Filter" / "Note Filter": passes the notes whose note number lies between FROM and TO
// (both included); the others are held back. The switch is parameter 0's stored value (its
// modulation has no effect). Works behind any tracker.

#include "modules/midi/NoteFilterModule.h"

#include <atomic>
#include <string>

class PitchFilterModule : public NoteFilterModule
{
public:
    // [message or loader] FROM 40, TO 64, then the load data.
    PitchFilterModule (ModuleAPI& api, const LoadData& data);
    ~PitchFilterModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override; // [audio]
    bool Save (ByteBuffer& out) override;                              // [message]
    bool Load (const LoadData& data) override;                         // [message]
    void SetupPanel (const std::string& caption) override;             // [gl]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // The two limits, notes 0..126, written by the selectors on the GL thread and read once
    // per block. Relaxed: each is a single value whose change only affects later onsets.
    std::atomic<int> from { 40 };
    std::atomic<int> to { 64 };

    // A selector over notes 0..126: "E 1" .. "D#7" for 28..99, "?" otherwise.
    struct LimitSelector : DedoridModule::DarkSlotMachineSelector
    {
        LimitSelector (std::atomic<int>& limitValue) : limit (&limitValue) {}
        int GetCount() override { return 127; }
        std::string GetItemText (int index) override;
        void Set (int value) override { limit->store (value, std::memory_order_relaxed); }
        int Get() override { return limit->load (std::memory_order_relaxed); }
        std::atomic<int>* limit;
    };
    struct LowPitchSelector : LimitSelector
    {
        explicit LowPitchSelector (PitchFilterModule& m) : LimitSelector (m.from) {}
    };
    struct HighPitchSelector : LimitSelector
    {
        explicit HighPitchSelector (PitchFilterModule& m) : LimitSelector (m.to) {}
    };

    LowPitchSelector lowSelector { *this };
    HighPitchSelector highSelector { *this };

private:
    Texture* selectorTextures[2] = {};
    Texture* labelTextures[2] = {};
};
