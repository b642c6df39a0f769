/*
 * Runs a Lua script as a module: notes go in as tables, voices come out, and drawing records,
 * command texts and error texts leave through queues. LoadScript finds the script, builds the
 * sandbox and runs its setup functions. Process then calls the script in a fixed order under one
 * deadline per block, and ProcessAudio works with what Process left behind: inputCopy,
 * outputFrame, blockCounter and recordingOn. A failed script call ends in Fail, and later calls of
 * Process give frames without voices.
 */
#include "modules/script/LuaModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/RefusalReport.h"
#include "framework/SlotRecord.h"
#include "framework/TransportState.h"
#include "modules/script/LuaTextures.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/Texture.h"

#include <lua.hpp>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace lua_module_detail
{
// The result is in lower case and includes the dot, so "Lead.LUA" gives ".lua" and compares equal
// to the literals used in LoadScript.
std::string Extension (const std::string& path)
{
    return juce::File (juce::String (path)).getFileExtension().toLowerCase().toStdString();
}

// Lua's message at the top of the stack (a non-text error object gets a fixed text).
const char* TopMessage (lua_State* L) noexcept
{
    // The pointer belongs to the Lua string on the stack, so callers must use the text before they
    // pop it.
    const char* text = lua_tostring (L, -1);
    return text != nullptr ? text : "(error object is not a string)";
}

// Half away from zero.
double RoundHalfAway (double v) noexcept { return v >= 0.0 ? std::floor (v + 0.5) : -std::floor (-v + 0.5); }

// A field read by name when it is a number or a string that reads as one.
bool NumberField (lua_State* L, int table, const char* name, double& out) noexcept
{
    // A missing or non-numeric field leaves `out` as it was, so callers preset their defaults
    // before the call.
    lua_getfield (L, table, name);
    const bool present = lua_isnumber (L, -1) != 0;
    if (present)
        out = lua_tonumber (L, -1);
    lua_pop (L, 1);
    return present && out == out;
}

// The table must be on top of the stack; once the number is pushed it sits at -2. The stack height
// is the same afterwards.
void SetNumber (lua_State* L, const char* name, double v) noexcept
{
    lua_pushnumber (L, v);
    lua_setfield (L, -2, name);
}

// Copies at most capacity - 1 bytes and a zero.
void CopyText (char* out, std::size_t capacity, const char* text) noexcept
{
    // A null text gives an empty string. The capacity must be at least 1, since the closing zero
    // is written in every case.
    std::size_t n = 0;
    for (; text != nullptr && text[n] != 0 && n + 1 < capacity; ++n)
        out[n] = text[n];
    out[n] = 0;
}
// The recording buffers of the last module released, kept (reserved, emptied) for the next
// module: every module reserves 23 MB for them, and a patch reload then reuses what the last
// one had instead of mapping it again. One pair at most; the store lives as long as the process.
struct SpareRecording
{
    std::mutex lock;
    std::vector<float> buffers[2];
};

// The store is allocated once and not deleted, so a module released while the process exits still
// finds a live mutex and live buffers.
SpareRecording& Spare()
{
    static auto* store = new SpareRecording;
    return *store;
}

// Takes a spare buffer only when its capacity reaches the full reserve. A second module living at
// the same time finds the store empty and allocates its own. Clearing keeps the capacity, so the
// reserve below allocates nothing for a buffer that was taken over.
void TakeRecordingBuffers (std::vector<float> (&buffers)[2])
{
    {
        auto& spare = Spare();
        const std::lock_guard<std::mutex> lock (spare.lock);
        for (int i = 0; i < 2; ++i)
            if (spare.buffers[i].capacity() >= (std::size_t) ScriptLimits::kRecordingReserve)
                buffers[i].swap (spare.buffers[i]);
    }
    for (auto& b : buffers)
    {
        b.clear();
        b.reserve (ScriptLimits::kRecordingReserve);
    }
}

// Two swaps per buffer: the first moves the stored one into `older`, the second puts the module's
// buffer in its place. The module is left with empty vectors, and the store keeps the pair given
// last.
void GiveRecordingBuffers (std::vector<float> (&buffers)[2])
{
    std::vector<float> older[2];
    {
        auto& spare = Spare();
        const std::lock_guard<std::mutex> lock (spare.lock);
        for (int i = 0; i < 2; ++i)
        {
            older[i].swap (spare.buffers[i]);
            spare.buffers[i].swap (buffers[i]);
        }
    }
    // The older pair is freed outside the lock.
}
} // namespace lua_module_detail

using namespace lua_module_detail;

