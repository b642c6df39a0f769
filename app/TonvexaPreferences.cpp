// The controller's settings map and the three files of the "Preferences" folder:
// "tonvexa 3.txt" (preferences), "style.txt" (look) and "devices.txt" (dedicated input).
#include "app/TonvexaInterface.h"

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "app/MotherModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tonvexa_preferences_detail
{
// Carries the controller's settings between memory and three small text files. Reading parses the
// first node of a file and walks its children in file order, handing recognised values to the
// module API, the player, the style or the settings map. Writing collects the same state into a
// buffer, strips its zero bytes and passes the text to one shared file writer. The settings map is
// guarded by settingsLock, which its three accessors take for themselves. Fractions in memory are
// whole percents in the text, so both directions must keep the same scale and key names.
static constexpr const char* kPreferencesFile = "tonvexa 3.txt";
static constexpr const char* kStyleFile = "style.txt";
static constexpr const char* kDevicesFile = "devices.txt";
// When the player's six notes equal these, no tuning line is written; on reading, a missing line
// leaves the player's notes as they are.
static constexpr int kStandardTuning[6] { 40, 45, 50, 55, 59, 64 };

struct InstrumentName
{
    int kind;
    const char* name;
};
// Used in both directions: the reader looks for the text, the writer for the kind. A kind without
// an entry here gets no "instrument" line.
static constexpr InstrumentName kInstrumentNames[] { { 17, "guitar hex" }, { 20, "bass" }, { 30, "cello" }, { 50, "wind" } };

// The child's single value node, or null when it has none or several.
static const PatchNode* ValueOf (const PatchNode& child) noexcept
{
    return child.ChildCount() == 1 ? child.Child (0) : nullptr;
}

// An empty result can mean that the child has no single value, so callers cannot tell that case
// from an empty text.
static std::string TextOf (const PatchNode& child)
{
    const auto* value = ValueOf (child);
    return value != nullptr ? value->GetText (true) : std::string();
}

// A child without a single value reads as 0, which is then applied like a written 0. PercentOf
// differs: it can report that there is nothing to apply.
static float FloatOf (const PatchNode& child) noexcept
{
    const auto* value = ValueOf (child);
    return value != nullptr ? value->FloatValue() : 0.0f;
}

// Percent value clamped to 0..100, as a fraction; none when the number does not fit 32 bits
// (the setting keeps its default).
static std::optional<float> PercentOf (const PatchNode& child) noexcept
{
    const auto percent = PatchNode::IntValueAt (child, 0, 100);
    if (! percent.has_value())
        return std::nullopt;
    // The text holds whole percents, the API takes fractions: 35 becomes 0.35.
    return (float) *percent / 100.0f;
}

// The value when it is a list: its items; null otherwise.
static const PatchNode* ListOf (const PatchNode& child) noexcept
{
    const auto* value = ValueOf (child);
    return value != nullptr && value->kind == 'a' ? value : nullptr;
}

// Rounded half up and held within the int range (NaN gives 0): the older "gate" and
// "dynamics" lines are read as floats of any size, and converting one beyond the int range
// is undefined.
static int RoundHalfUp (double value) noexcept
{
    if (std::isnan (value))
        return 0;
    // Adding a half before floor sends 2.5 to 3 and -2.5 to -2. A plain cast would lose a percent
    // on saving: 0.29f times 100 is slightly below 29 and would be cut to 28.
    const double rounded = std::floor (value + 0.5);
    // The limits are applied while the value is still a double, since the cast is only defined for
    // numbers that fit an int.
    return (int) std::clamp (rounded, (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max());
}

// Builds the bracketed form that the list keys are read from: 40, 45 and 50 with "," give
// "[40,45,50]". A count of 0 gives "[]".
static std::string ListText (const int* values, int count, const char* separator)
{
    std::string text = "[";
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            text += separator;
        text += std::to_string (values[i]);
    }
    return text + "]";
}

// The settings-text writer ends every value with a zero byte for indenting; the preferences
// files are written without indentation, so the zero bytes are left out.
static std::string PlainText (const ByteBuffer& buffer)
{
    std::string text = buffer.ToString();
    text.erase (std::remove (text.begin(), text.end(), '\0'), text.end());
    return text;
}

static std::unique_ptr<PatchNode> ParseFirstNode (FileTree& tree, const std::string& name)
{
    ByteBuffer bytes;
    // ReadFile answers with an error text, so an empty answer means success. A file that cannot be
    // read gives null, and callers treat it like one without a usable node.
    if (! tree.ReadFile (name, bytes).empty())
        return nullptr;
    PatchParser parser (bytes.Chars(), bytes.used);
    return parser.ParseNode();
}
} // namespace tonvexa_preferences_detail

