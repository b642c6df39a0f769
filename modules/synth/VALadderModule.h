#pragma once

// "VA Ladder": a fixed 500 Hz saturating four-pole low-pass (resonance 0.1, drive 2.1) on the
// block's audio. Stereo blocks are filtered from the left channel into both; mono blocks in
// place; other formats pass untouched. No parameters or settings of its own.

#include "framework/DedoridModule.h"
#include "modules/synth/VALadderFilter.h"

class VALadderModule final : public DedoridModule
{
public:
    // [message or loader] Plug-in kind 2 (audio effect).
    explicit VALadderModule (ModuleAPI& api);
    ~VALadderModule() override;

    // [audio] Filters the audio as above; the frame passes unchanged.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] Rate, cleared states, 500 Hz, resonance 0.1, drive 2.1, coefficients.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;

    // [any] The ladder, for tests.
    const VALadderFilter& Ladder() const noexcept { return ladder; }

private:
    VALadderFilter ladder;
};
