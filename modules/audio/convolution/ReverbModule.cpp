/*
 * Turns a seed or a sound file into a stereo impulse response and mixes the reverb it gives with
 * the dry signal. GenerateLocked and LoadFileLocked fill the player's buffer and call Install,
 * both under the player's lock; ProcessAudio later takes the prepared processor without that lock
 * and makes its seed the current one. Load and LoadState only record a name or a seed, which the
 * constructor turns into sound afterwards. An empty currentFile means that the response is
 * synthesised, which decides what is saved and which parameters the host reaches. The lock is not
 * recursive, so code holding it must call the Locked variants.
 */
#include "modules/audio/convolution/ReverbModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/RefusalReport.h"
#include "modules/audio/convolution/Convolver.h"
#include "modules/audio/convolution/ConvolverProcessor.h"
#include "modules/audio/convolution/ImpulseResponseFile.h"
#include "modules/audio/convolution/ImpulseResponseSeeds.h"
#include "modules/audio/convolution/ReverbSynthesis.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "patch/ResourceLocation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace reverb_module_detail
{
// The synthesised IR is made for this rate; the processor resamples it to the engine's.
constexpr int kSynthesisRate = 44100;

// Whether a selection names the selector's built-in entry: "/Custom Reverb", or the entry as
// the file list stores it (a path ending in that name).
bool IsCustomEntry (const std::string& text)
{
    // The slash is part of the match, so a bare "Custom Reverb" is not the entry. The length test
    // comes first because the subtraction is unsigned and would wrap for a shorter text.
    // "reverbs/Custom Reverb" has 21 characters and the entry 14, so the comparison starts at 7.
    const std::string entry = std::string ("/") + ReverbModule::kCustomEntry;
    return text.size() >= entry.size() && text.compare (text.size() - entry.size(), entry.size(), entry) == 0;
}

// The bytes of a saved state's text up to its terminating zero (or the end), as they stand:
// they are checked as a file name before any text code reads them.
std::string ReadStateText (juce::InputStream& in)
{
    std::string text;
    while (! in.isExhausted())
    {
        const char c = in.readByte();
        // The zero is consumed but not stored, which leaves the stream at the float that LoadState
        // reads next.
        if (c == 0)
            break;
        text += c;
    }
    return text;
}
} // namespace reverb_module_detail

ReverbModule::ReverbModule (ModuleAPI& api, const LoadData& data)
    : FileBasedDedoridModule (api, 2, "*.wav;*.wav.bookmark", "Select a Reverb IR file (*.wav)", 1), player (api),
      currentSeed (kDefaultReverbSeed)
{
    generateTexture = api.NewButtonTexture ("Generate", &GetStyle());
    pictureTexture = api.NewTexture (1);
    for (int index : { 0, 2, 3, 4 })
        api.SetParameterValue (0, index, 0.5f);
    api.SetSlotSetting (0, 0, 3);
    api.SetParameterName (0, 2, "Room size");
    api.SetParameterName (0, 3, "Room damping");
    api.SetParameterName (0, 4, "Room reflections");
    api.RememberParameters (0);

    // Processors are made at once only for an engine running in blocks of 128 or 256; any
    // other set-up waits for Prepare.
    int rate = 0, block = 0;
    api.GetAudioSetup (&rate, &block);
    const bool running = rate != 0 && (block == 128 || block == 256);
    // Zeros tell the player that no usable set-up is known yet.
    player.SetEngineSetup (running ? rate : 0, running ? block : 0);

    // The settings are restored whatever the set-up, so that a patch saved again keeps them.
    bool restored = false;
    // Settings win over a saved state. Load answers false when it finds neither a file nor a seed
    // line, so settings with only "drywet" keep that value and still go on to the state or the
    // default seed.
    if (data.settings != nullptr && Load (data))
        restored = true;
    else if (data.state != nullptr && LoadState (data.state, data.stateSize))
        restored = true;
    {
        // Taken only now, because Load and LoadState lock the same mutex themselves.
        const std::lock_guard<std::mutex> hold (player.GetLock());
        if (! restored)
            GenerateLocked (kDefaultReverbSeed);
        else if (! currentFile.empty())
        {
            // A file that cannot be read here stays named (as a plain reference) and nothing
            // plays; the seed is kept for the save's sake too.
            const std::string named = currentFile;
            if (! LoadFileLocked (named))
                currentFile = named;
        }
        else
            GenerateLocked (GetCurrentSeed());
        DrawPictureLocked (pictureTexture);
    }
    // Replaces the 0.5 set above for the room knobs with the values the restored or default seed
    // carries.
    SetRoomKnobs (GetCurrentSeed());
    std::string kind = "reverbs";
    RefreshFileLists (kind, kCustomEntry, false);
}

ReverbModule::~ReverbModule() = default;

std::string ReverbModule::GetFileName()
{
    // The name is returned as a copy, so callers can go on using it after the lock is released.
    const std::lock_guard<std::mutex> hold (player.GetLock());
    return currentFile;
}

bool ReverbModule::IsFilePlaying()
{
    const std::lock_guard<std::mutex> hold (player.GetLock());
    return filePlaying;
}

