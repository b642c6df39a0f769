/*
 * Answers the host interface for modules, the console and the controller. Calls that need audio
 * state look up the engine through Engine() and player 0 through Player() each time, and fall back
 * to a neutral answer when either is null. Settings and plug-in scans are handed to the controller
 * when there is one. Log text has two routes into one byte ring: ordinary threads push directly,
 * while real-time threads leave lines in a queue that DrainRealtimeLog empties later, turning
 * refusal lines aside on the way. Hover, hint text and parameter names combine in GetHintText to
 * choose the text on show.
 */
#include "app/MotherModuleAPI.h"

#include "framework/RealtimeThread.h"
#include "framework/RefusalReport.h"

#include "app/PluginScanner.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridQueue.h"
#include "framework/SecretModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/PatchParser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace mother_module_api_detail
{
// A distinct address that stands for the built-in program as owner of shader entry 0.
const char builtInProgram = 0;

// The numbers end up in hostInfo.hostKind, where IsStandalone compares against 1, so that value
// must stay reserved for the standalone wrapper. Wrapper types without a case answer 0.
int HostKindFromWrapper (int wrapperType) noexcept
{
    using W = juce::AudioProcessor::WrapperType;
    switch (wrapperType)
    {
        case W::wrapperType_VST: return 2;
        case W::wrapperType_VST3: return 3;
        case W::wrapperType_AudioUnit: return 4;
        case W::wrapperType_AudioUnitv3: return 5;
        case W::wrapperType_Standalone: return 1;
        default: return 0;
    }
}

// Changes the ASCII letters A to Z only, independent of locale, so the bytes of multi-byte UTF-8
// characters pass through untouched. Import extensions are lowered both when stored and when
// looked up, which makes the match case-insensitive.
std::string ToLower (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return text;
}
} // namespace mother_module_api_detail

// --- log ring ------------------------------------------------------------------------------

void LogRing::Lock() noexcept
{
    // Held only for a byte copy or one text; yield rather than burn a core while a long
    // text is being copied by another thread.
    while (busy.test_and_set (std::memory_order_acquire))
        std::this_thread::yield();
}

// Writes one byte at a time so that the room check and the drop can be made per byte. The line
// feed is counted as an extra byte at index `count`, which keeps it under the same lock as its
// text.
void LogRing::Push (const char* bytes, size_t count, bool lineEnd) noexcept
{
    Lock();
    const size_t total = count + (lineEnd ? 1 : 0);
    for (size_t i = 0; i < total; ++i)
    {
        // A text longer than the ring keeps only its tail: 100000 bytes plus a line feed pushed
        // into an empty ring are 100001 bytes, of which the first two are dropped and the last
        // 99999 remain.
        if (fifo.getFreeSpace() < 1)
            fifo.finishedRead (1); // drop the oldest byte: the reader holds the same lock
        int start1, size1, start2, size2;
        fifo.prepareToWrite (1, start1, size1, start2, size2);
        // A request for one byte comes back as a single block of size 1, in either the first or
        // the second region, so the region with a size above 0 gives the index.
        buffer[size1 > 0 ? start1 : start2] = i < count ? bytes[i] : '\n';
        fifo.finishedWrite (1);
    }
    Unlock();
}

bool LogRing::Read (char& out) noexcept
{
    Lock();
    int start1, size1, start2, size2;
    fifo.prepareToRead (1, start1, size1, start2, size2);
    // Both sizes are 0 when the ring is empty; `out` is then left untouched and the read position
    // stays where it is.
    const bool got = size1 + size2 > 0;
    if (got)
    {
        out = buffer[size1 > 0 ? start1 : start2];
        fifo.finishedRead (1);
    }
    Unlock();
    return got;
}

// --- construction ----------------------------------------------------------------------------

MotherModuleAPI::MotherModuleAPI (TonvexaInterface* owner, const std::string& productName, int wrapperType)
    : controller (owner)
{
    // Starts the measuring interval at construction, so the first GetCpuLoad divides by the time
    // since then and not by the whole tick count.
    lastCpuRead = juce::Time::getHighResolutionTicks();
    hostInfo.productName = productName;
    for (int s = 0; s < 32; ++s)
        parameterNames[s][0] = "Switch on/off the module";
    // Occupies index 0 before any caller can add a shader, so the first AddShader answers 1.
    shaders.push_back ({ std::string(), &mother_module_api_detail::builtInProgram });
    RunStartUpSteps (wrapperType);
}

