#include "modules/midi/KeyboardModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/ModuleStyle.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace keyboard_module_detail
{
// White-key index (plus 0.5 for a black key) of each pitch class within its octave, from C.
constexpr float kKeyPlace[12] { 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f, 5.5f, 6.0f };

// The place of whole note n, or 1 when it is not on the keyboard.
float NotePlace (int n, int lowestKey, int octaves) noexcept
{
    const int offset = n - lowestKey;
    if (offset < 0 || offset >= 12 * octaves || n > 119)
        return 1.0f;
    const float W = 7.0f * (float) octaves;
    return (0.475f + 7.0f * (float) (offset / 12) + kKeyPlace[offset % 12]) / W;
}

// A trail takes the voice's age and level (its pressure, at least 1) and `copies` new ring
// entries of its current pitch and brightness.
void FollowVoice (KeyboardModule::PitchTrail& t, const DedoridFrame::Voice& v, int copies) noexcept
{
    t.age = v.age;
    const float p = v.pressure.Current();
    t.level = p > 1.0f ? p : 1.0f;
    for (int c = 0; c < copies; ++c)
    {
        t.pitchIndex = (t.pitchIndex + 1) % KeyboardModule::kTrailLength;
        t.pitch[t.pitchIndex] = v.pitch.Current();
        t.brightnessIndex = (t.brightnessIndex + 1) % KeyboardModule::kTrailLength;
        t.brightness[t.brightnessIndex] = v.brightness.Current();
    }
}
} // namespace keyboard_module_detail

// --- the mouse queue ----------------------------------------------------------------------------

bool MouseNoteQueue::Push (const MouseNoteEvent& event) noexcept
{
    const int w = writeIndex.load (std::memory_order_relaxed);
    const int next = (w + 1) % (kCapacity + 1);
    // Acquire: the reader's slot must be free before it is overwritten.
    if (next == readIndex.load (std::memory_order_acquire))
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    cells[(size_t) w] = event;
    // Release: the event's bytes are visible before the reader sees the new index.
    writeIndex.store (next, std::memory_order_release);
    return true;
}

bool MouseNoteQueue::Pop (MouseNoteEvent& event) noexcept
{
    const int r = readIndex.load (std::memory_order_relaxed);
    // Acquire: pairs with the writer's release.
    if (r == writeIndex.load (std::memory_order_acquire))
        return false;
    event = cells[(size_t) r];
    // Release: the cell is read before the writer may reuse it.
    readIndex.store ((r + 1) % (kCapacity + 1), std::memory_order_release);
    return true;
}

// --- construction and settings --------------------------------------------------------------------

KeyboardModule::KeyboardModule (ModuleAPI& api, const LoadData& data)
    : DedoridModule (api, 3), chordName (api, LoadData {}), log (api, 7)
{
    auto make = [&api] { return api.CreateTexture (1); };
    textures.background = make();
    textures.octaveBand = make();
    textures.whiteKey = make();
    textures.litWhiteKey = make();
    textures.blackKey = make();
    textures.litBlackKey = make();
    textures.marker = make();
    textures.dot = make();
    textures.fretboard = make();
    textures.selector = make();
    for (auto& disc : textures.discs)
        disc = make();

    tuning.SetStandardGuitar();
    mouseFrame.Clear();
    processing.Clear();
    display.Clear();
    // Room for the control changes of a block, so the copies on the audio thread reuse it.
    processing.controlChanges.reserve (256);
    display.controlChanges.reserve (256);

    const PatchInfo* patch = api.GetPatchInfo();
    type.store (DefaultViewFor (patch != nullptr ? patch->name : std::string {}));
    api.SetParameterValue (0, 1, 0.5f);
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

KeyboardModule::~KeyboardModule() = default;

int KeyboardModule::DefaultViewFor (const std::string& patchName)
{
    std::string lower = patchName;
    std::transform (lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return lower.find ("piano") != std::string::npos || lower.find ("organ") != std::string::npos ? 0 : 1;
}

bool KeyboardModule::Save (ByteBuffer& out)
{
    out.AppendKeyInt ("type : ", GetType(), true);
    return true;
}

bool KeyboardModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
        if (child->name == "type")
        {
            const int value = child->ChildCount() == 1 ? PatchNode::IntValueIfFits (*child->Child (0)).value_or (0) : 0;
            // The log view is never restored from a patch.
            type.store (std::clamp (value, 0, 3));
        }
    redrawPending.store (true);
    return true;
}

void KeyboardModule::SetType (int view)
{
    view = std::clamp (view, 0, 4);
    type.exchange (view);
    hostApi->SetVerboseLog (view == logView ? 1 : 0);
    redrawPending.store (true);
}

const ModuleStyle& KeyboardModule::GetStyle()
{
    // One copy for the class, rewritten from the shared record at every call, so the panel is
    // a little darker than the rest and follows every change of the look.
    static ModuleStyle darker;
    if (const ModuleStyle* shared = hostApi->GetStyle())
        darker = *shared;
    darker.backgroundGrey -= 0.04f;
    return darker;
}

PanelLayout& KeyboardModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 9.0f;
    out.colourWord = 0xFFF0A095u; // red F0, green A0, blue 95; kind 255
    return out;
}

