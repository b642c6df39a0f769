// The controller's fixed patches and the patches that come from elsewhere: the built-in
// patches, the import of older ".opatch" patches, patch files and the plug-in host state.
#include "app/TonvexaInterface.h"
#include "app/TonvexaInterfacePatch.h"

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "patch/ChainLayout.h"
#include "framework/LoadData.h"
#include "app/MotherModuleAPI.h"
#include "framework/ScriptedProcessor.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"
#include "patch/OutsideText.h"
#include "patch/PatchWriter.h"
#include "engine/PlayerPatchSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <bitset>
#include <cmath>

namespace tonvexa_interface_built_ins_detail
{
// PatchInfo::serial: a new value at every patch reset, starting at 1.
static std::atomic<int> nextPatchSerial { 1 };

// Gives 0 for a slot number outside the range as well as for a slot whose record holds no module,
// so callers can put the result straight into a layout, where 0 is an empty place.
static int ModuleId (DedoridPlayer& player, int slot)
{
    return slot >= 0 && slot < DedoridPlayer::kSlotCount ? player.GetSlotRecord (slot).moduleId.load() : 0;
}

// The layout of a built-in patch from slot numbers; 0 stands for an empty place, and a slot
// without a module gives an empty place too.
struct LayoutPlan
{
    // The default of -1 selects the branch; 0 already counts as a leaf, because BuildLayout tests
    // for `>= 0`.
    int leaf = -1;               // a leaf of the root (when >= 0)
    std::vector<int> branch;     // otherwise a branch of slots
};

// The module ids are read at the moment of the call, so the slots named in the plan must be loaded
// first; a module loaded afterwards would be missing from the layout.
static ChainLayout BuildLayout (DedoridPlayer& player, const std::vector<LayoutPlan>& plan)
{
    ChainLayout root;
    for (const auto& entry : plan)
    {
        if (entry.leaf >= 0)
        {
            root.SetChild (root.GetNumChildren(), ModuleId (player, entry.leaf));
            continue;
        }
        auto& branch = root.InsertChild (root.GetNumChildren());
        // Slot 0 can't be placed in a branch, since 0 marks a gap here. Gaps still take up a
        // place: { 5, 6, 0, 0, 0, 0, 11 } gives seven places, with slot 11 at index 6.
        for (const int slot : entry.branch)
            branch.SetChild (branch.GetNumChildren(), slot > 0 ? ModuleId (player, slot) : 0);
    }
    return root;
}

// The value attribute of the root's child element named `key`, or the default.
static double ReadValue (const juce::XmlElement& root, const juce::String& key, double def)
{
    // The default covers a missing element and a missing attribute. A value that is present but
    // isn't a number reads as 0, not as the default.
    if (auto* child = root.getChildByName (key))
        if (child->hasAttribute ("value"))
            return child->getStringAttribute ("value").getDoubleValue();
    return def;
}

// A missing element and an element without a value both give an empty text; the caller can't tell
// them apart.
static std::string ReadText (const juce::XmlElement& root, const juce::String& key)
{
    if (auto* child = root.getChildByName (key))
        return child->getStringAttribute ("value").toStdString();
    return {};
}
} // namespace tonvexa_interface_built_ins_detail

// --- built-in patches -----------------------------------------------------------------------------

