#pragma once

// "Chromatic": turns gliding note pitches into notes on the semitone grid (QuantizeFrame).
// While on (parameter 0) a note is held on its semitone, or bends up to the maximum bend, and
// is struck again with a new id when the pitch strays further; while off the threshold is 96,
// so notes follow the input unquantised. An eight-channel block is asked to correct each
// string's audio by the same amount; another block gets the correction flag on its deep buffer.

#include "framework/DedoridModule.h"
#include "framework/QuantizeFrame.h"

#include <atomic>
#include <string>

struct LoadData;

class ChromaticModule : public DedoridModule
{
public:
    // Bend allowance 0..4 semitones; not shown on the panel and not saved.
    struct MaxBendRangeSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit MaxBendRangeSelector (ChromaticModule& m) : module (m) {}
        int GetCount() override { return 5; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module.maxBend.exchange (value); }
        int Get() override { return module.maxBend.load(); }
        ChromaticModule& module;
    };

    // Whether a re-struck note takes the onset's strike (1) or its current pressure (0).
    struct StrikeSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit StrikeSelector (ChromaticModule& m) : module (m) {}
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module.strikeMode.exchange (value); }
        int Get() override { return module.strikeMode.load(); }
        ChromaticModule& module;
    };

    // [message or loader] Switch on (stored value 1), no bends, re-evaluate strike.
    ChromaticModule (ModuleAPI& api, const LoadData& data);

    // [audio] QuantizeFrame with the live bend allowance (96 while off).
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] The per-string correction of the output voices, or the deep buffer's flag.
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override;
    // [gl] The standard layout with the on/off button.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;

    const DedoridFrame& OutputFrame() const noexcept { return output; }

    std::atomic<int> maxBend { 0 };
    std::atomic<int> strikeMode { 0 };
    MaxBendRangeSelector bendSelector { *this };
    StrikeSelector strikeSelector { *this };

private:
    DedoridFrame output;
    NoteIdMap idMap;
};
