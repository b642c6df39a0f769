/*
 * Reads a sample bank into a list of groups and publishes playable versions of them into layers
 * shared with the audio thread. The constructor, Load and LoadFile all go through ReadBank first
 * and SetLayerGroup second, since a group is chosen by its index in the bank just read.
 * SetLayerGroup builds the group outside the lock, asks the audio thread to drop its voices and
 * then swaps the group in. Groups the audio thread has let go of wait in a ring until the timer
 * frees them. Saving writes the file reference, the parameter cables and one block per filled
 * layer, which Load reads back by name.
 */
#include "modules/sampler/SFZSamplerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/RefusalReport.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "modules/sampler/SampleBankFiles.h"
#include "modules/sampler/SampleGroupLoader.h"
#include "modules/sampler/SfzBank.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "patch/ResourceLocation.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace sfz_sampler_module_detail
{
void WriteText (ByteBuffer& out, const std::string& text)
{
    out.WriteBytes (text.data(), (int) text.size());
}

// The value text of a settings line, quotes removed; empty without one.
std::string ValueOf (const PatchNode* node)
{
    if (node == nullptr || node->ChildCount() != 1)
        return {};
    // The result is ignored, so a value without quotes is accepted here, whereas LoadLayerSettings
    // skips a group line when stripQuotes answers false.
    std::string text = node->Child (0)->GetText (true);
    (void) stripQuotes (text);
    return text;
}

// The file a "bank" line names: an absolute path as it stands, else the first file of that
// name below the sample-bank folder or the data folder's "Instruments" folder, else the
// built-in bank of that name ("Sax.sfz" and the others the program carries). Empty when none
// is found (or the name would leave those folders).
std::string FindNamedBank (ModuleAPI& api, const std::string& name)
{
    if (name.empty())
        return {};
    const juce::String wanted = juce::String::fromUTF8 (name.c_str());
    if (juce::File::isAbsolutePath (wanted))
        return name;
    // Only a bare file name may pass, because it is joined to the search folders below.
    // "../Sax.sfz" is refused, and so is "Pads/Soft.sfz".
    if (name == "." || name == ".." || name.find_first_of ("/\\:") != std::string::npos)
        return {};
    std::vector<juce::File> roots;
    if (auto* location = api.CreateResourceLocation ("samplebanks", 1))
    {
        const std::string folder = location->GetFolderPath();
        // The location object belongs to this function; its path has been copied into a string, so
        // it can go at once.
        delete location;
        if (! folder.empty())
            roots.emplace_back (juce::String::fromUTF8 (folder.c_str()));
    }
    roots.push_back (appDataFile ({}).getChildFile ("Instruments"));
    // The order of the roots decides between files of the same name: the sample-bank folder wins
    // over "Instruments", and both win over a built-in bank.
    for (const auto& root : roots)
    {
        if (! root.isDirectory())
            continue;
        // A file directly in the root wins over one deeper down and spares the folder listing.
        if (const auto direct = root.getChildFile (wanted); direct.existsAsFile())
            return direct.getFullPathName().toStdString();
        // The body returns on its first pass, so only the first listed file counts.
        for (const auto& file : ListFolder (root, FolderListing::files, true, wanted))
            return file.getFullPathName().toStdString();
    }
    return BuiltInSfzBankPath (name);
}
} // namespace sfz_sampler_module_detail

