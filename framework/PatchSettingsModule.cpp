/*
 * Runs the module that holds a patch's tempo, row count, play state and patch stepping, and keeps
 * the table of global settings. A tempo goes out through transport->ownTempo, written by SetTempo
 * for the drum and for loaded settings, or by ProcessAudio when the BPM parameter is linked; the
 * value shown and saved is read back from transport->tempo. ProcessAudio evaluates liveParameters,
 * whereas saving and loading work on storedParameters. Starting, stopping and patch steps are
 * requested from the host. Drum, panel and audio code share their state through atomics.
 */
#include "framework/PatchSettingsModule.h"

#include "framework/EngineServices.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "patch/ByteBuffer.h"
#include "framework/ParameterCable.h"
#include "patch/PatchParser.h"
#include "render/Texture.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace patch_settings_module_detail
{
// An id is not a position in this table: id 15 stands third and id 8 follows id 9. Look entries up
// with FindGlobalSetting instead of indexing by id.
static const GlobalSetting globalSettings[] = {
    { 0, "noise gate", 0.15f, 0, 1 },       { 1, "polyphony", 6.0f, 1, 6 },
    { 15, "tuning", 0.0f, 0, 0 },           { 2, "velocity gate", 0.3f, 0, 1 },
    { 3, "velocity gain", 0.5f, 0, 1 },     { 4, "velocity tone", 0.66f, 0, 1 },
    { 5, "velocity curve", 0.0f, -2, 2 },   { 6, "pitch bends", 0.0f, 0, 1 },
    { 7, "pitch bend range", 2.0f, 1, 12 }, { 9, "legato", 0.0f, 0, 1000 },
    { 8, "after touch", 0.0f, 0, 1 },       { 10, "instrument gain", 1.0f, 0, 2 },
    { 11, "amp gain", 1.0f, 0, 2 },         { 16, "master mix type", 0.0f, 0, 2 },
    { 12, "master mix", 0.5f, 0, 1 },       { 13, "master sync", 0.0f, 0, 20 },
    { 14, "master gain", 1.0f, 0, 2 },
};

// A settings line's single value as an integer: leading digits, 0 when there is not exactly
// one value or it does not start with a number, `fallback` (the setting's default) when the
// number does not fit 32 bits; never throws.
static int IntOf (const PatchNode& node, int fallback) noexcept
{
    if (node.ChildCount() != 1)
        return 0;
    return PatchNode::IntValueIfFits (*node.Child (0)).value_or (fallback);
}
} // namespace patch_settings_module_detail

const GlobalSetting* GetGlobalSettings (int& count) noexcept
{
    count = (int) std::size (patch_settings_module_detail::globalSettings);
    return patch_settings_module_detail::globalSettings;
}

const GlobalSetting* FindGlobalSetting (int id) noexcept
{
    // A linear search, because ids and positions differ: id 13 is found at index 15.
    for (const auto& setting : patch_settings_module_detail::globalSettings)
        if (setting.id == id)
            return &setting;
    return nullptr;
}

std::string PatchSettingsModule::RowsSelector::GetItemText (int index)
{
    static const char* const labels[] = { "Zoom", "1 Row", "2 Rows", "3 Rows" };
    return index >= 0 && index < 4 ? labels[index] : "";
}

void PatchSettingsModule::RowsSelector::Set (int choice)
{
    // The item index is itself the row count handed to the host, so the label order must stay: 0
    // is "Zoom", 2 is "2 Rows".
    api.SetPatchRows (choice);
}

int PatchSettingsModule::RowsSelector::Get()
{
    const auto* info = api.GetPatchInfo();
    // Without patch info the drum falls back to item 0, "Zoom".
    return info != nullptr ? info->rows : 0;
}

std::string PatchSettingsModule::BPMSelector::GetItemText (int index)
{
    return std::to_string (index) + " BPM";
}

bool PatchSettingsModule::BPMSelector::OnClick (const Sprite&, const MouseState&)
{
    // Only raises a flag; the next Render takes it with an exchange and opens the list there,
    // where it has the RenderLoop the popup needs.
    owner.listRequested.store (true);
    return true;
}

void PatchSettingsModule::BPMSelector::Set (int choice)
{
    owner.SetTempo (choice);
}