void TonvexaInterface::LoadDefaultPatch (const std::string& name)
{
    using namespace tonvexa_interface_built_ins_detail;

    auto* player = GetPlayer();
    if (player == nullptr)
        return;
    // The layout is emptied before the slots, so it no longer names modules of the old patch while
    // these are being removed.
    player->SetChainLayout (ChainLayout());
    std::bitset<DedoridPlayer::kSlotCount> emptied;
    // All slots but 32 are reset. Slot 32 is where LoadPatchSettingsAndMIDIControl puts the MIDI
    // Control module, which therefore stays through a change of patch.
    emptied.set().reset (32);
    player->ResetSlotsParameters (emptied);
    // No module of the previous patch remains in a slot: its file tree can go.
    patchFiles.reset();

    auto& info = GetPatchInfo();
    info.name = name;
    // fetch_add returns the value before the addition, so the first reset gets 1 and the next 2,
    // and two resets can't share a number even on different threads.
    info.serial = nextPatchSerial.fetch_add (1);
    info.rows = 2;
    info.maximizedSlot = 0;
    info.builtIn = 0;
    SetCurrentPatchName (juce::String (name));

    // A named patch stays bare here: the caller loads its own modules and sets its own layout. An
    // empty name asks for the default set of modules below.
    if (! name.empty())
        return;
    const LoadData none;
    std::string ignored;
    LoadModule (ignored, 34, "Patch Settings", none, false);
    LoadTracker (none);
    for (const int slot : { 5, 12, 19, 27 })
        LoadModule (ignored, slot, "Chain", none, false);
    LoadModule (ignored, 33, "Keyboard", none, false);
    LoadModule (ignored, 26, "Mixer", none, false);
    // Slots 14 to 17 were just reset and get no module here, so they give empty places like the 0
    // before them: the second branch starts as a chain followed by five empty places.
    player->SetChainLayout (BuildLayout (*player, { { 1, {} },
                                                    { -1, { 5 } },
                                                    { -1, { 12, 0, 14, 15, 16, 17 } },
                                                    { -1, { 19 } },
                                                    { -1, { 26, 27, 0, 0, 0, 31 } } }));
}

// Resets to a bare patch through the non-empty name, then fills the first chain. The module in
// slot n sits at place n - 5 of the branch, so slots 6 and 9, which stay unloaded, show as gaps.
void TonvexaInterface::LoadIntroductionPatch()
{
    using namespace tonvexa_interface_built_ins_detail;

    Log ("Loading INTRODUCTION patch");
    LoadDefaultPatch ("INTRODUCTION");
    auto& info = GetPatchInfo();
    // Must come after LoadDefaultPatch, which sets the rows to 2 and the built-in mark to 0.
    info.rows = 1;
    info.builtIn = 1;
    const LoadData none;
    std::string ignored;
    LoadModule (ignored, 33, "Keyboard", none, false);
    LoadModule (ignored, 34, "Patch Settings", none, false);
    LoadTracker (none);
    LoadModule (ignored, 5, "Chain", none, false);
    LoadModule (ignored, 7, "Transpose", none, false);
    LoadModule (ignored, 8, "Sustainer", none, false);
    LoadModule (ignored, 10, "Test Synth", none, false);
    LoadModule (ignored, 11, "Poly Tuner", none, false);
    if (auto* player = GetPlayer())
        player->SetChainLayout (BuildLayout (*player, { { 1, {} }, { -1, { 5, 6, 7, 8, 9, 10, 11 } } }));
}

// The patch name follows the instrument kind, but the modules are the same for all kinds: the
// output sits in slot 11, the last place of the first chain, with four empty places before it.
void TonvexaInterface::LoadMiniPatch()
{
    using namespace tonvexa_interface_built_ins_detail;

    Log ("Loading MIDI MINI patch");
    LoadDefaultPatch (GetMiniPatchName (*moduleApi));
    auto& info = GetPatchInfo();
    info.builtIn = 1;
    info.rows = 1;
    const LoadData none;
    std::string ignored;
    LoadTracker (none);
    LoadModule (ignored, 33, "Keyboard", none, false);
    LoadModule (ignored, 34, "Patch Settings", none, false);
    LoadModule (ignored, 5, "Chain", none, false);
    LoadModule (ignored, 6, "Dynamics", none, false);
    LoadModule (ignored, 11, "MIDI Output", none, false);
    if (auto* player = GetPlayer())
        player->SetChainLayout (BuildLayout (*player, { { 1, {} }, { -1, { 5, 6, 0, 0, 0, 0, 11 } } }));
}