MotherModuleAPI::~MotherModuleAPI() = default;

// The host info is filled in before the folder check, so version and host kind are valid even when
// the data folder cannot be reached. In that case the early return leaves importExtensions empty
// and IsImportableFile answers false for everything.
void MotherModuleAPI::RunStartUpSteps (int wrapperType)
{
    const juce::File readme = appDataFile ("readme.txt");
    // Written only when missing, so an existing readme keeps its contents.
    if (! readme.existsAsFile())
        readme.replaceWithText (juce::String (kReadmeText) + "\r\n");

    hostInfo.version = kVersion;
    hostInfo.hostKind = mother_module_api_detail::HostKindFromWrapper (wrapperType);

    // The stream is opened only to find out whether the data folder can be read; nothing is read
    // from it.
    juce::FileInputStream in (readme);
    if (! readme.existsAsFile() || ! in.openedOk())
    {
        Log ("Error: cannot access shared data folder!", true);
        return;
    }
    importExtensions = { "sfz", "exs" };
    // The "Lua" resource tree is the data folder's "Lua" folder with its sub-folders.
    const auto scripts = ListFolder (appDataFile ("Lua"), FolderListing::files, true, "*.lua");
    for (const auto& file : scripts)
    {
        const auto name = file.getFileName();
        if (! name.startsWith ("Import."))
            continue;
        // The 7 skips "Import.". For "Import.abc.lua" the last ".lua" is at 10, so characters 7 to
        // 9 give "abc". For "Import.lua" it is at 6, before the start, so the result is empty and
        // the script adds no extension.
        const auto middle = name.substring (7, name.lastIndexOf (".lua"));
        if (middle.isNotEmpty())
            importExtensions.push_back (mother_module_api_detail::ToLower (middle.toStdString()));
    }
}

std::unique_ptr<ModuleAPI> MotherModuleAPI::CreateModuleAPI() { return std::make_unique<SecretModuleAPI> (*this, 0); }

// The controller takes precedence: an engine set with AttachEngine is used only when there is no
// controller. The result can be null, so callers test it.
DedoridEngine* MotherModuleAPI::Engine() const noexcept
{
    if (controller != nullptr)
        return controller->GetEngine();
    return attachedEngine;
}

// Checks the player count before asking for player 0, so an engine without players gives null and
// not an invalid index.
DedoridPlayer* MotherModuleAPI::Player() const noexcept
{
    auto* engine = Engine();
    return engine != nullptr && engine->GetNumPlayers() > 0 ? engine->GetPlayer (0) : nullptr;
}

// --- engine and transport ----------------------------------------------------------------

float MotherModuleAPI::GetTime() noexcept
{
    auto* engine = Engine();
    return engine != nullptr ? (float) engine->GetTransport().clampedBeatClock.load (std::memory_order_relaxed) : 0.0f;
}

TransportState* MotherModuleAPI::GetTransport() noexcept
{
    auto* engine = Engine();
    return engine != nullptr ? &engine->GetTransport() : nullptr;
}

int MotherModuleAPI::GetBlockIndex() noexcept
{
    auto* engine = Engine();
    return engine != nullptr ? engine->GetTransport().blockIndex.load() : 0;
}

// Logs the index even when there is no engine to receive it, and regardless of the verbose
// setting.
void MotherModuleAPI::SetBlockIndex (int index) noexcept
{
    if (auto* engine = Engine())
        engine->GetTransport().blockIndex.exchange (index);
    char text[16];
    const int n = std::snprintf (text, sizeof text, "%d", index);
    // A negative result from snprintf becomes length 0, which Log ignores. The longest int,
    // "-2147483648", takes 11 characters and a terminator, so 16 bytes never truncate.
    Log (std::string_view (text, (size_t) std::max (n, 0)), true);
}

void MotherModuleAPI::RequestTransport (int request) noexcept
{
    if (auto* engine = Engine())
        engine->GetTransport().request.exchange (request);
}

