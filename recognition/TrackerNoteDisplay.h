#pragma once

// The note and level display state of the guitar, wind and hexaphonic trackers: the input
// level, the sounding voices (pitch, pressure, age) and the instrument icon texture. The
// tracking thread writes it once per block; the GL thread draws it. Every field is a relaxed
// atomic: each value stands alone, and a frame drawn from values of two different blocks only
// misdraws that frame.

#include <atomic>
#include <cstdint>

class ModuleAPI;
class Texture;
struct DedoridModule;
struct Sprite;
struct MouseState;

struct TrackerNoteDisplay
{
    static constexpr int kMaxVoices = 6;

    ModuleAPI* api = nullptr;
    std::int32_t instrumentKind = 0; // the tracker's mode; 50 for the wind tracker
    Texture* texture = nullptr;      // the instrument icon
    std::atomic<std::int32_t> voiceCount { 0 }; // 0..6
    std::atomic<float> pitch[kMaxVoices] {};    // MIDI, fractional
    std::atomic<float> pressure[kMaxVoices] {}; // at least 1
    std::atomic<std::int32_t> age[kMaxVoices] {}; // frames
    std::atomic<float> inputLevel { 0.0f };     // RMS of the gained mono input of the last block
    // The string display's point buffers (GL thread): the needles and the level lines of the
    // shown voices, rewritten every frame; the frame's line sprites point into them.
    float needlePoints[kMaxVoices * 8] {};
    float levelPoints[kMaxVoices * 4] {};

    TrackerNoteDisplay() = default;
    TrackerNoteDisplay (const TrackerNoteDisplay&) = delete;
    TrackerNoteDisplay& operator= (const TrackerNoteDisplay&) = delete;

    // [message] Makes the texture and draws the instrument icon for kind into it: the wind
    // icon for 50, the guitar icon for 10 and 20, the other-instrument icon otherwise.
    void Init (ModuleAPI& hostApi, int kind);

    // [any] Grey of the icon for a style background grey and the style's flat switch.
    static float IconGrey (int kind, float backgroundGrey, bool flat) noexcept;
};

// [gl] The display in the band (0, 0.1, 1, 0.44) of the sprite: the string levels of the
// sounding voices (DrawStringLevels with the instrument kind, the lowest note as reference and
// the pressures as levels), then the icon texture (fill 0). Returns that band.
Sprite DrawTrackerNoteDisplay (TrackerNoteDisplay& display, DedoridModule& module, const Sprite& sprite,
                               const MouseState& mouse, std::uint8_t lowestNote);
