// Every module kind the factory makes, its settings changed away from their defaults, saved
// through the patch writer into a patch file and loaded into a second controller: the
// processor's parameters and program, the knob values the module saves and the module's saved
// text come back as they were.

#include "app/ModuleFactory.h"
#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/ScriptedProcessor.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/ChainLayout.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace patch_round_trip_tests
{
// The slot the loader gives a module of this name whatever its line says, else 6.
int SlotFor (const std::string& name)
{
    static const std::map<std::string, int> fixed = {
        { "Tonvexa 3", 1 }, { "Tonvexa 2", 1 }, { "_Recorder", 4 },   { "Mixer", 26 },
        { "MIDI Control", 32 }, { "Keyboard", 33 }, { "Patch Settings", 34 },
    };
    const auto found = fixed.find (name);
    return found != fixed.end() ? found->second : 6;
}

// A value away from `v`, distinct per index, inside 0..1.
double Away (double v, int index)
{
    return v < 0.5 ? 0.71 + 0.01 * (index % 20) : 0.09 + 0.01 * (index % 20);
}

// A knob's far end from `v`: exact on every knob's steps, and the only value a switch takes.
float FarEnd (float v)
{
    return v < 0.5f ? 1.0f : 0.0f;
}

// Puts `to` wherever the layout holds `from`.
void ReplaceId (ChainLayout& node, int from, int to)
{
    if (node.moduleId == from)
        node.moduleId = to;
    for (int i = 0; i < node.GetNumChildren(); ++i)
        ReplaceId (node.GetChild (i), from, to);
}

// What a user can see of one slot after a load.
struct Snapshot
{
    std::string name;
    std::vector<double> parameters;
    std::string program;
    std::string saved;
    std::vector<std::string> knobs; // node n: its type and levels, for nodes the module uses

    // A node's setting: its type, its range, curve and times, and for a plain knob its value
    // (a node that follows the strike, pressure or a controller computes level A itself).
    static std::string Node (const ModulationNode& node)
    {
        std::ostringstream text;
        text << node.type << " ";
        if (node.type == ModulationNode::Scalar)
            text << node.levelA << " ";
        text << node.levelB << " " << node.levelC << " " << node.levelD << " " << node.time1 << " " << node.time2 << " "
             << node.time3;
        return text.str();
    }
};

struct Controller
{
    std::unique_ptr<TonvexaInterface> interface;
    DedoridPlayer* player = nullptr;

    Controller()
    {
        interface = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0, juce::String());
        interface->stopTimer();
        player = interface->GetPlayer();
        interface->GetModuleAPI().SetInstrumentKind (10);
    }

    std::string SavedText (int slot)
    {
        auto processor = player->GetSlotProcessor (slot);
        ByteBuffer out;
        return processor != nullptr && processor->Save (out, nullptr, false) ? out.ToString() : std::string();
    }

    // Moves each knob (nodes 0..23) away from its value and keeps the move when the module's
    // saved text shows it; answers the knobs kept.
    std::vector<int> MoveSavedKnobs (int slot)
    {
        std::vector<int> moved;
        for (int n = 0; n < 24; ++n)
        {
            const float old = player->GetStoredBank()[slot][n].levelA;
            const std::string before = SavedText (slot);
            (void) interface->GetModuleAPI().SetParameterValue (slot, n, FarEnd (old));
            if (SavedText (slot) != before)
                moved.push_back (n);
            else
                (void) interface->GetModuleAPI().SetParameterValue (slot, n, old);
        }
        return moved;
    }

    Snapshot Take (int slot, const std::vector<int>& knobs)
    {
        Snapshot s;
        auto processor = player->GetSlotProcessor (slot);
        if (processor == nullptr)
            return s;
        s.name = processor->GetName();
        for (int i = 0; i < processor->GetNumParameters(); ++i)
            s.parameters.push_back (processor->GetParameterValue (i));
        s.program = processor->GetNumPrograms() > 1 ? processor->GetCurrentProgramName() : std::string();
        s.saved = SavedText (slot);
        for (int n : knobs)
            s.knobs.push_back (std::to_string (n) + ": " + Snapshot::Node (player->GetStoredBank()[slot][n]));
        return s;
    }
};

