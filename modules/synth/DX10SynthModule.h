#pragma once

// "DX10 FM Synth" ("mda DX10"): the FM synth core as a module. Its 16 parameters are nodes
// 0..15; the note frame reaches the core as multi-channel MIDI with a bend range of 2
// semitones and velocities from each voice's onset strength. The panel shows the program
// selector over a 4 x 4 grid of knobs. Binary state: 92 bytes.

#include "modules/synth/SynthCoreModule.h"

class DX10;

class DX10SynthModule final : public SynthCoreModule
{
public:
    // [message or loader] The core and the module as SynthCoreModule builds them.
    DX10SynthModule (ModuleAPI& api, const LoadData& data);
    ~DX10SynthModule() override;

    // [any] The core, for the panel's texts and the tests.
    const DX10& Core() const noexcept;

protected:
    void RenderControls (const Sprite& panel) override;
};