// With `apply` false the call does nothing at all; a scrub position stored earlier stays in place.
void MotherModuleAPI::SetScrub (double seconds, bool apply) noexcept
{
    if (! apply)
        return;
    if (auto* engine = Engine())
        engine->GetTransport().scrub.exchange (seconds);
}

// Fills in both values whatever the answer: the rate is 0 without an engine, the block length is a
// fixed 128. The result is true only with an engine whose block counter is not negative.
bool MotherModuleAPI::GetAudioSetup (int* rate, int* block) noexcept
{
    auto* engine = Engine();
    if (rate != nullptr)
        *rate = engine != nullptr ? engine->GetSampleRate() : 0;
    if (block != nullptr)
        *block = 128;
    return engine != nullptr && engine->GetTransport().blockCounter.load() >= 0;
}

int MotherModuleAPI::GetHostLatency (int* blockSize, int* latency) noexcept
{
    auto* engine = Engine();
    const int size = engine != nullptr ? engine->GetHostBlockInfo().blockSize.load() : 0;
    const int estimate = engine != nullptr ? engine->GetHostBlockInfo().latencyEstimate.load() : 0;
    if (blockSize != nullptr)
        *blockSize = size;
    if (latency != nullptr)
        *latency = estimate;
    return estimate;
}

// The word after the engine's transport record: the patch step the MIDI control module has
// counted and not yet applied (0 when none), which the rack shows in its patch stepper.
int MotherModuleAPI::GetEngineWord() noexcept
{
    const DedoridEngine* engine = Engine();
    return engine != nullptr ? engine->GetPendingPatchStep() : 0;
}

juce::CriticalSection* MotherModuleAPI::GetPlayerLock() noexcept
{
    auto* player = Player();
    return player != nullptr ? &player->GetPlayerLock() : nullptr;
}

void MotherModuleAPI::ForwardToOutputUnits (int64_t a, int64_t b, int64_t c)
{
    auto* player = Player();
    if (player == nullptr)
        return;
    if (auto output = player->GetOutputProcessing())
        output->ForwardToUnits (a, b, c);
}

// --- notification, hints, names ----------------------------------------------------------

void MotherModuleAPI::Notify (const std::string& text)
{
    Log (text, true);
    ShowNotification (text);
}

void MotherModuleAPI::ShowNotification (const std::string& text)
{
    lastNotification = text;
    SetHintText (text, 1);
    const std::lock_guard<std::mutex> lock (shownLock);
    // With 64 entries held, the next one first removes the oldest, so the list never grows past
    // the limit while nobody collects it.
    if (shownNotifications.size() >= kKeptNotifications)
        shownNotifications.erase (shownNotifications.begin());
    shownNotifications.push_back (text);
}

std::vector<std::string> MotherModuleAPI::TakeShownNotifications()
{
    // The real-time threads' refusals wait in their queue until drained: they are shown first.
    DrainRealtimeLog();
    std::vector<std::string> taken;
    // Taken only after the drain: a drained refusal can itself be shown through ShowNotification,
    // which locks this same non-recursive mutex, so draining under the lock could deadlock.
    const std::lock_guard<std::mutex> lock (shownLock);
    taken.swap (shownNotifications);
    return taken;
}

std::string MotherModuleAPI::TakeNotification()
{
    std::string text;
    // The swap empties the stored text, so the same notification is answered once and later calls
    // get an empty string until another is shown.
    text.swap (lastNotification);
    return text;
}

void MotherModuleAPI::SetHintText (const std::string& text, int sticky)
{
    hintText = text;
    hintSticky = sticky != 0;
}

void MotherModuleAPI::SetHover (int slot, int parameter)
{
    // Slot 0 with parameter -1 is the "nothing hovered" call, and it removes even a sticky hint.
    // Other values leave the hint alone and only move the hover.
    if (slot == 0 && parameter == -1)
    {
        hintText.clear();
        hintSticky = false;
    }
    viewState.hoveredSlot.store (slot);
    viewState.hoveredParameter.store (parameter);
}

