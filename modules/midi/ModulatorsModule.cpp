/*
 * Keeps four modulators as nodes in the stored parameter block and moves them between the
 * selector, the settings text and the panel. Construction, loading and the selector all go through
 * SelectKind, which builds a node aside, clears its level inputs and writes it whole. Save writes
 * one "Modulator" block per node, with a cable in place of a level whose input is a link. Load
 * reads the blocks back in order, choosing the kind first because that resets levels and cables.
 * ObserveFrame separately picks the voice to display from the audio thread's frames.
 */
#include "modules/midi/ModulatorsModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/NoiseTableStore.h"
#include "framework/ParameterBlock.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/ModuleStyle.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace modulators_detail
{
using N = ModulationNode;

// The selector's items in order.
const ModulatorsModule::KindInfo kKinds[ModulatorsModule::kKindCount] = {
    { "OFF", N::Scalar, "Off", 0, {}, {}, {} },
    { "ADSR", N::ADSR, "ADSR", 4, { 0, 1, 2, 3 }, { "0", "A", "D", "S" }, { 0.0f, 0.0f, 0.0f, 0.0f } },
    { "STRIKE", N::Strike, "Strike", 2, { 1, 2 }, { "MIN", "MAX" }, { 0.35f, 0.65f } },
    { "PRESSURE", N::Pressure, "Pressure", 2, { 1, 2 }, { "MIN", "MAX" }, { 0.35f, 0.65f } },
    { "BRIGHTNESS", N::Brightness, "Brightness", 2, { 1, 2 }, { "MIN", "MAX" }, { 0.35f, 0.65f } },
    { "PITCH", N::Pitch, "Pitch", 2, { 1, 2 }, { "MIN", "MAX" }, { 0.35f, 0.65f } },
    { "WOBBLE", N::Wobble, "Wobble", 3, { 0, 1, 2 }, { "DEPTH", "FREQ", "MID" }, { 0.2f, 0.5f, 0.8f } },
    { "MUX", N::Mux, "Mux", 2, { 0, 1 }, { "A", "B" }, { 0.5f, 0.8f } },
    { "SINE", N::Sine, "Sine", 3, { 0, 1, 2 }, { "FREQ", "MIN", "MAX" }, { 0.2f, 0.5f, 0.8f } },
    { "SAW", N::Saw, "Saw", 3, { 0, 1, 2 }, { "FREQ", "MIN", "MAX" }, { 0.2f, 0.5f, 0.8f } },
    { "SQUARE", N::Square, "Square", 3, { 0, 1, 2 }, { "FREQ", "MIN", "MAX" }, { 0.2f, 0.5f, 0.8f } },
    { "INVERT", N::Invert, "Invert", 1, { 1 }, { "INV" }, { 0.8f } },
};

// Each new module takes its own phase seed.
std::atomic<std::uint32_t> nextSeed { 0x2545F491u };

// Levels and times of a modulator block in the settings, in writing order.
enum Entry { Y0, X1, Y1, X2, Y2, X3, Y3 };

// Gives Save and LoadModulator one numbering for a node's levels and times. Y0 has no case of its
// own: it and any unknown entry fall to levelA.
float& Field (ModulationNode& node, int entry) noexcept
{
    switch (entry)
    {
        case X1: return node.time1;
        case Y1: return node.levelB;
        case X2: return node.time2;
        case Y2: return node.levelC;
        case X3: return node.time3;
        case Y3: return node.levelD;
        default: return node.levelA;
    }
}

} // namespace modulators_detail

const ModulatorsModule::KindInfo& ModulatorsModule::Kind (int item) noexcept
{
    return modulators_detail::kKinds[item >= 0 && item < kKindCount ? item : 0];
}

int ModulatorsModule::ItemOfType (std::uint32_t type) noexcept
{
    // The search starts at 1, so 0 stands both for OFF and for a type without an item, such as
    // Link or Staccato. Callers that must tell these apart test the type itself.
    for (int item = 1; item < kKindCount; ++item)
        if (modulators_detail::kKinds[item].type == type)
            return item;
    return 0;
}

