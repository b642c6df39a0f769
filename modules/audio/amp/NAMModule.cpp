#include "modules/audio/amp/NAMModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/RefusalReport.h"
#include "modules/audio/amp/NAMPimpl.h"
#include "modules/audio/amp/NAMProcessor.h"
#include "modules/audio/amp/ToneStack.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "patch/ResourceLocation.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace nam_module_detail
{
struct ParameterSpec
{
    int index;
    const char* name;
    float initial;
};

constexpr ParameterSpec kParameters[] = {
    { NAMModule::kEnable, "Enable/disable Neural Amp Model", -1.0f },
    { NAMModule::kInput, "First drive stage -> overdrive/distortion", 0.5f },
    { NAMModule::kNoiseGate, "Noise gate", 0.195f },
    { NAMModule::kOutput, "Second drive stage -> manage the gain", 0.5f },
    { NAMModule::kBass, "Bass EQ tone control", 0.5f },
    { NAMModule::kMiddle, "Middle EQ tone control", 0.5f },
    { NAMModule::kTreble, "Treble EQ tone control", 0.5f },
};

// Settings keys of the parameters, in the order they are written around the tone-stack line.
struct SettingsKey
{
    const char* key;
    int index;
};
constexpr SettingsKey kLevelKeys[] = { { "enable", NAMModule::kEnable },
                                       { "input", NAMModule::kInput },
                                       { "noisegate", NAMModule::kNoiseGate },
                                       { "output", NAMModule::kOutput } };
constexpr SettingsKey kToneKeys[] = { { "bass", NAMModule::kBass },
                                      { "mid", NAMModule::kMiddle },
                                      { "treble", NAMModule::kTreble } };

constexpr float kNoDirectValue = std::numeric_limits<float>::quiet_NaN();

// The text of a settings line's value: its value tokens joined by single spaces (a label such
// as "EQ DISABLED" is written unquoted and reads back as two tokens).
std::string ValueText (const PatchNode& node)
{
    std::string text;
    for (int i = 0; i < node.ChildCount(); ++i)
    {
        if (node.Child (i)->ChildCount() > 0)
            continue;
        if (! text.empty())
            text += ' ';
        text += node.Child (i)->GetText (true);
    }
    return text;
}
} // namespace nam_module_detail

// --- selector ------------------------------------------------------------------------------------

int NAMModule::ToneStackSelector::GetCount() { return tone_stack::kChoiceCount; }

std::string NAMModule::ToneStackSelector::GetItemText (int index) { return tone_stack::ChoiceLabel (index); }

bool NAMModule::ToneStackSelector::OnClick (const Sprite&, const MouseState&)
{
    popupRequested.store (true);
    return true;
}

void NAMModule::ToneStackSelector::Set (int index) { value.store (index, std::memory_order_relaxed); }

int NAMModule::ToneStackSelector::Get() { return value.load (std::memory_order_relaxed); }

// --- construction --------------------------------------------------------------------------------

NAMModule::NAMModule (ModuleAPI& api, std::string path, const LoadData& data)
    : FileBasedDedoridModule (api, 2, kFileFilter, kChooserTitle, 1), modelPath (std::move (path))
{
    using namespace nam_module_detail;
    for (auto& value : directTone)
        value.store (kNoDirectValue, std::memory_order_relaxed);
    toneStackTexture = api.NewTexture (1);
    currentFile = modelPath;
    audioQueue = api.NewQueue (kQueueChannels);

    for (const auto& p : kParameters)
    {
        if (p.initial >= 0.0f)
            api.SetParameterValue (0, p.index, p.initial);
        api.SetSlotSetting (0, p.index, p.index == kEnable ? 4 : 3);
    }
    api.RememberParameters (0);
    const int slot = OwnSlot();
    for (const auto& p : kParameters)
        api.SetParameterName (slot, p.index, p.name);

    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr && data.stateSize > 0)
            LoadState (data.state, data.stateSize);

    int rate = 0;
    api.GetAudioSetup (&rate, nullptr);
    const auto chosen = GetModelPath();
    if (rate > 0 && ! chosen.empty())
    {
        sampleRate.store ((double) rate);
        InstallModel (chosen);
    }

    currentFile = GetModelPath();
    std::string kind = kResourceKind;
    RefreshFileLists (kind, {}, false);
    startTimer (kSweepIntervalMs);
}

NAMModule::~NAMModule()
{
    stopTimer();
    // The worker has ended (the host processor stops it before deleting the module): whatever
    // was published or retired goes now.
    (void) holder.Exchange (nullptr);
    retired.Clear();
}

std::string NAMModule::GetModelPath() const
{
    const std::lock_guard<std::mutex> guard (pathLock);
    return modelPath;
}

