/*
 * Shows the MIDI made from the notes as rings over a strip of key columns. On the audio thread
 * ProcessPlugin reduces each channel's messages to five atomic values: note, bend, velocity,
 * pressure and timbre. Render copies them once per frame through Shown, then draws a velocity ring
 * and a pressure ring for each sounding channel. A note value of 0 means the channel is silent,
 * and both sides depend on that convention.
 */
#include "modules/midi/MIDITroubleshootModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/PanelLayout.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <cmath>
#include <numbers>

namespace midi_troubleshoot_module_detail
{
// Relaxed: each display value stands alone; the panel accepts values of two blocks in a frame.
constexpr auto kRelaxed = std::memory_order_relaxed;

void Store (std::atomic<float>& value, float v) noexcept { value.store (v, kRelaxed); }
} // namespace midi_troubleshoot_module_detail

// An atomic that fell back to a hidden lock could make the audio thread wait for the drawing
// thread.
static_assert (std::atomic<float>::is_always_lock_free, "display values cross threads without a lock");

MIDITroubleshootModule::MIDITroubleshootModule (ModuleAPI& apiRef, EngineServices& engineRef,
                                                const juce::PluginDescription& pluginDescription)
    : AbstractMIDIOutputModule (apiRef, engineRef, pluginDescription, true, false)
{
}

// --- ring geometry ----------------------------------------------------------------------------

PointF MIDITroubleshootModule::RingCentre (float noteValue, float bendValue, float timbreValue) noexcept
{
    // One semitone is 0.75 / 24 = 1/32 of the panel, the width of a key column, and 1/48 adds half
    // a column. The lowest key without bend lands at 0.265625, the middle of column 0.
    const float x = ((noteValue + bendValue - (float) kLowestKey) / 24.0f + 1.0f / 48.0f) * 0.75f + 0.25f;
    // Timbre 0 gives 0.57 and 64 gives 0.45; higher values move the ring up, within the columns'
    // span of 0.3 to 0.6.
    const float y = 0.57f - 0.24f * timbreValue / 128.0f;
    return { x, y };
}

float MIDITroubleshootModule::RingRadius (float value) noexcept
{
    // A value of 64 gives 0.05 of the panel height; MakeRing uses a third of that horizontally.
    return value / 128.0f / 10.0f;
}

void MIDITroubleshootModule::MakeRing (PointF centre, float radius, Ring& ring) noexcept
{
    ring.centre = centre;
    ring.radiusY = radius;
    ring.radiusX = radius / 3.0f;
    // Fifteen steps over the whole turn: point 15 lands on point 0 again and closes the ring.
    for (int j = 0; j < kRingPoints; ++j)
    {
        const double theta = (double) j * 2.0 * std::numbers::pi / 15.0;
        ring.points[2 * j] = centre.x + (float) std::cos (theta) * ring.radiusX;
        ring.points[2 * j + 1] = centre.y + (float) std::sin (theta) * ring.radiusY;
    }
}

Rect MIDITroubleshootModule::KeyColumn (int k) noexcept
{
    // The strip starts at 0.25 to match RingCentre; changing the origin or width in one place only
    // would shift rings off their keys.
    return { 0.25f + (float) k / 32.0f, 0.3f, 1.0f / 32.0f, 0.3f };
}

// --- audio ------------------------------------------------------------------------------------

