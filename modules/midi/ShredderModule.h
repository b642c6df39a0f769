#pragma once

// "Shredder": turns held notes into fast scale runs. At every sixteenth-note step each held
// note moves by the step's number of scale degrees (row r of a column: r - 7 degrees), in the
// scale built on the note's own pitch class that fits the key best; the moved notes go through
// semitone quantisation (no bend range), so every change of pitch re-articulates the note
// downstream under a new id. Held notes follow their input notes by id (note carry-over).

#include "framework/QuantizeFrame.h"
#include "modules/midi/AbstractGridModule.h"

class ShredderModule : public AbstractGridModule<4, 15, 16>
{
public:
    // [message or loader] Row 7 (no move) on all steps of page 0, then the settings node or the
    // saved state.
    ShredderModule (ModuleAPI& api, const LoadData& data);
    ~ShredderModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;                       // [audio]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]

    // [any] Which of the three scales on the pitch class of `note` shares the most weight with
    // the key (root and key scale): the third scale when it scores above both others, else
    // minor when above major, else major.
    static ScaleChoice PickScale (int note, int root, const ScaleChoice& key) noexcept;

    const DedoridFrame& QuantizedFrame() const noexcept { return quantized; }

protected:
    void OnBarStart() noexcept override { DrawStepOffsets (0.0f, -7); }

private:
    NoteIdMap idMap;
    DedoridFrame quantized;
};
