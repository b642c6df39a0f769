#include "recognition/HexTrackerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/ChainLayout.h"
#include "patch/PatchParser.h"
#include "recognition/MonoTrackingModule.h"
#include "recognition/StringSelectorTables.h"
#include "render/LevelHelpers.h"

#include <algorithm>
#include <cmath>

namespace hex_tracker_detail
{
constexpr int kTrackerKind = 6;

// One value of a settings statement: exactly one child that reads as a number, else 0.
float StatementValue (const PatchNode& node) noexcept
{
    if (node.ChildCount() != 1)
        return 0.0f;
    const float v = node.Child (0)->FloatValue();
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace hex_tracker_detail

// --- Selectors -------------------------------------------------------------------------------------

std::string HexTrackerModule::TrackingSelector::GetItemText (int index)
{
    switch (index)
    {
        case 0: return "Expressive";
        case 1: return "Flash";
        default: return "-";
    }
}

void HexTrackerModule::TrackingSelector::Set (int index)
{
    if (index != 1)
        return;
    swapRequested.store (1);
    // The tracker is the first module of the patch's layout; the host's queued command replaces
    // (and destroys) this module later on the message thread.
    ModuleAPI& api = *owner.hostApi;
    const ChainLayout* root = api.GetChainLayout();
    const ChainLayout* tracker = root != nullptr && root->GetNumChildren() > 0 ? &root->GetChild (0) : nullptr;
    api.PostLoadCommand (tracker, hex_tracker_detail::kTrackerKind, kFlashDescription);
}

std::string HexTrackerModule::StringChannelSelector::GetItemText (int index)
{
    return string_selector_tables::ChannelItemText (index);
}

void HexTrackerModule::StringChannelSelector::Set (int index)
{
    if (index < 0 || index > 7)
        return;
    owner.hostApi->SetStringChannel (string, index);
    owner.stringChannel[string].store (index);
}

int HexTrackerModule::StringChannelSelector::Get() { return owner.stringChannel[string].load(); }

float HexTrackerModule::StringSelector::GetHighlight (const Sprite& sprite, const MouseState& mouse)
{
    if (owner.stringSounding[string].load (std::memory_order_relaxed) != 0.0f)
        return 1.0f;
    return SlotMachineSelector::GetHighlight (sprite, mouse);
}

std::string HexTrackerModule::StringTuningSelector::GetItemText (int index)
{
    return string_selector_tables::TuningItemText (index);
}

void HexTrackerModule::StringTuningSelector::Set (int index)
{
    if (index >= 0 && index <= 48)
        owner.hostApi->SetStringNote (string, index + 23);
}

int HexTrackerModule::StringTuningSelector::Get()
{
    return string_selector_tables::TuningItemOf (owner.hostApi->GetStringNote (string));
}

// --- Construction ----------------------------------------------------------------------------------

HexTrackerModule::HexTrackerModule (ModuleAPI& api, EngineServices* engineToUse, bool threaded, const LoadData* data)
    : DirectInputThreadedDedoridModule (api, engineToUse, hex_tracker_detail::kTrackerKind, 8, threaded)
{
    latencyTexture = api.NewTexture (1);
    ratioTexture = api.NewTexture (1);
    shortTexture = api.NewTexture (1);
    outputFrame.Clear();
    emptyFrame.Clear();
    inputCopy.MakeEightChannel();
    monoBlock.MakeMono();
    noHexInputTexture = api.NewCaptionTexture ("", api.GetStyle());
    configureTexture = api.NewCaptionTexture ("CONFIGURE", api.GetStyle());
    overlayTexture = api.NewTexture (1);
    trackingSelectorTexture = api.NewTexture (1);
    api.SetInstrumentKind (kInstrumentKind);

    SetParameterValue (0, 0.5f);
    SetParameterValue (1, std::clamp (api.GetInputGate(), 0.0f, 1.0f));
    SetParameterValue (2, std::clamp ((api.GetInputGain() + 20.0f) / 40.0f, 0.0f, 1.0f));
    SetParameterValue (3, 1.0f);
    SetParameterValue (4, 0.5f);
    SetParameterValue (9, std::clamp (api.GetInputDynamics(), 0.0f, 1.0f));

    for (int s = 0; s < kStrings; ++s)
    {
        stringChannel[s].store (api.GetStringChannel (s));
        stringSounding[s].store (0.0f);
        stringSelectors[s] = std::make_unique<StringTuningSelector> (*this, s);
        stringSelectors[kStrings + s] = std::make_unique<StringChannelSelector> (*this, s);
        stringSelectorTextures[s] = api.NewTexture (1);
        stringSelectorTextures[kStrings + s] = api.NewTexture (1);
    }
    DrawNoHexInput();

    if (data != nullptr && data->settings != nullptr)
        Load (*data);
    StoreSettings (false);
    RememberKnobs();

    builder = std::make_unique<Builder> (*this);
    builder->Start();
}

HexTrackerModule::~HexTrackerModule()
{
    // The tracking thread may be inside TrackBlock256: it ends before the trackers go.
    Stop();
    builder.reset();
    for (int s = 0; s < kStrings; ++s)
    {
        delete builtTracker[s].exchange (nullptr);
        delete retiredTracker[s].exchange (nullptr);
        stringTrackers[s].reset();
    }
}

float HexTrackerModule::WindowFor (int openNote, double rate) noexcept
{
    return static_cast<float> (rate / MidiToHz (openNote) * 4.0);
}

std::unique_ptr<MonoTrackingModule> HexTrackerModule::MakeStringTracker (int openNote, int rate)
{
    auto tracker = std::make_unique<MonoTrackingModule> (*hostApi, openNote, WindowFor (openNote, rate));
    tracker->Prepare (0, rate, 128);
    return tracker;
}

// --- Settings ----------------------------------------------------------------------------------------

void HexTrackerModule::StoreSettings (bool live) noexcept
{
    using std::memory_order_relaxed;
    auto p = [this, live] (int i) { return GetParameterValue (i, live); };
    settings.noiseFloor.store (20.0f * p (0) - 88.0f, memory_order_relaxed);
    settings.gate.store (p (1), memory_order_relaxed);
    const float t = p (3);
    settings.tolerance.store (t * t * 0.5f, memory_order_relaxed);
    settings.confidence.store (p (4), memory_order_relaxed);
    settings.inputGain.store (DecibelToGain (40.0f * p (2) - 20.0f, -100.0f), memory_order_relaxed);
    settings.dynamicsGain.store (DecibelToGain (20.0f * p (9) - 10.0f, -100.0f), memory_order_relaxed);
}

bool HexTrackerModule::Save (ByteBuffer& out)
{
    out.AppendKeyFloat ("gate : ", hostApi->GetInputGate(), true);
    out.AppendKeyFloat ("dynamics : ", hostApi->GetInputDynamics(), true);
    return true;
}

bool HexTrackerModule::Load (const LoadData& data)
{
    using hex_tracker_detail::StatementValue;
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        if (child->name == "dynamics")
        {
            const float v = std::clamp (StatementValue (*child), 0.0f, 1.0f);
            hostApi->SetInputDynamics (v);
            SetParameterValue (9, v);
        }
        else if (child->name == "gate")
        {
            const float v = std::clamp (StatementValue (*child), 0.0f, 1.0f);
            hostApi->SetInputGate (v);
            SetParameterValue (1, v);
        }
    }
    StoreSettings (false);
    RememberKnobs();
    return true;
}

void HexTrackerModule::RememberKnobs() noexcept
{
    appliedDynamics = GetParameterValue (9, false);
    appliedGate = GetParameterValue (1, false);
    appliedGain = GetParameterValue (2, false);
}

// --- Audio thread ------------------------------------------------------------------------------------

DedoridFrame* HexTrackerModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    // The tracking thread never reads the parameter banks: it takes this block's live values.
    StoreSettings (true);
    return DirectInputThreadedDedoridModule::ProcessAudio (block, incoming);
}

