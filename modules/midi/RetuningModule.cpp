#include "modules/midi/RetuningModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "modules/midi/OutputVoices.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cmath>

std::string RetuningModule::RootSelector::GetItemText (int index)
{
    return NoteNameWithOctave (index + 28, true);
}

void RetuningModule::NumNotesInScaleSelector::Set (int value)
{
    module.notesInScale.exchange (std::clamp (value + 6, 6, 18));
    module.ResetDegrees();
}

std::string RetuningModule::ScaleRangeSelector::GetItemText (int index)
{
    static const char* const texts[] = { "10/9", "8/5", "3/2", "5/3", "2/1", "3/1", "4/1" };
    return index >= 0 && index < 7 ? texts[index] : "-";
}

void RetuningModule::ScaleRangeSelector::Set (int value)
{
    static const double ratios[] = { 1.1111111111111112, 1.6, 1.5, 1.6666666666666667, 2.0, 3.0, 4.0 };
    const double r = value >= 0 && value < 7 ? ratios[value] : 1.0;
    module.scaleRange.exchange ((float) (1200.0 * std::log (r) / std::log (2.0) / 100.0));
    module.ResetDegrees();
}

RetuningModule::RetuningModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3), microtonal (api)
{
    output.Clear();
    ResetDegrees();
    if (data.settings != nullptr)
        Load (data);
}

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

int RetuningModule::DegreeOf (float pitch) const noexcept
{
    const int n = notesInScale.load (std::memory_order_relaxed);
    const float x = std::isfinite (pitch) ? std::clamp (pitch, -10000.0f, 10000.0f) : 0.0f;
    const int k = (int) std::floor (x - (float) keyCentre.load (std::memory_order_relaxed) + 0.5f) + 99 * n;
    return ((k % n) + n) % n;
}

float RetuningModule::KeyPitch (int key) noexcept
{
    const int n = notesInScale.load (std::memory_order_relaxed);
    const int centre = keyCentre.load (std::memory_order_relaxed);
    const float range = scaleRange.load (std::memory_order_relaxed);
    const int m = key - centre;
    int q = m / n;
    if (m % n != 0 && m < 0)
        --q;
    const int d = m - q * n;
    const float v = storedParameters != nullptr ? (*storedParameters)[d].Evaluate (hostApi->GetTime()) : 0.5f;
    const double step = (double) range / n;
    const float base = (float) centre + (float) q * range;
    return (float) ((double) base + (double) range * d / n + ((double) v - 0.5) * 2.0 * step);
}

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

void RetuningModule::StartVoice (const DedoridFrame::Voice& v, float pressure) noexcept
{
    const int n = (int) std::floor (MapPitch ((float) v.note) + 0.5f);
    if (n < 11 || n > 127)
        return;
    const int id = TakeNoteId();
    if (! (pressure > 0.0f) || pressure > 10000.0f || v.string < -1 || v.string > 5 || output.voiceCount > 7
        || ! voiceMap.Set (id, v.nid))
        return;
    auto& made = output.voices[output.voiceCount++];
    made.Start (id, n, (float) n, pressure, 0.5f, v.legato, v.string);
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
    BeginOutputFrame (output, input);

    int removeIds[DedoridFrame::kMaxVoices];
    int restartIds[DedoridFrame::kMaxVoices];
    int removeCount = 0, restartCount = 0;
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& out = output.voices[i];
        const std::int32_t* inputId = voiceMap.Find (out.nid);
        const auto* in = inputId != nullptr ? input.FindVoice (*inputId) : nullptr;
        if (in == nullptr || ! DegreeOn (DegreeOf (in->pitch.Current())))
            removeIds[removeCount++] = out.nid;
        else if ((int) std::floor (MapPitch ((float) in->note) + 0.5f) == out.note)
            PushVoice (out, *in);
        else
        {
            removeIds[removeCount++] = out.nid;
            restartIds[restartCount++] = *inputId;
        }
    }
    RemoveOutputVoices (output, removeIds, removeCount, &voiceMap);
    for (int r = 0; r < restartCount && output.voiceCount <= 7; ++r)
        if (const auto* in = input.FindVoice (restartIds[r]))
            StartVoice (*in, std::max (in->pressure.Current(), 1.0f));

    const int inCount = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < inCount && output.voiceCount <= 7; ++i)
    {
        const auto& in = input.voices[i];
        if (in.age > 9 || ! DegreeOn (DegreeOf (in.pitch.Current())))
            continue;
        bool mapped = false;
        for (const auto& e : voiceMap)
            mapped = mapped || e.value == in.nid;
        if (! mapped)
            StartVoice (in, in.strike);
    }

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
            if (LoadParameterCable (*this, *child, d, fresh))
                (*storedParameters)[d].levelB = 1.0f;
        }
    return true;
}

std::string RetuningModule::TakeResource (const std::string& path)
{
    return microtonal.TakeResource (path);
}