struct RoundTrip : ::testing::Test
{
    void SetUp() override { ProcessorSlot::SetFactory (&CreateVST); }
    void TearDown() override { ProcessorSlot::SetFactory ({}); }
};

TEST_F (RoundTrip, EveryModuleKindKeepsItsSettingsThroughAPatchFile)
{
    Controller saver;
    Controller loader;
    const auto folder = juce::File (juce::String (patchesFolderPath()));
    folder.createDirectory();
    const auto file = folder.getChildFile ("Round Trip.patch");

    std::vector<std::string> unavailable;
    int checked = 0;
    for (const auto& row : GetModuleFactoryRows())
    {
        if (row.tier != FactoryTier::BuiltIn)
            continue;
        const std::string key = row.key;
        SCOPED_TRACE (key);
        // Made in slot 6 first; a name with a slot of its own is made again there.
        std::string message;
        std::shared_ptr<VSTHostProcessor> processor;
        int slot = 6;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            ASSERT_TRUE (saver.interface->LoadPatch ("", message)) << message;
            message.clear();
            const int replaced = saver.player->GetSlotRecord (slot).moduleId.load();
            saver.interface->LoadModule (message, slot, key, LoadData {}, false);
            // A module replacing one of the default patch takes its place in the layout.
            if (replaced != 0)
            {
                ChainLayout layout = *saver.player->GetChainLayout();
                ReplaceId (layout, replaced, saver.player->GetSlotRecord (slot).moduleId.load());
                saver.player->SetChainLayout (layout);
            }
            processor = saver.player->GetSlotProcessor (slot);
            if (processor == nullptr || SlotFor (processor->GetName()) == slot)
                break;
            slot = SlotFor (processor->GetName());
        }
        if (processor == nullptr)
        {
            unavailable.push_back (key + " (" + message + ")");
            continue;
        }
        if (slot == 6)
        {
            ChainLayout layout = *saver.player->GetChainLayout();
            layout.GetChild (1).SetChild (1, saver.player->GetSlotRecord (slot).moduleId.load());
            saver.player->SetChainLayout (layout);
        }

        // Away from every default: the last program, then every parameter, then every knob.
        if (processor->GetNumPrograms() > 1)
            processor->SetCurrentProgram (processor->GetNumPrograms() - 1);
        for (int i = 0; i < processor->GetNumParameters(); ++i)
            processor->SetParameterValue (i, Away (processor->GetParameterValue (i), i));
        const auto knobs = saver.MoveSavedKnobs (slot);
        const Snapshot before = saver.Take (slot, knobs);

        ASSERT_TRUE (saver.interface->SavePatchFile (juce::URL (file), false));
        // The MIDI control module is kept across patches: the program makes it at start, and
        // the patch's line hands it its settings.
        if (slot == 32)
            loader.interface->LoadModule (message, 32, key, LoadData {}, false);
        message.clear();
        ASSERT_TRUE (loader.interface->LoadPatch (file.getFullPathName().toStdString(), message)) << message;
        const Snapshot after = loader.Take (slot, knobs);
        EXPECT_EQ (after.name, before.name);
        EXPECT_EQ (after.parameters, before.parameters);
        EXPECT_EQ (after.program, before.program);
        EXPECT_EQ (after.knobs, before.knobs);
        EXPECT_EQ (after.saved, before.saved);
        ++checked;
    }
    EXPECT_GT (checked, 0);
    for (const auto& name : unavailable)
        std::cout << "not made in this build: " << name << "\n";
    file.deleteFile();
}
} // namespace patch_round_trip_tests
