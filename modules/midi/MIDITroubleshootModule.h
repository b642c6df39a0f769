#pragma once

// "MIDI Troubleshooter": converts the chain's note frames into MIDI with the MIDI output base's
// settings (format, channel, bend range, pressure mode, knobs) but sends nothing. Each block's
// MIDI is read back into display values for MIDI channels 1 to 8 (key, bend in semitones,
// velocity, pressure, CC 74), and the panel draws one velocity ring and one pressure ring per
// sounding channel over a row of 24 key columns, so a user can see whether the per-note
// expression a receiver gets is what was played. Notes and audio pass through unchanged; the
// module keeps no settings.
//
// Threads: ProcessPlugin writes the display values on the audio thread; Render reads them on
// the GL thread. Each value is a relaxed atomic float: no lock and no wait on either side, and
// a frame may show values of two different blocks.

#include "modules/midi/AbstractMIDIOutputModule.h"
#include "render/Rect.h"

#include <atomic>
#include <cstdint>
#include <string>

class MIDITroubleshootModule : public AbstractMIDIOutputModule
{
public:
    static constexpr int kChannels = 8;         // MIDI channels 1 .. 8 are shown
    static constexpr int kRingPoints = 16;      // the sixteenth repeats the first
    static constexpr int kKeyColumns = 24;      // keys 40 .. 63
    static constexpr int kLowestKey = 40;
    static constexpr std::uint32_t kVelocityColour = 0xFFFFFFFFu;
    static constexpr std::uint32_t kPressureColour = 0xFF800000u;
    static constexpr float kVelocityLineWidth = 0.005f;
    static constexpr float kPressureLineWidth = 0.015f;
    static constexpr float kPanelWidth = 9.0f;
    static constexpr std::uint32_t kPanelColourWord = 0xFF202020u; // kind 255, colour 0x202020
    static constexpr float kBaseBand = 0.4f; // the MIDI selectors and knobs: the top of the panel

    // The values shown for one channel, as read in one go for a frame.
    struct ChannelValues
    {
        float note = 0.0f; // key of the last note-on, 0 after its note-off (0: no note)
        float bend = 0.0f; // semitones
        float velocity = 0.0f;
        float pressure = 0.0f;
        float timbre = 0.0f; // CC 74
    };

    // One ring: centre, radii and the points of the closed strip, in fractions of the whole
    // panel sprite. The x radius is a third of the y radius.
    struct Ring
    {
        PointF centre;
        float radiusX = 0.0f;
        float radiusY = 0.0f;
        float points[2 * kRingPoints] {};
    };

    // [any] Where a channel's rings sit: keys 40 .. 63 span x 0.25 .. 1.0, one key every 1/32,
    // a key's centre in the middle of its column; timbre 0 at y 0.57, 127 near 0.33. Not
    // clipped: other keys and large bends land outside the panel.
    static PointF RingCentre (float note, float bend, float timbre) noexcept;
    // [any] A value 0 .. 127 as a ring's y radius: value / 128 / 10.
    static float RingRadius (float value) noexcept;
    // [any] The closed ring around `centre` with y radius `radius`.
    static void MakeRing (PointF centre, float radius, Ring& ring) noexcept;
    // [any] Key column k (0 .. 23) of the caption's frame row.
    static Rect KeyColumn (int k) noexcept;

    // [message or loader] The factory's maker: base defaults every time (no load data).
    MIDITroubleshootModule (ModuleAPI& api, EngineServices& engine, const juce::PluginDescription& description);

    // [gl] The base panel set-up, then the 24 key-column frames on the caption's layer 1.
    void SetupPanel (const std::string& caption) override;
    using AbstractMIDIOutputModule::Render;
    // [gl] The base panel in the top 0.4, then the rings of every sounding channel.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [audio] Reads the block's MIDI into the display values; sends nothing, returns nothing,
    // leaves the audio block alone.
    void ProcessPlugin (DedoridAudioBlock* block, DedoridFrame* converted, juce::MidiBuffer& midi,
                        juce::MidiBuffer& returned) noexcept override;

    // [any] Channel i's (0 .. 7) values now.
    ChannelValues Shown (int channel) const noexcept;
    // [gl] The rings of the last drawn frame (valid for channels whose note was not 0).
    const Ring& VelocityRing (int channel) const noexcept { return velocityRings[channel]; }
    const Ring& PressureRing (int channel) const noexcept { return pressureRings[channel]; }

private:
    // Written on the audio thread, read on the GL thread; relaxed order throughout: each value
    // stands alone and nothing else is published with it.
    std::atomic<float> note[kChannels] {};
    std::atomic<float> bend[kChannels] {};
    std::atomic<float> velocity[kChannels] {};
    std::atomic<float> pressure[kChannels] {};
    std::atomic<float> timbre[kChannels] {};
    // [gl] The strips handed to the line drawing must outlive the frame: the module keeps them.
    Ring velocityRings[kChannels];
    Ring pressureRings[kChannels];
};