std::string_view ModulatorsModule::SettingsName (std::uint32_t type) noexcept
{
    if (type == ModulationNode::Link)
        return "Sourced";
    if (type == ModulationNode::Staccato)
        return "Staccato";
    const int item = ItemOfType (type);
    if (item != 0)
        return Kind (item).settingsName;
    if (type == ModulationNode::Scalar)
        return "Off";
    const auto name = ModulationNode::TypeName (type);
    return name.empty() ? std::string_view ("Off") : name;
}

std::uint32_t ModulatorsModule::TypeFromSettingsName (std::string_view name) noexcept
{
    // Saving writes "Off" and "Saw" for these types; "Scalar" and "Sawtooth" are further spellings
    // accepted on reading.
    if (name == "Scalar" || name == "Off")
        return ModulationNode::Scalar;
    if (name == "Sawtooth")
        return ModulationNode::Saw;
    if (name == "Staccato")
        return ModulationNode::Staccato;
    for (const auto& kind : modulators_detail::kKinds)
        if (name == kind.settingsName)
            return kind.type;
    return ModulationNode::Scalar;
}

ModulatorsModule::ModulatorsModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    for (auto*& texture : badgeTextures)
        texture = api.NewTexture (1);
    rowBackground = api.NewTexture (1);

    for (int i = 0; i < kModulatorCount; ++i)
    {
        // Without a module, Set does nothing and Get answers 0, so the link back is made before
        // the selectors are used.
        selectors[(size_t) i].module = this;
        selectors[(size_t) i].index = i;
    }
    selectorGrey = GetStyle().flat == 0 ? 0.4f : 0.15f;

    // Acquired before the first SelectKind, because a WOBBLE node takes the table's pointer when
    // it is made. The atomic step gives modules built at the same time different seeds.
    noiseTable = NoiseTableStore::Acquire (modulators_detail::nextSeed.fetch_add (0x9E3779B9u));
    if (storedParameters != nullptr)
    {
        // Set before the settings are read, so modulators the settings do not reach keep these
        // defaults: with two blocks, modulators 2 and 3 stay BRIGHTNESS and WOBBLE.
        SelectKind (0, ItemOfType (ModulationNode::Strike));
        SelectKind (1, ItemOfType (ModulationNode::Pressure));
        SelectKind (2, ItemOfType (ModulationNode::Brightness));
        SelectKind (3, ItemOfType (ModulationNode::Wobble));
    }
    const int slot = OwnSlot();
    for (int p = 0; p < 4; ++p)
        api.SetSlotSetting (0, p, kOutputRole);
    // Four levels for each of four modulators: the last is LevelParameter (3, 3) = 4 * 3 + 4 + 3 =
    // 19.
    for (int p = 4; p < 20; ++p)
        api.SetSlotSetting (0, p, kLevelRole);
    for (auto*& label : kindLabels)
        label = api.NewTexture (1);
    api.RememberParameters (slot);

    // Settings take precedence; the state bytes are used only when there are none.
    if (data.settings != nullptr)
        Load (data);
    else
        LoadState (data.state, data.stateSize);
}

ModulatorsModule::~ModulatorsModule()
{
    // Stored, pending and live copies of the WOBBLE nodes may still point at the table: it goes
    // back to the store, never to the system.
    NoiseTableStore::Release (noiseTable);
}

// The pointer is dereferenced unchecked, so callers test storedParameters first.
ModulationNode& ModulatorsModule::Stored (int parameter) noexcept
{
    return (*storedParameters)[parameter];
}

const ModulationNode& ModulatorsModule::Modulator (int modulator) const noexcept
{
    return (*storedParameters)[std::clamp (modulator, 0, kModulatorCount - 1)];
}

void ModulatorsModule::LinkInputs (int modulator) noexcept
{
    if (storedParameters == nullptr)
        return;
    auto& node = Stored (modulator);
    for (int k = 0; k < 4; ++k)
    {
        ModulationNode* input = &Stored (LevelParameter (modulator, k));
        // Compared first, so a node whose pointers are already right is not written to.
        if (node.inputs[k] != input)
            node.inputs[k] = input;
    }
}