// --- settings map ----------------------------------------------------------------------------

void TonvexaInterface::SetSetting (const std::string& key, const std::string& value)
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    settings[key] = value;
}

std::string TonvexaInterface::GetSetting (const std::string& key)
{
    // The lock is needed for this read too, because the lookup below can insert into the map. The
    // text is returned by value, so it stays valid after the lock is released.
    const std::lock_guard<std::mutex> lock (settingsLock);
    return settings[key]; // an absent key gets its empty entry
}

std::map<std::string, std::string> TonvexaInterface::CopySettings()
{
    // The whole map is copied under the lock, so the caller can walk its copy while other threads
    // go on changing settings.
    const std::lock_guard<std::mutex> lock (settingsLock);
    return settings;
}

// --- reading -----------------------------------------------------------------------------------

void TonvexaInterface::ReadPreferencesAndStyle()
{
    using namespace tonvexa_preferences_detail;
    auto tree = openFileTree ("Preferences", false, true);
    if (tree == nullptr)
    {
        Log ("Error! No Preferences Folder");
        return;
    }
    // A missing or unparsable preferences file changes nothing and does not keep the style file
    // from being read.
    if (auto root = ParseFirstNode (*tree, kPreferencesFile))
        ApplyPreferences (*root);

    // Reset before the style file is applied, so a file without a "lineheight" line, or no file at
    // all, ends at 1. The other style fields keep their present values unless the file sets them.
    moduleApi->GetStyle()->lineHeight = 1.0f;
    if (auto root = ParseFirstNode (*tree, kStyleFile))
        ApplyStyle (*root);
}