// Three parallel chains, each with its own String Filter, lead to the mixer branch. Slot 1 gets a
// named module directly instead of going through LoadTracker, and the built-in mark stays at the 0
// set by the reset.
void TonvexaInterface::LoadStringSeparationPatch()
{
    using namespace tonvexa_interface_built_ins_detail;

    Log ("Loading STRING SEPARATION patch");
    LoadDefaultPatch ("STRING SEPARATION");
    GetPatchInfo().rows = 3;
    const LoadData none;
    std::string ignored;
    LoadModule (ignored, 1, "Tonvexa 3 HEX", none, false);
    LoadModule (ignored, 33, "Keyboard", none, false);
    LoadModule (ignored, 34, "Patch Settings", none, false);
    for (const int slot : { 5, 12, 19, 27 })
        LoadModule (ignored, slot, "Chain", none, false);
    for (const int slot : { 6, 13, 20 })
        LoadModule (ignored, slot, "String Filter", none, false);
    LoadModule (ignored, 26, "Mixer", none, false);
    LoadModule (ignored, 31, "Reverb", none, false);
    auto* player = GetPlayer();
    if (player == nullptr)
        return;
    // Parameter 0 of the mixer in slot 26. 0.7 is also the level that ImportOPatch computes for a
    // gain of 1.
    player->GetStoredBank()[26][0].StoreValue (0.7f);
    player->SetChainLayout (BuildLayout (*player, { { 1, {} },
                                                    { -1, { 5, 6 } },
                                                    { -1, { 12, 13 } },
                                                    { -1, { 19, 20 } },
                                                    { -1, { 26, 27, 0, 0, 0, 31 } } }));
}

// Adds to the current patch without a reset and leaves the layout alone, since neither slot has a
// place in it.
void TonvexaInterface::LoadPatchSettingsAndMIDIControl()
{
    Log ("Loading Patch Settings and MIDI Control");
    const LoadData none;
    std::string ignored;
    LoadModule (ignored, 32, "MIDI Control", none, false);
    LoadModule (ignored, 34, "Patch Settings", none, false);
}

// --- older patches -------------------------------------------------------------------------------

std::string TonvexaInterface::ImportOPatchFile (std::string& message, const std::string& path)
{
    // Until the document has been parsed, a failure returns with the current patch untouched. The
    // error text goes both into `message` and into the result.
    Log ("Load Patch: " + juce::String (path), true);
    const juce::File file { juce::String (path) };
    if (! file.existsAsFile())
        return message = ".opatch file not found";
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return message = ".opatch file couldnt be read";
    std::string refusal;
    const auto document = ParseOutsideXml (TextFromOutside (bytes.getData(), bytes.getSize()), refusal);
    // Too deep nesting keeps its own text; other parse failures share the general one below.
    if (refusal == kTooDeeplyNestedMessage)
        return message = refusal;
    if (document == nullptr)
        return message = ".opatch file couldnt be read";
    // The whole path is handed on as the name and becomes the name of the patch.
    return ImportOPatch (message, path, *document);
}