LuaModule::LuaModule (ModuleAPI& api, const std::string& path, const LoadData& data, int serverPort,
                      ScriptClock& clock)
    : WebSocketModule (api, false),
      spriteQueue (std::make_unique<BoundedMpscQueue<LuaSprite, ScriptLimits::kSpriteRecords>>()),
      commandQueue (std::make_unique<BoundedMpscQueue<CommandText, ScriptLimits::kCommandSlots>>()),
      scriptClock (clock)
{
    maximiseButton = api.NewTexture (1);
    codeButton = api.NewTexture (1);
    statusTexture = api.NewTexture (1);
    TakeRecordingBuffers (recording);
    for (auto& v : stringVoices)
        v.Clear();
    loudestVoice.Clear();
    // Comes last because loading already runs the script's own functions, draws into its textures
    // and may report a failure through the members set up above.
    LoadScript (path, data, serverPort);
}

LuaModule::~LuaModule()
{
    // The server thread stops before the state it never touches; the state before the rest.
    sandbox.reset();
    GiveRecordingBuffers (recording);
}

// Picks the script in this order: a .lua beside a given .html page, the file named in the saved
// settings, the file from the saved state, and last the path itself. For "synth.html" with
// "synth.lua" beside it, the Lua file runs and the page is served at the end. A missing or broken
// script leaves the module in place with an error text, and the parameter slots and the page
// server are still set up.
void LuaModule::LoadScript (const std::string& path, const LoadData& data, int serverPort)
{
    std::string h = path;
    const juce::File given { juce::String (path) };
    if (Extension (path) == ".html" && given.withFileExtension ("lua").existsAsFile())
    {
        h = given.withFileExtension ("lua").getFullPathName().toStdString();
        currentFile = h;
    }
    else if (data.settings != nullptr && Load (data))
        h = currentFile;
    else if (data.state != nullptr)
    {
        LoadState (data.state, data.stateSize);
        h = currentFile.empty() ? path : currentFile;
    }
    hostApi->Log ("Loading Lua script: " + h, true);
    scriptPath = h;
    const juce::File script { juce::String (h) };
    const auto extension = Extension (h);
    if (extension == ".lua")
    {
        watchedFile = h;
        watchedTime = script.getLastModificationTime().toMilliseconds();
        currentFile = h;
    }

    std::string text;
    bool found = false;
    if (extension == ".zip" && script.existsAsFile())
    {
        if (auto tree = openFileTree (h, true, false))
        {
            std::vector<std::string> names;
            tree->List (names, true, ".lua");
            // The first .lua entry that can be read becomes the script. The archive is kept as
            // fileTree only then, and MakeTextures later reads image files from it.
            for (const auto& name : names)
            {
                ByteBuffer bytes;
                if (Extension (name) != ".lua" || ! tree->ReadFile (name, bytes).empty())
                    continue;
                text.assign ((const char*) bytes.data, (std::size_t) std::max (0, bytes.used));
                found = true;
                fileTree = tree;
                break;
            }
        }
    }
    else if (extension == ".lua" && script.existsAsFile())
    {
        text = script.loadFileAsString().toStdString();
        found = true;
        // The tree is rooted at the script's own folder, so texture names are relative to the
        // script.
        fileTree = openFileTree (script.getParentDirectory().getFullPathName().toStdString(), false, false);
    }

    if (! found)
        Fail (("Lua: " + h + " doesnt exist").c_str(), "");
    else
    {
        sandbox = std::make_unique<LuaSandbox> (scriptClock);
        const auto loadError = sandbox->Load (text);
        if (! loadError.empty())
            Fail (loadError.c_str(), "");
        else
        {
            // Initialize, GetShaders and GetTextures share the load's time.
            blockDeadline = scriptClock.Now() + ScriptLimits::kLoadTimeNs;
            blockAllowance = ScriptLimits::kLoadTimeNs;
            auto* L = sandbox->State();
            // This lookup is only a test, so that a missing function gets a message of its own.
            // The value is popped again because the real call goes through _Initialize.
            sandbox->PushEntry ("Initialize");
            const bool defined = lua_isfunction (L, -1);
            lua_pop (L, 1);
            if (! defined)
                Fail (("Lua error: 'Initialize' function missing in " + script.getFileName().toStdString()).c_str(), "");
            else
            {
                // The prelude's _Initialize resets the records, calls Initialize and counts them.
                sandbox->PushEntry ("_Initialize");
                // Only the success branch pops a result: on failure CallOrFail has already removed
                // the message and there is nothing else to take off.
                if (CallOrFail (0, 1, ScriptLimits::kCallBudget, "error in Lua Initialize function"))
                {
                    // The count comes from Lua and indexes a fixed array, so it is held to
                    // 0..kSpriteRecords.
                    const int written = std::clamp ((int) lua_tointeger (L, -1), 0, ScriptLimits::kSpriteRecords);
                    lua_pop (L, 1);
                    // The textures must exist before the records are replayed, because
                    // ReplayRecord skips a record whose texture is null.
                    MakeTextures();
                    for (int i = 0; i < written; ++i)
                        ReplayRecord (sandbox->sprites[i], false);
                }
            }
            // Ends the longer allowance of the load. Process sets a new deadline at the start of
            // each block in which the script runs.
            blockDeadline = 0;
            blockAllowance = ScriptLimits::kBlockTimeNs;
        }
    }

    for (int i = 0; i < ScriptLimits::kParameters; ++i)
        hostApi->SetSlotSetting (OwnSlot(), i, 6);

    const auto app = script.withFileExtension ("html");
    if (app.existsAsFile())
        StartServer (app.getFullPathName().toStdString(), serverPort);
    else if (Extension (path) == ".html" && given.existsAsFile())
        StartServer (given.getFullPathName().toStdString(), serverPort); // served even without its script
}