void TonvexaInterface::ApplyPreferences (const PatchNode& root)
{
    using namespace tonvexa_preferences_detail;
    auto& api = *moduleApi;
    // Lines take effect in file order, so of two lines that set the same value the later one wins.
    for (const auto& childPointer : root.children)
    {
        if (childPointer == nullptr)
            continue;
        const auto& child = *childPointer;
        const auto& key = child.name;
        // Leaving here also keeps these two keys from reaching the last branch, which would take a
        // two-item list under an unhandled name as a window size.
        if (key == "mode" || key == "noise floor")
            continue;
        // A number that does not fit 32 bits is not applied: the setting keeps its default.
        if (key == "gate")
            api.SetInputGate (FloatOf (child));
        else if (key == "input gate")
        {
            // A percent, unlike "gate", whose float is passed on unscaled. The writer produces
            // only this form.
            if (const auto gate = PercentOf (child))
                api.SetInputGate (*gate);
        }
        else if (key == "dynamics")
            api.SetInputDynamics (FloatOf (child));
        else if (key == "input dynamics")
        {
            if (const auto dynamics = PercentOf (child))
                api.SetInputDynamics (*dynamics);
        }
        else if (key == "input gain")
        {
            // Passed on as a whole number between -20 and 20, without the division by 100 that the
            // percent settings get.
            if (const auto gain = PatchNode::IntValueAt (child, -20, 20))
                api.SetInputGain ((float) *gain);
        }
        else if (key == "instrument")
        {
            const auto text = TextOf (child);
            // The text must match a table name exactly; an unknown name leaves the current
            // instrument kind in place.
            for (const auto& entry : kInstrumentNames)
                if (text == entry.name)
                    api.SetInstrumentKind (entry.kind);
        }
        else if (key == "input brightness")
        {
            if (const auto brightness = PercentOf (child))
                api.SetInputBrightness (*brightness);
        }
        else if (key == "input sensitivity")
        {
            if (const auto sensitivity = PercentOf (child))
                api.SetInputSensitivity (*sensitivity);
        }
        else if (key == "threading" || key == "forcehex")
            SetSetting (key, TextOf (child));
        else if (key == "string tuning")
        {
            const auto* list = ListOf (child);
            auto* player = GetPlayer();
            // The list must hold exactly six items, one per string, or the whole line is ignored.
            // The continue goes on to the next setting.
            if (list == nullptr || list->ChildCount() != 6 || player == nullptr)
                continue;
            for (int i = 0; i < 6; ++i)
            {
                // 87, not the writer's 88: a string written as 88 keeps its note.
                const auto note = PatchNode::IntValueIfFits (*list->Child (i));
                if (note.has_value() && *note >= 23 && *note <= 87)
                    player->SetStringNote (i, *note);
            }
        }
        else if (key == "string channels")
        {
            const auto* list = ListOf (child);
            if (list == nullptr || list->ChildCount() != 6)
                continue;
            for (int i = 0; i < 6; ++i)
            {
                const auto channel = PatchNode::IntValueIfFits (*list->Child (i));
                // Each item is judged alone and skipped when out of range, not clamped:
                // [0,1,9,3,4,5] leaves the channel of string index 2 unchanged and sets the other
                // five.
                if (channel.has_value() && *channel >= 0 && *channel <= 7)
                    api.SetStringChannel (i, *channel);
            }
        }
        else if (key == "string gates")
        {
            const auto* list = ListOf (child);
            if (list == nullptr || list->ChildCount() != 6)
                continue;
            for (int i = 0; i < 6; ++i)
            {
                const auto percent = PatchNode::IntValueIfFits (*list->Child (i));
                // Here 120 is skipped and the string keeps its gate, whereas "input gate" would
                // hold the same number to 100.
                if (percent.has_value() && *percent >= 0 && *percent <= 100)
                    api.SetStringGate (i, (float) *percent / 100.0f);
            }
        }
        else if (key == "show experimental" || key == "only core modules")
        {
            // Only the switched-on state is stored. Other texts leave the map untouched, so they
            // do not clear an "enabled" that is already there.
            if (TextOf (child) == "enabled")
                SetSetting (key, "enabled");
        }
        else if (key == "show velmora" || key == "show audio effects")
        {
            // The reverse of the pair above: these count as on unless "disabled" is stored, so
            // that is the only text that matters.
            if (TextOf (child) == "disabled")
                SetSetting (key, "disabled");
        }
        else if (key == "braskel" || key == "networking" || key == "sampler")
            SetSetting (key, "enabled");
        else if (const auto* list = ListOf (child); list != nullptr && list->ChildCount() == 2)
        {
            // The key is not compared with "window": a two-item list under a name not handled
            // above is taken as width and height.
            const auto w = PatchNode::IntValueIfFits (*list->Child (0));
            const auto h = PatchNode::IntValueIfFits (*list->Child (1));
            // The area must exceed 40000, so 200 by 200 is refused and 201 by 200 accepted.
            // Forming the product in 64 bits keeps it from overflowing an int.
            if (w.has_value() && h.has_value() && *h <= 1999 && *w <= 2999 && (int64_t) *w * *h >= 40001)
                SetWindowSize (*w, *h);
        }
    }
}