// Rebuilds an older patch on the current slots: a fixed frame of modules first, then the first
// chain filled from slot 7 upward without gaps, then modules with fixed places. The layout is
// collected in `root` and handed to the player at the end. The result is the joined messages of
// the loads, empty when they wrote none.
std::string TonvexaInterface::ImportOPatch (std::string& message, const std::string& name, const juce::XmlElement& document)
{
    using namespace tonvexa_interface_built_ins_detail;

    auto* player = GetPlayer();
    if (player == nullptr)
        return message = "No host";
    LoadDefaultPatch (name);
    const double instrumentGain = ReadValue (document, "instrument-gain", 0.5);
    const double ampGain = ReadValue (document, "amp-gain", 0.5);
    const double mix = ReadValue (document, "master-mix", 0.5);

    message.clear();
    const LoadData none;
    std::string ignored;
    LoadModule (ignored, 34, "Patch Settings", none, false);
    LoadModule (ignored, 33, "Keyboard", none, false);
    LoadModule (ignored, 1, "Tonvexa 3", none, false);
    for (const int slot : { 5, 12, 19 })
        LoadModule (ignored, slot, "Chain", none, false);
    LoadModule (ignored, 26, "Mixer", none, false);
    LoadModule (ignored, 27, "Chain", none, false);

    ChainLayout root;
    root.SetChild (0, ModuleId (*player, 1));
    // All four branches are inserted before references to them are taken, and the root gets no
    // further children after that, so b1, b2 and b4 keep pointing at the right branches.
    for (int b = 0; b < 4; ++b)
        root.InsertChild (root.GetNumChildren());
    auto& b1 = root.GetChild (1);
    auto& b2 = root.GetChild (2);
    auto& b4 = root.GetChild (4);
    b1.SetChild (0, ModuleId (*player, 5));
    b2.SetChild (0, ModuleId (*player, 12));
    root.GetChild (3).SetChild (0, ModuleId (*player, 19));
    b4.SetChild (0, ModuleId (*player, 26));
    b4.SetChild (1, ModuleId (*player, 27));

    // The square root is taken of a gain held at 0 or above, so a negative value can't give NaN,
    // and the result is kept within 0 to 1. With the defaults, 0.5 * 0.5 = 0.25, its root is 0.5,
    // and the level is 0.35.
    auto level = [] (double gain) { return (float) juce::jlimit (0.0, 1.0, 0.7 * std::sqrt (std::max (0.0, gain))); };
    player->GetStoredBank()[26][0].StoreValue (level (instrumentGain * mix));
    // The mix works as a balance: at 1 the amp side falls to 0, at 0 the instrument side does.
    player->GetStoredBank()[26][1].StoreValue (level (ampGain * (1.0 - mix)));

    LoadModule (ignored, 6, "Dynamics", none, false);
    b1.SetChild (1, ModuleId (*player, 6));

    // Each load is judged by its own message; the messages are collected for the caller.
    auto loadFromState = [&] (int slot, std::string moduleName, const std::string& state) {
        std::string own;
        const bool ok = LoadModuleFromState (slot, moduleName, state, own);
        message += own;
        return ok;
    };
    auto setParameter = [&] (int slot, int index, double value) {
        if (auto processor = player->GetSlotProcessor (slot))
            processor->SetParameterValue (index, value);
    };

    // The next free slot of the first chain, whose slots run from 5 to 11; its place in the branch
    // is `next - 5`. It moves on only after a successful load, so a module that fails leaves no
    // gap.
    int next = 7;
    const int pitch = (int) ReadValue (document, "pitch-shift", 0);
    if (pitch != 0 && loadFromState (7, "Transposer", {}))
    {
        // Division truncates toward zero, so the rest has the sign of the pitch. For -14 there is
        // -1 octave, stored as 0.25, and a rest of -2, stored as -2 / 24 + 0.5, about 0.417.
        const int octaves = pitch / 12;
        setParameter (7, 0, 0.25 * octaves + 0.5);
        setParameter (7, 1, (pitch - 12 * octaves) / 24.0 + 0.5);
        b1.SetChild (2, ModuleId (*player, 7));
        next = 8;
    }
    const int sustain = (int) ReadValue (document, "sustain", 0);
    if (sustain > 0 && loadFromState (next, "Sustainer", {}))
    {
        setParameter (next, 0, sustain / 100.0);
        b1.SetChild (next - 5, ModuleId (*player, next));
        ++next;
    }

    // Set once slot 11 is taken. Going on would reach slot 12, which already holds the Chain
    // module of the second branch.
    bool chainFull = false;
    for (int n = 1; n <= 3 && ! chainFull; ++n)
    {
        const auto key = "rareruzovir" + juce::String (n);
        if (loadFromState (next, ReadText (document, key), ReadText (document, key + "-state")))
        {
            b1.SetChild (next - 5, ModuleId (*player, next));
            // Slot 11 can be reached here only by the third effect: with pitch and sustain in 7
            // and 8, the three effects take 9, 10 and 11. The instrument and its effect are then
            // left out.
            if (n == 3 && next > 10)
                chainFull = true;
            else
                ++next;
        }
    }
    // With pitch but no sustain and three effects, slots 7 to 10 are taken and the instrument gets
    // 11, which leaves no slot for its effect. Without both, the instrument gets 10 and the effect
    // 11.
    if (! chainFull && loadFromState (next, ReadText (document, "instrument-64"), ReadText (document, "instrument-state-64")))
    {
        b1.SetChild (next - 5, ModuleId (*player, next));
        if (next > 10)
            chainFull = true;
        else
            ++next;
    }
    if (! chainFull
        && loadFromState (next, ReadText (document, "instrument-effect-64"), ReadText (document, "instrument-effect-state-64")))
        b1.SetChild (next - 5, ModuleId (*player, next));

    // `branch` is the index of the child in the root, and `index` the place within that branch.
    struct Fixed
    {
        int slot;
        const char* nameKey;
        const char* stateKey;
        int branch;
        int index;
    };
    // The place follows from the slot: slot - 12 in branch 2 and slot - 26 in branch 4, so 31 goes
    // to place 5. A new entry must keep to this and avoid the slots loaded above.
    static const Fixed fixedSlots[] = {
        { 13, "stomp-effect-64", "stomp-effect-state-64", 2, 1 }, { 14, "amp-64", "amp-state-64", 2, 2 },
        { 15, "amp-effect-64", "amp-effect-state-64", 2, 3 },     { 16, "amp-cabinet", "amp-cabinet-state", 2, 4 },
        { 28, "master-effect-64", "master-effect-state-64", 4, 2 }, { 29, "reverb-cabinet", "reverb-cabinet-state", 4, 3 },
        { 31, "reverb", "reverb-state", 4, 5 },
    };
    // A failed load leaves its place without a module and doesn't shift the others, unlike in the
    // first chain.
    for (const auto& fixed : fixedSlots)
        if (loadFromState (fixed.slot, ReadText (document, fixed.nameKey), ReadText (document, fixed.stateKey)))
            root.GetChild (fixed.branch).SetChild (fixed.index, ModuleId (*player, fixed.slot));

    // Handed over once, after all the loads, so the player never gets a half-built layout of the
    // imported patch.
    player->SetChainLayout (root);
    return message;
}

