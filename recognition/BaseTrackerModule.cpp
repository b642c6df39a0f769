/*
 * Runs a two-stage tracker: a spectrum stage works on a local frame, and a final stage, where one
 * was made, works from that frame and gives the result. The audio side measures the input level
 * for the display and passes the block to the base class; the analysis side does the tracking in
 * TrackBlock256. The two sides share atomics: a pending sample rate, the lowest and highest note,
 * and a noise floor in decibels. A new rate waits in its atomic until the next tracked block,
 * which prepares both stages before using them.
 */
#include "recognition/BaseTrackerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "recognition/DFTModule.h"
#include "recognition/FinalTracker3Module.h"
#include "recognition/FinalTrackerModule.h"
#include "recognition/TrackerInput.h"
#include "render/LevelHelpers.h"

#include <algorithm>
#include <cmath>

// --- Selectors ---------------------------------------------------------------------------------

const char* BaseTrackerModule::PolyphonySelector::Label (int index) noexcept
{
    switch (index)
    {
        case 0: return "MONOPHONIC";
        case 1: return "DUOPHONIC";
        default: return "-";
    }
}

void BaseTrackerModule::PolyphonySelector::Set (int index)
{
    owner.hostApi->RemoveLink (0, 1);
    // Two items span the knob's 0..1 range, so index 0 stores 0.0 and index 1 stores 1.0; other
    // indexes clamp to the nearer end.
    owner.SetParameterValue (1, std::clamp (static_cast<float> (index) / (2 - 1), 0.0f, 1.0f));
}

int BaseTrackerModule::PolyphonySelector::Get()
{
    // Rounds to the nearer item: 0.49 gives 0, 0.5 gives 1.
    return static_cast<int> (std::floor (owner.GetParameterValue (1, false) + 0.5f));
}

std::string BaseTrackerModule::LowestNoteSelector::GetItemText (int index)
{
    static const char* const names[4] = { "E1 BASS", "C2 CELLO", "C3 VIOLA", "G3 VIOLIN" };
    return index >= 0 && index < 4 ? names[index] : "-";
}

void BaseTrackerModule::LowestNoteSelector::Set (int index)
{
    // An index outside 1..3 falls back to 28, the note of item 0.
    const int lowest = index == 1 ? 36 : (index == 2 ? 48 : (index == 3 ? 55 : 28));
    // The analysis thread reads both notes live; each is a lone value.
    owner.lowestNote.store (lowest, std::memory_order_relaxed);
    // The top note stops rising once the lowest passes 45: 28 gives 83, 36 gives 91, while 48 and
    // 55 both give 100.
    owner.highestNote.store (std::min (lowest, 45) + 55, std::memory_order_relaxed);
    owner.hostApi->SetStringNote (0, lowest);
}

int BaseTrackerModule::LowestNoteSelector::Get()
{
    // A lowest note that matches no item, such as one passed to the constructor, shows as item 0.
    switch (owner.lowestNote.load (std::memory_order_relaxed))
    {
        case 36: return 1;
        case 48: return 2;
        case 55: return 3;
        default: return 0;
    }
}

// --- Construction ----------------------------------------------------------------------------------

BaseTrackerModule::BaseTrackerModule (int kind, ModuleAPI& api, int lowest, int highest, bool threaded,
                                      const FinalTrackerMaker& makeFinalTracker)
    : ThreadedDedoridModule (api, 6, 1, threaded), instrumentKind (kind), lowestNote (lowest), highestNote (highest)
{
    localFrame.Clear();
    helpTexture = api.CreateTexture (1);
    api.SetInstrumentKind (kind);
    // The display's state: no icon texture of its own (the help texture shows the icon).
    display.api = &api;
    display.instrumentKind = kind;

    SetParameterValue (1, 1.0f);
    // The host's gain runs 0..20 and the knob 0..1, so a host gain of 10 sets the knob to 0.5.
    SetParameterValue (2, std::clamp (api.GetInputGain() / 20.0f, 0.0f, 1.0f));
    SetParameterValue (6, std::clamp (api.GetInputGate(), 0.0f, 1.0f));
    SetParameterValue (8, 0.5f);
    appliedGain = GetParameterValue (2, false);
    appliedGate = GetParameterValue (6, false);

    // Made before the final stage, whose maker takes a reference to it. The maker also gets the
    // addresses of both note atomics, so later selector changes reach that stage without
    // rebuilding it.
    spectrum = std::make_unique<DFTModule> (api);
    if (makeFinalTracker)
        finalTracker = makeFinalTracker (api, *spectrum, &lowestNote, &highestNote);
    if (finalTracker != nullptr && kind != 20)
        finalTracker->SetGate (GetParameterValue (6, false));
    api.SetSlotSetting (OwnSlot(), 1, 3);
    StoreNoiseFloor();
}

