/*
 * Passes the host's calls on to the one module held in the function table, and gives each call its
 * own fallback for when no module is attached. Audio and panel calls meet at `lock`: panel setup
 * and drawing wait for it, while the audio path only tries it. What was last drawn is remembered
 * per knob, so a redraw touches only knobs that changed. The threaded variant adds a worker that
 * lives from prepare to release and runs the module's own loop under a shared keepRunning flag.
 * The text helpers at the end turn resource names and paths into short panel captions.
 */
#include "framework/ModuleHostProcessor.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "patch/AppDataFolder.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace module_host_processor_detail
{
constexpr float kUndrawnValue = -0.42f; // no parameter takes it: every knob counts as changed
constexpr int kClearedParameterNames = 10;
constexpr int kCaptionLimit = 31;      // captions this long or longer are cut
constexpr int kCaptionTail = 26;       // characters kept after "... "

// The process-wide number of the next threaded processor's worker thread (worker1, ...).
std::atomic<int> nextWorkerNumber { 1 };

// The result goes into the module's channelCount. An unlisted format gives 0, which stays distinct
// from the -1 that ProcessAudio stores when no frame arrives.
int ChannelCountOf (uint32_t format) noexcept
{
    switch (format)
    {
        case DedoridAudioBlock::Mono: return 1;
        case DedoridAudioBlock::Stereo: return 2;
        case DedoridAudioBlock::EightChannel: return 8;
        case DedoridAudioBlock::Deep: return 1;
        default: return 0;
    }
}

std::string Lower (std::string text)
{
    // The cast to unsigned char matters for UTF-8 bytes above 127: where char is signed they would
    // reach tolower as negative values, for which it is undefined.
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);
    return text;
}
} // namespace module_host_processor_detail

// --- construction ---------------------------------------------------------------------------

ModuleHostProcessor::ModuleHostProcessor (ModuleAPI& mother, std::string nameToUse, std::string descriptionToUse,
                                          int slotIndex)
    : ScriptedProcessor (mother, std::move (nameToUse), std::move (descriptionToUse), slotIndex)
{
    ClearParameterNames (mother, slotIndex);
}

// Empties the names of parameters 0 to 9 of the slot; names at higher indexes stay as they are.
void ModuleHostProcessor::ClearParameterNames (ModuleAPI& mother, int slotIndex)
{
    ModuleAPI& main = mother;
    for (int i = 0; i < module_host_processor_detail::kClearedParameterNames; ++i)
        main.SetParameterName (slotIndex, i, std::string());
}

ModuleHostProcessor::ModuleHostProcessor (ModuleAPI& mother, const std::string& nameAndDescription, int slotIndex)
    : ModuleHostProcessor (mother, nameAndDescription, nameAndDescription, slotIndex)
{
}

ModuleHostProcessor::~ModuleHostProcessor()
{
    DestroyModule();
}

// Clears the table entry before the module goes, so a second call finds null. A destroy function
// in the table takes precedence, because delete is right only for a module made with new. That
// function is also called when no module is attached, so it has to accept null.
void ModuleHostProcessor::DestroyModule() noexcept
{
    void* module = table.entries[ScriptedFunctionTable::kModule];
    table.entries[ScriptedFunctionTable::kModule] = nullptr;
    if (auto destroy = table.As<ScriptedFunctionTable::Destroy> (1))
        destroy (module);
    else
        delete static_cast<DedoridModule*> (module);
}

void ModuleHostProcessor::AttachModule (DedoridModule* module) noexcept
{
    // The pointer must be stored as a DedoridModule address, since DestroyModule casts the void
    // pointer straight back to that type. From here on the processor owns the module; one already
    // in the entry is overwritten, not destroyed.
    table.entries[ScriptedFunctionTable::kModule] = static_cast<void*> (module);
}

// --- forwarding -------------------------------------------------------------------------------

std::string ModuleHostProcessor::GetDisplayName()
{
    if (auto* module = GetModule())
    {
        // The module's own name wins, but an empty one counts as no name and falls through to the
        // processor's.
        auto shown = module->GetDisplayName();
        if (! shown.empty())
            return shown;
    }
    return GetName();
}

std::string ModuleHostProcessor::TakeResource (const std::string& resource)
{
    if (auto* module = GetModule())
        return module->TakeResource (resource);
    return Processor2::TakeResource (resource);
}

// Stops the module but leaves it in the table, so it can be prepared again.
void ModuleHostProcessor::Release()
{
    if (auto* module = GetModule())
        module->Stop();
}