void ModulatorsModule::SelectKind (int modulator, int item)
{
    if (storedParameters == nullptr || modulator < 0 || modulator >= kModulatorCount)
        return;
    // An item out of range becomes OFF here, through Kind.
    const auto type = Kind (item).type;
    // The node is made complete aside and written as a whole; see the header.
    ModulationNode node;
    if (type == ModulationNode::Wobble)
        node.InitWithData (type, noiseTable);
    else
        node.Init (type);
    for (int k = 0; k < 4; ++k)
    {
        // Overwriting the level parameter removes a link node stored there, and with it the cable.
        // For modulator 2 these are parameters 12 to 15.
        ModulationNode none;
        none.Init (ModulationNode::None);
        Stored (LevelParameter (modulator, k)) = none;
        node.inputs[k] = &Stored (LevelParameter (modulator, k));
    }
    Stored (modulator) = node;
}

bool ModulatorsModule::Save (ByteBuffer& out)
{
    using namespace modulators_detail;
    if (storedParameters == nullptr)
        return false;
    static constexpr const char* keys[7] { "y0 : ", "x1 : ", "y1 : ", "x2 : ", "y2 : ", "x3 : ", "y3 : " };
    // Maps an entry to its level input; -1 marks a time, which has no input and so is written as a
    // number. Entry Y2, at index 4, gives level 2.
    static constexpr int levelOfEntry[7] { 0, -1, 1, -1, 2, -1, 3 };
    for (int i = 0; i < kModulatorCount; ++i)
    {
        const auto& node = Stored (i);
        char head[32];
        std::snprintf (head, sizeof head, "m%d : Modulator", i);
        out.AppendString (head);
        out.AppendString ("\n");
        out.AppendString ("{\n");
        out.AppendKeyString ("kind : ", std::string (SettingsName (node.type)), true);
        // y0 is written for every kind. ADSR adds all the other levels and times, other kinds with
        // a selector item add y1 and y2, and OFF or a type without an item stops at y0. The -1
        // places lie beyond count and are not read.
        int entries[7] { Y0, -1, -1, -1, -1, -1, -1 };
        int count = 1;
        if (node.type == N::ADSR)
        {
            for (int e = 0; e < 7; ++e)
                entries[e] = e;
            count = 7;
        }
        else if (ItemOfType (node.type) != 0)
        {
            entries[1] = Y1, entries[2] = Y2;
            count = 3;
        }
        for (int e = 0; e < count; ++e)
        {
            const int entry = entries[e];
            const int level = levelOfEntry[entry];
            if (level >= 0)
            {
                const auto& input = Stored (LevelParameter (i, level));
                int slot = -1, parameter = -1;
                if (input.type == N::Link)
                    hostApi->LocateLinkTarget (&slot, &parameter, &input);
                // If the link's source cannot be located, both stay -1 and the node's own level is
                // written instead.
                if (slot >= 0 && parameter >= 0)
                {
                    out.AppendKeyString (keys[entry], "Cable", true);
                    out.AppendString ("{\n");
                    out.AppendKeyInt ("host : ", slot, true);
                    out.AppendKeyInt ("parameter : ", parameter, true);
                    out.AppendString ("}\n");
                    continue;
                }
            }
            // The cast only lets Field serve a const node; the value is read, not changed.
            out.AppendKeyFloat (keys[entry], Field (const_cast<ModulationNode&> (node), entry), true);
        }
        out.AppendString ("}\n");
    }
    return true;
}