PatchSettingsModule::PatchSettingsModule (EngineServices& engine, ModuleAPI& api, const LoadData& data)
    : DedoridModule (api, 3), transport (&engine.GetTransport()), rowsSelector (api), bpmSelector (*this)
{
    // The drum starts from the running tempo, not from kDefaultBpm, so adding the module leaves
    // the tempo alone.
    bpmSelector.value.store (std::clamp ((int) transport->tempo.load(), 0, kMaxBpm));
    rowsDrum = api.CreateTexture (1);
    loadMeter = api.CreateTexture (1);
    introduction = api.CreateTexture (1);
    playTriangle = api.CreateTexture (1);

    const int slot = OwnSlot();
    for (int i = 0; i < 20; ++i)
        api.SetSlotSetting (slot, i, 3);
    // Parameter 0 holds the tempo as a fraction of 300, so 120 BPM is stored as 0.4.
    api.SetParameterValue (slot, kBpm, std::clamp ((float) transport->tempo.load() / (float) kMaxBpm, 0.0f, 1.0f));
    api.SetParameterValue (slot, kPatchUp, 0.0f);
    api.SetParameterValue (slot, kPatchDown, 0.0f);
    api.SetParameterValue (slot, kPlay, 0.0f);

    // Runs last so that loaded values replace the defaults set above. The state block is used only
    // when there is no settings node, since LoadSettings fails for null alone.
    if ((data.settings == nullptr || ! LoadSettings (data.settings)) && data.state != nullptr)
        LoadState (data.state, data.stateSize);
}

PatchSettingsModule::~PatchSettingsModule() = default;

bool PatchSettingsModule::IsLink (int parameter) const noexcept
{
    return liveParameters != nullptr && (*liveParameters)[parameter].type == ModulationNode::Link;
}

void PatchSettingsModule::SetTempo (int bpm) noexcept
{
    // Parameter 0 is not written here; LoadSettings stores it separately, and SaveSettings takes
    // the tempo from the transport.
    const int clamped = std::clamp (bpm, 0, kMaxBpm);
    bpmSelector.value.store (clamped);
    transport->ownTempo.store (clamped);
}

void PatchSettingsModule::ObserveFrame (const DedoridFrame*) noexcept
{
    // Each value is copied by its own atomic load, so the three need not belong to the same
    // instant.
    playing.store (transport->playing.load());
    beatPosition.store (transport->beatClock.load());
    secondPosition.store (transport->ppqPosition.load());
}

DedoridFrame* PatchSettingsModule::ProcessAudio (DedoridAudioBlock*, DedoridFrame* frame) noexcept
{
    if (liveParameters == nullptr)
        return frame;
    const float time = hostApi->GetTime();
    const auto& block = *liveParameters;

    // Compares the wanted state with the actual one on every call, so a request is repeated until
    // transport->playing follows, and a transport started elsewhere is stopped while Play is at or
    // below 0.5.
    const float play = block[kPlay].Evaluate (time);
    const bool running = transport->playing.load() != 0;
    if (play > 0.5f && ! running)
        hostApi->RequestTransport (1);
    else if (play <= 0.5f && running)
        hostApi->RequestTransport (2);

    // Only a link drives the tempo from here; an unlinked parameter would overwrite what the drum
    // set. Adding 0.5 before floor rounds to the nearest BPM: 0.4 gives 120, 0.335 gives 101.
    if (IsLink (kBpm))
        transport->ownTempo.store ((int32_t) std::floor (block[kBpm].Evaluate (time) * 300.0f + 0.5f));

    // A linked step parameter loads the previous or next patch once per rise above 0.5.
    const int slot = OwnSlot();
    // Values of 0.2, 0.7, 0.9, 0.4, 0.6 on successive calls post two commands, at 0.7 and at 0.6.
    const float up = block[kPatchUp].Evaluate (time);
    if (IsLink (kPatchUp) && up > 0.5f && previousPatchUp <= 0.5f)
    {
        hostApi->PostPatchCommand (slot, 3, "-1");
        stepsBack.fetch_add (1);
    }
    // Remembered even while unlinked, so linking a value that is already above 0.5 does not step
    // until it has dropped and risen again.
    previousPatchUp = up;
    const float down = block[kPatchDown].Evaluate (time);
    if (IsLink (kPatchDown) && down > 0.5f && previousPatchDown <= 0.5f)
    {
        hostApi->PostPatchCommand (slot, 3, "+1");
        stepsForward.fetch_add (1);
    }
    previousPatchDown = down;
    return frame;
}