bool MotherModuleAPI::GetHover (int* slot, int* parameter)
{
    if (slot != nullptr)
        *slot = viewState.hoveredSlot.load();
    if (parameter != nullptr)
        *parameter = viewState.hoveredParameter.load();
    return true;
}

void MotherModuleAPI::SetParameterName (int slot, int parameter, const std::string& name)
{
    // The unsigned casts turn negative indices into huge values, so one comparison rejects both
    // ends of the range.
    if ((unsigned) slot >= (unsigned) kNamedSlots || (unsigned) parameter >= (unsigned) kNamedParameters)
        return;
    parameterNames[slot][parameter] = name;
}

// Chooses in order: a non-empty sticky hint, then the name of the hovered parameter, then whatever
// hint is set. The result refers to a member string, so a later hint or name change alters or
// invalidates what the caller sees; copy it to keep it.
const std::string& MotherModuleAPI::GetHintText()
{
    const int s = viewState.hoveredSlot.load();
    const int p = viewState.hoveredParameter.load();
    // Hover values outside the name table, such as the -1 that SetHover stores for "nothing
    // hovered", must be caught here before they index parameterNames.
    if ((! hintText.empty() && hintSticky) || (unsigned) s >= (unsigned) kNamedSlots
        || (unsigned) p >= (unsigned) kNamedParameters)
        return hintText;
    return style.tooltips != 0 ? parameterNames[s][p] : hintText;
}

// --- settings and logging ------------------------------------------------------------------

std::string MotherModuleAPI::LookupString (const std::string& key)
{
    if (controller != nullptr)
        return controller->GetSetting (key);
    std::lock_guard<std::mutex> lock (settingsLock);
    auto it = settings.find (key);
    // A missing key and a key stored with an empty value both answer an empty string. Using find
    // also keeps a lookup from adding an entry to the map.
    return it != settings.end() ? it->second : std::string();
}

void MotherModuleAPI::StoreString (const std::string& key, const std::string& value)
{
    if (controller != nullptr)
    {
        controller->SetSetting (key, value);
        return;
    }
    std::lock_guard<std::mutex> lock (settingsLock);
    settings[key] = value;
}

void MotherModuleAPI::Log (std::string_view text, bool force) noexcept
{
    // `force` bypasses the verbose switch, but an empty text is dropped even when forced.
    if (text.empty() || (! force && verbose.load() == 0))
        return;
    // The audio thread (and the dedicated input's callback) never waits for the ring's lock:
    // its line waits in a queue of its own, or is dropped and counted when that is full.
    if (IsRealtimeThread())
    {
        realtimeLog.TryPush (text);
        return;
    }
    // Lines the real-time threads logged earlier go first, so the ring keeps their order.
    DrainRealtimeLog();
    std::string_view refused;
    // Tested after the real-time branch, so a real-time thread never starts a report itself; its
    // refusal lines are recognised when DrainRealtimeLog takes them from the queue.
    if (IsRefusalLine (text, refused))
    {
        ReportRefusalLine (refused);
        return;
    }
    logRing.Push (text.data(), text.size(), true);
}

int MotherModuleAPI::DrainRealtimeLog()
{
    // The handler runs on the draining thread and may wait for the ring's lock or raise a
    // notification, which is why real-time threads must not call this.
    return realtimeLog.Drain ([this] (std::string_view line) {
        std::string_view refused;
        if (IsRefusalLine (line, refused))
            ReportRefusalLine (refused);
        else
            logRing.Push (line.data(), line.size(), true);
    });
}

bool MotherModuleAPI::ReadLogByte (char* out) noexcept
{
    // The console sees the real-time threads' lines too.
    DrainRealtimeLog();
    char c = 0;
    if (! logRing.Read (c))
        return false;
    // The byte has already left the ring by now, so a null `out` discards it and still answers
    // true.
    if (out != nullptr)
        *out = c;
    return true;
}

// --- CPU load --------------------------------------------------------------------------------

std::atomic<float>* MotherModuleAPI::GetSlotCpuCounter (int slot) noexcept
{
    auto* player = Player();
    if (player == nullptr || (unsigned) slot >= (unsigned) kSlotCount)
        return nullptr;
    return &player->GetCpuCounter (slot);
}

