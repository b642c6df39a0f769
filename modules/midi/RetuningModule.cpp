/*
 * Keeps an output frame of its own in which the input notes sound at the pitches of an adjustable
 * scale. Each output note has a fresh id, and a map leads from it to the input id it follows.
 * Every degree parameter holds two things: its value is the offset from the even division of the
 * range, and its levelB says whether the degree is on. The panel changes these from the GL thread,
 * and Process applies them to sounding notes in the next block, ending or restarting notes where
 * needed. Once the microtonal part is active it takes over Process, Save and most of the panel.
 */
#include "modules/midi/RetuningModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/ParameterControls.h"
#include "modules/midi/OutputVoices.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

std::string RetuningModule::RootSelector::GetItemText (int index)
{
    return NoteNameWithOctave (index + 28, true);
}

// The selector counts from 0 while keyCentre is a note number, so 28 is added here and in
// GetItemText. The labels depend on the root and are redrawn at the next Render.
void RetuningModule::RootSelector::Set (int value)
{
    module.keyCentre.exchange (value + 28);
    module.relabelDegrees.store (true);
}

// Entry 0 stands for 6 notes and entry 12 for 18. Degree offsets are measured in steps of range /
// n, so under a new count the old ones would mean other pitches; all degrees go back to centred
// and on.
void RetuningModule::NumNotesInScaleSelector::Set (int value)
{
    module.notesInScale.exchange (std::clamp (value + 6, 6, 18));
    module.ResetDegrees();
    module.relabelDegrees.store (true);
}

std::string RetuningModule::ScaleRangeSelector::GetItemText (int index)
{
    static const char* const texts[] = { "10/9", "8/5", "3/2", "5/3", "2/1", "3/1", "4/1" };
    return index >= 0 && index < 7 ? texts[index] : "-";
}

void RetuningModule::ScaleRangeSelector::Set (int value)
{
    // In the order of the texts in GetItemText; the two tables must stay in step.
    static const double ratios[] = { 1.1111111111111112, 1.6, 1.5, 1.6666666666666667, 2.0, 3.0, 4.0 };
    const double r = value >= 0 && value < 7 ? ratios[value] : 1.0;
    // The ratio in cents divided by 100, which is semitones: 2/1 gives 12 and 3/2 about 7.02.
    module.scaleRange.exchange ((float) (1200.0 * std::log (r) / std::log (2.0) / 100.0));
    module.ResetDegrees();
}

RetuningModule::RetuningModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3), microtonal (api)
{
    output.Clear();
    importTexture = api.NewTexture (1);
    for (auto*& t : selectorTextures)
        t = api.NewTexture (1);
    wheelTexture = api.NewTexture (1);
    // Before Load, so settings that are absent or empty leave every degree on and centred.
    ResetDegrees();
    if (data.settings != nullptr)
        Load (data);
}

// Puts all degree parameters, also those beyond the current count, to 0.5 (no offset) and levelB 1
// (on). Init drops whatever the node held before, links included.
void RetuningModule::ResetDegrees()
{
    if (storedParameters == nullptr)
        return;
    const int slot = OwnSlot();
    for (int d = 0; d < kDegreeCount; ++d)
    {
        auto& node = (*storedParameters)[d];
        node.Init (ModulationNode::Scalar);
        node.StoreValue (0.5f);
        node.levelB = 1.0f;
        hostApi->SetSlotSetting (slot, d, 3);
    }
}

bool RetuningModule::DegreeOn (int degree) const noexcept
{
    if (storedParameters == nullptr || degree < 0 || degree >= kDegreeCount)
        return false;
    return (*storedParameters)[degree].levelB != 0.0f;
}

// Rounds the pitch to the nearest key and counts it from the root, modulo the number of notes.
// With root 40 and 12 notes, 38.6 rounds to one key below the root and gives degree 11. The added
// 99 * n does not change the remainder, and the second modulo brings negative values into 0..n-1.
// The clamp keeps the conversion to int defined; NaN and infinity are read as pitch 0.
int RetuningModule::DegreeOf (float pitch) const noexcept
{
    const int n = notesInScale.load (std::memory_order_relaxed);
    const float x = std::isfinite (pitch) ? std::clamp (pitch, -10000.0f, 10000.0f) : 0.0f;
    const int k = (int) std::floor (x - (float) keyCentre.load (std::memory_order_relaxed) + 0.5f) + 99 * n;
    return ((k % n) + n) % n;
}

