/*
 * Turns a choice of impulse response, by seed or by sound file, into sound. Constructors, Load and
 * TakeSelection put samples and their rate into the player's buffer under its lock; an Install
 * call then hands them on, tagged with the seed, or with 0 for a file. ProcessAudio takes the
 * newest result and copies its tag into currentSeed. The lock is a plain std::mutex, so code
 * holding it must not call GetFileName, IsFilePlaying or InstallFirstProcessor, which lock it
 * again.
 */
#include "modules/audio/convolution/ConvolverModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterCable.h"
#include "framework/RefusalReport.h"
#include "modules/audio/convolution/Convolver.h"
#include "modules/audio/convolution/ConvolverProcessor.h"
#include "modules/audio/convolution/ImpulseResponseFile.h"
#include "modules/audio/convolution/ImpulseResponseSeeds.h"
#include "modules/audio/convolution/NoiseImpulseResponse.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "patch/ResourceLocation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>

namespace convolver_module_detail
{
// Matches by ending: "cabinets/Custom Cabinet" passes, a bare "Custom Cabinet" lacks the slash and
// fails. The size test comes first because a shorter text would make the unsigned subtraction wrap
// round.
bool IsCustomEntry (const std::string& text)
{
    const std::string entry = std::string ("/") + ConvolverModule::kCustomEntry;
    return text.size() >= entry.size() && text.compare (text.size() - entry.size(), entry.size(), entry) == 0;
}

// Whether the host API offers the "cabinets" resource folder (file selections need it).
bool HasCabinetLocation (ModuleAPI& api)
{
    // A null result needs no test of its own: dynamic_cast of a null pointer yields null, so the
    // answer is false.
    std::unique_ptr<WindowsResourceLocation> location (api.CreateResourceLocation ("cabinets", 0));
    return dynamic_cast<JuceResourceLocation*> (location.get()) != nullptr;
}
} // namespace convolver_module_detail

// Common ground of the public constructors. It leaves currentSeed at 0 and installs no processor,
// so each of them has to choose the impulse response and then call InstallFirstProcessor.
ConvolverModule::ConvolverModule (ModuleAPI& api, int kindToUse, const char* fileFilter, const char* title)
    : FileBasedDedoridModule (api, 2, fileFilter, title, 1), player (api), kind (kindToUse)
{
    const ModuleStyle* style = &GetStyle();
    buttons[0] = api.NewButtonTexture ("Evolve Similar", style);
    buttons[1] = api.NewButtonTexture ("Random", style);
    buttons[2] = api.NewButtonTexture ("Like", style);
    currentThumbnail = api.NewTexture (1);
    likedThumbnail = api.NewTexture (1);
    int rate = 0, block = 0;
    api.GetAudioSetup (&rate, &block);
    if (rate > 0 && block > 0)
        player.SetEngineSetup (rate, block);
}

ConvolverModule::ConvolverModule (ModuleAPI& api, const LoadData& data)
    : ConvolverModule (api, 1, "*.wav;*.wav.bookmark", "Select a Cabinet IR file")
{
    // Load returns true only for a seed or a file that loaded. Settings holding just "enable" fall
    // through to the default seed, provided there is no state block.
    if (data.settings != nullptr && Load (data))
    {
    }
    else if (data.state == nullptr)
    {
        currentSeed.store ((std::int64_t) kDefaultCabinetSeed, std::memory_order_relaxed);
    }
    // A state block restores nothing: the seed stays 0.
    SetUpFileSelector();
    {
        // A named file, even an unreadable one, keeps the generator from running. The inner scope
        // frees the lock before InstallFirstProcessor takes it.
        const std::lock_guard<std::mutex> hold (player.GetLock());
        if (kind == 1 && currentFile.empty())
            GenerateLocked (GetCurrentSeed());
    }
    InstallFirstProcessor();
}

ConvolverModule::ConvolverModule (ModuleAPI& api, int kindToUse, const std::string& path)
    : ConvolverModule (api, kindToUse, "*.wav", "Select a Cabinet IR file")
{
    SetUpFileSelector();
    {
        const std::lock_guard<std::mutex> hold (player.GetLock());
        int rate = 0;
        const std::string error = ReadImpulseResponseFile (ImpulseResponseFormats(), path, player.Buffer(),
                                                           kFileLimitSeconds, rate);
        if (error.empty())
            player.bufferRate = rate;
        else
            ReportRefusal (api, error);
        // The name is kept even when reading failed; filePlaying tells the two cases apart, and
        // SaveWithFiles asks for a deep save only when it is true.
        if (IsUtf8Text (path))
            currentFile = path;
        filePlaying = error.empty();
    }
    InstallFirstProcessor();
}

