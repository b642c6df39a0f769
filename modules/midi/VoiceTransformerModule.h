#pragma once

// Base of the MIDI effects that change each note while it sounds ("Transpose", "Chord
// Shifter", "String Retuning"). Every output note gets an id of its own from the shared note-id
// counter and follows one input note; a subclass decides how a new output note is changed
// (TransformNewVoice) and pushes each block's values into it (UpdateVoice), answering false
// when the note number must change, so that the note is ended and restarted downstream with a
// new id.
//
// A MIDI effect (plug-in kind 3). Process runs on the audio thread once per block; the
// constructor, Save and Load on the thread that loads or saves the patch.

#include "framework/DedoridModule.h"
#include "framework/FlatIntMap.h"

class VoiceTransformerModule : public DedoridModule
{
public:
    // [message or loader] Kind 3, empty output frame, rate 0, empty id map.
    explicit VoiceTransformerModule (ModuleAPI& api);
    ~VoiceTransformerModule() override = default;

    // [audio] Follows, removes, restarts and starts output voices for one block.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] Stores the rate for the subclasses.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;

    // [audio] Changes a copy of the input voice just before an output voice is made from it.
    virtual void TransformNewVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& copy) noexcept = 0;
    // [audio] Pushes the block's values into the output voice; false when it must restart.
    virtual bool UpdateVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& output,
                              float blockMs) noexcept = 0;

    // [any] The frame the last Process returned and the number of output ids being followed.
    const DedoridFrame& OutputFrame() const noexcept { return output; }
    int MappedCount() const noexcept { return idMap.Size(); }

protected:
    double sampleRate = 0.0;

private:
    // [audio] Step of Process: makes an output voice from input voice v (restart: pressure at
    // least 1; onset: the strike as it is). A refused note still uses up one id.
    void CreateVoice (const DedoridFrame::Voice& v, bool restart, bool enabled, float blockMs) noexcept;

    DedoridFrame output;
    // Output note id -> input note id; one entry per output voice (at most 16).
    FlatIntMap<DedoridFrame::kMaxVoices> idMap;
};
