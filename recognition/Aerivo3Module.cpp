#include "recognition/Aerivo3Module.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "recognition/MessageThreadService.h"
#include "recognition/StringSelectorTables.h"
#include "render/Colour.h"
#include "render/LevelHelpers.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace aerivo3_module_detail
{
constexpr int kTrackerKind = 6;
constexpr const char* kNotice =
    "Aerivo is experimental. Please let us know how it works for your instrument over at the forum.";

// The core's retrigger threshold of a BEND/TRIGGER value.
float RetriggerThresholdOf (float value) noexcept
{
    return static_cast<float> (FrameSmoothing (0.5, 910.0 * value + 6.0));
}
} // namespace aerivo3_module_detail

// --- Selector ----------------------------------------------------------------------------------------

std::string Aerivo3Module::TuningSelector::GetItemText (int index)
{
    if (index < 0 || index >= kLabelItems)
        return "-";
    return string_selector_tables::NoteWithOctave (index + kFirstTuningNote);
}

void Aerivo3Module::TuningSelector::Set (int index)
{
    if (index < 0 || index >= kTuningItems)
        return;
    // The note first, then the flag: the tracking thread that sees the flag reads the new note
    // (release pairs with the tracking thread's exchange).
    owner.hostApi->SetStringNote (0, index + kFirstTuningNote);
    owner.retunePending.exchange (true, std::memory_order_acq_rel);
}

int Aerivo3Module::TuningSelector::Get()
{
    return std::clamp (owner.hostApi->GetStringNote (0) - kFirstTuningNote, 0, kTuningItems - 1);
}

// --- Construction ------------------------------------------------------------------------------------

Aerivo3Module::Aerivo3Module (ModuleAPI& api, EngineServices* engineToUse, float lowestFrequency, bool threaded,
                              const LoadData*)
    : DirectInputThreadedDedoridModule (api, engineToUse, aerivo3_module_detail::kTrackerKind, 1, threaded),
      Tonvexa32Core (api, lowestFrequency)
{
    using namespace aerivo3_module_detail;
    tuningTexture = api.NewTexture (1);
    display.Init (api, kInstrumentKind);

    const ModuleStyle* style = api.GetStyle();
    noticeTexture = api.CreateTexture (1);
    if (noticeTexture != nullptr)
    {
        auto& layer = noticeTexture->GetLayer (0);
        layer.SetColour (GreyColour (0.1f));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        layer.SetColour (GreyColour (style != nullptr ? style->foregroundGrey : 0.85f));
        layer.Text (kNotice, 0.0f, 0.0f, 1.0f, 1.0f, 1, 4);
    }
    trackingButtonTexture = api.NewCaptionTexture ("Tracking", style);

    api.SetInstrumentKind (kInstrumentKind);
    SetParameterValue (2, std::clamp (api.GetInputGain(), 0.0f, 20.0f) / 20.0f);
    SetParameterValue (5, std::clamp (api.GetInputBrightness(), 0.0f, 1.0f));
    SetParameterValue (6, std::clamp (api.GetInputGate(), 0.0f, 1.0f));
    SetParameterValue (7, 0.0f);
    SetParameterValue (8, std::clamp (api.GetInputSensitivity(), 0.0f, 1.0f));
    SetParameterValue (9, 0.5f);

    const int slot = OwnSlot();
    api.SetParameterName (slot, 2,
                          "Before boosting the input gain, make sure your audio interface gain is set for a clean "
                          "and dynamic input.");
    api.SetParameterName (slot, 5, "Instrument brightness compensation. Set this to remove octave errors.");
    api.SetParameterName (slot, 6, "Notes will trigger when the indicator is above the gate.");
    api.SetParameterName (slot, 7, "Pitch resolution. Higher resolution => more latency.");
    api.SetParameterName (slot, 8, "Note bend vs triggers tweak.");
    api.SetParameterName (slot, 9, "Note offset.");

    // The device thread's tracker blocks take their mono buffers here: made on first use there,
    // they would allocate on the device's real-time thread.
    block128.MakeMono();
    block256.MakeMono();
    mono.sampleCount = kBlock;

    StoreSettings (false);
    ShowLowestNote();
    // Nothing is restored: this tracker keeps its settings in the host, not in the patch.

    service = std::make_unique<MessageThreadService> ([this] { ServiceCoreSetup(); });
    service->Start();
}

Aerivo3Module::~Aerivo3Module()
{
    // The tracking thread may be inside TrackBlock128: it ends before anything goes.
    Stop();
    service.reset();
    delete builtSetup.exchange (nullptr);
    delete returnedSetup.exchange (nullptr);
}

// --- Settings ----------------------------------------------------------------------------------------

void Aerivo3Module::StoreSettings (bool live) noexcept
{
    using aerivo3_module_detail::RetriggerThresholdOf;
    using std::memory_order_relaxed;
    settings.inputGain.store (DecibelToGain (20.0f * GetParameterValue (2, live), -100.0f), memory_order_relaxed);
    settings.tilt.store (GetParameterValue (5, live), memory_order_relaxed);
    settings.retriggerThreshold.store (RetriggerThresholdOf (GetParameterValue (8, live)), memory_order_relaxed);
}

