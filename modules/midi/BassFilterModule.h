#pragma once

// "Auto Bassist" / "Bass Filter" (bass mode) and "Auto Melody" (melody mode): turns
// polyphonic playing into one line. The output holds at most one note, with a note id of its
// own, at a whole semitone: in bass mode the lowest newly struck note at or below the pitch
// limit, in melody mode the highest at or above it. The note follows its input by pitch
// (rounded to the semitone) and ends when no input voice of age 2 or more lies within 3.5
// semitones of it. Works behind any tracker.

#include "modules/midi/NoteFilterModule.h"

#include <atomic>
#include <string>

class BassFilterModule : public NoteFilterModule
{
public:
    enum Mode : std::uint8_t
    {
        Bass = 0,
        Melody = 1
    };
    static constexpr int kLowestLimit = 28; // selector entry 0
    static constexpr int kLimitEntries = 64;

    // [message or loader] Limit 57, the switch on, then the load data.
    BassFilterModule (ModuleAPI& api, Mode mode, const LoadData& data);
    ~BassFilterModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override; // [audio]
    bool Save (ByteBuffer& out) override;                              // [message]
    bool Load (const LoadData& data) override;                         // [message]
    void SetupPanel (const std::string& caption) override;             // [gl]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] The caption of the limit: "HIGHEST BASS PITCH" or "LOWEST MELODY PITCH".
    const char* LimitCaption() const noexcept;
    const DedoridFrame& OutputFrame() const noexcept { return output; }
    // [any] The output's voice count after the last block. Relaxed: a lamp.
    int OutputCount() const noexcept { return outputCount.load (std::memory_order_relaxed); }

    const Mode mode;
    // The pitch limit (a MIDI note; loaded values are not clamped). Written by the selector on
    // the GL thread, read once per block. Relaxed: a single value.
    std::atomic<int> limit { 57 };

    struct HighestBassPitchSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit HighestBassPitchSelector (BassFilterModule& m) : module (&m) {}
        int GetCount() override { return kLimitEntries; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module->limit.store (value + kLowestLimit, std::memory_order_relaxed); }
        int Get() override { return module->limit.load (std::memory_order_relaxed) - kLowestLimit; }
        BassFilterModule* module;
    };
    HighestBassPitchSelector limitSelector { *this };

private:
    DedoridFrame output;
    std::atomic<int> outputCount { 0 };
    Texture* selectorTexture = nullptr;
    Texture* captionTexture = nullptr;
};