SFZSamplerModule::SFZSamplerModule (ModuleAPI& api, const juce::String& path, const LoadData& data,
                                    juce::AudioFormatManager& formatsToUse)
    : FileBasedDedoridModule (api, 1, kFilePattern, kFileTitle, 1),
      bankPath (path),
      formats (&formatsToUse)
{
    currentFile = bankPath.toStdString();
    // The rows must exist before any group is set, because SetLayerGroup uses them without a null
    // check.
    for (int layer = 0; layer < kLayerCount; ++layer)
        rows[(size_t) layer] = std::make_unique<SamplerLayerRow> (api, *this, layer);
    MakePanelTextures();

    // Nodes: enable, gain, balance, strike, pressure, brightness, glide; then display kinds.
    api.SetParameterValue (0, 0, 1.0f);
    api.SetParameterValue (0, 9, 0.5f);
    api.SetParameterValue (0, 10, 0.5f);
    // These sources are the same ones Load hands over as fallbacks for the strike, pressure and
    // brightness lines.
    if (storedParameters != nullptr)
    {
        (*storedParameters)[2].Init (ModulationNode::Strike);
        (*storedParameters)[3].Init (ModulationNode::Pressure);
        (*storedParameters)[4].Init (ModulationNode::Strike);
    }
    api.SetParameterValue (0, 5, 0.5f);
    api.SetSlotSetting (0, 0, 7);
    for (int node : { 2, 3, 4, 5 })
        api.SetSlotSetting (0, node, 6);
    api.SetSlotSetting (0, 10, 3);
    api.RememberParameters (OwnSlot());
    startTimer (kCollectIntervalMs);

    if (bankPath.isNotEmpty())
    {
        // After a bank error the constructor stops here: settings and state are not applied and
        // the layers stay empty.
        const std::string error = ReadBank (bankPath);
        if (! error.empty())
        {
            ReportRefusal (api, error);
            return;
        }
    }
    int rate = 0;
    int blockSize = 0;
    api.GetAudioSetup (&rate, &blockSize);
    // Stored before the loading below, which passes GetSampleRate on when it builds groups.
    sampleRate.store ((double) rate, std::memory_order_relaxed);

    // Settings come first, then the saved state if there were no settings or they failed. Only
    // when there is no state either does the first group of a bank that was read go into layer 0.
    const bool loaded = data.settings != nullptr && Load (data);
    if (! loaded)
    {
        if (data.state != nullptr)
            (void) LoadState (data.state, data.stateSize);
        else if (! bank.empty() && ! SetLayerGroup (0, 0, GetSampleRate()))
        {
            api.Notify (kLoadError);
        }
    }
}

SFZSamplerModule::~SFZSamplerModule()
{
    // The timer stops first, so that no later callback collects from the ring while it is being
    // emptied.
    stopTimer();
    voiceCount = 0;
    for (auto& held : heldGroups)
        held.reset();
    for (auto& retired : retireRing)
        retired.reset();
}

std::string SFZSamplerModule::ReadBank (const juce::String& path)
{
    // A new bank replaces the old one: its groups name samples beside the new bank file.
    std::vector<SampleGroup> groups;
    std::vector<std::string> errors;
    (void) LoadSampleBank (juce::File (path), groups, errors, formats);
    // The list is replaced even when errors were reported, so after a failure the bank holds
    // whatever was read, possibly nothing. Callers go by the returned text, not by the size of the
    // bank.
    bank = std::move (groups);
    // The group drums list the new bank's groups.
    for (const auto& row : rows)
        if (row != nullptr)
            row->groupSelector->Invalidate();
    // The first problem, naming the bank.
    return errors.empty() ? std::string() : "Sample bank " + path.toStdString() + ": " + errors.front();
}

// The returned pointer shares ownership, so the group stays alive for the caller even if the layer
// is given another one meanwhile. A layer number out of range gives an empty pointer.
std::shared_ptr<SFZSamplerModule::Group> SFZSamplerModule::ShareLayer (int layer) const
{
    if (layer < 0 || layer >= kLayerCount)
        return {};
    return layers[(size_t) layer].Share();
}

void SFZSamplerModule::timerCallback()
{
    (void) CollectRetiredGroups();
}

int SFZSamplerModule::CollectRetiredGroups()
{
    int freed = 0;
    {
        // Groups the audio thread let go of; freed here, never on the audio thread.
        const std::lock_guard<std::mutex> lock (layerLock);
        uint32_t tail = retireTail.load (std::memory_order_relaxed);
        // Both counters run on without being reset, and only the slot index is wrapped. In a ring
        // of 8, tail 6 and head 9 would free slots 6, 7 and 0. The acquire makes the pointers
        // stored before the head moved visible here.
        const uint32_t head = retireHead.load (std::memory_order_acquire);
        for (; tail != head; ++tail)
        {
            retireRing[tail % retireRing.size()].reset();
            ++freed;
        }
        // Published only after the slots are emptied, since moving the tail marks them as free for
        // reuse.
        retireTail.store (tail, std::memory_order_release);
    }
    for (auto& layer : layers)
        freed += layer.CollectGarbage();
    return freed;
}

