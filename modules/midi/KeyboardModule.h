#pragma once

// "Keyboard": shows the notes of the frame that passes through its slot in one of five views
// (piano keys, octave bands, fretboard, fretboard with the scale of a key, the program log) and
// lets the user play one note by clicking its keys. Every incoming voice passes on unchanged;
// at most one voice, the mouse note, is added. It contains a chord name display (scales view)
// and a log display (troubleshooting view), and drives its parameter 1 with the smoothed mean
// pitch of the played notes so that it can serve as a modulation source.
//
// Threads: the GL thread queues mouse events into a single-producer, single-consumer queue of
// 100 events; the audio thread drains it, builds the processing frame and the trails, and fills
// the display frame, trail points and string lines only in ObserveFrame, which the host calls
// under the slot's try-lock; the GL thread reads them in Render under the same lock.

#include "framework/DedoridModule.h"
#include "livetracks/StringTuning.h"
#include "modules/midi/ChordNameModule.h"
#include "modules/midi/LogModule.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

struct MouseNoteEvent
{
    std::int32_t note = 0;
    float pitch = 0.0f;
    float pressure = 0.0f; // 0: release
    float brightness = 0.0f;
};
static_assert (std::is_trivially_copyable_v<MouseNoteEvent>);

// One writer thread (GL), one reader thread (audio). A full queue drops the NEW event: the
// writer never touches the reader's index.
class MouseNoteQueue
{
public:
    static constexpr int kCapacity = 100;

    bool Push (const MouseNoteEvent& event) noexcept; // [gl]
    bool Pop (MouseNoteEvent& event) noexcept;        // [audio]
    int Dropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    std::array<MouseNoteEvent, kCapacity + 1> cells {};
    std::atomic<int> writeIndex { 0 };
    std::atomic<int> readIndex { 0 };
    std::atomic<int> dropped { 0 };
};

class KeyboardModule : public DedoridModule
{
public:
    enum View
    {
        keyboardView = 0,
        seeboardView = 1,
        fretboardView = 2,
        scalesView = 3,
        logView = 4
    };
    static constexpr int kTrailSlots = 8;
    static constexpr int kTrailLength = 600;
    static constexpr int kTrailPoints = 8;
    static constexpr int kDiscs = 12;
    static constexpr const char* kHexHint = "Tonvexa 3 HEX required for accurate string mapping";
    static constexpr int kHexTrackerKind = 17;

    struct PitchTrail
    {
        int noteId = 0; // 0: free
        int age = 0;
        float level = 0.0f;
        float pitch[kTrailLength] {};
        int pitchIndex = 0;
        float brightness[kTrailLength] {};
        int brightnessIndex = 0;
    };
    struct TrailPoints
    {
        float xy[2 * kTrailPoints] {};
        int count = 0;
        float level = 0.0f;
    };
    struct StringLine
    {
        float points[6] {}; // three (x, y) points, y from the bottom of the neck
        float thickness = 0.0f;
        float dotX = 0.0f;
        float dotY = 0.0f;
        float bend = 0.0f;
    };

    // [message or loader] The two contained parts, the textures, standard tuning, the queue,
    // the default view from the patch name, parameter 1 at 0.5, then the settings or state.
    KeyboardModule (ModuleAPI& api, const LoadData& data);
    ~KeyboardModule() override;

    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override; // [audio]
    void ObserveFrame (const DedoridFrame* output) noexcept override;                             // [audio, under the slot's try-lock]
    void SetupPanel (const std::string& caption) override;                                         // [gl]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;         // [gl]
    bool Save (ByteBuffer& out) override;                                                          // [message]
    bool Load (const LoadData& data) override;                                                     // [message]
    const ModuleStyle& GetStyle() override;                                                        // [gl or loader]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // --- geometry, shared by the audio side and the drawing -------------------------------
    // [any] Fret wire f of the neck (0 the nut): 1.7 (1 - e^(-(f + 0.4)/16)); -0.01 for f < 0.
    static float FretWire (int f) noexcept;
    // [any] Where a note on fret u sits: mid-fret for u >= 1, else 0.04 (open string).
    static float FretPosition (int u) noexcept;
    // [any] Place of pitch p across W = 7 octaves white keys starting at lowestKey; 1 for a
    // note off the keyboard or above 119.
    static float KeyX (float pitch, int lowestKey, int octaves) noexcept;
    // [any] max(12, 12 floor(n / 12)).
    static int LowestKeyFor (int stringNote) noexcept;
    // [any] 0 when the name contains "piano" or "organ" in any case, else 1.
    static int DefaultViewFor (const std::string& patchName);

