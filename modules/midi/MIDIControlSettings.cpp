// The MIDI control module's settings: the rows in the patch, the devices and the patch-step CCs
// in a preferences file shared by every patch of the build.

#include "modules/midi/MIDIControlModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "modules/midi/ExternalVSTModule.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <cctype>
#include <cstdlib>
#include <optional>

namespace midi_control_settings_detail
{
// The value of a setting: none when the key is missing; 0 when it has other than exactly one
// value or the value does not read as a number.
std::optional<float> FloatSetting (const PatchNode& block, const char* key)
{
    const auto* child = block.FindChild (key);
    // A missing key answers none, so the caller's value_or supplies its default; a malformed one
    // answers 0 and bypasses that default. Without "ceil" LoadRows uses 0.5, with two values under
    // it 0.
    if (child == nullptr)
        return std::nullopt;
    if (child->ChildCount() != 1)
        return 0.0f;
    return child->Child (0)->FloatValue();
}

std::optional<int> IntSetting (const PatchNode& block, const char* key)
{
    const auto* child = block.FindChild (key);
    if (child == nullptr)
        return std::nullopt;
    // For "cc" this 0 lies outside 1..127, so LoadRows skips a row whose controller is malformed
    // instead of giving it the default.
    if (child->ChildCount() != 1)
        return 0;
    return PatchNode::IntValueIfFits (*child->Child (0)).value_or (0);
}

// The row a key names by its trailing number ("cc3" row 2, "strike10" row 9), -1 without one
// in 1..10.
int RowFromKey (const std::string& key)
{
    // The scan walks back from the end: "cc10" stops at index 2 and leaves "10", which is row 9.
    // The cast matters because isdigit is undefined for negative char values.
    size_t digits = key.size();
    while (digits > 0 && std::isdigit ((unsigned char) key[digits - 1]))
        --digits;
    const auto number = key.substr (digits);
    // More than two digits cannot name a row, and the limit keeps the number far from overflowing
    // in atoi. A key made of digits alone is refused too.
    if (number.empty() || number.size() > 2 || digits == 0)
        return -1;
    const int n = std::atoi (number.c_str());
    return n >= 1 && n <= MIDIControlModule::kRowCount ? n - 1 : -1;
}

// LoadRows reads these three keys back into the same fields, so the names must stay alike on both
// sides.
void AppendRange (ByteBuffer& out, const ModulationNode& node)
{
    out.AppendKeyFloat ("floor : ", node.levelB, true);
    out.AppendKeyFloat ("ceil : ", node.levelC, true);
    out.AppendKeyFloat ("curve : ", node.levelD, true);
}
} // namespace midi_control_settings_detail

std::string MIDIControlModule::PreferencesPath() const
{
    // Save and LoadPreferences both take the path from here, so standalone and hosted runs each
    // read back the file they wrote.
    return inputApi.IsStandalone() ? "Preferences/midicontrol.txt" : "Preferences/midicontroldaw.txt";
}

// --- rows in the patch -----------------------------------------------------------------------

bool MIDIControlModule::Save (ByteBuffer& out)
{
    using namespace midi_control_settings_detail;
    for (int row = 0; row < kRowCount; ++row)
    {
        const auto& node = GetRow (row);
        // Keys count from 1 and RowFromKey subtracts it again. A skipped learn row leaves a gap in
        // the numbers, and the later rows still load into their own places.
        const auto n = std::to_string (row + 1);
        const char* word = nullptr;
        std::string key;
        switch (node.type)
        {
            case ModulationNode::Strike: key = "strike" + n + " : "; word = "StrikeModulation"; break;
            case ModulationNode::Pressure: key = "pressure" + n + " : "; word = "PressureModulation"; break;
            case ModulationNode::Brightness: key = "brightness" + n + " : "; word = "BrightnessModulation"; break;
            case ModulationNode::Controller: key = "cc" + n + " : "; word = "Modulation"; break;
            default: continue; // learn rows are not saved
        }
        // The word after the key is what LoadRows uses to pick the node type; the number in the
        // key only places the row.
        out.AppendKeyString (key.c_str(), word, true);
        out.AppendString ("{\n");
        if (node.type == ModulationNode::Controller)
        {
            out.AppendKeyInt ("cc : ", node.period, true);
            out.AppendKeyInt ("latch : ", node.mode == kModeLatched ? 2 : 0, true);
        }
        AppendRange (out, node);
        out.AppendString ("}\n");
    }

    // Saving a patch also rewrites the shared preferences. A failed write is reported through
    // Notify but does not fail the save, since the rows are already in the buffer.
    const auto error = writeAppDataTextFile (PreferencesPath(), MakePreferencesText(), true);
    if (! error.empty())
        inputApi.Notify (error);
    return true;
}