float MotherModuleAPI::GetCpuLoad() { return GetCpuLoadAt (juce::Time::getHighResolutionTicks()); }

float MotherModuleAPI::GetCpuLoadAt (int64_t now)
{
    float sum = 0.0f;
    if (auto* player = Player())
        for (int s = 0; s < DedoridPlayer::kSearchedRecords; ++s)
            sum += player->TakeCpuTime (s);
    // Ticks divided by ticks per second gives seconds, times 1000 gives milliseconds: 20000 ticks
    // at 1000000 per second are 20 ms. A summed CPU time of 5 then yields a load of 0.25, a
    // fraction and not a percentage.
    const double elapsedMs = (double) (now - lastCpuRead) / (double) juce::Time::getHighResolutionTicksPerSecond() * 1000.0;
    // Two calls within one tick would divide by zero: keep the previous load then.
    if (elapsedMs <= 0.0)
        return lastCpuLoad;
    lastCpuRead = now;
    lastCpuLoad = (float) (sum / elapsedMs);
    return lastCpuLoad;
}

// --- files, shaders, view ------------------------------------------------------------------

bool MotherModuleAPI::IsImportableFile (const std::string& text)
{
    const auto dot = text.rfind ('.');
    std::string extension = dot == std::string::npos ? text : text.substr (dot + 1);
    if (extension.empty())
        extension = text;
    extension = mother_module_api_detail::ToLower (extension);
    return std::find (importExtensions.begin(), importExtensions.end(), extension) != importExtensions.end();
}

int MotherModuleAPI::AddShader (const ShaderSource& shader)
{
    std::lock_guard<std::mutex> lock (shaderLock);
    shaders.push_back (shader);
    // The index is computed under the same lock as the push, so two threads adding shaders at once
    // cannot be given the same one.
    return (int) shaders.size() - 1;
}

ShaderSource MotherModuleAPI::GetShader (int index)
{
    ShaderSource entry;
    GetShader (index, entry);
    return entry;
}

bool MotherModuleAPI::GetShader (int index, ShaderSource& out)
{
    std::lock_guard<std::mutex> lock (shaderLock);
    if ((unsigned) index >= shaders.size())
        return false;
    // Copied while the lock is held, because a push from another thread may move the vector's
    // storage; a reference handed out instead could dangle.
    out = shaders[(size_t) index];
    return true;
}

void MotherModuleAPI::GetSlotIndex (int* out) noexcept
{
    if (out != nullptr)
        *out = 0;
}

void MotherModuleAPI::GetViewSize (int* width, int* height) noexcept
{
    if (width != nullptr)
        *width = viewState.viewWidth.load();
    if (height != nullptr)
        *height = viewState.viewHeight.load();
}

Sprite* MotherModuleAPI::GetViewSprite (Sprite* out)
{
    if (out != nullptr)
        *out = Sprite::FromSize (viewState.viewWidth.load(), viewState.viewHeight.load());
    return out;
}

Sprite* MotherModuleAPI::PlaceSprite (Sprite* out, const Sprite& parent, Rect& r, float aspect)
{
    if (out == nullptr)
        return nullptr;
    *out = Sprite::At (parent, r.x, r.y, r.w, r.h);
    // An aspect of exactly 0 means "keep the rectangle as placed"; other values refit the sprite
    // that was just positioned, so placement has to come first.
    if (aspect != 0.0f)
        *out = out->FitAspect (aspect);
    return out;
}

void MotherModuleAPI::GetColour (uint32_t* argb)
{
    // SetColour ignores its argument in this class, so the answer is constant: opaque white.
    if (argb != nullptr)
        *argb = 0xFFFFFFFFu;
}

void MotherModuleAPI::SetClip (float x, float y, float width, float height)
{
    Sprite clip;
    clip.x = x, clip.y = y, clip.w = width, clip.h = height;
    clip.kind = Sprite::clip;
    AddSprite (clip); // does nothing here
}

void MotherModuleAPI::SetDragState (int moduleId, const Sprite& sprite)
{
    dragModuleId = moduleId;
    dragSprite = sprite;
}