// Shaders come first, since texture entries refer to them by number and shaderPrograms must be
// filled by then. Each texture entry is a table whose first field is a shader number and whose
// second is a name; entries that are not tables are skipped. If GetShaders fails, GetTextures is
// still called. Both parts leave the Lua stack as they found it.
void LuaModule::MakeTextures()
{
    auto* L = sandbox->State();
    // Shaders.
    sandbox->PushEntry ("GetShaders");
    if (CallOrFail (0, 1, ScriptLimits::kCallBudget, "error in Lua GetShaders function"))
    {
        // Shader numbers start at 0 and include the limit itself, while texture numbers below
        // start at 1.
        if (lua_istable (L, -1))
            for (int n = 0; n <= ScriptLimits::kScriptTextureLimit; ++n)
            {
                lua_rawgeti (L, -1, n);
                // The shader's parameter block is this module's shader input (its owner field).
                if (lua_isstring (L, -1))
                    shaderPrograms[n] = hostApi->AddShader (ShaderSource { lua_tostring (L, -1), shaderInput });
                lua_pop (L, 1);
            }
        lua_pop (L, 1);
    }

    // Textures.
    sandbox->PushEntry ("GetTextures");
    if (! CallOrFail (0, 1, ScriptLimits::kCallBudget, "error in Lua GetTextures function"))
        return;
    if (! lua_istable (L, -1))
    {
        lua_pop (L, 1);
        return;
    }
    for (int n = 1; n <= ScriptLimits::kScriptTextureLimit; ++n)
    {
        lua_rawgeti (L, -1, n);
        if (! lua_istable (L, -1))
        {
            lua_pop (L, 1);
            continue;
        }
        lua_rawgeti (L, -1, 1);
        // An entry without a number gets shader 0, so it is shaded whenever the script defines a
        // shader with that number.
        const int shader = lua_isnumber (L, -1) ? (int) lua_tointeger (L, -1) : 0;
        lua_pop (L, 1);
        if (n < 20)
            textureShaderNumbers[n] = shader;
        lua_rawgeti (L, -1, 2);
        Texture* texture = nullptr;
        // The exact type is tested because lua_isstring would accept numbers too. An entry such as
        // {3, 7} therefore goes to the canvas branch below, with shader 3.
        if (lua_type (L, -1) == LUA_TSTRING)
        {
            const std::string name = lua_tostring (L, -1);
            const auto split = SplitTextureName (name);
            // For textures 1 to 19 two negative shader numbers select a control instead of a
            // picture, drawn on the knob texture of the same index. -1 takes the text as the
            // parameter's name. -2 splits it at spaces into the options of a selector: "Sine, Saw,
            // Square" gives Sine, Saw and Square with the commas removed. A single word makes no
            // selector.
            if (n < 20 && shader == -1)
            {
                texture = knobTextures[n];
                parameterNames[n] = name;
            }
            else if (n < 20 && shader == -2)
            {
                texture = knobTextures[n];
                std::vector<std::string> options;
                for (const auto& token : juce::StringArray::fromTokens (juce::String (name), " ", ""))
                    if (token.isNotEmpty())
                        options.push_back (token.removeCharacters (", ").toStdString());
                if (options.size() >= 2)
                    selectors[n] = std::make_unique<CustomSelector> (*this, n, std::move (options));
            }
            else if (IsWebTextureName (split.base))
                texture = hostApi->LoadTexture (split.base, split.width, split.height);
            else
            {
                ByteBuffer bytes;
                // The order of the tests matters: ReadFile is not reached without a tree or for a
                // name that IsConfinedTextureName refuses. A file of no bytes counts as
                // unreadable.
                const bool readable = fileTree != nullptr && IsConfinedTextureName (split.base)
                                      && fileTree->ReadFile (split.base, bytes).empty() && bytes.used > 0;
                if (readable)
                    texture = hostApi->NewImageTexture (ImageBytes { bytes.data, (std::size_t) bytes.used },
                                                        split.width, split.height);
                else if ((texture = hostApi->NewTexture (2)) != nullptr)
                {
                    // A name that cannot be read (or that leaves the script's folder) shows itself.
                    auto& colour = texture->GetLayer (0);
                    colour.SetColour (GreyColour (0.1f));
                    colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
                    colour.SetColour (GreyColour (0.7f));
                    colour.Text (split.base.c_str(), 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
                }
            }
            // A plain grey canvas stands in when the branches above gave no texture. It can be
            // null as well, which is why ReplayRecord tests for null.
            if (texture == nullptr && (texture = hostApi->NewTexture (2)) != nullptr)
            {
                texture->GetLayer (0).SetColour (GreyColour (0.5f));
                texture->GetLayer (0).FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            }
            // A program number of 0 or below counts as no shader. The texture may still be null
            // here; dynamic_cast then gives null and nothing is set, as for a texture of another
            // class.
            if (shader >= 0 && shader <= 255 && shaderPrograms[shader] > 0)
                if (auto* secret = dynamic_cast<SecretTexture*> (texture))
                {
                    secret->textureId = shaderPrograms[shader];
                    shadedTexture[n] = true;
                }
        }
        else if (shader >= 0 && shader <= ScriptLimits::kScriptTextureLimit && (texture = hostApi->NewTexture (2)) != nullptr)
        {
            // A canvas drawn only by its shader.
            texture->GetLayer (0).SetColour (GreyColour (0.2f));
            texture->GetLayer (0).FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            if (shaderPrograms[shader] > 0)
                if (auto* secret = dynamic_cast<SecretTexture*> (texture))
                {
                    secret->textureId = shaderPrograms[shader];
                    shadedTexture[n] = true;
                }
        }
        // Two values go: the entry's second field and the entry. The table of textures is then on
        // top again, where the next lua_rawgeti expects it.
        lua_pop (L, 2);
        textures[n] = texture;
    }
    lua_pop (L, 1);
}

// Packs red, green, blue and alpha from the record's xx, yy, ww and hh, red in the highest byte.
// The values 1, 0.5, 0, 1 become 255, 128, 0, 255, hence 0xFF8000FF. Values outside 0..1 are
// clamped.
std::uint32_t LuaModule::RecordColour (const LuaSprite& r) noexcept
{
    auto byte = [] (float v) { return (std::uint32_t) std::clamp ((int) std::lround (v * 255.0f), 0, 255); };
    return byte (r.xx) << 24 | byte (r.yy) << 16 | byte (r.ww) << 8 | byte (r.hh);
}

// Kind 100 sets the colour for the records after it, so records must be replayed in the order they
// were written. Kind 102 fills a rectangle and 106 draws a text; other kinds do nothing here. The
// colour stays in currentColour after the call.
void LuaModule::ReplayRecord (const LuaSprite& r, bool)
{
    if (r.kind == 100)
    {
        currentColour = RecordColour (r);
        return;
    }
    if (r.kind != 102 && r.kind != 106)
        return;
    auto* texture = GetScriptTexture (r.texture);
    if (texture == nullptr)
        return;
    // Script textures are plain textures, shown through the image shader, which reads a texel's
    // channels as (green, blue, red): the colour is stored as (blue, red, green) so that the
    // script's red shows red.
    const auto r8 = (std::uint8_t) (currentColour >> 24), g8 = (std::uint8_t) (currentColour >> 16),
               b8 = (std::uint8_t) (currentColour >> 8), a8 = (std::uint8_t) currentColour;
    auto& colour = texture->GetLayer (0);
    // The script colour 0xFF8000FF, red 255, green 128 and blue 0, is passed as {0, 255, 128,
    // 255}.
    colour.SetColour (ColourRGBA { b8, r8, g8, a8 });
    if (r.kind == 102)
        colour.FillRect (r.xx, r.yy, r.ww, r.hh, 0.0f);
    else
        colour.Text (r.text, r.xx, r.yy, r.ww, r.hh, 1, 1);
}

std::string LuaModule::GetDisplayName()
{
    return juce::File (juce::String (scriptPath)).getFileName().toStdString();
}

void LuaModule::Prepare (std::uint8_t, int rate, int)
{
    sampleRate = rate;
    if (sandbox == nullptr)
        return;
    for (int n = 0; n < ScriptLimits::kDescribedSlots; ++n)
    {
        auto& d = sandbox->descriptions[n];
        // Reset first, so that a slot without a record does not keep the description of a module
        // that was there at the last Prepare.
        d = LuaModuleDesc {};
        if (auto* record = hostApi->GetSlotRecord (n))
        {
            d.moduleId = (std::uint32_t) record->moduleId.load();
            // The loader writes names before the slot runs; a copy into the fixed field.
            CopyText (d.name, sizeof (d.name), record->loadName.c_str());
        }
    }
}

void LuaModule::ObserveFrame (const DedoridFrame* frame) noexcept
{
    WebSocketModule::ObserveFrame (frame);
    for (auto& v : stringVoices)
        v.Clear();
    loudestVoice.Clear();
    if (frame == nullptr)
        return;
    float loudest = -1.0f;
    for (int i = 0; i < std::min (frame->voiceCount, DedoridFrame::kMaxVoices); ++i)
    {
        const auto& v = frame->voices[i];
        // When two voices share a string, the later one in the frame replaces the earlier.
        if (v.string >= 0 && v.string < 8)
            stringVoices[v.string] = v;
        // Pressure counts as at least 1, as in PushNotes. The search starts from -1, so the first
        // voice always qualifies, and on a tie the earlier voice stays.
        const float pressure = std::max (1.0f, v.pressure.Current());
        if (pressure > loudest)
        {
            loudest = pressure;
            loudestVoice = v;
        }
    }
}

// The function and its arguments must already be on the stack. On success the results stay there
// for the caller to pop; on failure the message is removed and nothing is left.
bool LuaModule::CallOrFail (int arguments, int results, std::int64_t budget, const char* failure) noexcept
{
    auto* L = sandbox->State();
    if (sandbox->Call (arguments, results, budget, blockDeadline, blockAllowance) == 0)
        return true;
    // Stays set for the rest of the block once any call was stopped; Process reads it at the end
    // to empty the output.
    blockStopped = blockStopped || sandbox->LastCallStopped();
    // Must run before the pop below, because the message text belongs to the value on the stack.
    Fail (failure, TopMessage (L));
    lua_pop (L, 1);
    return false;
}

// The text is queued on each call, but only the first is reported. The file name is what follows
// the last slash; without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is
// used.
void LuaModule::Fail (const char* prefix, const char* message) noexcept
{
    SetErrorText (prefix, message);
    // The failure that stops the script is also told to the log and the host, once.
    const std::string_view path = scriptPath, name = path.substr (path.rfind ('/') + 1);
    if (! errorFlag.exchange (true, std::memory_order_acq_rel))
        ReportRefusal (*hostApi, { "Lua script ", name.empty() ? "without a file" : name, ": ", pendingError.text });
}

// Leaves errorFlag alone, so a caller can show a message while the script keeps running, as
// CallCommands does. The prefix fills at most the size less one, which leaves the second copy room
// for at least its closing zero.
void LuaModule::SetErrorText (const char* prefix, const char* message) noexcept
{
    CopyText (pendingError.text, sizeof (pendingError.text), prefix);
    const std::size_t used = std::strlen (pendingError.text);
    CopyText (pendingError.text + used, sizeof (pendingError.text) - used, message);
    errorQueue.TryPush (pendingError); // a full ring keeps the texts the GL thread has not read
}

// Empties the queue and keeps only the newest text. With nothing new, the last text shown is
// returned again.
const std::string& LuaModule::ErrorText()
{
    ErrorSlot item;
    while (errorQueue.TryPop (item))
        shownError = item.text;
    return shownError;
}

// --- per block ------------------------------------------------------------------------------

void LuaModule::PushNotes (const DedoridFrame& frame) noexcept
{
    // Leaves one table on the stack as an argument for the call that follows. It is keyed by nid
    // and is not a list, so of two voices with the same nid the script sees the later one.
    auto* L = sandbox->State();
    const int count = std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
    lua_createtable (L, 0, count);
    for (int i = 0; i < count; ++i)
    {
        const auto& v = frame.voices[i];
        lua_pushinteger (L, v.nid);
        lua_createtable (L, 0, 8);
        SetNumber (L, "nid", v.nid);
        SetNumber (L, "age", v.age);
        SetNumber (L, "string", v.string);
        SetNumber (L, "inputPitch", v.inputPitch);
        SetNumber (L, "pitch", v.pitch.Current());
        SetNumber (L, "strike", v.strike);
        SetNumber (L, "pressure", std::max (1.0f, v.pressure.Current()));
        SetNumber (L, "brightness", v.brightness.Current());
        lua_settable (L, -3);
    }
}

// Expects the table returned by _Process on top of the stack and updates outputFrame from its
// notes; the table's keys are not used. A known id gets new values, an unknown one may start a
// voice, and ids left out are missing from the list given to RemoveVoicesNotIn. The output voices
// must therefore survive from block to block.
void LuaModule::ReadScriptNotes() noexcept
{
    auto* L = sandbox->State();
    const int results = lua_gettop (L);
    int remembered = 0;
    lua_pushnil (L);
    // lua_next needs the key it gave last, so each round pops the value alone.
    while (lua_next (L, results) != 0)
    {
        if (lua_istable (L, -1))
        {
            const int note = lua_gettop (L);
            double nid = 0.0, pitch = 0.0, inputPitch = 0.0, string = -1.0, pressure = 0.0, brightness = 0.0;
            if (NumberField (L, note, "nid", nid))
                nid = RoundHalfAway (nid);
            if (NumberField (L, note, "pitch", pitch))
                pitch = std::clamp (pitch, 10.0, 127.0);
            if (NumberField (L, note, "inputPitch", inputPitch))
                inputPitch = std::clamp (inputPitch, 10.0, 127.0);
            if (NumberField (L, note, "string", string))
                string = std::clamp (RoundHalfAway (string), -1.0, 5.0);
            NumberField (L, note, "pressure", pressure);
            if (NumberField (L, note, "brightness", brightness))
                brightness = std::clamp (brightness, 0.0, 1.0);
            pressure = std::max (pressure, 1.0);
            // The range of plus or minus 2,000,000,000 fits an int, whose largest value is
            // 2,147,483,647.
            const int id = (int) std::clamp (nid, -2.0e9, 2.0e9);
            auto* voice = outputFrame.FindVoice (id);
            // A pitch of 60.5 gives key 61, while the voice still receives 60.5 as its pitch
            // below. A note without a pitch keeps 0 and fails the test for key 2 or more; a given
            // pitch is at least 10 after the clamp.
            const double key = RoundHalfAway (pitch);
            if (voice == nullptr && pressure <= 10000.0 && key >= 2.0 && key <= 127.0
                && outputFrame.voiceCount < ScriptLimits::kScriptOutputVoices
                && outputFrame.AddVoice (id, (int) string, (int) key, (float) pressure, 0))
            {
                // AddVoice has put the new voice last. Its strike is the pressure of this first
                // block and is not changed by later ones.
                voice = &outputFrame.voices[outputFrame.voiceCount - 1];
                voice->strike = (float) pressure;
            }
            if (voice != nullptr)
                voice->PushValues ((float) inputPitch, (float) pitch, (float) pressure, (float) brightness);
            // Voices with an id of 0 or less are not remembered, and neither are ids beyond the
            // size of the array.
            if (id > 0 && remembered < (int) std::size (rememberedIds))
                rememberedIds[remembered++] = id;
        }
        lua_pop (L, 1);
    }
    outputFrame.RemoveVoicesNotIn (rememberedIds, remembered);
}

void LuaModule::HandleMessages() noexcept
{
    auto* server = GetServer();
    if (server == nullptr)
        return;
    auto* L = sandbox->State();
    // At most kMessagesPerBlock texts, and none once half the block's script time is used:
    // the rest wait in the queue, so that a flood of texts spreads over blocks.
    const std::int64_t stopTaking = blockDeadline - ScriptLimits::kBlockTimeNs + ScriptLimits::kMessageTimeNs;
    for (int taken = 0; taken < ScriptLimits::kMessagesPerBlock && ! HasFailed(); ++taken)
    {
        // The first text is taken even when the time is up, so the queue keeps moving under a slow
        // script.
        if (taken > 0 && scriptClock.Now() > stopTaking)
            break;
        if (! server->PopMessage (clientText))
            break;
        lastMessages.TryPush (clientText); // shown by the panel; a full ring keeps older texts
        std::string_view name;
        double value = 0.0;
        // A text that cannot be read still counts towards the block's limit, and so does one for a
        // script without a Message function.
        if (! ReadClientMessage (clientText.View(), name, value))
            continue;
        sandbox->PushEntry ("Message");
        if (! lua_isfunction (L, -1))
        {
            lua_pop (L, 1);
            continue;
        }
        // The name is a view and need not end in a zero, so its length is passed along.
        lua_pushlstring (L, name.data(), name.size());
        lua_pushnumber (L, value);
        CallOrFail (2, 0, ScriptLimits::kCallBudget, "Lua message error: error running Lua function 'Message'");
    }
}

void LuaModule::CallRender (double beat) noexcept
{
    auto* L = sandbox->State();
    sandbox->PushEntry ("_Render");
    lua_pushnumber (L, blockCounter.load());
    lua_pushnumber (L, beat);
    lua_createtable (L, 0, 2);
    SetNumber (L, "w", windowWidth.load());
    SetNumber (L, "h", 1.0);
    lua_createtable (L, 0, 3);
    // The exchange hands a click to one render only; several clicks since the last render arrive
    // as one.
    lua_pushboolean (L, mouseClick.exchange (0) > 0);
    lua_setfield (L, -2, "click");
    SetNumber (L, "x", mouseX.load());
    SetNumber (L, "y", mouseY.load());
    lua_pushnil (L);
    PushNotes (outputFrame);
    // The six arguments are the block counter, the beat, the window size, the mouse, nil and the
    // output voices, in the order they were pushed.
    if (! CallOrFail (6, 1, ScriptLimits::kCallBudget, "Lua Render error: error running Lua function 'Render'"))
        return;
    const int count = std::clamp ((int) lua_tointeger (L, -1), 0, ScriptLimits::kSpriteRecords);
    lua_pop (L, 1);
    // The low byte of the counter, so block 300 is stamped 44. All records of one render carry the
    // same stamp.
    const auto time = (std::uint8_t) (blockCounter.load() & 0xFF);
    for (int i = 0; i < count; ++i)
    {
        auto& record = sandbox->sprites[i];
        record.time = time;
        spriteQueue->TryPush (record); // a full ring drops the rest of this frame's records
    }
}

void LuaModule::CallCommands() noexcept
{
    auto* L = sandbox->State();
    sandbox->PushEntry ("GetCommands");
    if (! CallOrFail (0, 1, ScriptLimits::kCallBudget, "Lua Command error: error running Lua function 'GetCommands'"))
        return;
    if (! lua_istable (L, -1))
    {
        // Only shows a message: errorFlag is not set, and the script runs on in the next block.
        SetErrorText ("Lua Command error: GetCommands", "");
        lua_pop (L, 1);
        return;
    }
    const int table = lua_gettop (L);
    lua_pushnil (L);
    // Lua promises no order for this walk, so commands that depend on each other should not rely
    // on their place in the table.
    while (lua_next (L, table) != 0)
    {
        if (lua_isstring (L, -1))
        {
            CommandText command;
            // lua_tostring turns a number into a string in place, which lua_next permits for the
            // value but not for the key. Longer commands are cut to the slot's size.
            CopyText (command.text, sizeof (command.text), lua_tostring (L, -1));
            commandQueue->TryPush (command);
        }
        lua_pop (L, 1);
    }
    lua_pop (L, 1);
}

void LuaModule::CallRecording() noexcept
{
    auto* L = sandbox->State();
    // The function is optional: without it, recording is simply off.
    sandbox->PushEntry ("Recording");
    bool on = false;
    if (lua_isfunction (L, -1))
    {
        lua_pushnumber (L, blockCounter.load());
        // A failing Recording only means "not recording"; a stop (time, budget, memory) fails
        // the script like a stop in any other call.
        if (sandbox->Call (1, 1, ScriptLimits::kCallBudget, blockDeadline, blockAllowance) == 0)
            on = lua_toboolean (L, -1) != 0;
        else if (sandbox->LastCallStopped())
        {
            blockStopped = true;
            Fail ("Lua Recording error: error running Lua function 'Recording'", TopMessage (L));
        }
        // One pop serves both outcomes, since the call leaves either its single result or the
        // error message.
        lua_pop (L, 1);
    }
    else
        lua_pop (L, 1);
    // Only the change from off to on starts a new take. Turning off keeps the samples, which
    // ProcessAudio then plays back.
    if (on && ! recordingOn)
    {
        recording[0].clear();
        recording[1].clear();
    }
    recordingOn = on;
}

// Copies the input first, since ProcessAudio broadcasts it later, then runs the script's functions
// in turn. Each step tests HasFailed again, so a failure in one skips those after it. The returned
// pointer is to the module's own outputFrame, which the next call changes.
DedoridFrame* LuaModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming != nullptr)
        inputCopy = *incoming;
    else
        inputCopy.Clear();

    if (liveParameters != nullptr && sandbox != nullptr)
        for (int i = 0; i < ScriptLimits::kParameters; ++i)
            sandbox->parameters[i] = (*liveParameters)[i].Evaluate (hostApi->GetTime());
    double beat = 0.0;
    if (auto* transport = hostApi->GetTransport())
        beat = transport->ppqPosition.load (std::memory_order_relaxed);
    // A beat that moves backwards, as in a loop or a rewind, starts the count and with it the
    // playback position again.
    if (beat < previousBeat)
        blockCounter.store (0);
    previousBeat = beat;

    // Events and block values pass through even when the script has failed. The voices are not
    // copied: those of the last block stay for ReadScriptNotes to update.
    DedoridFrame::CopyEvents (outputFrame, inputCopy);
    outputFrame.programChange = inputCopy.programChange;
    outputFrame.reserved = inputCopy.reserved;
    outputFrame.blockMs = inputCopy.blockMs;
    if (HasFailed() || sandbox == nullptr)
    {
        outputFrame.voiceCount = 0;
        return &outputFrame;
    }

    // Every script call of this block shares one deadline.
    auto* L = sandbox->State();
    blockDeadline = scriptClock.Now() + ScriptLimits::kBlockTimeNs;
    blockStopped = false;
    // Messages come before _Process, so a value sent by the page can already shape this block's
    // notes.
    HandleMessages();

    if (! HasFailed())
    {
        sandbox->PushEntry ("_Process");
        lua_pushnumber (L, blockCounter.load());
        lua_pushnumber (L, beat);
        PushNotes (inputCopy);
        if (CallOrFail (3, 1, ScriptLimits::kProcessBudget, "Lua Process error: error running Lua function 'Process'"))
        {
            // A script that returns nil or another non-table value ends all its voices.
            if (lua_istable (L, -1))
                ReadScriptNotes();
            else
                outputFrame.voiceCount = 0;
            lua_pop (L, 1);
            // Counts only blocks whose _Process succeeded. Recording and _Render run after this
            // and so get the number one above the one _Process saw.
            blockCounter.fetch_add (1);
        }
    }
    if (! HasFailed())
        CallRecording();
    // The request is used up by the exchange, so requests that pile up between two blocks give one
    // render.
    if (! HasFailed() && renderRequest.exchange (false))
        CallRender (beat);
    if (! HasFailed())
        CallCommands();
    // Drops whatever is left, so that the stack starts each block empty and cannot grow over time.
    lua_settop (L, 0);
    blockDeadline = 0;
    // A script stopped in this block (its time, a budget, the memory cap) leaves the block as
    // the module gives it without a script.
    if (blockStopped)
        outputFrame.voiceCount = 0;
    return &outputFrame;
}