PanelLayout& NAMModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = 3.0f;
    out.colourWord = 0xFF000000u;
    out.flags = 0;
    return out;
}

void NAMModule::Prepare (uint8_t, int rate, int)
{
    const double previous = sampleRate.exchange ((double) rate);
    // A model chosen before the rate was known (a patch loaded before the host prepared) is
    // built now; a new rate builds it again for that rate.
    const auto chosen = GetModelPath();
    if (rate > 0 && ! chosen.empty() && (! modelLoaded.load() || previous != (double) rate))
        InstallModel (chosen);
}

// --- models --------------------------------------------------------------------------------------

bool NAMModule::InstallModel (const std::string& path)
{
    const double rate = sampleRate.load();
    auto built = std::make_shared<NAMPimpl> (kQueueChannels, rate, path);
    if (! built->IsLoaded())
    {
        std::string text = "Neural Amp model " + path + " could not be loaded";
        if (! built->loadError.empty())
            text += ": " + built->loadError;
        {
            const std::lock_guard<std::mutex> guard (pathLock);
            refusal = text;
        }
        ReportRefusal (*hostApi, text);
        return false;
    }
    holder.Publish (std::move (built), retired);
    modelLoaded.store (true);
    const std::lock_guard<std::mutex> guard (pathLock);
    refusal.clear();
    return true;
}

std::vector<std::string> NAMModule::ModelSearchFolders()
{
    std::vector<std::string> folders { PatchFolder() };
    if (std::unique_ptr<WindowsResourceLocation> models (hostApi->CreateResourceLocation (kResourceKind, 0)); models != nullptr)
        folders.push_back (models->GetFolderPath());
    return folders;
}

std::string NAMModule::NoModelReason() const
{
    if (modelLoaded.load())
        return {};
    const std::lock_guard<std::mutex> guard (pathLock);
    if (! refusal.empty())
        return "no model (" + refusal + ")";
    return modelPath.empty() ? "no model chosen" : "no model loaded yet";
}

void NAMModule::LoadFile (const std::string& path)
{
    if (sampleRate.load() <= 0.0 || path.empty())
        return;
    if (! InstallModel (path))
        return; // the playing model and its path stay
    {
        const std::lock_guard<std::mutex> guard (pathLock);
        modelPath = path;
    }
    currentFile = path;
    selector.synchronised.store (false);
    resyncSelector.store (true);
}

// --- message thread ------------------------------------------------------------------------------

void NAMModule::timerCallback() { ServiceMessageThread(); }

void NAMModule::ServiceMessageThread()
{
    retired.CollectGarbage();
    const auto now = juce::Time::getMillisecondCounter();
    if (underflowLogged && now - lastUnderflowLog < kUnderflowLogIntervalMs)
        return;
    const auto count = underflows.exchange (0);
    if (count == 0)
        return;
    char line[80];
    std::snprintf (line, sizeof line, "%s (%u blocks)", kUnderflowText, (unsigned) count);
    // Without a model every block is silent: the line says why.
    const auto reason = NoModelReason();
    hostApi->Log (reason.empty() ? std::string (line) : std::string (line) + ": " + reason, true);
    lastUnderflowLog = now;
    underflowLogged = true;
}

// --- audio thread --------------------------------------------------------------------------------

DedoridFrame* NAMModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr || GetParameterValue (kEnable, true) <= 0.5f)
        return frame;
    if (! ExchangeBlock (*block, IsRenderingOffline()))
    {
        // Relaxed: a count the message thread reports; nothing is published with it.
        underflows.fetch_add (1, std::memory_order_relaxed);
        Silence (*block);
    }
    return frame;
}

bool NAMModule::ExchangeChannels (float* first, float* second, int n, bool offline) noexcept
{
    auto& queue = *audioQueue;
    auto push = [&] (const float* a, const float* b) {
        // Both channels or neither: one without the other would swap the worker's channels.
        if (queue.GetFreeSpace() < 2 * n)
            return;
        queue.Write (a, n);
        queue.Write (b, n);
        ++blocksWritten;
    };
    auto pop = [&] {
        if (queue.GetNumReadyResult() < 2 * n)
            return false;
        queue.ReadResult (first, n);
        queue.ReadResult (second, n);
        // More than one finished block waiting (after a stall): keep only the newest.
        while (queue.GetNumReadyResult() >= 4 * n)
        {
            queue.ReadResult (first, n);
            queue.ReadResult (second, n);
        }
        return true;
    };

    if (offline && n == kBlock)
    {
        // Every block pushed so far has been through the worker, and its result is in the
        // queue when it gave one; acquire pairs with the worker's release of its count.
        offlineWait.Wait ([this, &queue, n] {
            // The difference, not the counts: both wrap around.
            const auto behind = (std::int32_t) (blocksWritten - workerBlocks.load (std::memory_order_acquire));
            return behind <= 0
                   && (! workerGaveResult.load (std::memory_order_relaxed) || queue.GetNumReadyResult() >= 2 * n);
        });
        if (offlineWait.TakeFirstTimeout())
            hostApi->Log ("Neural Amp: the worker did not finish a block within 2000 ms in an offline render; the "
                          "render goes on",
                          true);
        // The previous block's result first, then this block in: the worker cannot finish
        // this block before the pop, so the module stays exactly one block late, as live.
        // Older results still queued (left by an underflow in live rules) are dropped, so no
        // extra block of delay stays. The pop overwrites the block: its input is kept aside.
        std::copy_n (first, n, offlineInput[0]);
        std::copy_n (second, n, offlineInput[1]);
        while (queue.GetNumReadyResult() >= 4 * n)
        {
            queue.ReadResult (first, n);
            queue.ReadResult (second, n);
        }
        const bool popped = pop();
        push (offlineInput[0], offlineInput[1]);
        return popped;
    }
    push (first, second);
    return pop();
}

