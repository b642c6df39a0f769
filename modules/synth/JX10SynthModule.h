#pragma once

// "JX10 AM Synth" ("mda JX10"): the two-oscillator synth core as a module. Its 24 parameters
// are nodes 0..23; the note frame reaches the core as MPE MIDI with a bend range of 8
// semitones, velocities from a STRIKE node and channel pressure from a PRESSURE node. Besides
// the program selector it has a selector for the glide mode (parameter 3). Binary state: 124
// bytes.

#include "modules/synth/SynthCoreModule.h"

#include <string>

class JX10;

class JX10SynthModule final : public SynthCoreModule
{
public:
    static constexpr int kGlideParameter = 3;
    static constexpr int kGlideModes = 8;
    static constexpr int kFirstEnvelopeKnob = 11; // parameters 11..18: filter and amp ADSR
    static constexpr int kLastEnvelopeKnob = 18;

    // [message or loader] The core and the module as SynthCoreModule builds them.
    JX10SynthModule (ModuleAPI& api, const LoadData& data);
    ~JX10SynthModule() override;

    // [gl] The default panel; then the group captions "OSCILLATORS", "FILTER" and "AMP".
    void SetupPanel (const std::string& caption) override;

    // [any] The glide selector's text of mode i (blanks included); empty outside 0..7.
    static const char* GlideText (int mode) noexcept;

    // The glide mode as a drum beside the program selector.
    struct GlideSelector : DedoridModule::SlotMachineSelector
    {
        explicit GlideSelector (JX10SynthModule& owner) : module (owner) {}
        // [gl] 8.
        int GetCount() override { return kGlideModes; }
        // [gl] GlideText (i).
        std::string GetItemText (int index) override { return GlideText (index); }
        // [gl] Writes i / 7 into node 3.
        void Set (int index) override;
        // [gl] floor (node 3 at the host's time × 7 + 0.5).
        int Get() override;

    private:
        JX10SynthModule& module;
    };

    GlideSelector glideSelector { *this };

    // [any] The core, for the panel's texts and the tests.
    const JX10& Core() const noexcept;

protected:
    void RenderControls (const Sprite& panel) override;
    bool EnvelopeLetter (int index, char& letter) const noexcept override;
    bool DrawsKnob (int index) const noexcept override;
};