// Answers 0 both for a failed load and for a missing module; callers cannot tell the two apart.
int ModuleHostProcessor::LoadState (const void* data, int size)
{
    if (auto* module = GetModule())
        return module->LoadState (data, size) ? 1 : 0;
    return 0;
}

bool ModuleHostProcessor::Save (ByteBuffer& out, FileTree* files, bool deep)
{
    if (auto* module = GetModule())
        return module->SaveWithFiles (out, files, deep);
    return false;
}

bool ModuleHostProcessor::Load (const LoadData& data)
{
    if (auto* module = GetModule())
        return module->Load (data);
    return false;
}

// Callers read the answers by position: requires hex, accepts hex, wants deep audio, produces
// audio. Without a module all four are false.
std::array<bool, 4> ModuleHostProcessor::GetCapabilities()
{
    auto* module = GetModule();
    if (module == nullptr)
        return {};
    return { module->RequiresHex(), module->AcceptsHex(), module->WantsDeepAudio(), module->ProducesAudio() };
}

// Without a module this answers null, whereas ProcessAudio hands its input frame back.
DedoridFrame* ModuleHostProcessor::ProcessFrame (DedoridFrame* input) noexcept
{
    auto* module = GetModule();
    return module != nullptr ? module->Process (input) : nullptr;
}

DedoridFrame* ModuleHostProcessor::ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame,
                                                 ChainContext* context) noexcept
{
    auto* module = GetModule();
    if (module == nullptr)
        return frame;

    DedoridFrame* result = nullptr;
    if (frame == nullptr)
    {
        // Without an input frame the module is not run and the result is null, yet the block is
        // still counted below.
        module->channelCount.exchange (-1);
    }
    else
    {
        result = module->ProcessAudioBlock (&block, frame, context);
        // Read after the module has run, so a format change it makes to the block is the one
        // counted.
        module->channelCount.exchange (module_host_processor_detail::ChannelCountOf (block.format));
        // The panel may be set up or drawn right now: then this block's observation is dropped
        // rather than waited for.
        if (result != nullptr && lock.tryEnter())
        {
            module->ObserveFrame (result);
            lock.exit();
        }
    }
    ++blockCount;
    return result;
}

int ModuleHostProcessor::Reserved35()
{
    auto* module = GetModule();
    return module != nullptr ? module->Reserved27() : 0;
}

// The argument is ignored. Without a module the panel has zero width and opaque black as its
// colour.
PanelLayout ModuleHostProcessor::GetPanelLayout (int)
{
    PanelLayout layout;
    if (auto* module = GetModule())
        return module->GetPanelLayout (layout);
    layout.width = 0.0f;
    layout.colourWord = 0xFF000000u;
    return layout;
}

void ModuleHostProcessor::PrepareToRun (int sampleRate, int blockSize)
{
    auto* module = GetModule();
    if (module != nullptr)
        module->Prepare (prepareFlag, sampleRate, blockSize);
    // Runs in addition to the virtual Prepare, not instead of it, and also with a null module. The
    // block size is not passed on: the function gets a fixed 8. The three pointers refer to
    // locals, so they are valid only during the call.
    if (auto prepare = table.As<ScriptedFunctionTable::PrepareInstance> (2))
    {
        int ten = 10;
        int hundred = 100;
        double tenPointZero = 10.0;
        prepare (module, prepareFlag, sampleRate, 8, &ten, &hundred, &tenPointZero);
    }
    // Set last, so whoever sees it true finds the preparation done. It is set even without a
    // module.
    prepared.exchange (true);
}

// Without a module the answer is the opposite of the flag: true for false, false for true.
bool ModuleHostProcessor::WantsView (bool flag)
{
    auto* module = GetModule();
    return module != nullptr ? module->WantsView (flag) : ! flag;
}

int ModuleHostProcessor::GetPluginKind()
{
    auto* module = GetModule();
    return module != nullptr ? module->pluginKind : 1;
}

// --- panel --------------------------------------------------------------------------------------