void TonvexaInterface::ApplyStyle (const PatchNode& root)
{
    using namespace tonvexa_preferences_detail;
    // A file whose root value is not "Style" is ignored as a whole. The preferences root gets no
    // such check.
    if (root.value != "Style")
        return;
    auto& style = *moduleApi->GetStyle();
    for (const auto& childPointer : root.children)
    {
        if (childPointer == nullptr)
            continue;
        const auto& child = *childPointer;
        const auto& key = child.name;
        const auto* value = ValueOf (child);
        const std::string text = value != nullptr ? value->name : std::string();
        if (key == "depth")
        {
            // Replaces the whole style, including the line height and whatever earlier lines set.
            // Lines meant to survive must therefore stand below "depth" in the file.
            if (text == "default" || text == "flat")
                style = ModuleStyle();
        }
        else if (key == "scale")
        {
            const float scale = FloatOf (child);
            // A scale under 0.5 falls back to 1, not to 0.5, so 0.4 and a missing value (read as
            // 0) both give 1. A line height without a value is clamped to 0.5 instead.
            style.reserveScale = scale < 0.5f ? 1.0f : scale;
        }
        else if (key == "lineheight")
            style.lineHeight = std::clamp (FloatOf (child), 0.5f, 2.0f);
        else if (key == "font default")
            style.defaultFont = TextOf (child);
        else if (key == "font module")
            style.moduleFont = TextOf (child);
        else if (key == "keys arrows")
            style.arrowKeys = TextOf (child);
        else if (key == "tooltips")
            style.tooltips = text == "disabled" ? 0 : 1;
        else if (key == "thumbs")
            style.thumbs = text == "enabled" ? 1 : 0;
    }
}

// --- writing -----------------------------------------------------------------------------------

std::string TonvexaInterface::MakePreferencesText()
{
    using namespace tonvexa_preferences_detail;
    auto& api = *moduleApi;
    ByteBuffer out;
    out.AppendKeyString ("tonvexa 3 : Tonvexa 3", "", true);
    out.AppendKeyString ("{", "", true);
    for (const auto& entry : kInstrumentNames)
        if (api.GetInstrumentKind() == entry.kind)
            out.AppendKeyString ("instrument : ", entry.name, true);
    out.AppendKeyInt ("input gain : ", RoundHalfUp (api.GetInputGain()), true);
    out.AppendKeyInt ("input gate : ", RoundHalfUp (api.GetInputGate() * 100.0), true);
    out.AppendKeyInt ("input dynamics : ", RoundHalfUp (api.GetInputDynamics() * 100.0), true);
    out.AppendKeyInt ("input brightness : ", RoundHalfUp (api.GetInputBrightness() * 100.0), true);
    out.AppendKeyInt ("input sensitivity : ", RoundHalfUp (api.GetInputSensitivity() * 100.0), true);

    // An empty text means "not set", as GetSetting returns one for an absent key; such keys get no
    // line.
    for (const char* key : { "threading", "forcehex" })
        if (const auto value = GetSetting (key); ! value.empty())
            out.AppendKeyString ((std::string (key) + " : ").c_str(), value, true);
    // Only states that differ from the default are written, here "enabled" and in the next loop
    // "disabled", matching the single text the reader accepts for each pair.
    for (const char* key : { "show experimental", "only core modules" })
        if (GetSetting (key) == "enabled")
            out.AppendKeyString ((std::string (key) + " : ").c_str(), "enabled", true);
    for (const char* key : { "show audio effects", "show velmora" })
        if (GetSetting (key) == "disabled")
            out.AppendKeyString ((std::string (key) + " : ").c_str(), "disabled", true);
    if (! GetSetting ("braskel").empty())
        out.AppendKeyString ("braskel : ", "enabled", true);
    // The reader takes the mere presence of this line as enabled and ignores its value, so a
    // "disabled" setting has to be saved by leaving the line out.
    if (const auto value = GetSetting ("networking"); ! value.empty() && value != "disabled")
        out.AppendKeyString ("networking : ", "enabled", true);
    if (! GetSetting ("sampler").empty())
        out.AppendKeyString ("sampler : ", "enabled", true);

    // Without a player there are no notes to ask for, and the text simply has no tuning line.
    if (auto* player = GetPlayer())
    {
        int notes[6];
        bool standard = true;
        for (int i = 0; i < 6; ++i)
        {
            notes[i] = std::clamp (player->GetStringNote (i), 23, 88);
            // Compares the clamped note and stays false after the first difference, so one retuned
            // string is enough to write all six notes.
            standard = standard && notes[i] == kStandardTuning[i];
        }
        if (! standard)
            out.AppendKeyString ("string tuning : ", ListText (notes, 6, ","), true);
    }
    int channels[6], gates[6];
    for (int i = 0; i < 6; ++i)
    {
        channels[i] = api.GetStringChannel (i);
        gates[i] = RoundHalfUp (api.GetStringGate (i) * 100.0);
    }
    out.AppendKeyString ("string channels : ", ListText (channels, 6, ","), true);
    out.AppendKeyString ("string gates : ", ListText (gates, 6, ","), true);
    // Stricter than the reader, so a written size is accepted again: the smallest, 201 by 201, has
    // an area of 40401, above the reader's limit of 40000. A size outside these bounds is not
    // saved.
    if (windowWidth >= 201 && windowWidth <= 2999 && windowHeight >= 201 && windowHeight <= 1999)
    {
        const int size[2] { windowWidth, windowHeight };
        out.AppendKeyString ("window : ", ListText (size, 2, ", "), true);
    }
    out.AppendKeyString ("}", "", true);
    return PlainText (out);
}