void HexTrackerModule::RouteInputAudio (DedoridAudioBlock* block) noexcept
{
    RouteStringChannels (block, inputCopy, stringChannel, kStrings);
}

// Unmapped: the string map applies once, in RouteInputAudio and in TrackBlock256.
bool HexTrackerModule::PushDedicatedInput (const float* const* channels, int numChannels, int numSamples,
                                           DedoridQueue* queue) noexcept
{
    return PushEightChannelInput (channels, numChannels, numSamples, queue);
}

// --- String trackers ---------------------------------------------------------------------------------

void HexTrackerModule::StartTracking (int rate)
{
    StoreSettings (false);
    // Release: the tracking thread that sees the rate sees the settings stored before it.
    pendingRate.store (rate, std::memory_order_release);
}

int HexTrackerModule::ServiceStringBuilds()
{
    int built = 0;
    const int rate = requestedRate.load (std::memory_order_acquire);
    for (int s = 0; s < kStrings; ++s)
    {
        delete retiredTracker[s].exchange (nullptr, std::memory_order_acq_rel);
        const int note = requestedNote[s].load (std::memory_order_acquire);
        if (note <= 0 || rate <= 0 || builtTracker[s].load (std::memory_order_acquire) != nullptr)
            continue;
        auto tracker = MakeStringTracker (note, rate);
        // Release: the tracking thread that takes the pointer sees the tracker as built.
        builtTracker[s].store (tracker.release(), std::memory_order_release);
        requestedNote[s].store (0, std::memory_order_release);
        ++built;
    }
    return built;
}