ConvolverModule::ConvolverModule (ModuleAPI& api, const std::string&, int kindToUse, std::int64_t seed)
    : ConvolverModule (api, kindToUse, "*.wav", "Select a Cabinet IR file (*.wav)")
{
    currentSeed.store (seed, std::memory_order_relaxed);
    SetUpFileSelector();
    if (kind == 1)
    {
        const std::lock_guard<std::mutex> hold (player.GetLock());
        currentFile.clear();
        GenerateLocked (seed);
    }
    InstallFirstProcessor();
    // Runs after the lock above is released: for seed 0 the name lookup goes on to GetFileName,
    // which locks again.
    if (likedName.empty())
        likedName = GetImpulseResponseName();
}

ConvolverModule::~ConvolverModule() = default;

void ConvolverModule::SetUpFileSelector()
{
    std::string resourceKind = "cabinets";
    RefreshFileLists (resourceKind, kCustomEntry, false);
}

void ConvolverModule::InstallFirstProcessor()
{
    const std::lock_guard<std::mutex> hold (player.GetLock());
    player.Install (currentFile.empty() ? (std::uint64_t) GetCurrentSeed() : 0);
}

std::string ConvolverModule::GetFileName()
{
    const std::lock_guard<std::mutex> hold (player.GetLock());
    return currentFile;
}

bool ConvolverModule::IsFilePlaying()
{
    const std::lock_guard<std::mutex> hold (player.GetLock());
    return filePlaying;
}

std::string ConvolverModule::GetImpulseResponseName()
{
    // The seed wins over the file name. After a file selection the old seed is still returned
    // until ProcessAudio takes the new processor and stores its 0.
    const std::int64_t seed = GetCurrentSeed();
    if (seed != 0)
        return std::to_string (seed);
    return GetFileName();
}

std::int64_t ConvolverModule::NewRandomSeed()
{
    // Redraws until the value is positive, about two draws on average. 0 is the mark of a file,
    // and a negative number would carry a minus sign, which TakeSelection would not read as
    // digits.
    juce::Random random;
    std::int64_t seed = 0;
    do
        seed = random.nextInt64();
    while (seed <= 0);
    return seed;
}

DedoridFrame* ConvolverModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    // One section for the block: a processor replaced meanwhile stays alive until it ends.
    const HandOverReader::Section section (player.Reader());
    bool fresh = false;
    PreparedImpulseResponse* prepared = player.Take (fresh);
    // Done before the enable test below, so a disabled module still keeps its current seed in step
    // with the newest processor.
    if (fresh)
        currentSeed.store ((std::int64_t) prepared->seed, std::memory_order_relaxed);
    if (block == nullptr || prepared == nullptr || GetParameterValue (0, true) <= 0.5f
        || ! player.Fits (*prepared, block->sampleCount))
        return frame;
    StereoBuffer* stereo = block->MakeStereo();
    if (stereo == nullptr)
        return frame;
    const int k = block->sampleCount;
    prepared->processor->Process (stereo->left, stereo->right, k, IsRenderingOffline());
    if (Convolver::TakeWaitTimeoutNotice())
        hostApi->Log ("Convolver: a tail block was not ready within 2000 ms in an offline render; it was left out", true);
    // Fully wet, no dry mix.
    for (int i = 0; i < k; ++i)
    {
        stereo->left[i] *= 2.0f;
        stereo->right[i] *= 2.0f;
    }
    return frame;
}

void ConvolverModule::Prepare (uint8_t, int sampleRate, int blockSize) { player.Prepare (sampleRate, blockSize); }

bool ConvolverModule::SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep)
{
    {
        const std::lock_guard<std::mutex> hold (player.GetLock());
        if (! currentFile.empty())
            SaveFile (out, files, deep && filePlaying, {}, kFileSizeLimit);
        else
            out.AppendString (("seed : " + std::to_string (GetCurrentSeed()) + "\n").c_str());
    }
    SaveParameterCable (out, "enable", 0);
    return true;
}

