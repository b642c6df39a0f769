/*
 * Sets up and tears down a six-string pitch tracker and keeps its knobs, the host's stored values
 * and the thread-shared settings in step. Knob positions run 0..1; StoreSettings turns them into
 * decibels and gains and publishes them as atomics for the tracking thread. A sample rate arrives
 * through StartTracking, and the tracking thread picks it up in ServiceStringTrackers, which gets
 * one tracker per string built for that rate and the string's open note. ServiceStringBuilds is
 * the other half of that exchange, run from a message-thread service that lives as long as the
 * module.
 */
#include "recognition/HexTrackerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "recognition/MonoTrackingModule.h"
#include "recognition/MessageThreadService.h"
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
    // A NaN would pass straight through the callers' std::clamp and reach the host and the knob,
    // so non-finite values become 0 here.
    const float v = node.Child (0)->FloatValue();
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace hex_tracker_detail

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
    // The host's values are brought to knob range. Gain is the inverse of the mapping in
    // StoreSettings: 0 dB gives (0 + 20) / 40 = 0.5, and 40 * 0.5 - 20 is 0 dB again. Gains beyond
    // ±20 dB end at the knob's stops.
    SetParameterValue (1, std::clamp (api.GetInputGate(), 0.0f, 1.0f));
    SetParameterValue (2, std::clamp ((api.GetInputGain() + 20.0f) / 40.0f, 0.0f, 1.0f));
    SetParameterValue (3, 1.0f);
    SetParameterValue (4, 0.5f);
    SetParameterValue (9, std::clamp (api.GetInputDynamics(), 0.0f, 1.0f));

    for (int s = 0; s < kStrings; ++s)
    {
        // Filled before the channel selector below is made, because that selector is given this
        // value.
        stringChannel[s].store (api.GetStringChannel (s));
        stringSounding[s].store (0.0f);
        stringSelectors[s] = std::make_unique<StringTuningSelector> (*this, s, &stringSounding[s]);
        stringSelectors[kStrings + s] = std::make_unique<StringChannelSelector> (*this, stringChannel[s], s, &stringSounding[s]);
        stringSelectorTextures[s] = api.NewTexture (1);
        stringSelectorTextures[kStrings + s] = api.NewTexture (1);
    }
    DrawNoHexInput();

    // Comes after the host's values are on the knobs, so that loaded statements override them and
    // an absent one leaves the host's value standing.
    if (data != nullptr && data->settings != nullptr)
        Load (*data);
    StoreSettings (false);
    RememberKnobs();

    // Started last: the callback uses this module from the message thread, so the fields it
    // touches must already be set up.
    service = std::make_unique<MessageThreadService> ([this] { ServiceStringBuilds(); });
    service->Start();
}

HexTrackerModule::~HexTrackerModule()
{
    // The tracking thread may be inside TrackBlock256: it ends before the trackers go.
    Stop();
    // The callback captures this module and builds trackers through it, so the service ends while
    // the module is still whole.
    service.reset();
    for (auto& tracker : stringTrackers)
        tracker.reset();
}

float HexTrackerModule::WindowFor (int openNote, double rate) noexcept
{
    // One period is rate / frequency samples. Open A at 110 Hz and 48000 Hz gives 436.4 samples a
    // period and a window of about 1745; lower notes need longer windows.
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
    // Spans -88 to -68 dB; the knob's starting 0.5 gives -78.
    settings.noiseFloor.store (20.0f * p (0) - 88.0f, memory_order_relaxed);
    settings.gate.store (p (1), memory_order_relaxed);
    const float t = p (3);
    // Squaring gives finer control near zero: 0.5 yields 0.125, 1 yields 0.5.
    settings.tolerance.store (t * t * 0.5f, memory_order_relaxed);
    settings.confidence.store (p (4), memory_order_relaxed);
    settings.inputGain.store (DecibelToGain (40.0f * p (2) - 20.0f, -100.0f), memory_order_relaxed);
    // Spans ±10 dB, with 0.5 as unity gain.
    settings.dynamicsGain.store (DecibelToGain (20.0f * p (9) - 10.0f, -100.0f), memory_order_relaxed);
}

bool HexTrackerModule::Save (ByteBuffer& out)
{
    // Written from the host, not from the knobs, so a knob change not yet handed to the host isn't
    // saved.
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
            // Host and knob receive the same clamped number. If a statement occurs twice, the last
            // one wins.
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
    // Without this the panel would take the loaded values for knob changes made by the user.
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
    builds.SetRate (rate);
}

int HexTrackerModule::ServiceStringBuilds()
{
    return builds.ServiceBuilds ([this] (int note, int rate) { return MakeStringTracker (note, rate); });
}

bool HexTrackerModule::ServiceStringTrackers()
{
    // A result above 0 means a rate not yet taken up; otherwise the current one stays in force.
    if (const int rate = builds.TakeNewRate (stringNote); rate > 0)
    {
        trackingRate = rate;
        // At 48000 Hz this is 5.33 ms.
        blockMs = static_cast<float> (256.0 / rate * 1000.0);
        outputFrame.blockMs = blockMs;
        emptyFrame.blockMs = blockMs;
        sampleRate.store (rate);
    }
    // No rate has arrived yet, so nothing can be built and the caller has no trackers to run.
    if (trackingRate == 0)
        return false;
    // Open notes are held to 23..88 before they choose a tracker, which also bounds the window
    // length: a host note of 10 is tracked as 23. Building goes through the virtual
    // MakeStringTracker, as in ServiceStringBuilds, so an override serves both paths.
    return builds.Service (
        stringTrackers, stringNote, ! active.load(), trackingRate,
        [this] (int s) { return std::clamp (hostApi->GetStringNote (s), 23, 88); },
        [this] (int note, int rate) { return MakeStringTracker (note, rate); },
        [] (const MonoTrackingModule& tracker) { return tracker.lowestNote; },
        [this] (int s) { stringLevel[s].store (0.0f, std::memory_order_relaxed); });
}