FinalTrackerMaker BaseTrackerModule::FinalStageMaker (int kind)
{
    return kind == 20 ? FinalTrackerModule::Maker() : FinalTracker3Module::Maker();
}

void BaseTrackerModule::SetParameterValue (int index, float value)
{
    // The base stores the value first, because StoreNoiseFloor reads parameter 8 back.
    ThreadedDedoridModule::SetParameterValue (index, value);
    StoreNoiseFloor();
}

void BaseTrackerModule::StoreNoiseFloor() noexcept
{
    // Maps the knob to -90..-70 dB; the initial 0.5 gives -80.
    noiseFloorDb.store (GetParameterValue (8, false) * 20.0f - 90.0f, std::memory_order_relaxed);
}

BaseTrackerModule::~BaseTrackerModule()
{
    // The worker may be inside TrackBlock256: it ends before the stages it uses go.
    Stop();
    // The final stage goes first, since it was made with a reference to the spectrum.
    finalTracker.reset();
    spectrum.reset();
}

// --- Audio thread ------------------------------------------------------------------------------------

DedoridFrame* BaseTrackerModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    if (block != nullptr)
    {
        const float gain = DecibelToGain (GetParameterValue (2, true) * 20.0f, -100.0f);
        const int count = std::clamp (static_cast<int> (block->sampleCount), 0, MonoBuffer::kCapacity);
        // Scratch for the level measurement only; it is dropped when this scope ends.
        float mono[MonoBuffer::kCapacity] {};
        const float level = GainedInputLevel (*block, gain, mono, count);
        display.inputLevel.store (count > 0 ? level : 0.0f, std::memory_order_relaxed);
    }
    return ThreadedDedoridModule::ProcessAudio (block, incoming);
}

void BaseTrackerModule::StartTracking (int rate)
{
    // Release: the analysis thread that takes the rate sees everything written before.
    pendingRate.store (rate, std::memory_order_release);
}

// --- Analysis thread -------------------------------------------------------------------------------

void BaseTrackerModule::ServicePendingRate()
{
    // Taking the rate leaves 0 behind, so each one is applied once; if two arrive between blocks,
    // only the later is used.
    const int rate = pendingRate.exchange (0, std::memory_order_acquire);
    if (rate <= 0)
        return;
    sampleRate = rate;
    spectrum->Prepare (0, rate, 0);
    if (finalTracker != nullptr)
        finalTracker->Prepare (0, rate, 0);
}

DedoridFrame* BaseTrackerModule::TrackBlock256 (DedoridAudioBlock* block)
{
    ServicePendingRate();
    // Checked after the rate is taken, so a rejected block still prepares the stages. The display
    // keeps its previous values.
    if (block == nullptr || block->sampleCount != kBlock)
        return nullptr;

    localFrame.Clear();
    spectrum->noiseFloor = noiseFloorDb.load (std::memory_order_relaxed);
    // Must run before the final stage, which receives the same local frame.
    spectrum->ProcessAudio (block, &localFrame);
    DedoridFrame* const result = finalTracker != nullptr ? finalTracker->ProcessAudio (block, &localFrame) : nullptr;

    // The clamp keeps the loop inside the display's arrays; a null result shows no voices.
    const int shown = result != nullptr ? std::clamp (result->voiceCount, 0, TrackerNoteDisplay::kMaxVoices) : 0;
    for (int i = 0; i < shown; ++i)
    {
        const auto& voice = result->voices[i];
        display.pitch[i].store (voice.pitch.Current(), std::memory_order_relaxed);
        display.pressure[i].store (std::max (voice.pressure.Current(), 1.0f), std::memory_order_relaxed);
    }
    display.voiceCount.store (shown, std::memory_order_relaxed);
    return result;
}