void ReverbModule::SetDryWet (float value) { hostApi->SetParameterValue (0, 0, std::clamp (value, 0.0f, 1.0f)); }

void ReverbModule::SetRoomKnobs (std::uint64_t seed)
{
    const auto room = RoomParametersFromSeed (seed);
    hostApi->SetParameterValue (0, 2, room.size);
    hostApi->SetParameterValue (0, 3, room.damping);
    hostApi->SetParameterValue (0, 4, room.reflections);
}

void ReverbModule::SetSeed (std::uint64_t seed)
{
    // Relaxed order is enough: the seed is a single number and no other data is published through
    // it. The pending seed stays as it is, and no response is built here.
    currentSeed.store (seed, std::memory_order_relaxed);
    SetRoomKnobs (seed);
}

void ReverbModule::SetParameterValue (int index, float value)
{
    // Without a file, host index 1 becomes parameter 3 (damping) and index 3 sets DRY / WET; other
    // indices outside 0 to 3 do nothing.
    if (GetFileName().empty())
    {
        // The room knobs, which feed the next Generate; the pending seed is left alone, so the
        // saved seed always names the IR that plays.
        if (index >= 0 && index <= 2)
            hostApi->SetParameterValue (0, 2 + index, value);
        else if (index == 3)
            SetDryWet (value);
        return;
    }
    SetDryWet (value);
}

DedoridFrame* ReverbModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    // A block of another length than the player's engine size passes through unchanged.
    if (block == nullptr || block->sampleCount != player.GetEngineBlockSize())
        return frame;
    const int k = block->sampleCount;
    // One section for the block: a processor replaced meanwhile stays alive until it ends.
    const HandOverReader::Section section (player.Reader());
    bool fresh = false;
    PreparedImpulseResponse* prepared = player.Take (fresh);
    if (fresh)
        currentSeed.store (prepared->seed, std::memory_order_relaxed);
    if (prepared == nullptr || ! player.Fits (*prepared, k))
        return frame;
    StereoBuffer* stereo = block->MakeStereo();
    if (stereo == nullptr)
        return frame;

    const float w = GetParameterValue (0, true);
    // The processor works in place on these copies, so the block still holds the dry signal when
    // the mix below needs it.
    std::memcpy (wetLeft, stereo->left, sizeof (float) * (std::size_t) k);
    std::memcpy (wetRight, stereo->right, sizeof (float) * (std::size_t) k);
    prepared->processor->Process (wetLeft, wetRight, k, IsRenderingOffline());
    if (Convolver::TakeWaitTimeoutNotice())
        hostApi->Log ("Convolver: a tail block was not ready within 2000 ms in an offline render; it was left out", true);
    // A linear crossfade with one w for the whole block: at w = 0.25, a dry 0.8 and a wet 0.4 give
    // 0.6 + 0.1 = 0.7.
    for (int i = 0; i < k; ++i)
    {
        stereo->left[i] = stereo->left[i] * (1.0f - w) + w * wetLeft[i];
        stereo->right[i] = stereo->right[i] * (1.0f - w) + w * wetRight[i];
    }
    return frame;
}

void ReverbModule::Prepare (uint8_t, int sampleRate, int blockSize) { player.Prepare (sampleRate, blockSize); }

bool ReverbModule::SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep)
{
    {
        // Held over the whole choice, so the name and filePlaying belong together while the line
        // is written. The parameter cable needs no lock.
        const std::lock_guard<std::mutex> hold (player.GetLock());
        if (! currentFile.empty())
            SaveFile (out, files, deep && filePlaying, {}, kFileSizeLimit);
        else
            out.AppendString (("seed : " + SeedText (GetCurrentSeed()) + "\n").c_str());
    }
    SaveParameterCable (out, "drywet", 0);
    return true;
}

bool ReverbModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    ModulationNode defaultNode;
    defaultNode.Init (ModulationNode::Scalar);
    bool found = false;
    for (const auto& child : data.settings->children)
    {
        if (child == nullptr)
            continue;
        // Stays empty unless the line has exactly one value.
        const std::string value = child->ChildCount() == 1 ? child->Child (0)->GetText (true) : std::string();
        if (child->name == "drywet")
        {
            // A modulation cable is tried first, then a plain number; a line without exactly one
            // value gives 0, fully dry.
            if (! LoadParameterCable (*this, *child, 0, defaultNode))
                SetDryWet (child->ChildCount() == 1 ? child->Child (0)->FloatValue() : 0.0f);
        }
        else if (child->name == "file")
        {
            const std::string path = ResolveFile (child.get(), data.files, "Reverb", {});
            // A path that is not UTF-8 is skipped and does not count as found, so the caller can
            // fall back to the state or the default seed.
            if (! IsUtf8Text (path))
                continue;
            {
                // The file is only named here and marked as not playing; the constructor reads it
                // later. The scope ends the lock before the host parameters are set.
                const std::lock_guard<std::mutex> hold (player.GetLock());
                currentFile = path;
                filePlaying = false;
            }
            // The seed does not change; the call brings the room knobs in line with it.
            SetSeed (GetCurrentSeed());
            found = true;
        }
        else if (child->name == "seed")
        {
            // This does not clear currentFile, so when the settings hold both lines the
            // constructor goes for the file.
            SetSeed (ParseSeedValue (value));
            found = true;
        }
    }
    return found;
}