bool SFZSamplerModule::SetLayerGroup (int layer, int groupIndex, double rate)
{
    if (layer < 0 || layer >= kLayerCount || groupIndex < 0 || groupIndex >= (int) bank.size())
        return false;
    // The audio thread empties its voices at the start of its next block.
    clearVoices.store (true, std::memory_order_release);
    std::vector<std::string> refused;
    // Building can read sample files and take long, so it runs before the lock is taken.
    auto group = BuildLayerGroup (bank[(size_t) groupIndex], juce::File (bankPath), *formats, rate, &refused);
    // Each sample file the group could not use (missing, unreadable, damaged) is told once.
    for (const auto& text : refused)
        ReportRefusal (*hostApi, text);
    // The layer keeps its former group when the build fails, though the voices have already been
    // told to stop.
    if (group == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock (layerLock);
    // Asked a second time because the audio thread may have met the first request during the build
    // and started new voices on the old group since.
    clearVoices.store (true, std::memory_order_release);
    layers[(size_t) layer].Publish (std::move (group));
    rows[(size_t) layer]->groupSelector->Invalidate(); // the drum shows the new group
    return true;
}

bool SFZSamplerModule::SetLayerGroupByLabel (int layer, const std::string& label, double rate)
{
    const juce::String wanted (juce::CharPointer_UTF8 (label.c_str()));
    // The comparison is exact, and when two groups share a label the first one is taken.
    for (size_t i = 0; i < bank.size(); ++i)
        if (bank[i].label == wanted)
            return SetLayerGroup (layer, (int) i, rate);
    return false;
}

void SFZSamplerModule::ClearLayer (int layer)
{
    if (layer < 0 || layer >= kLayerCount)
        return;
    const std::lock_guard<std::mutex> lock (layerLock);
    clearVoices.store (true, std::memory_order_release);
    // An empty layer is published as null, which SaveWithFiles skips and AllLayersEmpty counts as
    // empty.
    layers[(size_t) layer].Publish (nullptr);
    rows[(size_t) layer]->groupSelector->Invalidate();
}

bool SFZSamplerModule::SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep)
{
    (void) SaveFile (out, files, deep, ".flac", kFileSizeLimit);
    // Keys and node numbers must match the cable table in Load, otherwise a saved cable is not
    // found again or lands on another parameter.
    SaveParameterCable (out, "enable", 0);
    SaveParameterCable (out, "gain", 9);
    SaveParameterCable (out, "strike", 2);
    SaveParameterCable (out, "pressure", 3);
    SaveParameterCable (out, "brightness", 4);
    SaveParameterCable (out, "glide", 5);
    for (int layer = 0; layer < kLayerCount; ++layer)
    {
        // Held for the whole pass, so the label stays valid if the layer is changed while it is
        // written.
        const auto group = ShareLayer (layer);
        if (group == nullptr)
            continue;
        std::string text = "layer" + std::to_string (layer) + " :\n{\n";
        text += "group : \"" + group->label.toStdString() + "\"\n";
        // A layer with threshold 40 gets the line "strike : 40 .. 128". A threshold of 1 gets
        // none, and loading then leaves the threshold untouched.
        if (GetStrikeThreshold (layer) > 1)
            text += "strike : " + std::to_string (GetStrikeThreshold (layer)) + " .. 128\n";
        text += "}\n";
        sfz_sampler_module_detail::WriteText (out, text);
    }
    return true;
}

