#pragma once

// "Arpeggiator": turns the held notes into a rhythmic arpeggio. Five rows stand for positions
// in the sorted held chord (row 0 the lowest), 16 columns for sixteenth-note steps. At every
// bar start each column draws one of its active rows; at each step the held note of that row
// sounds as a new note with its own id. Two consecutive steps whose cells are equal hold the
// sounding note; a column without active cells (row -1) also holds, so an empty column never
// silences the module. Releasing the chord ends the arpeggio in the same block.

#include "modules/midi/AbstractGridModule.h"

class ArpeggiatorModule : public AbstractGridModule<4, 5, 16>
{
public:
    // Row of steps 0..15 of the default pattern on page 0.
    static constexpr int kDefaultRows[16] { 0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 4, 3, 2, 1 };

    // [message or loader] The default pattern, then the settings node or the saved state.
    ArpeggiatorModule (ModuleAPI& api, const LoadData& data);
    ~ArpeggiatorModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;                       // [audio]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]

    struct HeldNote
    {
        int nid = -1;   // input note id, -1 for none
        int octave = 0; // semitones added to its pitch
    };
    // [any] The held note that plays `row` (0..4) of the chord in `in`: none without voices,
    // with seven or more, or for a row outside 0..4 when two or more notes are held.
    static HeldNote PickHeldNote (int row, const DedoridFrame& in) noexcept;

protected:
    void OnBarStart() noexcept override { DrawStepOffsets (-1.0f, 0); }
};