// --- patch files and host state -----------------------------------------------------------

bool TonvexaInterface::SavePatchFile (const juce::URL& target, bool fat)
{
    auto* player = GetPlayer();
    if (player == nullptr || ! target.isLocalFile())
        return false;
    const auto file = target.getLocalFile();
    const auto fileName = file.getFileName().toStdString();
    // Cut at the first dot, not the last: "My.Lead.patch" is stored as "My". A name without a dot
    // is kept whole.
    const auto patchName = fileName.substr (0, fileName.find ('.'));
    auto tree = newArchiveFileTree();
    writePatchToTree (*tree, patchName, *player, fat);
    // The archive is written to a temporary sibling and then replaces the file, so a failed
    // save never loses the previous patch.
    const auto error = tree->Save (file.getFullPathName().toStdString());
    if (! error.empty())
    {
        Log ("Saving patch failed: " + juce::String (error), true);
        return false;
    }
    return true;
}

// Appends to the block and keeps what it already holds. Without a player it also answers true and
// adds nothing, so the result doesn't tell whether there is data.
bool TonvexaInterface::MakePatchArchive (const juce::String& patchName, juce::MemoryBlock& block, bool flag)
{
    auto* player = GetPlayer();
    if (player == nullptr)
        return true;
    auto tree = newArchiveFileTree();
    writePatchToTree (*tree, patchArchiveName (patchName.toStdString()), *player, flag);
    ByteBuffer out;
    tree->Serialise (out);
    if (out.used > 0)
        block.append (out.data, (size_t) out.used);
    return true;
}

bool TonvexaInterface::LoadDAWPatch (const juce::MemoryBlock& bytes, std::string& message)
{
    Log ("Loading Patch in DAW");
    auto* player = GetPlayer();
    if (player == nullptr)
        return false;
    // Created before the first reset so that the fade and the lock cover the whole change,
    // including the fallback to the default patch. Both ways out below go through End, which lifts
    // the fade.
    PatchChange change (*player);

    std::string patchName = "Default";
    auto tree = readArchiveFromMemory (bytes.getData(), bytes.getSize());
    if (tree != nullptr)
    {
        std::vector<std::string> names;
        // The name is taken from the archive only when it holds exactly one ".patch" entry;
        // "Lead.patch" gives "Lead". With none or several, "Default" stays.
        if (tree->List (names, false, ".patch") == 1)
            patchName = names[0].substr (0, names[0].find ('.'));
    }
    // Runs even when the archive couldn't be read; the name is normally not empty, so the slots
    // are left bare for LoadPatchTree to fill.
    LoadDefaultPatch (patchName);
    if (tree == nullptr)
        message = "Unknown format";
    else if (LoadPatchTree (tree, {}, *player, message))
        return change.End (true);

    // A failed LoadPatchTree may have filled some slots already, so everything is reset again,
    // this time with the empty name that brings in the default modules. `message` keeps the reason
    // for the caller.
    LoadDefaultPatch ({});
    return change.End (false);
}