void ModuleHostProcessor::SetupPanel()
{
    const juce::ScopedLock guard (lock);
    auto* module = GetModule();
    if (module == nullptr)
        return;

    // Makes the next Render repaint every knob, whatever its value.
    for (auto& node : module->drawnNodes)
        node.levelA = module_host_processor_detail::kUndrawnValue;

    std::string caption = GetDisplayName();
    // Absolute paths are tested first because ShortenModuleName cuts at the first dot:
    // "/x/My.Amp.nam" should show as "My.Amp", not "My".
    if (IsAbsoluteCaptionPath (caption))
    {
        caption = FileNameWithoutExtension (caption);
    }
    else
    {
        caption = ShortenModuleName (caption);
        // Stripping a prefix can uncover a path: "Nam:C:\amps\Lead.nam" is not absolute at first,
        // becomes "C:\amps\Lead" after shortening, and ends as "Lead" here.
        if (IsAbsoluteCaptionPath (caption))
            caption = FileNameWithoutExtension (caption);
    }
    module->SetupPanel (caption);
}

void ModuleHostProcessor::Render (const Sprite& panel, const Sprite& overlay, const MouseState& mouse,
                                  const KeyState& keys, RenderLoop& loop)
{
    const juce::ScopedLock guard (lock);
    auto* module = GetModule();
    // When PreRender answers true, nothing is drawn and lastHoveredKnob keeps its value, so a
    // hover change is still noticed by the next full pass.
    if (module == nullptr || module->PreRender (panel, mouse, keys))
        return;

    api.ResetDrawList();
    module->RenderOverlay (overlay, mouse, loop);
    module->Render (panel, mouse, keys, loop);
    const int mode = loop.GetRedrawMode();

    int hoveredSlot = 0;
    int hovered = -1;
    module->hostApi->GetHover (&hoveredSlot, &hovered);
    // The hover position is shared by all slots; a knob hovered in another slot counts as none
    // here.
    if (hoveredSlot != module->OwnSlot())
        hovered = -1;

    for (int i = 0; i < kKnobCount; ++i)
    {
        Texture* texture = module->knobTextures[i];
        // The first missing texture ends the loop, so knob textures must be filled from index 0
        // without gaps.
        if (texture == nullptr)
            break;
        // When the pointer moves from knob 2 to knob 3, knob 2 counts as left and knob 3 as
        // entered, so both are repainted once and the others are left alone.
        const bool hoverEntered = hovered == i && lastHoveredKnob != i;
        const bool hoverLeft = hovered != i && lastHoveredKnob == i;
        if (mode == 1 || module->IsParameterModified (i) || hoverEntered || hoverLeft)
        {
            texture->Clear();
            module->DrawKnob (i, texture, i == hovered);
            // Remembers the node as drawn, replacing the undrawn mark from SetupPanel. Without
            // stored parameters that mark stays.
            if (module->storedParameters != nullptr)
                module->drawnNodes[i] = (*module->storedParameters)[i];
        }
    }
    // Updated only after the loop, because the entered and left tests need the previous value for
    // every knob.
    lastHoveredKnob = hovered;
}

// --- threaded processor ------------------------------------------------------------------------

std::string ThreadedModuleHostProcessor::NextWorkerName()
{
    // fetch_add answers the old value, so the first name is worker1; being atomic, it gives
    // processors built at the same time different numbers.
    return "worker" + std::to_string (module_host_processor_detail::nextWorkerNumber.fetch_add (1));
}

// Only names the thread; PrepareToRun starts it once there is a module to run.
ThreadedModuleHostProcessor::ThreadedModuleHostProcessor (ModuleAPI& mother, std::string nameToUse,
                                                          std::string descriptionToUse, int slotIndex)
    : ModuleHostProcessor (mother, std::move (nameToUse), std::move (descriptionToUse), slotIndex),
      juce::Thread (NextWorkerName())
{
}

ThreadedModuleHostProcessor::ThreadedModuleHostProcessor (ModuleAPI& mother, const std::string& nameAndDescription,
                                                          int slotIndex)
    : ThreadedModuleHostProcessor (mother, nameAndDescription, nameAndDescription, slotIndex)
{
}

ThreadedModuleHostProcessor::~ThreadedModuleHostProcessor()
{
    // The module's Run must end before the module goes.
    keepRunning.exchange (false);
    JoinWorker();
    // The thread object goes next (it is the second base), then ModuleHostProcessor destroys
    // the module.
}

// Callers clear keepRunning first: it is the flag Run is given, and without it the second wait,
// which has no time limit, might never end. If no thread is running, the first wait succeeds at
// once.
void ThreadedModuleHostProcessor::JoinWorker()
{
    // A thread that is late is reported and then waited for: ending it by force would leave
    // its locks and the module's state broken.
    signalThreadShouldExit();
    notify();
    if (! waitForThreadToExit (kStopTimeoutMs))
    {
        char line[160];
        std::snprintf (line, sizeof (line), "Worker thread %s did not stop within %d ms; waiting for it",
                       getThreadName().toRawUTF8(), kStopTimeoutMs);
        // Forced, so the line reaches the log even when verbose logging is off.
        api.Log (line, true);
        waitForThreadToExit (-1);
    }
}