std::string KeyboardModule::TypeSelector::GetItemText (int index)
{
    static const char* const names[5] { "KEYBOARD", "SEEBOARD", "FRETBOARD", "GUITAR SCALES", "LOG TROUBLE" };
    return index >= 0 && index < 5 ? names[index] : "";
}

// --- geometry ---------------------------------------------------------------------------------------

float KeyboardModule::FretWire (int f) noexcept
{
    if (f < 0)
        return -0.01f;
    return 1.7f * (1.0f - std::exp (-((float) f + 0.4f) / 16.0f));
}

float KeyboardModule::FretPosition (int u) noexcept
{
    return u >= 1 ? (FretWire (u - 1) + FretWire (u)) * 0.5f : 0.04f;
}

float KeyboardModule::KeyX (float pitch, int low, int octaveCount) noexcept
{
    namespace d = keyboard_module_detail;
    if (! std::isfinite (pitch))
        return 1.0f;
    const float f = std::floor (pitch);
    const int n = (int) f;
    const float a = d::NotePlace (n, low, octaveCount);
    if (a >= 1.0f)
        return 1.0f;
    const float b = d::NotePlace (n + 1, low, octaveCount);
    return a + (pitch - f) * (b - a);
}

int KeyboardModule::LowestKeyFor (int stringNote) noexcept
{
    return std::max (12, 12 * (int) std::floor ((float) stringNote / 12.0f));
}

int KeyboardModule::NextRandom() noexcept
{
    // xorshift32: one instance's sequence, touched by the audio thread only.
    randomState ^= randomState << 13;
    randomState ^= randomState >> 17;
    randomState ^= randomState << 5;
    return (int) (randomState & 0x7FFFu);
}

// --- audio side ------------------------------------------------------------------------------------

bool KeyboardModule::QueueMouseEvent (int note, float pressure, float brightness) noexcept
{
    // The held note is written before the event is queued: the audio thread that sees a press
    // also sees its note held, and one that reads 0 may end the mouse voice. Release: pairs
    // with the audio thread's acquire.
    heldMouseNote.store (pressure != 0.0f ? note : 0, std::memory_order_release);
    return mouseQueue.Push ({ note, (float) note, pressure, brightness });
}

DedoridFrame* KeyboardModule::ProcessAudio (DedoridAudioBlock*, DedoridFrame* frame) noexcept
{
    if (frame == nullptr)
        return frame;
    if (GetType() == scalesView)
        chordName.Analyse (*frame);
    lowestKey.store (LowestKeyFor (hostApi->GetStringNote (0)), std::memory_order_relaxed);

    MouseNoteEvent event;
    bool startedNow = false;
    while (mouseQueue.Pop (event))
    {
        if (event.pressure == 0.0f)
        {
            mouseFrame.voiceCount = 0;
            continue;
        }
        if (event.note < 1 || event.note > 126)
            continue;
        if (mouseFrame.voiceCount == 0 || mouseFrame.voices[0].note != event.note)
        {
            mouseFrame.voiceCount = 0;
            if (event.pressure > 0.0f && event.pressure <= 10000.0f && event.note >= 2)
            {
                mouseFrame.voices[0].Start (TakeNoteId(), event.note, (float) event.note, event.pressure, 0.5f, 0, -1);
                mouseFrame.voiceCount = 1;
                startedNow = true;
            }
        }
        storedNote = event.note;
        storedPitch = event.pitch;
        storedPressure = event.pressure;
        storedBrightness = event.brightness;
    }
    // A release that a full queue dropped still ends the note: the GL thread clears the held
    // note before it queues the release. Acquire: pairs with its store.
    if (heldMouseNote.load (std::memory_order_acquire) == 0)
        mouseFrame.voiceCount = 0;

    // A note started in this block leaves with age 1, so that the modules after this one see
    // its onset; its values follow from the next block on.
    if (mouseFrame.voiceCount > 0 && ! startedNow)
        mouseFrame.voices[0].PushValues ((float) storedNote, (float) storedNote, storedPressure, storedBrightness);

    processing.voiceCount = std::min (frame->voiceCount, (int) DedoridFrame::kMaxVoices);
    for (int i = 0; i < processing.voiceCount; ++i)
        processing.voices[i] = frame->voices[i];
    DedoridFrame::CopyEvents (processing, *frame);
    processing.programChange = frame->programChange;
    processing.reserved = frame->reserved;
    processing.blockMs = frame->blockMs;

    if (mouseFrame.voiceCount > 0 && processing.voiceCount <= 7 && storedPressure > 0.0f && storedPressure <= 10000.0f
        && storedNote >= 2 && storedNote <= 127)
        processing.voices[processing.voiceCount++] = mouseFrame.voices[0];

    UpdateTrails();
    return &processing;
}