// The tuned pitch of a whole key. Every n keys span one range: with root 40, 7 notes and a range
// of 12, key 47 is degree 0 one range up, pitch 52. The degree's value then shifts it by up to one
// step either way, 0.5 being no shift and 0.75 half a step up.
float RetuningModule::KeyPitch (int key) noexcept
{
    const int n = notesInScale.load (std::memory_order_relaxed);
    const int centre = keyCentre.load (std::memory_order_relaxed);
    const float range = scaleRange.load (std::memory_order_relaxed);
    const int m = key - centre;
    // Division rounding down, where C++ rounds towards zero. Key 39 under root 40 with 12 notes
    // must be degree 11 of the range below (q = -1), not degree -1, which would index before the
    // parameters.
    int q = m / n;
    if (m % n != 0 && m < 0)
        --q;
    const int d = m - q * n;
    const float v = storedParameters != nullptr ? (*storedParameters)[d].Evaluate (hostApi->GetTime()) : 0.5f;
    const double step = (double) range / n;
    const float base = (float) centre + (float) q * range;
    return (float) ((double) base + (double) range * d / n + ((double) v - 0.5) * 2.0 * step);
}

// Interpolates between the tuned pitches of neighbouring keys, so bends glide through the scale:
// 40.25 takes three quarters of key 40 and one quarter of key 41. The clamp bounds only the
// conversion to int.
float RetuningModule::MapPitch (float x) noexcept
{
    if (! std::isfinite (x))
        return x;
    const int i = (int) std::clamp (x, -100000.0f, 100000.0f);
    const float f = x - (float) i;
    return (1.0f - f) * KeyPitch (i) + f * KeyPitch (i + 1);
}

void RetuningModule::PushVoice (DedoridFrame::Voice& out, const DedoridFrame::Voice& in) noexcept
{
    out.PushValues (in.inputPitch, MapPitch (in.pitch.Current()), std::max (in.pressure.Current(), 1.0f),
                    in.brightness.Current());
    out.SetHarmonics (in.harmonics);
}

// Starts an output note for an input voice, or does nothing when a limit refuses it. The output
// note number is the tuned pitch of the input's note number, rounded, and must be 11..127.
void RetuningModule::StartVoice (const DedoridFrame::Voice& v, float pressure) noexcept
{
    const int n = (int) std::floor (MapPitch ((float) v.note) + 0.5f);
    if (n < 11 || n > 127)
        return;
    const int id = TakeNoteId();
    // The map entry is made last in the chain, so a note refused by an earlier test leaves none
    // behind; a map that refuses the entry refuses the note. The negated pressure test also
    // catches NaN.
    if (! (pressure > 0.0f) || pressure > 10000.0f || v.string < -1 || v.string > 5 || output.voiceCount > 7
        || ! voiceMap.Set (id, v.nid))
        return;
    auto& made = output.voices[output.voiceCount++];
    made.Start (id, n, (float) n, pressure, 0.5f, v.legato, v.string);
    // One age back, because PushVoice adds the first block's values and the note should leave with
    // age 1.
    made.age -= 1;
    PushVoice (made, v);
}

