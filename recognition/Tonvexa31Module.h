#pragma once

// The "Tonvexa 3.1" guitar tracker (tracking model "Flash"): a monophonic tracker without a
// worker thread. Once per engine block, on the engine audio thread, it mixes the block to mono
// and runs its whole analysis (Tonvexa31Core) in ProcessAudio; the core's frame goes to the
// chain. It reports the instrument kind 10 (guitar) and keeps no settings of its own.
//
// The INPUT GAIN and GATE knobs carry help texts but do not act on the analysis: the core's
// gate is the host's tracker gate as it stood when the module was made.
//
// Threads: construction and Prepare while no block runs on this module ([stopped]: the
// message or loader thread, and the engine's first block, which prepares before it
// processes); ProcessAudio on the engine audio thread; the panel operations on the GL thread,
// touching only textures and parameter values.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/HeardInput.h"
#include "recognition/Tonvexa31Core.h"
#include "recognition/TrackerNoteDisplay.h"

#include <atomic>
#include <string>

class Tonvexa31Module : public DedoridModule, public Tonvexa31Core, public HeardInput
{
public:
    // The lowest pitch the catalogue's "Tonvexa 3.1" entry passes: MIDI note 39.
    static constexpr float kLowestFrequency = 77.78174591064453f;

    // The tracking-model selector: "Monophonic", "No Bends", "Expressive" ask the host to
    // replace this tracker by the main tracker with that model; "Flash" is this one.
    struct PolyphonySelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit PolyphonySelector (Tonvexa31Module& module) : owner (module) {}
        int GetCount() override { return 4; }
        std::string GetItemText (int index) override;
        // [gl] Items 0..2 post the replacement (it runs later on the message thread and
        // destroys this module); item 3 does nothing.
        void Set (int index) override;
        // [any] Always 3 ("Flash").
        int Get() override { return 3; }

        // [any] The module description that item i asks for; empty for the other items.
        static std::string ReplacementFor (int index);

        Tonvexa31Module& owner;
    };

    // [message or loader] The base with plug-in kind 6 and the core; selector, textures, the
    // instrument kind and the two help texts.
    Tonvexa31Module (ModuleAPI& api, float lowestFrequency);
    ~Tonvexa31Module() override;

    // The frame path of the module is the base's pass-through; the core's Process is reached
    // as Tonvexa31Core::Process.
    using DedoridModule::Process;

    // [stopped] Sets the core up for the rate.
    void Prepare (std::uint8_t channels, int rate, int blockSize) override;
    // [audio] Mixes the block into its mono buffer (the block becomes mono) and returns the
    // core's frame for it. A block without a mono buffer is analysed as silence and left as it
    // is: nothing is allocated here. The incoming frame is not used. Notes whether the mono
    // mix carried anything (HeardInput): a stereo take whose sides cancel gives it silence.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;

    // [message] Nothing to save or load: both answer false.
    bool Save (ByteBuffer&) override { return false; }
    bool Load (const LoadData&) override { return false; }

    // [gl] The panel is the default module panel (the base's SetupPanel and Render) in the
    // tracker panel's layout, with the tracking-model drum where the main tracker has its own:
    // the "TRACKING MODEL" label at (0.02, 0.61, 0.96, 0.05) and the drum at (0.02, 0.66,
    // 0.69, 0.08). Knobs 0 ("?"), 2 ("INPUT GAIN", whole decibels) and 6 ("GATE").
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    PolyphonySelector polyphonySelector { *this };
    Texture* modelLabel = nullptr;      // "TRACKING MODEL", for the selector
    Texture* modelDrum = nullptr;       // the selector's drum
    Texture* displayTextureA = nullptr; // the analysis display's two curves
    Texture* displayTextureB = nullptr;
    Texture* displayTextureC = nullptr;
    // Only its texture is made: the instrument icon. The panel draws none of these textures.
    TrackerNoteDisplay display;

private:
    // What the core analyses for a block without a mono buffer: the block's count of zeros.
    MonoBuffer silence;
};