bool NAMModule::ExchangeBlock (DedoridAudioBlock& block, bool offline) noexcept
{
    if (audioQueue == nullptr)
        return false;
    const int n = std::clamp ((int) block.sampleCount, 0, MonoBuffer::kCapacity);
    auto setLayout = [this] (int channels) { audioQueue->layoutTag.exchange (channels); };
    switch (block.format)
    {
        case DedoridAudioBlock::Mono:
            setLayout (1);
            return block.mono != nullptr && ExchangeChannels (block.mono->samples, block.mono->samples, n, offline);
        case DedoridAudioBlock::Stereo:
            setLayout (2);
            return block.stereo != nullptr && ExchangeChannels (block.stereo->left, block.stereo->right, n, offline);
        case DedoridAudioBlock::EightChannel:
        {
            // The strings mixed to one channel: the amp plays the whole instrument.
            setLayout (1);
            MonoBuffer* mono = block.MakeMono();
            return mono != nullptr && ExchangeChannels (mono->samples, mono->samples, n, offline);
        }
        case DedoridAudioBlock::Deep:
            // The block's audio is its mono mix, processed where it lies.
            setLayout (1);
            return block.deep != nullptr && ExchangeChannels (block.deep->audio.samples, block.deep->audio.samples, std::min (n, 128), offline);
        default:
            setLayout (0);
            return false;
    }
}

void NAMModule::Silence (DedoridAudioBlock& block) noexcept
{
    switch (block.format)
    {
        case DedoridAudioBlock::Mono:
            if (block.mono != nullptr)
                std::fill (std::begin (block.mono->samples), std::end (block.mono->samples), 0.0f);
            break;
        case DedoridAudioBlock::Stereo:
            if (block.stereo != nullptr)
            {
                std::fill (std::begin (block.stereo->left), std::end (block.stereo->left), 0.0f);
                std::fill (std::begin (block.stereo->right), std::end (block.stereo->right), 0.0f);
            }
            break;
        case DedoridAudioBlock::EightChannel:
            if (block.eightChannel != nullptr)
                DedoridAudioBlock::ClearEightChannel (*block.eightChannel);
            break;
        case DedoridAudioBlock::Deep:
            if (block.deep != nullptr)
                std::fill (std::begin (block.deep->audio.samples), std::end (block.deep->audio.samples), 0.0f);
            break;
        default:
            break;
    }
}

// --- worker --------------------------------------------------------------------------------------

NAMPimpl* NAMModule::BeginWorkerBlock() noexcept
{
    // A section left open by a block whose channel-1 step never came is closed first.
    while (workerReader.IsReading())
        workerReader.Leave();
    workerReader.Enter();
    NAMPimpl* current = holder.Read();
    workerHolder = current;
    if (current == nullptr)
        return nullptr;
    if (current->serial != workerSerial)
    {
        // A new holder: its tone stacks are built below.
        workerSerial = current->serial;
        appliedChoice.store (-1);
    }
    const int wanted = toneStackSelector.value.load (std::memory_order_relaxed);
    if (appliedChoice.load() != wanted)
    {
        appliedChoice.exchange (wanted);
        current->ChooseToneStacks (wanted, GetParameterValue (kBass, true), GetParameterValue (kMiddle, true),
                                   GetParameterValue (kTreble, true));
    }
    // The panel's direct values, each taken once.
    using Setter = void (AbstractToneStack::*) (float) noexcept;
    static constexpr Setter setters[3] = { &AbstractToneStack::SetBass, &AbstractToneStack::SetMiddle,
                                           &AbstractToneStack::SetTreble };
    for (int control = 0; control < 3; ++control)
    {
        const float value = directTone[control].exchange (nam_module_detail::kNoDirectValue, std::memory_order_relaxed);
        if (std::isnan (value))
            continue;
        for (auto* stack : current->toneStacks)
            if (stack != nullptr)
                (stack->*setters[control]) (value);
    }
    return current;
}