void HexTrackerModule::InstallTracker (int s, std::unique_ptr<MonoTrackingModule> tracker, int note)
{
    std::unique_ptr<MonoTrackingModule> old = std::move (stringTrackers[s]);
    stringTrackers[s] = std::move (tracker);
    stringNote[s] = note;
    stringLevel[s].store (0.0f, std::memory_order_relaxed);
    if (old == nullptr)
        return;
    if (! active.load())
    {
        old.reset(); // the worker is no real-time thread: the old tracker goes here
        return;
    }
    // On the device thread the message thread frees it (a slot not yet emptied: kept here).
    MonoTrackingModule* expected = nullptr;
    if (! retiredTracker[s].compare_exchange_strong (expected, old.get(), std::memory_order_acq_rel))
        return; // extremely rare: two retunes within one service period; freed at destruction
    old.release();
}

bool HexTrackerModule::ServiceStringTrackers()
{
    const bool onWorker = ! active.load();
    if (const int rate = pendingRate.exchange (0, std::memory_order_acquire); rate > 0)
    {
        trackingRate = rate;
        blockMs = static_cast<float> (256.0 / rate * 1000.0);
        outputFrame.blockMs = blockMs;
        emptyFrame.blockMs = blockMs;
        sampleRate.store (rate);
        requestedRate.store (rate, std::memory_order_release);
        for (int s = 0; s < kStrings; ++s)
            stringNote[s] = 0; // every string is built anew for the rate
    }
    if (trackingRate == 0)
        return false;

    bool complete = true;
    for (int s = 0; s < kStrings; ++s)
    {
        // A tracker the message thread built for this string.
        if (MonoTrackingModule* ready = builtTracker[s].exchange (nullptr, std::memory_order_acq_rel))
            InstallTracker (s, std::unique_ptr<MonoTrackingModule> (ready), ready->lowestNote);

        const int note = std::clamp (hostApi->GetStringNote (s), 23, 88);
        if (note != stringNote[s])
        {
            if (onWorker)
                InstallTracker (s, MakeStringTracker (note, trackingRate), note);
            else
                requestedNote[s].store (note, std::memory_order_release);
        }
        if (stringTrackers[s] == nullptr)
            complete = false;
    }
    return complete;
}