bool ReverbModule::LoadState (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return false;
    // The stream reads the caller's memory without copying it, so the block must stay valid until
    // this method returns.
    juce::MemoryInputStream in (data, (size_t) size, false);
    const char kind = in.readByte();
    if (kind == 'e')
    {
        // The order of reads is the layout: one kind byte, eight bytes of seed, then a four-byte
        // float, 13 bytes in all.
        const auto seed = (std::uint64_t) in.readInt64();
        const float w = in.readFloat();
        pendingSeed.store (seed, std::memory_order_relaxed);
        SetSeed (seed);
        SetDryWet (w);
    }
    else if (kind == 'd')
    {
        const std::string path = reverb_module_detail::ReadStateText (in);
        const float w = in.readFloat();
        {
            const std::lock_guard<std::mutex> hold (player.GetLock());
            // An unusable name becomes empty, and the constructor then synthesises the current
            // seed instead.
            currentFile = IsUtf8Text (path) ? path : std::string();
            filePlaying = false;
        }
        SetDryWet (w);
    }
    else
    {
        // An unknown kind still counts as restored; DRY / WET keeps the value it had.
        SetSeed (kDefaultReverbSeed);
    }
    return true;
}

void ReverbModule::LoadFile (const std::string& path) { TakeSelection (path); }

void ReverbModule::GenerateImpulseResponse (std::uint64_t seed)
{
    const std::lock_guard<std::mutex> hold (player.GetLock());
    GenerateLocked (seed);
}

void ReverbModule::GenerateLocked (std::uint64_t seed)
{
    // The length follows from the seed's top byte, 512 samples for each step and at least 512: a
    // byte of 200 gives 102400 samples, about 2.3 s at 44100 Hz.
    SynthesizeReverbImpulseResponse (seed, player.GetEngineRate(), player.Buffer());
    player.bufferRate = reverb_module_detail::kSynthesisRate;
    // Only the pending seed changes here. Until the audio thread takes the new processor,
    // GetCurrentSeed, and so a save, still names the older response.
    pendingSeed.store (seed, std::memory_order_relaxed);
    player.Install (seed);
    currentFile.clear();
    filePlaying = false;
}

bool ReverbModule::LoadImpulseResponseFile (const std::string& path)
{
    const std::lock_guard<std::mutex> hold (player.GetLock());
    return LoadFileLocked (path);
}

bool ReverbModule::LoadFileLocked (const std::string& path)
{
    int rate = 0;
    const std::string error = ReadReverbFile (path, player.Buffer(), rate);
    // Empty text means success. The return comes before the rate, the name, the seed and the
    // installed processor are touched.
    if (! error.empty())
    {
        ReportRefusal (*hostApi, error);
        return false;
    }
    player.bufferRate = rate;
    // A file has no seed of its own, so 0 goes along with its response.
    pendingSeed.store (0, std::memory_order_relaxed);
    player.Install (0);
    currentFile = path;
    filePlaying = true;
    return true;
}

std::string ReverbModule::ReadReverbFile (const std::string& path, juce::AudioBuffer<float>& ir, int& rate)
{
    // The location is owned here and serves only as a check; the cast also gives null when the
    // host returned none.
    std::unique_ptr<WindowsResourceLocation> location (hostApi->CreateResourceLocation ("reverbs", 0));
    if (dynamic_cast<JuceResourceLocation*> (location.get()) == nullptr)
        return "Reverb: no resource location for reverbs";
    return ReadImpulseResponseFile (ImpulseResponseFormats(), path, ir, kFileLimitSeconds, rate);
}

std::uint64_t ReverbModule::NewCustomSeed()
{
    const float time = hostApi->GetTime();
    auto knob = [&] (int index) {
        // Without stored parameters each knob counts as centred.
        return storedParameters != nullptr ? (*storedParameters)[index].Evaluate (time) : 0.5f;
    };
    juce::Random random;
    std::int64_t n = 0;
    // The generator covers the whole signed range, so zero and negative draws are repeated until
    // one is positive.
    do
        n = random.nextInt64();
    while (n <= 0);
    return ReverbSeedFromRoom (RoomByte (knob (2)), RoomByte (knob (3)), RoomByte (knob (4)), (std::uint64_t) n);
}

void ReverbModule::TakeSelection (const std::string& text)
{
    const std::lock_guard<std::mutex> hold (player.GetLock());
    // Digits are tested first, so a text such as "12345" is a seed and not a file name.
    if (IsDecimalDigits (text))
        GenerateLocked (ParseDecimalSeed (text));
    else if (reverb_module_detail::IsCustomEntry (text))
        GenerateLocked (NewCustomSeed());
    else
        LoadFileLocked (text); // a file that does not load leaves the name and the IR as they were
    // The variant without a lock is needed here, since DrawImpulseResponsePicture would lock the
    // same mutex again.
    DrawPictureLocked (pictureTexture);
}