void ModulatorsModule::LoadModulator (int modulator, const PatchNode& block)
{
    using namespace modulators_detail;
    // A block without exactly one kind word leaves the modulator as it was.
    const PatchNode* kind = block.FindChild ("kind");
    if (kind == nullptr || kind->ChildCount() != 1)
        return;
    const auto type = TypeFromSettingsName (kind->Child (0)->GetText (false));
    const int item = ItemOfType (type);
    // Must come before the levels are read, since it resets them and cuts the cables. Staccato has
    // item 0, so this makes an OFF node first and clears the inputs that the node below then
    // points at.
    SelectKind (modulator, item);
    if (type == N::Staccato)
    {
        // No selector item: the node is made here, whole, like the others.
        ModulationNode node;
        node.Init (N::Staccato);
        for (int k = 0; k < 4; ++k)
            node.inputs[k] = &Stored (LevelParameter (modulator, k));
        Stored (modulator) = node;
    }

    auto& node = Stored (modulator);
    const int ownSlot = OwnSlot();
    for (const auto& child : block.children)
    {
        const std::string& key = child->name;
        if (key.size() != 2 || (key[0] != 'x' && key[0] != 'y'))
            continue;
        // "y2" gives digit 2 and entry Y2. "x0", "y7" or a non-digit leave entry at -1 and are
        // skipped.
        const int digit = key[1] - '0';
        int entry = -1;
        if (key[0] == 'y' && digit >= 0 && digit <= 3)
            entry = digit == 0 ? Y0 : digit == 1 ? Y1 : digit == 2 ? Y2 : Y3;
        else if (key[0] == 'x' && digit >= 1 && digit <= 3)
            entry = digit == 1 ? X1 : digit == 2 ? X2 : X3;
        if (entry < 0)
            continue;
        if (key[0] == 'y' && child->value == "Cable")
        {
            const int host = child->GetIntOrDefault ("host", -1);
            const int parameter = child->GetIntOrDefault ("parameter", -1);
            if (host >= 0 && parameter >= 0)
            {
                // A refused cable (a loop, or one source reaching the modulator twice) leaves
                // the level at the kind's default.
                hostApi->LinkParameters (host, parameter, ownSlot, LevelParameter (modulator, digit));
                // Skips the number below, which would otherwise overwrite the level with 0.
                continue;
            }
        }
        // A plain number; anything else (a cable without a valid source among it) reads as 0.
        float value = 0.0f;
        if (child->ChildCount() == 1 && child->Child (0)->ChildCount() == 0)
            value = child->Child (0)->FloatValue();
        Field (node, entry) = value;
    }
}

bool ModulatorsModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    // Without a stored block there is nothing to fill, and the settings still count as loaded.
    if (storedParameters == nullptr)
        return true;
    int modulator = 0;
    for (const auto& child : data.settings->children)
    {
        if (modulator >= kModulatorCount)
            break;
        if (child->value != "Modulator")
            continue;
        // Blocks are matched by position, not by name: the first one goes to modulator 0 even if
        // it is called "m3". A block that LoadModulator turns away still uses up its place.
        LoadModulator (modulator++, *child);
    }
    return true;
}

void ModulatorsModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = rate;
}

void ModulatorsModule::ObserveFrame (const DedoridFrame* frame) noexcept
{
    // With no frame or no voices, the last displayed voice and its time stay.
    if (frame == nullptr)
        return;
    const int count = std::clamp (frame->voiceCount, 0, DedoridFrame::kMaxVoices);
    int best = -1;
    float bestPressure = 0.0f;
    for (int v = 0; v < count; ++v)
    {
        // Pressures below 1 count as 1, so voices at 0.2 and 0.9 tie, and the strict comparison
        // keeps the earlier one.
        const float p = std::max (frame->voices[v].pressure.Current(), 1.0f);
        if (best < 0 || p > bestPressure)
            best = v, bestPressure = p;
    }
    if (best < 0)
        return;
    displayedVoice = frame->voices[best];
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // Age counts steps of 128 samples and is 1 at the onset, hence the subtraction: age 1 gives 0
    // ms, and age 11 at 44100 Hz gives 1280 / 44100 * 1000, about 29 ms. The 44100 fallback avoids
    // dividing by zero before Prepare has set a rate.
    timeSinceOnsetMs = (float) (((double) displayedVoice.age * 128.0 - 128.0) / rate * 1000.0);
}

PanelLayout& ModulatorsModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = 3.0f;
    out.colourWord = 0xFF000000u; // kind 255
    return out;
}

std::string ModulatorsModule::Selector::GetItemText (int item)
{
    // Checked here because Kind would answer OFF for an item out of range, where an empty text is
    // wanted.
    return item >= 0 && item < kKindCount ? Kind (item).label : "";
}

void ModulatorsModule::Selector::Set (int value)
{
    // An out-of-range value is ignored; passed on, it would turn the modulator OFF and cut its
    // cables.
    if (module != nullptr && value >= 0 && value < kKindCount)
        module->SelectKind (index, value);
}

int ModulatorsModule::Selector::Get()
{
    // A Staccato modulator has no item, so the selector shows it as OFF although its node is kept.
    return module != nullptr && module->storedParameters != nullptr ? ItemOfType (module->Modulator (index).type) : 0;
}