DedoridFrame* RetuningModule::Process (DedoridFrame* incoming) noexcept
{
    if (microtonal.IsActive())
        return microtonal.Process (incoming);
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& input = *incoming;
    // Only events, flags and block length are replaced; the voices of the last block stay and are
    // updated below.
    BeginOutputFrame (output, input);

    int removeIds[DedoridFrame::kMaxVoices];
    int restartIds[DedoridFrame::kMaxVoices];
    int removeCount = 0, restartCount = 0;
    // Ids are collected first and removed after the loop, since a removal moves later voices down
    // and would make this loop skip one.
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& out = output.voices[i];
        const std::int32_t* inputId = voiceMap.Find (out.nid);
        const auto* in = inputId != nullptr ? input.FindVoice (*inputId) : nullptr;
        // The degree is taken from the current pitch, so a note also ends when it is bent onto a
        // degree that is off.
        if (in == nullptr || ! DegreeOn (DegreeOf (in->pitch.Current())))
            removeIds[removeCount++] = out.nid;
        else if ((int) std::floor (MapPitch ((float) in->note) + 0.5f) == out.note)
            PushVoice (out, *in);
        else
        {
            // The tuned note number has changed, for example when degree 0 at root 40 is dragged
            // from 0.5 to 0.8 in a 12-note octave: 40.6 rounds to 41. A started voice keeps its
            // note number, so the note ends and begins again under a new id.
            removeIds[removeCount++] = out.nid;
            // The input id is copied now, because the removal below erases the map entry it is
            // read from.
            restartIds[restartCount++] = *inputId;
        }
    }
    // Removal comes before the restarts so that the ended notes free their places among the eight.
    RemoveOutputVoices (output, removeIds, removeCount, &voiceMap);
    // The restarted note takes its current pressure as strike; its original onset may be long
    // past.
    for (int r = 0; r < restartCount && output.voiceCount <= 7; ++r)
        if (const auto* in = input.FindVoice (restartIds[r]))
            StartVoice (*in, std::max (in->pressure.Current(), 1.0f));

    const int inCount = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < inCount && output.voiceCount <= 7; ++i)
    {
        const auto& in = input.voices[i];
        // Not only onsets enter: during its first nine blocks a note can still start, for instance
        // when its degree is switched on or a place becomes free.
        if (in.age > 9 || ! DegreeOn (DegreeOf (in.pitch.Current())))
            continue;
        // The map is keyed by output id, so finding an input id means scanning the values. Without
        // this test a note followed already, or just restarted, would sound twice.
        bool mapped = false;
        for (const auto& e : voiceMap)
            mapped = mapped || e.value == in.nid;
        if (! mapped)
            StartVoice (in, in.strike);
    }

    // Marks the degrees for the panel by input note number, whether the degree is on or not. The
    // marks are cleared before they are set, so the panel may briefly see a held note unmarked.
    for (auto& mark : played)
        mark.store (0, std::memory_order_relaxed);
    for (int i = 0; i < inCount; ++i)
        played[DegreeOf ((float) input.voices[i].note)].store (1, std::memory_order_relaxed);
    return &output;
}

bool RetuningModule::Save (ByteBuffer& out)
{
    if (microtonal.IsActive())
        return microtonal.Save (out);
    const int n = notesInScale.load();
    out.AppendKeyInt ("notesInScale : ", n, true);
    out.AppendKeyInt ("keyCenter : ", keyCentre.load(), true);
    // Degrees that are off are not written; Load switches a degree on when it finds its key.
    for (int d = 0; d < n; ++d)
        if (DegreeOn (d))
            SaveParameterCable (out, "pc" + std::to_string (d), d);
    return true;
}

bool RetuningModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return true;
    const PatchNode& node = *data.settings;
    // Either key marks settings of the microtonal part, which then reads the whole node.
    if (node.FindChild ("file") != nullptr || node.FindChild ("cents 1") != nullptr)
        return microtonal.Load (data);
    if (node.ChildCount() == 0 || storedParameters == nullptr)
        return true;
    for (int d = 0; d < notesInScale.load(); ++d)
    {
        auto& p = (*storedParameters)[d];
        p.Init (ModulationNode::Scalar);
        p.StoreValue (0.5f);
        p.levelB = 0.0f;
    }
    // N outside 6 … 18 would divide by zero or reach beyond the 20 degree parameters.
    const int n = node.GetIntOrDefault ("notesInScale", 12);
    // A count out of bounds leaves the current one in force.
    if (n >= 6 && n <= 18)
        notesInScale.store (n);
    keyCentre.store (std::clamp (node.GetIntOrDefault ("keyCenter", 40), 28, 92)); // the root selector's range
    for (int d = 0; d < notesInScale.load(); ++d)
        if (const PatchNode* child = node.FindChild (("pc" + std::to_string (d)).c_str()))
        {
            auto& p = (*storedParameters)[d];
            p.Init (ModulationNode::Scalar);
            ModulationNode fresh;
            fresh.Init (ModulationNode::Scalar);
            // The degree is switched on only once its value or link has been read.
            if (LoadParameterCable (*this, *child, d, fresh))
                (*storedParameters)[d].levelB = 1.0f;
        }
    return true;
}

std::string RetuningModule::TakeResource (const std::string& path)
{
    return microtonal.TakeResource (path);
}

// --- panel -----------------------------------------------------------------------------------

namespace
{
constexpr float kTwoPi = 6.283185307179586f;
// The rectangles are x, y, width and height as fractions of the panel; the dot size is a fraction
// of the wheel.
const Rect kImportButton { 0.62f, 0.13f, 0.36f, 0.08f };
const Rect kNotesSelector { 0.02f, 0.13f, 0.2f, 0.08f };
const Rect kRootSelector { 0.4f, 0.13f, 0.2f, 0.08f };
const Rect kWheel { 0.07f, 0.28f, 0.86f, 0.62f };
constexpr float kDotSize = 0.15f;
constexpr float kOffRadiusSquared = 0.1f; // a dot dropped this close to the centre switches off

Sprite Part (const Sprite& panel, const Rect& r) { return panel.Sub (r.x, r.y, r.w, r.h); }
} // namespace

