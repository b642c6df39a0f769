#pragma once

// "Code": a hold-and-release stage for the note frame, plus a small structure editor over a
// skin file on its panel whose "SAVE" button generates stack-machine C text.
//
// Notes that end at the input are held or faded while the switch (parameter 7) is on:
// "PIANO-TYPE" fades them by 60 dB over 10000 x release^2 ms (release: parameter 3);
// "HOLD CHORD" holds them at their pressure and lets no new note in until the switch is off.
// With the switch off an ended note leaves at once. At most 8 notes are kept; a new note
// pushes out the weakest.
//
// The skin is "Code/Default.skin" in the data folder's "Skins" folder, read once at
// construction; edits live with the module and are never saved. The generated text has no
// consumer: it goes to the log and is kept for inspection.
//
// Threads: Process on the audio thread (parameters, kind and the output frame only); Render,
// the editor and the generator on the GL thread; Save and Load on the message thread.

#include "framework/DedoridModule.h"
#include "hosting/SkinEditor.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

class CodeModule : public DedoridModule
{
public:
    enum Kind
    {
        PianoType = 0,
        HoldChord = 1
    };
    static constexpr int kReleaseParameter = 3;
    static constexpr int kSwitchParameter = 7;
    static constexpr const char* kSkinFolder = "Skins";
    static constexpr const char* kSkinPath = "Code/Default.skin";
    static constexpr int kFirstGlyph = 32;
    static constexpr int kGlyphCount = 95; // character codes 32 .. 126

    // [message or loader] Kind "HOLD CHORD", release 0.7, switch off, the skin read and laid
    // out; then the settings (or the saved state); parameter 7's slot setting 4 last.
    CodeModule (ModuleAPI& api, const LoadData& data);
    ~CodeModule() override;

    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;                         // [audio]
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override; // [gl]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;   // [gl]
    bool Save (ByteBuffer& out) override;                                                     // [message]
    bool Load (const LoadData& data) override;                                                // [message]
    void Prepare (uint8_t channels, int sampleRate, int blockSize) override;                  // [message]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                       // [gl]

    // [any] The per-block factor of a released note: 60 dB over 10000 x release^2 ms. A
    // release of 0 or less gives 0 (the note leaves at once); a block of no length gives 1.
    static float DecayFactor (float blockMs, float release) noexcept;
    // [any] The release knob's text: 10 x release^2 seconds with one decimal ("4.9s").
    static std::string ReleaseText (float release);

    int GetKind() const noexcept { return kind.load (std::memory_order_relaxed); }
    void SetKind (int k) noexcept { kind.store (k > 0 ? HoldChord : PianoType, std::memory_order_relaxed); }
    float Level() const noexcept { return level.load (std::memory_order_relaxed); }
    const DedoridFrame& Output() const noexcept { return output; }
    SkinEditor& Editor() noexcept { return editor; }
    // [gl] The text blocks of the last generation (empty when it was refused).
    const std::vector<std::string>& Generated() const noexcept { return generated; }
    // [gl] The editor area and the "SAVE" button for a panel sprite.
    static Sprite EditorArea (const Sprite& panel) noexcept;
    static Sprite SaveButton (const Sprite& panel) noexcept;
    // [gl] Runs the generator as the "SAVE" button does; logs the text or the refusal.
    void GenerateCode();

    struct Selector : DedoridModule::SlotMachineSelector
    {
        explicit Selector (CodeModule& m) : module (&m) {}
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module->SetKind (value); }
        int Get() override { return module->GetKind(); }
        CodeModule* module;
    };
    Selector selector { *this };

private:
    void ReadSkin();
    void DrawEditor (const Sprite& area, const MouseState& mouse);
    void DrawGlyph (const Sprite& area, int column, int screenRow, char c, bool cursor, float shade);

    std::atomic<int> kind { HoldChord };
    // Relaxed: a display value, written once per block.
    std::atomic<float> level { 0.0f };
    DedoridFrame output;
    SkinEditor editor;
    std::vector<std::string> generated;
    Texture* background = nullptr;
    std::array<Texture*, kGlyphCount> glyphs {};
    Texture* saveButton = nullptr;
    Texture* scrollIndicator = nullptr;
    Texture* selectorTexture = nullptr;
};