void ThreadedModuleHostProcessor::Release()
{
    // The order is flag, Stop, join. The module's Stop therefore runs while the worker may still
    // be inside Run, and has to cope with that.
    keepRunning.exchange (false);
    ModuleHostProcessor::Release();
    // Joined here, so a released processor has no thread left that could reach the engine.
    JoinWorker();
}

void ThreadedModuleHostProcessor::PrepareToRun (int sampleRate, int blockSize)
{
    ModuleHostProcessor::PrepareToRun (sampleRate, blockSize);
    if (GetModule() == nullptr)
        return;
    // Raised before the thread starts, or Run could see false on its first look. A repeated
    // prepare keeps a worker that is still running, so the module's Prepare can then overlap its
    // Run.
    keepRunning.exchange (true);
    if (! isThreadRunning())
        startThread();
}

void ThreadedModuleHostProcessor::run()
{
    // Flush-to-zero for the worker's life (the mode is per thread): the module's recursive
    // filters would otherwise decay into denormal numbers and slow every block many times.
    const juce::ScopedNoDenormals noDenormals;
    // The thread ends when Run returns; a later PrepareToRun starts it anew.
    if (auto* module = GetModule())
        module->Run (&keepRunning);
}

// --- captions -------------------------------------------------------------------------------------

bool StartsWithIgnoringCase (const std::string& text, const std::string& prefix)
{
    // Tested before the prefix, so an empty text starts with nothing, not even an empty prefix.
    if (text.empty())
        return false;
    if (prefix.empty())
        return true;
    if (prefix.size() > text.size())
        return false;
    using module_host_processor_detail::Lower;
    return Lower (text.substr (0, prefix.size())) == Lower (prefix);
}

// Peels one layer per round until none is left: "Cabinet:Rooms/Vintage.bookmark" loses the suffix,
// then "Cabinet:", then "Rooms/", leaving "Vintage". Each round that continues shortens the text,
// so the loop ends.
std::string StripResourcePrefix (const std::string& text)
{
    static const char* const prefixes[] = { "Cabinet:", "Reverb:", "Nam:", "Backing:", "Lua:" };
    std::string result = text;
    for (;;)
    {
        if (endsWith (result, ".bookmark", true))
        {
            // 9 is the length of ".bookmark".
            result.resize (result.size() - 9);
            continue;
        }
        bool stripped = false;
        for (const char* prefix : prefixes)
            if (StartsWithIgnoringCase (result, prefix))
            {
                result.erase (0, std::char_traits<char>::length (prefix));
                stripped = true;
                break;
            }
        if (stripped)
            continue;
        // Starting over after a folder is removed lets a prefix behind it go too: "x/Nam:Lead"
        // becomes "Nam:Lead", then "Lead". A text ending in a slash becomes empty.
        const auto slash = result.find ('/');
        if (slash != std::string::npos)
        {
            result.erase (0, slash + 1);
            continue;
        }
        return result;
    }
}

std::string ShortenModuleName (const std::string& text)
{
    using namespace module_host_processor_detail;
    std::string result = StripResourcePrefix (text);
    // Cuts at the first dot, not the last: "Amp v1.2.nam" becomes "Amp v1".
    const auto dot = result.find ('.');
    if (dot != std::string::npos)
        result.resize (dot);
    // A 30-byte caption stays whole; one of 31 becomes "... " plus its last 26 bytes, again 30.
    // The end is kept rather than the start.
    if ((int) result.size() >= kCaptionLimit)
        result = "... " + result.substr (result.size() - kCaptionTail);
    return result;
}

// A colon in second place is enough, whatever stands before it, so "C:" alone counts as a path.
bool IsAbsoluteCaptionPath (const std::string& text)
{
    if (text.empty())
        return false;
    return text[0] == '\\' || text[0] == '/' || (text.size() >= 2 && text[1] == ':');
}

std::string FileNameWithoutExtension (const std::string& path)
{
    const auto separator = path.find_last_of ("\\/");
    std::string file = separator == std::string::npos ? path : path.substr (separator + 1);
    const auto dot = file.find_last_of ('.');
    // A dot in first place is part of the name, so ".nam" stays whole instead of becoming empty.
    if (dot != std::string::npos && dot > 0)
        file.resize (dot);
    return file;
}
