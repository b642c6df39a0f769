#pragma once

// What the two core-driven synth modules share: a module of plug-in kind 1 (instrument) that
// owns one synthesis core and mirrors every core parameter into one of its parameter nodes
// (node i = parameter i), so knobs, modulation and automation act on the core. Each block it
// evaluates the nodes into the core's current program, turns the note frame into MIDI,
// makes the block stereo and lets the core render it; the frame passes on with bit 0 of its
// flags word set. Settings are saved as text (program name, one value per parameter) and can
// also be restored from a binary state: the program index (int32) and that program's record,
// little-endian.
//
// Threads. Construction, Load and LoadState run on the message or loader thread while a patch
// loads; Prepare and ProcessAudio on the audio thread; SetupPanel, Render, DrawKnob and the
// selectors on the GL thread. Nothing on the GL thread touches the core: knobs and selectors
// write stored nodes (relaxed atomic stores), and a program chosen on the panel is an atomic
// request that the next block applies before it reads the nodes. The audio thread reads the
// live nodes.

#include "framework/DedoridModule.h"
#include "modules/midi/FrameToMidi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace juce
{
class MidiBuffer;
}

class SynthCore;
struct Rect;

class SynthCoreModule : public DedoridModule
{
public:
    // The differences between the modules built on this class.
    struct Traits
    {
        int bendRange = 2;         // semitones of the pitch wheel the conversion sends
        bool mpe = false;          // MPE conversion (else plain multi-channel)
        bool noteNodes = false;    // velocity and channel pressure from STRIKE and PRESSURE nodes
        bool passesTiming = false; // the conversion gets the sample rate, block length and time
        float panelWidth = 2.0f;   // panel units
        const char* beyondTableText = ""; // program selector text past the table
    };

    static constexpr int kPanelTextures = 5; // captions 0..2, selector rows 3 and 4
    static constexpr int kMaxLegatoInterval = 7; // semitones; the conversion limits it with MPE
    static constexpr int kMidiBufferBytes = 4096; // room for the most one frame's change can give
    static constexpr int kEngineBlock = 128;      // samples rendered when a block brings no audio

    // [message or loader] Builds the module around its core (program 0, 44100 Hz): textures,
    // then the settings node through Load, else the binary state through LoadState, else the
    // current program into the nodes; finally the nodes into the current program.
    SynthCoreModule (ModuleAPI& api, std::unique_ptr<SynthCore> core, const Traits& traits, const LoadData& data);
    ~SynthCoreModule() override;

    // [stopped] Writes parameter i of the core's current program and recomputes; the node is
    // not changed, so the next block's node values replace it.
    void SetParameterValue (int index, float value) override;
    // [audio] Program request, nodes into the core, frame to MIDI, stereo block rendered by
    // the core; the frame is handed on with flags bit 0 set and its voices unchanged.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] The core's sample rate (rates that are not positive are ignored).
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [message] "program : <name>", then "<key> : <value>" per parameter (two decimals).
    bool Save (ByteBuffer& out) override;
    // [message or loader] Program by exact name, then the keys (case ignored) into the nodes;
    // false without a settings node.
    bool Load (const LoadData& data) override;
    // [message or loader] Takes a state of exactly StateSize() bytes whose program index lies
    // within the table; anything else changes nothing and answers false.
    bool LoadState (const void* data, int size) override;
    bool ProducesAudio() override { return true; }

    // [gl] The default panel, the selector rows and the knobs.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] Node i's value, its key as caption and the core's display text of that value.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    // [any] The module's width, kind 255, the other fields 0.
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Bytes of the binary state: 4 + the program record.
    int StateSize() const noexcept;
    // [message] The binary state of the current program; read while no block renders (the
    // record is the core's, which the audio thread writes every block).
    std::vector<std::uint8_t> GetState() const;

    // [any] The program whose parameters the core plays: the last one applied.
    int CurrentProgram() const noexcept { return shownProgram.load (std::memory_order_relaxed); }
    // [any] Keys of the parameters (the core's parameter names), in index order.
    int ParameterCount() const noexcept;
    const char* ParameterKey (int index) const noexcept;