// Turns a degree's stored value into a place on the wheel, where one full turn is the range,
// clockwise from the top. With 12 notes, degree 3 at 0.5 lies a quarter turn on, at the right
// edge. Degrees that are off sit near the centre.
RetuningModule::DotPlace RetuningModule::DotOf (int degree) noexcept
{
    const int n = notesInScale.load (std::memory_order_relaxed);
    const float range = scaleRange.load (std::memory_order_relaxed);
    const float v = GetParameterValue (degree, false);
    const float step = range / (float) n;
    DotPlace place;
    place.angle = kTwoPi * ((v - 0.5f) * 2.0f * step + range * (float) degree / (float) n) / range;
    place.radius = DegreeOn (degree) ? 0.5f : 0.1f;
    return place;
}

// The inverse of DotOf: pointer position to degree value. The added quarter turn puts zero at the
// top, as in DotOf.
RetuningModule::DragResult RetuningModule::DragTo (int degree, float x, float y) const noexcept
{
    const int n = notesInScale.load (std::memory_order_relaxed);
    const float range = scaleRange.load (std::memory_order_relaxed);
    const float rest = range * (float) degree / (float) n;
    const float u = range * (std::atan2 (y - 0.5f, x - 0.5f) + kTwoPi / 4.0f) / kTwoPi;
    // The same angle is also tried one range up and down, and the reading nearest the degree's
    // rest place wins. Degree 11 of 12 in a range of 12 rests at 11, but its spot reads as -1;
    // adding 12 makes it 11, offset 0.
    float nearest = u;
    for (const float candidate : { u + range, u - range })
        if (std::abs (candidate - rest) < std::abs (nearest - rest))
            nearest = candidate;
    const float t = (nearest - rest) / (range / (float) n);
    DragResult result;
    // An offset of one step or more stops at 0 or 1; half a step up gives 0.75.
    result.value = t < -1.0f ? 0.0f : (t > 1.0f ? 1.0f : 0.5f + t / 2.0f);
    const float dx = x - 0.5f, dy = y - 0.5f;
    result.on = ! (dx * dx + dy * dy < kOffRadiusSquared);
    return result;
}

void RetuningModule::SetupPanel (const std::string& text)
{
    DedoridModule::SetupPanel (text);
    relabelDegrees.store (true);
    // Matches neither hover state, so the next Render draws the button text again.
    importLook = -1;
    if (wheelTexture == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    wheelTexture->Clear();
    auto& colour = wheelTexture->GetLayer (0);
    colour.EllipseColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (style.backgroundGrey - 0.05f));
    // Twelve fixed marks, whatever the number of notes, starting at the top.
    for (int i = 0; i < 12; ++i)
    {
        const float a = kTwoPi * (float) i / 12.0f;
        const float sx = std::sin (a), cy = std::cos (a);
        colour.LineColoured (0.5f + 0.42f * sx, 0.5f - 0.42f * cy, 0.5f + 0.48f * sx, 0.5f - 0.48f * cy, 0.01f,
                             GreyColour (style.captionGrey - 0.3f));
    }
}

void RetuningModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const ModuleStyle& style = GetStyle();
    const int slot = OwnSlot();

    const Sprite button = Part (panel, kImportButton);
    const bool overButton = mouse.consumed == 0 && mouse.IsOver (button);
    if (importTexture != nullptr)
    {
        if (importLook != (overButton ? 1 : 0))
        {
            importLook = overButton ? 1 : 0;
            importTexture->TextButton ("IMPORT .SCL/.KBM", overButton, style, 1, 0);
        }
        hostApi->DrawSprite (button, importTexture, 0.0f, overButton ? 1.0f : 0.0f);
    }
    if (overButton && mouse.clicked > 0 && mouse.rightClick == 0)
        hostApi->PostPatchCommand (slot, 8, "*.scl,*.kbm");

    // The import button above stays usable, so another tuning can be chosen. A pending relabel is
    // kept until the degrees are shown again.
    if (microtonal.IsActive())
    {
        microtonal.DrawTuning (panel);
        return;
    }
    notesSelector.Draw (*hostApi, Part (panel, kNotesSelector), selectorTextures[0], mouse, style);
    rootSelector.Draw (*hostApi, Part (panel, kRootSelector), selectorTextures[1], mouse, style);
    if (storedParameters == nullptr)
        return;

    // Reading and clearing in one step: a change made while the labels are drawn sets the flag
    // again and is picked up next time.
    if (relabelDegrees.exchange (false))
        for (int d = 0; d < kDegreeCount; ++d)
            if (knobTextures[d] != nullptr)
            {
                knobTextures[d]->Clear();
                DrawKnob (d, knobTextures[d], false);
            }

    const Sprite wheel = Part (panel, kWheel);
    if (wheelTexture != nullptr)
        hostApi->DrawSprite (wheel, wheelTexture, 0.0f, 0.0f);
    const int n = notesInScale.load (std::memory_order_relaxed);
    for (int d = 0; d < n; ++d)
    {
        const DotPlace place = DotOf (d);
        const float cx = 0.5f + place.radius * std::sin (place.angle);
        const float cy = 0.5f - place.radius * std::cos (place.angle);
        const Sprite dot = wheel.Sub (cx - kDotSize / 2.0f, cy - kDotSize / 2.0f, kDotSize, kDotSize);
        const bool over = mouse.consumed == 0 && mouse.IsOver (dot);
        if (over)
        {
            hostApi->Hover (d);
            // A press only selects the dot; its value and link stay untouched until DragDegree
            // sees the pointer move.
            if (mouse.pressed != 0)
            {
                draggedDegree = d;
                dragUnlinked = false;
            }
            // A long press on a dot only takes its modulation away.
            if (mouse.holdFrames == HoldFrameLimit (*hostApi))
                hostApi->RemoveLink (slot, d);
        }
        const bool bright = d == draggedDegree || Played (d) || over;
        if (knobTextures[d] != nullptr)
            hostApi->DrawSprite (dot, knobTextures[d], 0.0f, bright ? 1.0f : 0.0f);
        hostApi->AddParameterSpot (slot, d, dot);
    }
    // After the loop, so a press found in this frame is already known.
    DragDegree (wheel, mouse);
}

void RetuningModule::DragDegree (const Sprite& wheel, const MouseState& mouse)
{
    if (draggedDegree < 0)
        return;
    // Ends the drag on release, and also when the scale has shrunk below the dragged degree.
    if (mouse.buttonDown == 0 || draggedDegree >= notesInScale.load (std::memory_order_relaxed))
    {
        draggedDegree = -1;
        return;
    }
    if (mouse.dragging == 0)
        return;
    // Once per drag, at the first movement: the link goes before a plain value is set.
    if (! dragUnlinked)
    {
        hostApi->RemoveLink (OwnSlot(), draggedDegree);
        dragUnlinked = true;
    }
    const PointF at = mouse.RelativePosition (wheel, true);
    if (! std::isfinite (at.x) || ! std::isfinite (at.y))
        return;
    const DragResult result = DragTo (draggedDegree, at.x, at.y);
    auto& node = (*storedParameters)[draggedDegree];
    // Angle and distance are stored separately, so a dot dropped near the centre is off but keeps
    // its offset.
    node.SetValue (result.value, *hostApi, false);
    node.levelB = result.on ? 1.0f : 0.0f;
}

// Draws a degree's disc and its label: "x" when off, the note name in a 12-note scale, otherwise
// the distance from the root in cents. Degree 2 of 7 in a range of 12, without offset, reads 343.
void RetuningModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= kDegreeCount)
        return;
    const ModuleStyle& style = GetStyle();
    auto& colour = texture->GetLayer (0);
    colour.EllipseColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (style.backgroundGrey - 0.05f));
    colour.EllipseColoured (0.04f, 0.04f, 0.92f, 0.92f, 0.06f, GreyColour (hovered ? style.captionGrey : 0.15f));
    texture->GetLayer (2).LevelDisc (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    const auto& node = (*storedParameters)[index];
    // A linked degree shows the bare disc.
    if (node.type != ModulationNode::Scalar)
        return;
    std::string label;
    const int n = notesInScale.load (std::memory_order_relaxed);
    if (! DegreeOn (index))
        label = "x";
    else if (n == 12)
        label = NoteNameWithOctave (keyCentre.load (std::memory_order_relaxed) + index, false);
    else
    {
        const float range = scaleRange.load (std::memory_order_relaxed);
        const double step = (double) range / n;
        const double v = node.Evaluate (hostApi->GetTime());
        label = std::to_string ((long) std::floor (((v - 0.5) * 2.0 * step + (double) range * index / n) * 100.0 + 0.5));
    }
    colour.SetColour (GreyColour (style.captionGrey));
    colour.Text (label.c_str(), 0.0f, 0.25f, 1.0f, 0.5f, 1, 1);
}