// Resets the counter while the transport stands still. While it plays, the block is either added
// to the recording or, with recording off, overwritten by the recorded samples if it is mono. The
// frame is returned as it came.
DedoridFrame* LuaModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    auto* transport = hostApi->GetTransport();
    const bool playing = transport != nullptr && transport->playing.load (std::memory_order_relaxed) != 0;
    const double beat = transport != nullptr ? transport->ppqPosition.load (std::memory_order_relaxed) : 0.0;
    if (! playing)
        blockCounter.store (0);
    else if (block != nullptr && recordingOn)
    {
        // The limit is tested before the insert, so a take can pass it by up to one block. The
        // reserved capacity has to cover that block too, or the insert would allocate during audio
        // processing.
        if (beat != 0.0 && (int) recording[0].size() <= ScriptLimits::kRecordingLimit)
        {
            const int n = std::clamp (block->sampleCount, 0, MonoBuffer::kCapacity);
            float mono[MonoBuffer::kCapacity];
            // Both pointers start at the local buffer, which only the last branch fills; stereo
            // and mono blocks are read in place.
            const float* left = mono;
            const float* right = mono;
            if (block->format == DedoridAudioBlock::Stereo && block->stereo != nullptr)
                left = block->stereo->left, right = block->stereo->right;
            else if (block->format == DedoridAudioBlock::Mono && block->mono != nullptr)
                left = right = block->mono->samples;
            else
                block->SumToMono (mono);
            recording[0].insert (recording[0].end(), left, left + n);
            recording[1].insert (recording[1].end(), right, right + n);
        }
    }
    else if (block != nullptr && block->format == DedoridAudioBlock::Mono && block->mono != nullptr)
    {
        // The position goes by blocks of 128 samples: counter 3 copies samples 384 to 511 and
        // needs 512 recorded. Past the end of the take the block keeps its own audio.
        const std::size_t start = (std::size_t) blockCounter.load() * 128;
        if (recording[0].size() >= start + 128)
            std::copy (recording[0].begin() + (long) start, recording[0].begin() + (long) start + 128,
                       block->mono->samples);
    }

    if (HasApp())
        BroadcastNotes (inputCopy, frame != nullptr ? *frame : outputFrame);

    if (block != nullptr && frame != nullptr && block->format == DedoridAudioBlock::EightChannel
        && block->eightChannel != nullptr)
    {
        for (int i = 0; i < std::min (frame->voiceCount, DedoridFrame::kMaxVoices); ++i)
        {
            const auto& v = frame->voices[i];
            // An input pitch of 60 played at 62.5 gives a shift of 2.5. A string without a voice
            // in this frame keeps its last shift, and an input pitch of 0 changes nothing.
            if (v.string >= 0 && v.string < 6 && v.inputPitch != 0.0f)
                stringShifts[v.string] = v.pitch.Current() - v.inputPitch;
        }
        // Added to the shift already in the block, so what was set there before is kept.
        for (int s = 0; s < 6; ++s)
            block->eightChannel->stringShift[s] += stringShifts[s];
        block->eightChannel->shiftActive = 1;
    }
    return frame;
}

