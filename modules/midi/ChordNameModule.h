#pragma once

// Names the chord that the voices of the note frame form, relative to a key the user picks, and
// shows the key selector and the chord name. A part of the keyboard display: it analyses the
// frame the keyboard hands it on the audio thread and draws its overlay in the scales view. No
// catalogue name creates it on its own.
//
// Threads: Analyse on the audio thread writes chordRoot and chordType; the GL thread reads them
// without a lock (a frame may pair a root and a type of two consecutive blocks). The key is
// written by the selector on the GL thread and read by the audio thread.

#include "framework/DedoridModule.h"
#include "livetracks/ChordDetection.h"

#include <atomic>
#include <string>

struct Sprite;

class ChordNameModule : public DedoridModule
{
public:
    static constexpr const char* kKeyHint = "Select they key you play in, for naming chords accordingly.";

    // [message or loader] Key C (3, counted from A); the caption, spare, chord and selector
    // textures; no settings of its own are read.
    ChordNameModule (ModuleAPI& api, const LoadData& data);

    // [audio] Names the chord of the frame's voices: the candidate of DetectChords with the
    // lowest ChordCandidateScore (the first listed among equals), none when nothing sounds or
    // the winner misses or adds more than two tones. Allocates nothing.
    void Analyse (const DedoridFrame& frame) noexcept;

    // [gl] Key selector and chord name in `area` (narrowed to 0.9 of its width): side by side
    // when the area is more than twice as wide as high, else one above the other.
    void DrawOverlay (const Sprite& area, const MouseState& mouse);

    // [gl] "" when no chord is named, else the root's name and the type's suffix ("Cmaj7").
    std::string ChordText() const;

    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    int Key() const noexcept { return key.load (std::memory_order_relaxed); }
    int ChordRoot() const noexcept { return chordRoot.load (std::memory_order_relaxed); }
    int ChordType() const noexcept { return chordType.load (std::memory_order_relaxed); }
    // [gl] Times the chord texture was redrawn (it is only when the text changes).
    int ChordRedraws() const noexcept { return chordRedraws; }
    Texture* ChordTexture() const noexcept { return chordTexture; }
    Texture* SelectorTexture() const noexcept { return selectorTexture; }

    // Twelve keys, "A Major" .. "Ab Major"; its background is 0.05 lighter than the panel.
    struct KeySelector : SlotMachineSelector
    {
        explicit KeySelector (ChordNameModule& m) : module (&m) {}
        void DrawBackground (Texture* texture, const ModuleStyle& style) override;
        int GetCount() override { return 12; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override { return module->Key(); }
        ChordNameModule* module;
    };
    KeySelector keySelector { *this };

private:
    // Each a single 32-bit value; relaxed: a display value, a torn pair lasts one frame.
    std::atomic<int> key { 3 };
    std::atomic<int> chordRoot { -1 };
    std::atomic<int> chordType { 0 };
    std::string drawnChordText;
    int chordRedraws = 0;
    Texture* keyCaption = nullptr;
    Texture* chordCaption = nullptr;
    Texture* spare = nullptr;
    Texture* chordTexture = nullptr;
    Texture* selectorTexture = nullptr;
};