bool SFZSamplerModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    using namespace sfz_sampler_module_detail;
    // The bank: "file" as this module writes it, else "bank" as older patches name it (a file
    // name looked up among the sample banks).
    const PatchNode* fileNode = data.settings->FindChild ("file");
    // The written name is kept apart from the resolved path, so that a bank that cannot be found
    // can still be named in the report.
    const std::string named = fileNode != nullptr ? ValueOf (fileNode) : ValueOf (data.settings->FindChild ("bank"));
    const std::string path = fileNode != nullptr ? ResolveFile (fileNode, data.files, "Sampler", ".flac")
                                                 : FindNamedBank (*hostApi, named);
    currentFile = path;
    bankPath = juce::String (juce::CharPointer_UTF8 (path.c_str()));
    if (bankPath.isNotEmpty())
    {
        const std::string error = ReadBank (bankPath);
        if (! error.empty())
        {
            ReportRefusal (*hostApi, error);
            // False tells the constructor to try the saved state instead.
            return false;
        }
    }
    // A named bank that is missing (or holds nothing) would leave the module silent unseen.
    if (! named.empty() && (path.empty() || bank.empty()))
    {
        // A "file" reference nobody found was reported when it was resolved.
        if (! path.empty() || fileNode == nullptr)
            ReportRefusal (*hostApi, "Sample bank " + named + ": " + (path.empty() ? "not found" : "holds no group"));
        hostApi->Notify (kLoadError);
        return false;
    }

    ModulationNode scalar;
    scalar.Init (ModulationNode::Scalar);
    ModulationNode strike;
    strike.Init (ModulationNode::Strike);
    ModulationNode pressure;
    pressure.Init (ModulationNode::Pressure);
    struct Cable
    {
        const char* key;
        int node;
        const ModulationNode* fallback;
    };
    const Cable cables[] = { { "gain", 9, &scalar },        { "glide", 5, &scalar },    { "enable", 0, &scalar },
                             { "strike", 2, &strike },      { "pressure", 3, &pressure }, { "brightness", 4, &strike } };
    // This has to follow ReadBank, because a layer's group line is looked up by label in the bank.
    // Lines with other names match nothing and are passed over.
    for (const auto& child : data.settings->children)
    {
        if (child == nullptr)
            continue;
        for (const auto& cable : cables)
            if (child->name == cable.key)
                (void) LoadParameterCable (*this, *child, cable.node, *cable.fallback);
        for (int layer = 0; layer < kLayerCount; ++layer)
            if (child->name == "layer" + std::to_string (layer))
                LoadLayerSettings (*child, layer);
    }
    // A patch that only names its bank ("bank", as the factory patches do) plays the bank's
    // first group, as a bank picked by hand does; without it the module would stay silent.
    if (fileNode == nullptr && ! named.empty() && ! bank.empty() && AllLayersEmpty()
        && ! SetLayerGroup (0, 0, GetSampleRate()))
    {
        // The failure is told, but the method still answers true: the settings were read and the
        // cables are in place.
        hostApi->Log (std::string (kLoadError) + ": " + named, true);
        hostApi->Notify (kLoadError);
    }
    return true;
}

bool SFZSamplerModule::AllLayersEmpty() const
{
    for (int layer = 0; layer < kLayerCount; ++layer)
        if (ShareLayer (layer) != nullptr)
            return false;
    return true;
}

void SFZSamplerModule::LoadLayerSettings (const PatchNode& node, int layer)
{
    for (const auto& child : node.children)
    {
        if (child == nullptr || child->ChildCount() == 0)
            continue;
        std::string value = child->Child (0)->name;
        if (child->name == "strike")
        {
            // Only the lower bound is used: from "40 .. 128" the part before the dots is read as
            // 40. Without dots, find gives npos and the whole text is read.
            const int threshold = readDecimalInt (value.substr (0, value.find ("..")));
            // Values outside 1 to 128 are dropped and the former threshold stays.
            if (threshold >= 1 && threshold <= 128)
                SetStrikeThreshold (layer, threshold);
        }
        else if (child->name == "group")
        {
            // A group line with an empty name is skipped, and a label the bank does not hold
            // leaves the layer as it was.
            if (! stripQuotes (value) || value.empty())
                continue;
            (void) SetLayerGroupByLabel (layer, value, GetSampleRate());
        }
    }
}

void SFZSamplerModule::LoadFile (const std::string& path)
{
    // Groups are built for a given rate, so nothing is loaded before one is known. Written as a
    // negated comparison, the test also turns away a NaN.
    if (! (GetSampleRate() > 0.0) || path.empty())
        return;
    currentFile = path;
    bankPath = juce::String (juce::CharPointer_UTF8 (path.c_str()));
    // After a read error no group is set and the layers keep theirs. On success only layer 0
    // changes, to the first group of the new bank.
    const std::string error = ReadBank (bankPath);
    if (! error.empty())
        ReportRefusal (*hostApi, error);
    else if (! SetLayerGroup (0, 0, GetSampleRate()))
        hostApi->Notify (kLoadError);
}

void SFZSamplerModule::Prepare (uint8_t, int rate, int)
{
    sampleRate.store ((double) rate, std::memory_order_relaxed);
}

bool SFZSamplerModule::ProducesAudio()
{
    if (storedParameters == nullptr)
        return false;
    // Node 0 is the enable parameter; a value of 0.005 counts as off and 0.01 as on.
    return GetParameterValue (0, true) >= 0.01f;
}

PanelLayout& SFZSamplerModule::GetPanelLayout (PanelLayout& out)
{
    // Starting from a default layout keeps values the caller left in it from showing through.
    out = PanelLayout {};
    out.width = 4.0f;
    out.colourWord = 0xFF000000u;
    return out;
}