DedoridFrame* Aerivo3Module::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    // The tracking thread never reads the parameter banks: it takes this block's live values.
    StoreSettings (true);
    return DirectInputThreadedDedoridModule::ProcessAudio (block, incoming);
}

// --- Core set-up -------------------------------------------------------------------------------------

void Aerivo3Module::StartTracking (int rate)
{
    StoreSettings (false);
    // Release: the tracking thread that takes the rate sees the settings stored before it.
    pendingRate.store (rate, std::memory_order_release);
}

void Aerivo3Module::ShowLowestNote() noexcept
{
    shownLowestNote.store (static_cast<std::int32_t> (std::lround (HzToMidi (static_cast<float> (lowestHz)))),
                           std::memory_order_relaxed);
}

bool Aerivo3Module::ServiceTrackingSetup() noexcept
{
    // A set-up the message thread made: adopted here, its replaced transforms go back.
    if (NoteSetup* ready = builtSetup.exchange (nullptr, std::memory_order_acq_rel))
    {
        std::unique_ptr<NoteSetup> setup (ready);
        AdoptNoteSetup (setup);
        ShowLowestNote();
        // Release: the message thread frees the transforms only after it sees them here. The
        // slot is empty: the message thread makes no new set-up before it took the last one back.
        returnedSetup.store (setup.release(), std::memory_order_release);
    }

    bool resize = false;
    if (const int rate = pendingRate.exchange (0, std::memory_order_acquire); rate > 0)
    {
        SetSampleRate (rate);
        hasRate = true;
        resize = true;
    }
    // Acquire: the selector stored the host's note before the flag.
    if (retunePending.exchange (false, std::memory_order_acq_rel))
        resize = true;
    if (resize && hasRate)
    {
        const int note = hostApi->GetStringNote (0);
        if (! active.load())
        {
            // The worker is no real-time thread: the core is re-sized here, before the block.
            SetLowestNote (note, 0.0f);
            ShowLowestNote();
        }
        else
        {
            // Release: the message thread that takes the note sees the rate set above.
            requestedNote.store (std::max (note, 1), std::memory_order_release);
        }
    }
    return hasRate;
}

int Aerivo3Module::ServiceCoreSetup()
{
    if (NoteSetup* back = returnedSetup.exchange (nullptr, std::memory_order_acq_rel))
    {
        delete back;
        setupInFlight = false;
    }
    if (setupInFlight)
        return 0;
    const int note = requestedNote.exchange (0, std::memory_order_acq_rel);
    if (note <= 0)
        return 0;
    // Reads only what the tracking thread writes when it adopts, and nothing is in flight.
    auto setup = BuildNoteSetup (note, 0.0f);
    if (setup == nullptr)
        return 0; // the core is already sized for that note
    // Release: the tracking thread that takes the pointer sees the set-up as made.
    builtSetup.store (setup.release(), std::memory_order_release);
    setupInFlight = true;
    return 1;
}

// --- Tracking ----------------------------------------------------------------------------------------

DedoridFrame* Aerivo3Module::TrackBlock128 (DedoridAudioBlock* block)
{
    using std::memory_order_relaxed;
    if (! ServiceTrackingSetup())
        return nullptr;

    // The block as mono: stereo as left + right, eight channels summed, mono as it is. A block
    // without a mono buffer is mixed into the module's own buffer; nothing is made here.
    const int n = block != nullptr ? std::clamp (static_cast<int> (block->sampleCount), 0, MonoBuffer::kCapacity) : 0;
    mono.sampleCount = n;
    if (block == nullptr)
        std::fill_n (mono.samples, MonoBuffer::kCapacity, 0.0f);
    else if (block->mono != nullptr)
    {
        const MonoBuffer* mixed = block->MakeMono();
        std::copy_n (mixed->samples, n, mono.samples);
    }
    else
        block->SumToMono (mono.samples);

    const float gain = settings.inputGain.load (memory_order_relaxed);
    if (gain != 1.0f)
        for (int i = 0; i < n; ++i)
            mono.samples[i] *= gain;
    display.inputLevel.store (RootMeanSquare (mono.samples, n), memory_order_relaxed);

    tilt = settings.tilt.load (memory_order_relaxed);
    retriggerThreshold = settings.retriggerThreshold.load (memory_order_relaxed);
    DedoridFrame* result = Tonvexa32Core::Process (mono);

    const int count = std::min (result->voiceCount, TrackerNoteDisplay::kMaxVoices);
    for (int i = 0; i < count; ++i)
    {
        const DedoridFrame::Voice& v = result->voices[i];
        display.age[i].store (v.age, memory_order_relaxed);
        display.pitch[i].store (v.pitch.Current(), memory_order_relaxed);
        display.pressure[i].store (std::max (v.pressure.Current(), 1.0f), memory_order_relaxed);
    }
    display.voiceCount.store (std::max (count, 0), memory_order_relaxed);
    return result;
}