// Also runs each time the processor is asked for its state, so the file is rewritten then as well.
void TonvexaInterface::SavePreferences()
{
    WritePreferencesFile (tonvexa_preferences_detail::kPreferencesFile, MakePreferencesText());
}

std::string TonvexaInterface::MakeAudioDeviceText()
{
    ByteBuffer out;
    out.AppendKeyString ("audio devices : Devices", "", true);
    out.AppendKeyString ("{", "", true);
    const auto name = engine->GetDedicatedInputName();
    // Without a dedicated input the block is written empty. That replaces an earlier choice, and
    // the next OpenDedicatedAudio finds no name and returns false.
    if (name.isNotEmpty())
    {
        out.AppendKeyString ("dedicated input device : ", "\"" + name.toStdString() + "\"", true);
        out.AppendKeyInt ("dedicated input channels : ", engine->GetDedicatedInputActiveChannels(), true);
    }
    out.AppendKeyString ("}", "", true);
    return tonvexa_preferences_detail::PlainText (out);
}

void TonvexaInterface::SaveAudioDeviceSettings()
{
    WritePreferencesFile (tonvexa_preferences_detail::kDevicesFile, MakeAudioDeviceText());
}

void TonvexaInterface::WritePreferencesFile (const std::string& name, const std::string& text)
{
    // A failed write is only logged. The save methods return nothing, so their callers do not
    // learn of it.
    const auto error = writeAppDataTextFile ("Preferences/" + name, text, true);
    if (! error.empty())
        Log (juce::String (error));
}

bool TonvexaInterface::OpenDedicatedAudio()
{
    using namespace tonvexa_preferences_detail;
    const auto* info = moduleApi->GetHostInfo();
    // Missing host information is treated like a plugin host: only host kind 1 may go on to open a
    // device.
    if (info == nullptr || info->hostKind != 1)
    {
        Log ("Can not open dedicated audio interfaces in plugins.");
        return false;
    }
    auto tree = openFileTree ("Preferences", false, true);
    if (tree == nullptr)
        return false;
    // A missing file, an unparsable one and an incomplete setting all end in a quiet false; only
    // the host check above logs a message.
    auto root = ParseFirstNode (*tree, kDevicesFile);
    if (root == nullptr)
        return false;
    DedicatedInputSetting setting;
    if (! ReadDedicatedInputSetting (*root, setting))
        return false;
    juce::BigInteger bits;
    // The number is a bit mask with one bit per channel: 3 selects channels 0 and 1, and 4 selects
    // channel 2 alone.
    bits = setting.channels;
    return engine->MountDedicatedInputDevice (juce::String (setting.name), bits);
}

// Fills the setting even when it returns false, so the fields may be used only after true.
bool TonvexaInterface::ReadDedicatedInputSetting (const PatchNode& root, DedicatedInputSetting& setting)
{
    setting.name = root.GetString ("dedicated input device", true);
    setting.channels = root.GetIntOrDefault ("dedicated input channels", 0);
    // An absent channel entry reads as 0 and is refused here, as are negative masks and an empty
    // device name.
    return setting.channels > 0 && ! setting.name.empty();
}
