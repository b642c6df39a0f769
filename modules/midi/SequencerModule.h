#pragma once

// "Sequencer": plays a drum or melody pattern of 15 rows by 16 sixteenth-note steps on four
// pages in time with the host transport. A cell is empty (0), soft (1, onset pressure 42) or
// loud (2, pressure 84; 3 and above, only through Load, 127). Equal values on consecutive
// steps tie one note; a change of value ends the note and starts a new one with a new id.
// While the transport plays and the module is on, the output holds only the pattern's notes
// (with the input's events); otherwise the input passes unchanged.

#include "modules/midi/AbstractGridModule.h"

class SequencerModule : public AbstractGridModule<4, 15, 16>
{
public:
    // General MIDI percussion keys of rows 0..14 in DRUM MAP mode.
    static constexpr int kDrumTable[15] { 35, 38, 41, 43, 45, 47, 48, 50, 42, 44, 46, 49, 51, 52, 55 };

    // [message or loader] An empty grid, then the settings node or the saved state.
    SequencerModule (ModuleAPI& api, const LoadData& data);
    ~SequencerModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;                       // [audio]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]

    // [any] Onset pressure of a cell value: 1 → 42, 2 → 84, 3 and above → 127.
    static float OnsetPressure (int value) noexcept;
};