void MIDITroubleshootModule::ProcessPlugin (DedoridAudioBlock*, DedoridFrame*, juce::MidiBuffer& midi,
                                            juce::MidiBuffer&) noexcept
{
    namespace detail = midi_troubleshoot_module_detail;
    // Read once, so all bends in this block use the same range; without a processor it is 0.
    const int range = processor != nullptr ? processor->bendRange.load() : 0;
    for (const auto meta : midi)
    {
        const std::uint8_t* raw = meta.data;
        // The shortest message used here, channel pressure, has two bytes, so raw[1] is valid
        // below.
        if (raw == nullptr || meta.numBytes < 2)
            continue;
        const int status = raw[0] & 0xf0;
        if (status < 0x80 || status > 0xe0)
            continue; // system messages carry no channel
        const int i = raw[0] & 0x0f; // channel - 1
        if (i >= kChannels)
            continue; // channels 9 to 16 are not shown
        const int data1 = raw[1];
        const int data2 = meta.numBytes >= 3 ? raw[2] : 0;
        switch (status)
        {
            case 0x90:
                // A note-on with velocity 0 is a note-off in MIDI, so it stores the silent value
                // 0.
                detail::Store (note[i], data2 > 0 ? (float) data1 : 0.0f);
                detail::Store (velocity[i], (float) data2);
                break;
            case 0x80:
                detail::Store (note[i], 0.0f);
                detail::Store (velocity[i], (float) data2);
                break;
            // Joins two 7-bit halves, low one first: bytes 0 and 64 give 8192, the centre of the
            // 14-bit range.
            case 0xe0: detail::Store (bend[i], (float) PitchBendToSemitones (data1 | (data2 << 7), range)); break;
            case 0xd0: detail::Store (pressure[i], (float) data1); break;
            case 0xb0:
                // Controller 74 is the one MPE uses for timbre; other controllers are ignored.
                if (data1 == 74)
                    detail::Store (timbre[i], (float) data2);
                break;
            default: break;
        }
    }
}

MIDITroubleshootModule::ChannelValues MIDITroubleshootModule::Shown (int channel) const noexcept
{
    namespace detail = midi_troubleshoot_module_detail;
    ChannelValues v;
    if (channel < 0 || channel >= kChannels)
        return v;
    v.note = note[channel].load (detail::kRelaxed);
    v.bend = bend[channel].load (detail::kRelaxed);
    v.velocity = velocity[channel].load (detail::kRelaxed);
    v.pressure = pressure[channel].load (detail::kRelaxed);
    v.timbre = timbre[channel].load (detail::kRelaxed);
    return v;
}

// --- panel ------------------------------------------------------------------------------------

PanelLayout& MIDITroubleshootModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = kPanelWidth;
    out.colourWord = kPanelColourWord;
    out.flags = 0;
    return out;
}

void MIDITroubleshootModule::SetupPanel (const std::string& newCaption)
{
    DedoridModule::SetupPanel (newCaption);
    // There may be no upper panel to draw into, in which case the key frames are left out.
    if (upperPanel == nullptr)
        return;
    auto& frames = upperPanel->GetLayer (1);
    for (int k = 0; k < kKeyColumns; ++k)
    {
        const Rect r = KeyColumn (k);
        frames.BevelFrameXY (r.x, r.y, r.w, r.h, 0.2f, 0.6f, 0.2f, 0.0f, 0.5f);
    }
}

void MIDITroubleshootModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    // The inherited controls get only the top band, while the rings below use the whole panel.
    AbstractMIDIOutputModule::Render (panel.TopPartOf (kBaseBand), mouse, loop);

    // One copy of the display values for the frame; the rings are computed from it alone.
    ChannelValues shown[kChannels];
    for (int i = 0; i < kChannels; ++i)
    {
        shown[i] = Shown (i);
        // Skipped channels keep old points in their rings; the drawing loops test the same copied
        // note, so those points are not drawn.
        if (shown[i].note == 0.0f)
            continue;
        const PointF centre = RingCentre (shown[i].note, shown[i].bend, shown[i].timbre);
        MakeRing (centre, RingRadius (shown[i].velocity), velocityRings[i]);
        MakeRing (centre, RingRadius (shown[i].pressure), pressureRings[i]);
    }

    // The points are fractions of the whole panel: its rectangle without its texture, y taken
    // as it is (offset 0, scale 1).
    const Sprite frame = panel.Sub (0.0f, 0.0f, 1.0f, 1.0f);
    // The host colour is shared state, so it is read before the rings change it and put back at
    // the end.
    std::uint32_t previousColour = 0;
    hostApi->GetColour (&previousColour);
    hostApi->SetColour (kVelocityColour);
    for (int i = 0; i < kChannels; ++i)
        if (shown[i].note > 0.0f)
            DrawSpriteAt (frame, velocityRings[i].points, kRingPoints, kVelocityLineWidth, 0.0f, 1.0f, 0);
    hostApi->SetColour (kPressureColour);
    for (int i = 0; i < kChannels; ++i)
        if (shown[i].note > 0.0f)
            DrawSpriteAt (frame, pressureRings[i].points, kRingPoints, kPressureLineWidth, 0.0f, 1.0f, 0);
    // Later sprites of this module keep the colour they had before the rings.
    hostApi->SetColour (previousColour);
}