    // The program selector: items are the core's programs.
    struct ProgramSelector : DedoridModule::SlotMachineSelector
    {
        explicit ProgramSelector (SynthCoreModule& owner) : module (owner) {}
        // [gl] The program count.
        int GetCount() override;
        // [gl] Program i's name; the module's text past the table.
        std::string GetItemText (int index) override;
        // [gl] Requests program i (an index outside the table requests the current one again);
        // the next block selects it and writes its parameters into the nodes.
        void Set (int index) override;
        // [gl] The current program (a requested one once it has been applied).
        int Get() override;

        // 1 once the drum has been centred on the current item; cleared by an atomic exchange
        // whenever a program is applied, so the drum centres again.
        std::atomic<int> positioned { 0 };

    private:
        SynthCoreModule& module;
    };

    ProgramSelector programSelector { *this };

    // [any] The core, for tests and the panel's texts. Only the audio thread may change it once
    // the module runs.
    const SynthCore& GetCore() const noexcept { return *core; }
    // [audio] The MIDI the core was given in the last block (for tests and probes).
    const juce::MidiBuffer& LastBlockMidi() const noexcept { return *midi; }

protected:
    // [any] The rule for writing a plain value into node i of a parameter block, as relaxed
    // atomic stores: clamped to 0..1 (NaN as 0); type 26 keeps it in time 1, type 27 in level
    // B, type 110 is left unchanged, every other type takes it in levels A and C.
    static void WriteNode (ModulationNode& node, float value) noexcept;
    // [any] Node i of the stored block evaluated at the host's time; 0 without a block.
    float StoredValue (int index) const noexcept;
    // [any] Writes a value into stored node i (the rule above).
    void WriteStoredNode (int index, float value) noexcept;

    // The panel's textures, made through the host API's caption factory: three group
    // captions (the subclass writes them in SetupPanel) and the two selector rows.
    Texture* panelTextures[kPanelTextures] {};
    // [gl] Shows a selector's current text in its row texture (row 0 the program selector,
    // row 1 the subclass's second selector), redrawn only when the text changed. The rolling
    // drum of the selector controls replaces this plain row.
    void ShowSelectorRow (const Sprite& panel, int row, const std::string& text, const Rect& rect);
    // [gl] Places a knob texture in the panel and registers its parameter spot.
    void PlaceKnob (const Sprite& panel, int parameter, const Rect& rect);
    // [gl] Places a texture over the rectangle of the panel.
    void PlaceTexture (const Sprite& panel, Texture* texture, const Rect& rect);

    // [gl] The subclass's knobs, captions and second selector; the program row is drawn first.
    virtual void RenderControls (const Sprite& panel) = 0;
    // [gl] True for knobs drawn with the envelope look (a letter instead of a caption), with
    // the letter; knobs that draw nothing answer false from DrawsKnob.
    virtual bool EnvelopeLetter (int index, char& letter) const noexcept;
    virtual bool DrawsKnob (int index) const noexcept;

    std::unique_ptr<SynthCore> core;

private:
    // [audio] A requested program: selected, its parameters into the stored and live nodes.
    void ApplyRequestedProgram() noexcept;
    // [audio, message] Node values into the current program, then one recomputation.
    void NodesIntoCore (const ParameterBlock& nodes) noexcept;
    // [message] The current program's parameters into the stored nodes.
    void ProgramIntoNodes() noexcept;

    Traits traits;
    double sampleRate = 0.0;
    MidiNoteMap noteMap;
    DedoridFrame previousFrame;
    DedoridFrame emptyFrame;            // the frame converted when a block brings none
    std::unique_ptr<juce::MidiBuffer> midi; // one block's MIDI, cleared per block
    ModulationNode strikeNode;          // STRIKE and PRESSURE sources, made once
    ModulationNode pressureNode;
    float scratchLeft[256] {};          // where the core renders when a block has no audio
    float scratchRight[256] {};
    std::atomic<int> requestedProgram { -1 };
    std::atomic<int> shownProgram { 0 };
    std::string shownSelectorText[2];   // GL thread: what each selector row shows
};