// Reads the children in order and only fills the buffer; nothing is installed here. If both a seed
// and a file name are taken over, the file wins whatever their order, as the constructor generates
// only while currentFile is empty.
bool ConvolverModule::Load (const LoadData& data)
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
        if (child->name == "enable")
            LoadParameterCable (*this, *child, 0, defaultNode);
        else if (child->name == "seed")
        {
            const std::string value = child->ChildCount() == 1 ? child->Child (0)->GetText (true) : std::string();
            currentSeed.store ((std::int64_t) ParseSeedValue (value), std::memory_order_relaxed);
            found = true;
        }
        else if (child->name == "file" && convolver_module_detail::HasCabinetLocation (*hostApi))
        {
            const std::string path = ResolveFile (child.get(), data.files, "Cabinet", {});
            const std::lock_guard<std::mutex> hold (player.GetLock());
            int rate = 0;
            const std::string error = ReadImpulseResponseFile (ImpulseResponseFormats(), path, player.Buffer(),
                                                               kFileLimitSeconds, rate);
            // A file that cannot be read here stays named, as a plain reference.
            if (IsUtf8Text (path))
                currentFile = path;
            filePlaying = error.empty();
            if (filePlaying)
            {
                player.bufferRate = rate;
                found = true;
            }
            else
                ReportRefusal (*hostApi, error);
        }
    }
    return found;
}

void ConvolverModule::LoadFile (const std::string& path) { TakeSelection (path); }

void ConvolverModule::GenerateLocked (std::int64_t seed)
{
    player.bufferRate = CabinetNoiseSettings::kRate;
    GenerateNoiseImpulseResponse (kind, seed, 1, CabinetNoiseSettings::kRate, 0.0, 0.0, CabinetNoiseSettings::kDecaySeconds,
                                  CabinetNoiseSettings::kTailSeconds, CabinetNoiseSettings::kDecayDepth,
                                  player.Buffer());
}

// The name, the tag and the flags change only after the read succeeded. currentSeed is not
// touched: it becomes 0 when ProcessAudio takes the processor.
bool ConvolverModule::LoadFileLocked (const std::string& path)
{
    if (! convolver_module_detail::HasCabinetLocation (*hostApi))
        return false;
    int rate = 0;
    const std::string error = ReadImpulseResponseFile (ImpulseResponseFormats(), path, player.Buffer(),
                                                       kFileLimitSeconds, rate);
    if (! error.empty())
    {
        ReportRefusal (*hostApi, error);
        return false;
    }
    player.bufferRate = rate;
    player.Install (0);
    pendingSeed.store (0, std::memory_order_relaxed);
    currentFile = path;
    filePlaying = true;
    return true;
}

void ConvolverModule::TakeSelection (const std::string& text)
{
    const std::lock_guard<std::mutex> hold (player.GetLock());
    std::int64_t seed = 0;
    // The order matters: a text of digits alone, such as "1234", is a seed, and only what matches
    // none of the tests is tried as a path.
    if (convolver_module_detail::IsCustomEntry (text))
    {
        seed = GetCurrentSeed();
        GenerateLocked (seed);
    }
    else if (IsDecimalDigits (text) && ! text.empty())
    {
        seed = (std::int64_t) ParseDecimalSeed (text);
        GenerateLocked (seed);
    }
    else if (text == "similar")
    {
        player.bufferRate = CabinetNoiseSettings::kRate;
        player.Buffer().setSize (1, CabinetNoiseSettings::kSpectrumLength);
        float target[256];
        std::copy (likedSpectrum, likedSpectrum + 256, target);
        // The lock stays held during the search, so GetFileName and other users of it wait until
        // the search ends.
        seed = FindSimilarNoiseSeed (kind, target, kEvolutionSeconds, player.Buffer());
        currentSeed.store (seed, std::memory_order_relaxed);
    }
    else
    {
        LoadFileLocked (text); // a file that does not load leaves the name and the IR as they were
        // LoadFileLocked has done its own installing and bookkeeping; the shared ending below is
        // for generated cabinets and would clear the file name.
        return;
    }
    currentFile.clear();
    filePlaying = false;
    player.Install ((std::uint64_t) seed);
    // Holds the seed chosen last, while currentSeed generally follows only when the audio thread
    // takes the processor.
    pendingSeed.store (seed, std::memory_order_relaxed);
}
