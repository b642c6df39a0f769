/*
 * Implements the shared part of a module on top of the host interface. The constructor fetches the
 * stored and live parameter blocks for the module's slot and creates its textures; later parameter
 * reads, change checks and saving work on those blocks. Audio takes one of two paths: Run loops
 * over the module's queue and passes blocks to ProcessWorkerBlock, while ProcessBuffer cuts a
 * caller's buffer into chunks for ProcessAudio. The remaining methods are simple defaults or pass
 * straight through to the host.
 */
#include "framework/DedoridModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/TransportState.h"
#include "patch/ByteBuffer.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace dedorid_module_detail
{
// Samples handled per channel in each worker pass.
constexpr int workerBlock = 128;

// The drawn copy's starting node: type 0 with level A 1.0 (not the 0 a fresh type-0 node gets),
// the other levels and times at their defaults and no pointers.
ModulationNode InitialDrawnNode() noexcept
{
    ModulationNode node;
    node.levelA = 1.0f;
    return node;
}

// NaN differs from everything, another NaN included, so a node holding one keeps being reported as
// modified.
bool FloatsDiffer (float a, float b) noexcept { return std::isnan (a) || std::isnan (b) || a != b; }
} // namespace dedorid_module_detail

DedoridModule::DedoridModule (ModuleAPI& apiRef, PluginKind kind)
    : KorvModule (&apiRef), hostApi (&apiRef), pluginKind (kind)
{
    // OwnSlot() calls through hostApi, which the initialiser list has already set.
    storedParameters = hostApi->GetStoredParameters (OwnSlot());
    // IsParameterModified compares against these copies, so they need a defined state before
    // anything is drawn.
    std::fill (std::begin (drawnNodes), std::end (drawnNodes), dedorid_module_detail::InitialDrawnNode());
    liveParameters = hostApi->GetLiveParameters (OwnSlot());
    upperPanel = hostApi->CreateTexture (1);
    lowerPanel = hostApi->CreateTexture (1);
    for (auto& knob : knobTextures)
        knob = hostApi->CreateTexture (1);
}

DedoridModule::~DedoridModule() = default;

bool DedoridModule::IsRenderingOffline() const noexcept
{
    // Without a host or a transport the module is treated as running in real time.
    const TransportState* transport = hostApi != nullptr ? hostApi->GetTransport() : nullptr;
    // Relaxed: the engine wrote it on this thread at the start of the block.
    return transport != nullptr && transport->offline.load (std::memory_order_relaxed) != 0;
}

int DedoridModule::OwnSlot() const noexcept
{
    // Slot 0 is the answer if the host leaves the variable untouched.
    int slot = 0;
    hostApi->GetSlotIndex (&slot);
    return slot;
}

float DedoridModule::GetParameterValue (int index, bool live) noexcept
{
    // The unsigned cast turns a negative index into a huge one, so a single comparison refuses
    // both ends; valid indexes are 0..19.
    if ((unsigned) index > 19u)
        return 0.0f;
    const ParameterBlock* block = live ? liveParameters : storedParameters;
    if (block == nullptr)
        return 0.0f;
    // The node is evaluated at the host's time on each call and the value is not cached here.
    return (*block)[index].Evaluate (hostApi->GetTime());
}

void DedoridModule::SetParameterValue (int index, float value) { hostApi->SetParameterValue (0, index, value); }

// exchange hands back the previous state: false for the call that sets the flag, true when it was
// already set. Run does not read this flag; its loop ends through keepRunning.
bool DedoridModule::Stop() { return stopRequested.exchange (true); }

// The file tree and the flag are ignored; only what Save writes is stored.
bool DedoridModule::SaveWithFiles (ByteBuffer& out, FileTree*, bool) { return Save (out); }

std::string DedoridModule::TakeResource (const std::string&)
{
    hostApi->ReportUnhandled (nullptr, nullptr, 0);
    return "Module dont take resources";
}

void* DedoridModule::Reserved18()
{
    hostApi->ReportUnhandled (nullptr, nullptr, 0);
    return nullptr;
}

bool DedoridModule::Run (std::atomic<bool>* keepRunning)
{
    // A module without a queue has nothing to work on.
    if (audioQueue == nullptr || keepRunning == nullptr)
        return true;
    // Read once, so a later change of the queue's channel count does not affect a running loop.
    const int channels = audioQueue->channelCount;
    if (channels != 1 && channels != 2 && channels != 6)
        return true;

    MonoBuffer buffer;
    while (keepRunning->load())
    {
        // Waits for a full round, 256 samples for two channels or 768 for six, because the
        // channels are read one after another in blocks of 128. keepRunning is checked only
        // between rounds, so a started round goes through all its channels.
        if (audioQueue->GetNumReady() < channels * dedorid_module_detail::workerBlock)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (100));
            continue;
        }
        for (int channel = 0; channel < channels; ++channel)
        {
            // Set again for every channel, since ProcessWorkerBlock gets a pointer to the buffer
            // and may have changed it.
            buffer.sampleCount = dedorid_module_detail::workerBlock;
            std::fill (std::begin (buffer.samples), std::end (buffer.samples), 0.0f);
            // The order matters: a block is processed only after a successful read, and written
            // back only when processing returns true.
            if (audioQueue->Read (buffer.samples, dedorid_module_detail::workerBlock)
                && ProcessWorkerBlock (channel, &buffer))
                audioQueue->WriteResult (buffer.samples, dedorid_module_detail::workerBlock);
        }
    }
    return true;
}