bool PatchSettingsModule::SaveSettings (ByteBuffer& out)
{
    auto linked = [this] (int index) {
        return storedParameters != nullptr && (*storedParameters)[index].type == ModulationNode::Link;
    };
    // A linked tempo is saved as its cable, otherwise as a plain number. The number comes from the
    // transport because SetTempo leaves parameter 0 unchanged.
    if (linked (kBpm))
        SaveParameterCable (out, "BPM", kBpm);
    else
        out.AppendKeyInt ("BPM : ", std::clamp ((int) transport->tempo.load(), 0, kMaxBpm), true);
    // Play, PatchUp and PatchDown are written only when linked; their plain values are not kept.
    if (linked (kPlay))
        SaveParameterCable (out, "Play", kPlay);
    const auto* info = hostApi->GetPatchInfo();
    out.AppendKeyInt ("Rows : ", info != nullptr ? info->rows : kDefaultRows, true);
    if (linked (kPatchUp))
        SaveParameterCable (out, "PatchUp", kPatchUp);
    if (linked (kPatchDown))
        SaveParameterCable (out, "PatchDown", kPatchDown);
    return true;
}

bool PatchSettingsModule::Load (const LoadData& data)
{
    // Reads the settings node only and returns false without one; the state block is left to the
    // constructor.
    return LoadSettings (data.settings);
}

bool PatchSettingsModule::LoadSettings (const PatchNode* settings)
{
    using namespace patch_settings_module_detail;
    if (settings == nullptr)
        return false;
    const ModulationNode defaultNode;
    for (const auto& child : settings->children)
    {
        if (child == nullptr)
            continue;
        const auto& key = child->name;
        if (key == "BPM")
        {
            // The cable is loaded first because the type it leaves in parameter 0 decides whether
            // the line is also read as a number.
            LoadParameterCable (*this, *child, kBpm, defaultNode);
            if (storedParameters != nullptr && (*storedParameters)[kBpm].type == ModulationNode::Scalar
                && child->ChildCount() == 1)
            {
                int bpm = IntOf (*child, kDefaultBpm);
                // Anything below 1 becomes 0 and anything above 300 becomes 300. A line of 150
                // sets the tempo to 150 and stores 0.5.
                bpm = bpm < 1 ? 0 : std::min (bpm, kMaxBpm);
                SetTempo (bpm);
                (*storedParameters)[kBpm].StoreValue (std::clamp ((float) bpm / (float) kMaxBpm, 0.0f, 1.0f));
            }
        }
        else if (key == "Play")
            LoadParameterCable (*this, *child, kPlay, defaultNode);
        else if (key == "Rows")
        {
            // A Rows line without a value leaves the row count as it is.
            if (child->ChildCount() >= 1)
                hostApi->SetPatchRows (IntOf (*child, kDefaultRows));
        }
        else if (key == "PatchUp")
            LoadParameterCable (*this, *child, kPatchUp, defaultNode);
        else if (key == "PatchDown")
            LoadParameterCable (*this, *child, kPatchDown, defaultNode);
    }
    // True even when no key was recognised, which keeps the constructor from going on to the state
    // block.
    return true;
}

void PatchSettingsModule::SetupPanel (const std::string& caption)
{
    DedoridModule::SetupPanel (caption);
    const auto& style = GetStyle();
    if (loadMeter != nullptr)
    {
        loadMeter->Clear();
        loadMeter->DrawEllipse (Rect { 0.12f, 0.12f, 0.76f, 0.76f }, 0.05f, 0.5f, true);
        loadMeter->Text ("CPU", Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.8f, 1, 0);
    }
    if (introduction != nullptr)
    {
        introduction->Clear();
        introduction->Text ("...when you are ready to make a patch!", Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.8f, 1, 0);
    }
    if (playTriangle != nullptr)
    {
        playTriangle->Clear();
        playTriangle->SymbolButton ('>', false, false, style);
        const PointF triangle[] = { { 0.41f, 0.33f }, { 0.41f, 0.68f }, { 0.69f, 0.5f } };
        playTriangle->DrawPolygon (triangle, 3, 0.0f, 0.7f);
    }
}

void PatchSettingsModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // Parameters 0 to 2 get no knob: Render draws the tempo drum into parameter 0's texture, and a
    // knob would paint over it.
    if (index >= 0 && index <= 2)
        return;
    if (index == kPlay)
    {
        if (texture != nullptr)
            texture->SymbolButton ('>', false, false, GetStyle());
        return;
    }
    DedoridModule::DrawKnob (index, texture, hovered);
}

PanelLayout& PatchSettingsModule::GetPanelLayout (PanelLayout& out)
{
    // Clears the caller's layout first, so that no field keeps an earlier value.
    out = PanelLayout {};
    out.width = 9.0f;
    out.colourWord = 0xFF000000u;
    out.flags = 0;
    return out;
}