void KeyboardModule::UpdateTrails() noexcept
{
    bool updated[kTrailSlots] {};
    int newVoices[kTrailSlots] {};
    int newCount = 0;
    const int count = std::min (processing.voiceCount, kTrailSlots);
    for (int i = 0; i < count; ++i)
    {
        const auto& v = processing.voices[i];
        if (v.age == 1)
        {
            newVoices[newCount++] = i;
            continue;
        }
        for (int s = 0; s < kTrailSlots; ++s)
        {
            auto& t = trails[(size_t) s];
            if (t.noteId != 0 && t.noteId == v.nid)
            {
                keyboard_module_detail::FollowVoice (t, v, 1);
                updated[s] = true;
                break;
            }
        }
    }
    for (int s = 0; s < kTrailSlots; ++s)
        if (! updated[s])
            trails[(size_t) s].noteId = 0;
    for (int k = 0; k < newCount; ++k)
    {
        const auto& v = processing.voices[newVoices[k]];
        for (int s = 0; s < kTrailSlots; ++s)
        {
            auto& t = trails[(size_t) s];
            if (t.noteId != 0)
                continue;
            t.noteId = v.nid;
            keyboard_module_detail::FollowVoice (t, v, 200);
            updated[s] = true;
            break;
        }
    }
}

void KeyboardModule::ObserveFrame (const DedoridFrame*) noexcept
{
    display.voiceCount = processing.voiceCount;
    for (int i = 0; i < processing.voiceCount; ++i)
        display.voices[i] = processing.voices[i];
    display.blockMs = processing.blockMs;

    int notes[6] {};
    bool changed = false;
    for (int s = 0; s < 6; ++s)
    {
        notes[s] = hostApi->GetStringNote (s);
        changed = changed || notes[s] != tuning.OpenNote (s);
    }
    if (changed)
    {
        tuning.SetSixStrings (notes);
        redrawPending.store (true, std::memory_order_relaxed);
    }
    if (chordName.Key() != drawnKey)
        redrawPending.store (true, std::memory_order_relaxed);

    ComputeTrailPoints();
    ComputeStrings();
}

void KeyboardModule::ComputeTrailPoints() noexcept
{
    const int low = LowestKey();
    const int octaveCount = Octaves();
    for (int s = 0; s < kTrailSlots; ++s)
    {
        const auto& t = trails[(size_t) s];
        auto& points = trailPoints[(size_t) s];
        if (t.noteId < 1)
        {
            points.count = 0;
            continue;
        }
        for (int k = 0; k < kTrailPoints; ++k)
        {
            const float pitch = t.pitch[(size_t) ((t.pitchIndex - 8 * k + kTrailLength) % kTrailLength)];
            const float bright = t.brightness[(size_t) ((t.brightnessIndex - 8 * k + kTrailLength) % kTrailLength)];
            const float r = (float) NextRandom();
            points.xy[2 * k] = KeyX (pitch, low, octaveCount);
            points.xy[2 * k + 1] = (1.0f - (bright + r / 32768.0f) / 50.0f) * 0.7f + 0.1f;
        }
        points.count = kTrailPoints;
        points.level = t.level;
    }
}

void KeyboardModule::ComputeStrings() noexcept
{
    for (int s = 0; s < 6; ++s)
    {
        auto& line = strings[(size_t) s];
        const float y0 = 0.1f + 0.16f * (float) s;
        line.thickness = 0.0f;
        line.points[0] = 0.0f, line.points[1] = y0;
        line.points[2] = 0.5f, line.points[3] = y0;
        line.points[4] = 1.0f, line.points[5] = y0;
        line.dotX = 2.0f;
        line.dotY = y0;
        line.bend = 0.0f;
    }
    for (int i = 0; i < display.voiceCount; ++i)
    {
        const auto& v = display.voices[i];
        if (v.string < 0 || v.string > 5)
            continue;
        auto& line = strings[(size_t) v.string];
        const float y0 = 0.1f + 0.16f * (float) v.string;
        int u = tuning.FretOf (v.string, v.note);
        float t = v.pitch.Current() - (float) v.note;
        // A note bent down by more than half a tone is drawn on the fret below, bent up.
        for (int guard = 0; t < -0.5f && guard < 128; ++guard)
        {
            t += 1.0f;
            u -= 1;
        }
        const float x = FretPosition (u);
        line.dotX = x;
        line.dotY = y0 + t / 10.0f;
        line.bend = t;
        line.points[0] = 0.0f, line.points[1] = y0;
        line.points[2] = x, line.points[3] = y0 + t / 10.0f;
        line.points[4] = 1.0f, line.points[5] = y0;
        if (x > 1.0f)
        {
            const float y = y0 + t / 10.0f + (x - 1.0f) * t / 10.0f;
            line.points[2] = 1.0f, line.points[3] = y;
            line.points[5] = y;
        }
        const float p = v.pressure.Current();
        line.thickness = p > 1.0f ? std::min (0.9f, 0.01f + p / 400.0f) : 0.0125f;
    }
}