void NAMModule::EndWorkerBlock() noexcept
{
    workerHolder = nullptr;
    if (workerReader.IsReading())
        workerReader.Leave();
}

bool NAMModule::ProcessWorkerBlock (int channel, MonoBuffer* buffer)
{
    if (channel > 1 || buffer == nullptr)
        return false;
    // The gate's and the tone stacks' recursions decay into denormals after the input stops.
    const juce::ScopedNoDenormals noDenormals;
    NAMPimpl* current = channel == 0 ? BeginWorkerBlock() : workerHolder;
    if (current == nullptr)
    {
        if (channel == 1)
        {
            EndWorkerBlock();
            CountWorkerBlock (false);
        }
        return false;
    }

    const int count = std::clamp ((int) buffer->sampleCount, 0, kBlock);
    if (channel < audioQueue->layoutTag.load())
    {
        auto& unit = current->units[channel];
        unit.gateThreshold = 100.0f * GetParameterValue (kNoiseGate, true) - 100.0f;
        unit.UpdateLevels (GetParameterValue (kInput, true), GetParameterValue (kOutput, true));
        unit.Process (buffer->samples, count);
        if (auto* stack = current->toneStacks[channel])
        {
            stack->SetParams (GetParameterValue (kBass, true), GetParameterValue (kMiddle, true),
                              GetParameterValue (kTreble, true));
            stack->Process (buffer->samples, count);
        }
        std::copy (std::begin (buffer->samples), std::end (buffer->samples), lastOutput);
    }
    else
    {
        // A channel the block does not carry (the right of a mono block): channel 0's result.
        std::copy (std::begin (lastOutput), std::end (lastOutput), buffer->samples);
    }
    if (channel == 1)
    {
        EndWorkerBlock();
        CountWorkerBlock (true);
    }
    return true;
}

void NAMModule::CountWorkerBlock (bool gaveResult) noexcept
{
    // Relaxed, then release on the count: an offline block that sees the count sees the flag.
    // The result itself is queued after this returns; the offline wait looks for it in the queue.
    workerGaveResult.store (gaveResult, std::memory_order_relaxed);
    workerBlocks.fetch_add (1, std::memory_order_release);
}

// --- settings ------------------------------------------------------------------------------------

bool NAMModule::SaveWithFiles (ByteBuffer& out, FileTree* files, bool)
{
    using namespace nam_module_detail;
    // SaveFile refuses files of at least its limit, so the limit is one past the largest
    // embedded size. Only a file that loaded as a model travels in the archive.
    const auto path = GetModelPath();
    currentFile = path;
    SaveFile (out, files, modelLoaded.load(), ".nam", kEmbedLimit + 1);
    for (const auto& k : kLevelKeys)
        SaveParameterCable (out, k.key, k.index);
    out.AppendKeyString ("tonestack : ", tone_stack::ChoiceLabel (toneStackSelector.Get()), true);
    for (const auto& k : kToneKeys)
        SaveParameterCable (out, k.key, k.index);
    return true;
}

bool NAMModule::Load (const LoadData& data)
{
    using namespace nam_module_detail;
    if (data.settings == nullptr)
        return false;
    ModulationNode defaultNode;
    defaultNode.Init (ModulationNode::Scalar);
    for (const auto& child : data.settings->children)
    {
        const auto& key = child->name;
        if (key == "file" || key == "model")
        {
            // A relative reference not in the patch's archive: beside the patch, then in the
            // models folder. One that is nowhere leaves the module without a model, and says so.
            const auto resolved = ResolveFile (child.get(), data.files, "Neural Amp", ".nam", ModelSearchFolders());
            {
                const std::lock_guard<std::mutex> guard (pathLock);
                if (! resolved.empty())
                    modelPath = resolved;
                else if (child->ChildCount() == 1 && ! child->Child (0)->GetText (true).empty())
                    refusal = "Neural Amp file " + child->Child (0)->GetText (true) + ": not found";
            }
            currentFile = GetModelPath();
            continue;
        }
        if (key == "tonestack")
        {
            const int choice = tone_stack::ChoiceOfLabel (ValueText (*child).c_str());
            if (choice >= 0)
            {
                toneStackSelector.Set (choice);
                toneStackSelector.Invalidate(); // the drum shows it from its next frame
            }
            continue;
        }
        for (const auto& k : kLevelKeys)
            if (key == k.key)
                LoadParameterCable (*this, *child, k.index, defaultNode);
        for (const auto& k : kToneKeys)
            if (key == k.key)
                LoadParameterCable (*this, *child, k.index, defaultNode);
    }
    return true;
}