// --- settings -------------------------------------------------------------------------------

bool LuaModule::Save (ByteBuffer& out) { return SaveWithFiles (out, nullptr, false); }

bool LuaModule::SaveWithFiles (ByteBuffer& out, FileTree* files, bool sharing)
{
    // Refused before anything is written, so `out` is unchanged.
    if (sharing && HasApp())
    {
        hostApi->Notify ("This patch contains external html code which can not be exported in a patch.");
        return false;
    }
    if (! SaveFile (out, files, sharing, ".lua", ScriptLimits::kScriptSizeLimit))
        return false;
    out.AppendKeyString ("version : ", "3.0.75", true);
    // Written only for the maximised slot; Load reads it back by the same key. A maximizedSlot of
    // 0 counts as none.
    if (auto* patch = hostApi->GetPatchInfo(); patch != nullptr && patch->maximizedSlot != 0
                                                && patch->maximizedSlot == OwnSlot())
        out.AppendKeyString ("maximized : ", "true", true);
    return true;
}

// The result tells whether a file is known at all, not whether these settings named one: a file
// that cannot be resolved leaves the earlier currentFile. LoadScript goes on to the saved state
// when it is false.
bool LuaModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return ! currentFile.empty();
    for (const auto& child : data.settings->children)
    {
        if (child->name == "file")
        {
            const auto resolved = ResolveFile (child.get(), data.files, "Lua", ".lua");
            if (! resolved.empty())
                currentFile = resolved;
        }
        else if (child->name == "maximized")
            maximised = child->ChildCount() == 1 && child->Child (0)->GetText (true) == "true";
    }
    return ! currentFile.empty();
}