DedoridFrame* DedoridModule::ProcessBuffer (float* samples, int count)
{
    constexpr int chunk = 256;
    DedoridAudioBlock block (chunk);
    block.format = DedoridAudioBlock::Mono;
    block.mono = new MonoBuffer;
    block.mono->sampleCount = chunk;
    // Kept in a member so that a returned pointer to this frame outlives the call; the next call
    // replaces the frame.
    processBufferFrame = std::make_unique<DedoridFrame>();

    DedoridFrame* result = nullptr;
    // Only whole chunks are processed. With count 600, two chunks cover 512 samples and the last
    // 88 stay untouched. A null buffer or a count below 256 returns null; otherwise the result is
    // that of the last chunk.
    for (int start = 0; samples != nullptr && start + chunk <= count; start += chunk)
    {
        std::copy_n (samples + start, chunk, block.mono->samples);
        result = ProcessAudio (&block, processBufferFrame.get());
        if (block.mono != nullptr)
            std::copy_n (block.mono->samples, chunk, samples + start);
    }
    return result;
}

bool DedoridModule::IsParameterModified (int index)
{
    if (storedParameters == nullptr || (unsigned) index >= (unsigned) kNodeCount)
        return false;
    const auto& node = (*storedParameters)[index];
    const auto& drawn = drawnNodes[index];
    if (node.type != drawn.type)
        return true;
    // For a controller node only the link target decides; differing levels and times are ignored.
    if (node.type == ModulationNode::Controller)
        return node.linkSlot != drawn.linkSlot || node.linkParameter != drawn.linkParameter;
    using dedorid_module_detail::FloatsDiffer;
    return FloatsDiffer (node.levelA, drawn.levelA) || FloatsDiffer (node.time1, drawn.time1)
           || FloatsDiffer (node.levelB, drawn.levelB) || FloatsDiffer (node.time2, drawn.time2)
           || FloatsDiffer (node.levelC, drawn.levelC) || FloatsDiffer (node.time3, drawn.time3)
           || FloatsDiffer (node.levelD, drawn.levelD);
}

// The cast selects the const GetStyle. Its result is dereferenced, so it must not be null.
const ModuleStyle& DedoridModule::GetStyle() { return *static_cast<const ModuleAPI*> (hostApi)->GetStyle(); }

PanelLayout& DedoridModule::GetPanelLayout (PanelLayout& out)
{
    // Starts from the defaults, so nothing from a reused record survives in the fields not set
    // below.
    out = PanelLayout {};
    out.width = 2.0f;
    out.colourWord = 0xFF000000u; // kind byte 255, other bytes 0
    out.flags = 0;
    return out;
}

void DedoridModule::SaveParameterCable (ByteBuffer& out, const std::string& key, int index)
{
    if (storedParameters == nullptr || (unsigned) index >= (unsigned) kNodeCount)
        return;
    const auto& node = (*storedParameters)[index];
    // A slot still negative after the lookup means that the node has no link.
    int slot = -1, parameter = -1;
    hostApi->LocateLinkTarget (&slot, &parameter, &node);
    const std::string lineKey = key + " : ";
    // An unlinked node is saved as level A alone; its times and other levels are not written.
    if (slot < 0)
    {
        // ByteBuffer writes numbers in the C form ('.' as decimal point) whatever the locale.
        out.AppendKeyFloat (lineKey.c_str(), node.levelA, true);
        return;
    }
    // A linked node is saved as its target slot and parameter, without any level.
    out.AppendKeyString (lineKey.c_str(), "Cable", true);
    out.AppendString ("{\n");
    out.AppendKeyInt ("host : ", slot, true);
    out.AppendKeyInt ("parameter : ", parameter, true);
    out.AppendString ("}\n");
}

void DedoridModule::DrawSprite (const Sprite& frame, const float* points, int count, float width, float valueA,
                                float valueB)
{
    // The points are passed on without a copy or a check of count.
    hostApi->DrawLines (frame, points, count, width, valueA, valueB);
}

void DedoridModule::DrawSpriteAt (const Sprite& frame, const float* points, int count, float width, float valueA,
                                  float valueB, int flags)
{
    hostApi->DrawLinesFlagged (frame, points, count, width, valueA, valueB, flags);
}