void MIDIControlModule::LoadRows (const PatchNode& settings)
{
    using namespace midi_control_settings_detail;
    // Entries past the first kRowCount are not read, and those skipped below count towards that
    // limit.
    const int count = std::min (settings.ChildCount(), kRowCount);
    for (int i = 0; i < count; ++i)
    {
        const auto& entry = *settings.Child (i);
        // Learn rows are not saved, so a row is placed by the number in its key; only a key
        // without one falls back to the entry's position.
        const int keyed = RowFromKey (entry.name);
        const int row = keyed >= 0 ? keyed : i;
        ModulationNode node;
        if (entry.value == "Modulation")
        {
            // Without a "cc" key the zero-based row stands in: "cc3" gets controller 2, while
            // "cc1" gets 0 and is skipped.
            const int cc = IntSetting (entry, "cc").value_or (row);
            if (cc < 1 || cc > 127)
                continue;
            const int latch = IntSetting (entry, "latch").value_or (0);
            node = MakeCCRow (cc, latch == 2 ? kModeLatched : kModeExpression,
                              FloatSetting (entry, "floor").value_or (0.0f), FloatSetting (entry, "ceil").value_or (0.5f),
                              FloatSetting (entry, "curve").value_or (0.0f));
        }
        else if (entry.value == "StrikeModulation" || entry.value == "PressureModulation"
                 || entry.value == "BrightnessModulation")
        {
            // The condition above admits three words whose first letters differ, so one letter is
            // enough to tell them apart.
            const int type = entry.value[0] == 'S' ? ModulationNode::Strike
                           : entry.value[0] == 'P' ? ModulationNode::Pressure
                                                   : ModulationNode::Brightness;
            // The node starts with what MakeNoteRow gives it, and only the keys that are present
            // replace its range.
            node = MakeNoteRow (type);
            if (auto v = FloatSetting (entry, "floor"))
                node.levelB = *v;
            if (auto v = FloatSetting (entry, "ceil"))
                node.levelC = *v;
            if (auto v = FloatSetting (entry, "curve"))
                node.levelD = *v;
        }
        else
            continue;
        // When two entries name the same row, the later one wins.
        SetRow (row, node);
    }
    GetDeviceSelector().Invalidate();
    for (auto& selector : selectors)
        selector.Invalidate();
}

bool MIDIControlModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    LoadRows (*data.settings);
    return true;
}

// --- preferences -----------------------------------------------------------------------------

bool MIDIControlModule::LoadPreferences()
{
    // Without readable settings the pedal CCs and the devices stay as they are.
    const auto root = readAppDataSettings (PreferencesPath());
    if (root == nullptr)
        return false;
    LoadPreferencesFrom (*root);
    return true;
}

void MIDIControlModule::LoadPreferencesFrom (const PatchNode& root)
{
    using namespace midi_control_settings_detail;
    for (const auto& entry : root.children)
    {
        if (entry->name == "prev patch" || entry->name == "next patch")
        {
            const bool previous = entry->name == "prev patch";
            // Anything but a single number becomes 0, and a value outside 1..127 is then replaced
            // by the default of its direction: both an empty entry and 200 end that way.
            int cc = entry->ChildCount() == 1 ? PatchNode::IntValueIfFits (*entry->Child (0)).value_or (0) : 0;
            if (cc < 1 || cc > 127)
                cc = previous ? kDefaultPreviousCC : kDefaultNextCC;
            (previous ? processor.previousCC : processor.nextCC).store (cc);
        }
        else if (entry->name == "device")
            LoadDeviceBlock (*entry);
    }
    selectors[0].Invalidate();
    selectors[1].Invalidate();
}

// The two patch keys must match the names LoadPreferencesFrom compares with, or the stored CCs are
// passed over on the next load.
std::string MIDIControlModule::MakePreferencesText()
{
    ByteBuffer out;
    out.AppendKeyString ("midicontrol : ", "MIDI Control", true);
    out.AppendString ("{\n");
    AppendDeviceBlocks (out);
    out.AppendKeyInt ("prev patch : ", processor.previousCC.load(), true);
    out.AppendKeyInt ("next patch : ", processor.nextCC.load(), true);
    out.AppendString ("}\n");
    return out.ToIndentedString();
}