    // [gl] Queues a mouse note event; false when the queue is full (the event is dropped).
    bool QueueMouseEvent (int note, float pressure, float brightness) noexcept;

    // [any] State for the drawing and for tests.
    int GetType() const noexcept { return type.load (std::memory_order_relaxed); }
    void SetType (int view);
    int LowestKey() const noexcept { return lowestKey.load (std::memory_order_relaxed); }
    int Octaves() const noexcept { return octaves.load (std::memory_order_relaxed); }
    int HeldMouseNote() const noexcept { return heldMouseNote.load (std::memory_order_relaxed); }
    const MouseNoteQueue& Queue() const noexcept { return mouseQueue; }
    const DedoridFrame& DisplayFrame() const noexcept { return display; }
    const PitchTrail& Trail (int slot) const noexcept { return trails[(size_t) slot]; }
    const TrailPoints& Points (int slot) const noexcept { return trailPoints[(size_t) slot]; }
    const StringLine& String (int s) const noexcept { return strings[(size_t) s]; }
    const StringTuning& Tuning() const noexcept { return tuning; }
    bool RedrawPending() const noexcept { return redrawPending.load (std::memory_order_relaxed); }
    ChordNameModule& ChordName() noexcept { return chordName; }
    LogModule& Log() noexcept { return log; }

    // Texture handles for the panel tests.
    struct Textures
    {
        Texture* background = nullptr;
        Texture* octaveBand = nullptr;
        Texture* whiteKey = nullptr;
        Texture* litWhiteKey = nullptr;
        Texture* blackKey = nullptr;
        Texture* litBlackKey = nullptr;
        Texture* marker = nullptr;
        Texture* dot = nullptr;
        Texture* fretboard = nullptr;
        Texture* selector = nullptr;
        std::array<Texture*, kDiscs> discs {};
    };
    const Textures& GetTextures() const noexcept { return textures; }

    struct TypeSelector : SlotMachineSelector
    {
        explicit TypeSelector (KeyboardModule& m) : module (&m) {}
        int GetCount() override { return 5; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module->SetType (value); }
        int Get() override { return module->GetType(); }
        KeyboardModule* module;
    };
    TypeSelector typeSelector { *this };

private:
    // [audio] A7: trail slots from the first eight voices of the processing frame.
    void UpdateTrails() noexcept;
    // [audio] O3, O4.
    void ComputeTrailPoints() noexcept;
    void ComputeStrings() noexcept;
    // [any] 0 .. 32767, the module's own generator (one draw per trail point).
    int NextRandom() noexcept;

    // --- drawing (KeyboardPanel.cpp) --------------------------------------------------------
    void DrawStaticTextures();
    void DrawFretboard (const Sprite& area, const MouseState& mouse, int view);
    void DrawKeyboard (const Sprite& keys, const Sprite& panel, const MouseState& mouse, int view);
    // [gl] K5/K6 pointer handling of one key; answers whether the pointer is over it.
    bool HandleKey (const Sprite& key, int note, const MouseState& mouse, const Sprite& panel);
    void Release();
    void Press (int note, float v);

    ChordNameModule chordName;
    LogModule log;

    std::atomic<int> type { 1 };
    std::atomic<int> lowestKey { 36 };
    std::atomic<int> octaves { 1 };
    StringTuning tuning;
    int drawnKey = -1;
    std::atomic<bool> redrawPending { true };

    MouseNoteQueue mouseQueue;
    // Written by the GL thread before it queues a press and after a release; the audio thread
    // ends the mouse voice whenever it reads 0, so a release lost to a full queue never leaves
    // a note hanging.
    std::atomic<int> heldMouseNote { 0 };
    int storedNote = 0;
    float storedPitch = 0.0f;
    float storedPressure = 0.0f;
    float storedBrightness = 0.0f;

    DedoridFrame mouseFrame;
    DedoridFrame processing;
    DedoridFrame display;
    std::array<PitchTrail, kTrailSlots> trails {};
    std::array<TrailPoints, kTrailSlots> trailPoints {};
    std::array<StringLine, 6> strings {};
    std::uint32_t randomState = 0x2545F491u;

    // GL-side copies for the line sprites (they must live until the frame is drawn).
    std::array<TrailPoints, kTrailSlots> drawnTrails {};
    std::array<StringLine, 6> drawnStrings {};
    std::array<int, 6> stringPitch {};
    std::array<float, 128> noteLevels {};
    bool previewFrame = false;

    Textures textures;
};