bool MotherModuleAPI::GetDragState (int* moduleId, Sprite* sprite)
{
    // The sprite's texture pointer doubles as the "dragging" flag: SetDragState with a sprite that
    // has no texture ends the drag. On false, neither output is written.
    if (dragSprite.texture == nullptr)
        return false;
    if (moduleId != nullptr)
        *moduleId = dragModuleId;
    if (sprite != nullptr)
        *sprite = dragSprite;
    return true;
}

std::unique_ptr<DedoridQueue> MotherModuleAPI::NewQueue (int channels) { return MakeDedoridQueue (channels); }

// --- instrument settings --------------------------------------------------------------------

void MotherModuleAPI::SetStringChannel (int string, int channel) noexcept
{
    // The unsigned comparison also rejects negative numbers; an invalid string or channel leaves
    // the table as it was.
    if ((unsigned) string <= 5u && (unsigned) channel <= 7u)
        stringChannels[string] = channel;
}

int MotherModuleAPI::GetStringChannel (int string) noexcept
{
    return (unsigned) string <= 5u ? stringChannels[string] : 0;
}

void MotherModuleAPI::SetStringGate (int string, float gate) noexcept
{
    // The upper bound is written as a negated comparison so that NaN, for which every comparison
    // is false, is refused too. Accepted gates lie in 0 to 1 inclusive.
    if ((unsigned) string > 5u || ! (gate <= 1.0f) || gate < 0.0f)
        return;
    stringGates[string] = gate;
}

float MotherModuleAPI::GetStringGate (int string) noexcept
{
    return (unsigned) string <= 5u ? stringGates[string] : 0.0f;
}

void MotherModuleAPI::SetStringNote (int string, int note) noexcept
{
    if ((unsigned) string > 5u || note < 23 || note > 87)
        return;
    if (auto* player = Player())
        player->SetStringNote (string, note);
}

int MotherModuleAPI::GetStringNote (int string) noexcept
{
    auto* player = Player();
    if (player == nullptr || (unsigned) string > 5u)
        return 0;
    // The clamp keeps real notes at 23 or above, so the 0 returned earlier can only mean no player
    // or a string out of range.
    return std::clamp (player->GetStringNote (string), 23, 88);
}

void MotherModuleAPI::SetInputSelector (int selector) noexcept
{
    if (auto* player = Player())
        player->SetInputSelector (selector);
}

void MotherModuleAPI::CopyPickedInput (float* target) noexcept
{
    auto* player = Player();
    if (player == nullptr || target == nullptr)
        return;
    // Copying starts at target[1] and leaves target[0] untouched, so the caller's array needs room
    // for kBufferSize + 1 floats.
    std::copy_n (player->GetPickedInput(), DedoridPlayer::kBufferSize, target + 1);
}

// --- plug-in scan ------------------------------------------------------------------------------
// The scan operations go to the controller (without one: no scan, count 0, an abort answers
// true). Resources, repositories, downloads, plug-in lists and queued commands are in
// MotherModuleAPIResources.cpp.

void MotherModuleAPI::RefreshPluginCatalogue()
{
    if (controller != nullptr)
        controller->ScanForPlugins (false, false, {});
}

bool MotherModuleAPI::GetPluginScanStatus (std::string* text, int* count)
{
    const auto scanner = controller != nullptr ? controller->GetPluginScanner() : nullptr;
    // A finished scanner counts as not running, so the status text is then set to empty. The
    // plug-in count comes from the controller either way.
    const bool running = scanner != nullptr && ! scanner->IsFinished();
    if (text != nullptr)
        *text = running ? scanner->ReadStatus().toStdString() : std::string();
    if (count != nullptr)
        *count = controller != nullptr ? controller->GetPluginCount() : 0;
    return running;
}

// A non-null scanner implies a controller, so the controller is used below without another test.
// The answer is the state right after the stop request: false means the scan has not finished yet,
// and GetPluginScanStatus can be polled until it has.
bool MotherModuleAPI::AbortPluginScan()
{
    const auto scanner = controller != nullptr ? controller->GetPluginScanner() : nullptr;
    if (scanner == nullptr)
        return true;
    controller->Log ("Abort plugin scanning");
    scanner->RequestStop();
    return scanner->IsFinished();
}
