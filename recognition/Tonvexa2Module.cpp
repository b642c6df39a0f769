/*
 * Turns 256-sample audio blocks into frames of tracked voices, with recognizers picked by
 * instrument mode and model. The audio side only compares the model and lowest note with what was
 * built and raises a request; settings cross to the tracking thread as atomics. Each tracking pass
 * first serves pending rate changes and rebuilds, then runs the primary recognizer, optionally a
 * mono recognizer that supplies a pitch hint, optionally the highway refinement, and last
 * publishes values for the display. Recognizers sit in hand-overs, so the panel can keep a
 * reference while the tracking thread replaces them.
 */
#include "recognition/Tonvexa2Module.h"
#include "recognition/TrackerInput.h"
#include "recognition/TrackerPanel.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "recognition/DFTModule.h"
#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarRecognitionProcessor7.h"
#include "recognition/HighwayTrackerModule.h"
#include "recognition/RecognitionProcessor.h"
#include "render/Colour.h"
#include "render/LevelHelpers.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace tonvexa2_module_detail
{
constexpr int kBlock = 256;

// Copies one tracker block into 256 mono samples: mono and the first of eight channels as they
// are, stereo mixed, anything else silence.
void FillWorkBuffer (const DedoridAudioBlock& block, float* work) noexcept
{
    std::fill (work, work + kBlock, 0.0f);
    if (block.format == DedoridAudioBlock::Mono && block.mono != nullptr)
        std::copy (block.mono->samples, block.mono->samples + kBlock, work);
    else if (block.format == DedoridAudioBlock::EightChannel && block.eightChannel != nullptr)
        std::copy (block.eightChannel->pairs[0].first, block.eightChannel->pairs[0].first + kBlock, work);
    else if (block.format == DedoridAudioBlock::Stereo && block.stereo != nullptr)
        for (int i = 0; i < kBlock; ++i)
            work[i] = block.stereo->left[i] + block.stereo->right[i];
}
} // namespace tonvexa2_module_detail

// --- Selectors ---------------------------------------------------------------------------------

std::string Tonvexa2Module::PolyphonySelector::GetItemText (int index)
{
    static const char* const names[3] = { "Monophonic", "No Bends", "Expressive" };
    return index >= 0 && index < 3 ? names[index] : "-";
}

int Tonvexa2Module::PolyphonySelector::Get()
{
    // The three items sit at 0, 0.5 and 1, and values between go to the nearest: 0.3 gives
    // floor(1.1) = 1.
    return static_cast<int> (std::floor (2.0f * owner.GetParameterValue (1, false) + 0.5f));
}

void Tonvexa2Module::PolyphonySelector::Set (int index)
{
    owner.hostApi->RemoveLink (0, 1);
    owner.SetParameterValue (1, std::clamp (static_cast<float> (index) / 2.0f, 0.0f, 1.0f));
}

std::string Tonvexa2Module::StringTuningSelector::GetItemText (int index)
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (index < 0 || index >= 36)
        return "-";
    // Items run from "C2" (0) to "B4" (35); item 4 is "E2".
    return std::string (names[index % 12]) + std::to_string (2 + index / 12);
}

void Tonvexa2Module::StringTuningSelector::Set (int index)
{
    // Only items 0..4, notes 36..40, can be set. A higher item falls back to 40, so choosing item
    // 7 shows item 4 afterwards.
    const int note = index < 0 ? 36 : (index < 5 ? 36 + index : 40);
    owner.hostApi->SetStringNote (0, note);
}

int Tonvexa2Module::StringTuningSelector::Get()
{
    const int note = owner.hostApi->GetStringNote (0);
    if (note < 36)
        return 0;
    if (note >= 41)
        return 4;
    return note - 36;
}

// --- Construction --------------------------------------------------------------------------------

Tonvexa2Module::Tonvexa2Module (ModuleAPI& api, EngineServices& engine, int instrumentMode, bool threaded,
                                const LoadData& data)
    : DirectInputThreadedDedoridModule (api, &engine, 6, 1, threaded), mode (instrumentMode)
{
    tuningLabel = api.NewTexture (1);
    tuning.SetStandardGuitar();
    modelLabel = api.NewTexture (1);
    display.Init (api, mode);

    // Help texts of the knobs, for the module's own slot.
    const int ownSlot = OwnSlot();
    StoreTrackerHelpTexts (api, ownSlot);
    api.SetParameterName (ownSlot, 8,
                          "Set input gain first. Then set to the indicator position when your guitar is silent. A "
                          "good preamp should achive high dynamic range and a low noise floor");
    api.SetInstrumentKind (mode);
    sampleRate = 44100;

    // Parameter 1 at its top selects model 3. Host values are scaled to the 0..1 range of the
    // parameters, so an input gain of 10 becomes 0.5. Each call also refreshes the settings
    // through this class's own SetParameterValue.
    SetParameterValue (1, 1.0f);
    SetParameterValue (2, std::clamp (api.GetInputGain(), 0.0f, 20.0f) / 20.0f);
    SetParameterValue (6, std::clamp (api.GetInputGate(), 0.0f, 1.0f));
    SetParameterValue (8, 1.0f);

    if (modelLabel != nullptr)
    {
        const ModuleStyle* style = api.GetStyle();
        auto& colour = modelLabel->GetLayer (0);
        colour.SetColour (GreyColour (style != nullptr ? style->foregroundGrey : 0.85f));
        colour.Text ("TRACKING MODEL", 0.0f, 0.0f, 1.0f, 1.0f, 1, 0);
    }

    // The highway is given a raw pointer to dft, so dft must be made first and, in the destructor,
    // released after it.
    dft = std::make_unique<DFTModule> (api);
    highway = std::make_shared<HighwayTrackerModule> (api, dft.get(), 6);
    api.SetSlotSetting (0, 1, 3);

    // Load fails only when there are no settings, so the state block is read just in that case.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
    // SetParameterValue and Load leave the live model alone, so it is stored here before the first
    // tracking pass can read it.
    StoreSettings (true);
}

Tonvexa2Module::~Tonvexa2Module()
{
    // The worker may still be inside TrackBlock256: it must end before anything it uses goes.
    Stop();
    highway.reset();
    secondary.Exchange (nullptr).reset();
    primary.Exchange (nullptr).reset();
    dft.reset();
}

PanelLayout& Tonvexa2Module::GetPanelLayout (PanelLayout& out) { return TrackerPanelLayout (out); }

// --- Model, rebuild and rate set-up -------------------------------------------------------------

int Tonvexa2Module::ModelFromParameter (float value) noexcept
{
    // Maps 0, 0.5 and 1 to models 1, 2 and 3. The range is tested before the cast because
    // converting NaN or a float too large for an int is undefined; the negated comparison catches
    // NaN. Values that round outside 0..2 give model 3.
    const float rounded = std::floor (2.0f * value + 0.5f);
    if (! (rounded >= 0.0f) || rounded >= 3.0f)
        return 3;
    return static_cast<int> (rounded) + 1;
}

int Tonvexa2Module::LiveModel() noexcept
{
    return ModelFromParameter (GetParameterValue (1, true));
}

void Tonvexa2Module::StoreSettings (bool withModel) noexcept
{
    using std::memory_order_relaxed;
    // Callers that pass false must not touch the live model, because ProcessAudio keeps it up to
    // date from the live parameter value.
    if (withModel)
        settings.liveModel.store (ModelFromParameter (GetParameterValue (1, false)), memory_order_relaxed);
    // Here the 0..1 parameters get their working units: parameter 2 at 0.5 is 10 dB before
    // conversion to a gain, parameter 6 at 1 is a sensitivity of 0.5, and parameter 8 spans −90 to
    // −70.
    settings.inputGain.store (DecibelToGain (20.0f * GetParameterValue (2, false), -100.0f), memory_order_relaxed);
    settings.sensitivity.store (0.5f * GetParameterValue (6, false), memory_order_relaxed);
    settings.noiseFloor.store (20.0f * GetParameterValue (8, false) - 90.0f, memory_order_relaxed);
}

void Tonvexa2Module::SetParameterValue (int index, float value)
{
    // The base class must take the value first, since StoreSettings reads it back.
    DirectInputThreadedDedoridModule::SetParameterValue (index, value);
    StoreSettings (false);
}

void Tonvexa2Module::FollowSensitivity() noexcept
{
    // Called at the start of each tracking pass, so a recognizer's sensitivity does not change in
    // the middle of its Process call.
    const float sensitivity = settings.sensitivity.load (std::memory_order_relaxed);
    if (sensitivity == appliedSensitivity)
        return;
    appliedSensitivity = sensitivity;
    if (RecognitionProcessor* const first = primary.GetOwnPublication())
        first->SetSensitivity (sensitivity);
    if (RecognitionProcessor* const second = secondary.GetOwnPublication())
        second->SetSensitivity (sensitivity);
}

int Tonvexa2Module::HostLowNote() noexcept
{
    // The clamp keeps to the notes the tuning selector can set. Both sides of the rebuild test use
    // it: a host note of 43 counts as 40 and does not ask for a rebuild on each block.
    return std::clamp (hostApi->GetStringNote (0), 36, 40);
}

std::shared_ptr<RecognitionProcessor> Tonvexa2Module::GetPrimary() const
{
    // The caller shares ownership, so the recognizer outlives a rebuild until that reference is
    // dropped.
    return primary.Share();
}

std::shared_ptr<RecognitionProcessor> Tonvexa2Module::GetSecondary() const
{
    return secondary.Share();
}

DedoridFrame* Tonvexa2Module::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    // Only the change test runs here; the tracking thread rebuilds before its next block. The
    // live model reaches it by value: it never reads the live bank itself.
    const int model = LiveModel();
    settings.liveModel.store (model, std::memory_order_relaxed);
    // The request may be raised on several blocks before the tracking thread gets to it;
    // ServicePendingWork compares again, so one change leads to one rebuild.
    if (model != currentModel.load (std::memory_order_relaxed)
        || HostLowNote() != builtLowNote.load (std::memory_order_relaxed))
        rebuildRequested.store (true, std::memory_order_release);
    return DirectInputThreadedDedoridModule::ProcessAudio (block, incoming);
}

// Only leaves the new rate for the tracking thread. Preparing dft and highway here could change
// them during a pass.
void Tonvexa2Module::StartTracking (int rate)
{
    StoreSettings (true);
    // Release: the tracking thread that sees the rate also sees everything written before.
    pendingRate.store (rate, std::memory_order_release);
    rebuildRequested.store (true, std::memory_order_release);
}

void Tonvexa2Module::ServicePendingWork()
{
    // Taking the rate also clears it, so it is applied once; if several arrive between two passes,
    // only the last counts. 0 means that none is waiting.
    const int rate = pendingRate.exchange (0, std::memory_order_acquire);
    if (rate > 0)
    {
        sampleRate = rate;
        dft->Prepare (0, rate, 0);
        highway->Prepare (0, rate, 0);
        rebuildRequested.store (true, std::memory_order_relaxed);
        // No model has the number 0, so the comparison below cannot match and the rebuild happens
        // even with an unchanged model and tuning.
        currentModel.store (0, std::memory_order_relaxed); // recognizers are built for a rate
    }
    // The request is cleared before the model and note are read, so a change that comes later
    // raises it again for the next pass.
    if (! rebuildRequested.exchange (false, std::memory_order_acquire))
        return;
    const int model = settings.liveModel.load (std::memory_order_relaxed);
    const int low = HostLowNote();
    if (model == currentModel.load (std::memory_order_relaxed) && tuning.OpenNote (0) == low)
        return;
    RebuildRecognizers (model, low);
}

void Tonvexa2Module::RebuildRecognizers (int model, int low)
{
    // The transpose is taken off because low is compared with OpenNote, the resulting note: low 38
    // with a transpose of 2 is stored as 36.
    tuning.SetNote (0, low - tuning.GetTranspose());
    builtLowNote.store (tuning.OpenNote (0), std::memory_order_relaxed);
    hostApi->Log ("Set Tuning: " + tuning.ToString(), true);
    currentModel.store (model, std::memory_order_relaxed);
    // The model selector's drum reads its value again.
    polyphonySelector.Invalidate();

    // Each hand-over is emptied before its recognizer may go (here, on the tracking thread,
    // unless the panel still holds a reference).
    secondary.Exchange (nullptr).reset();
    primary.Exchange (nullptr).reset();

    const float sensitivity = settings.sensitivity.load (std::memory_order_relaxed);
    // Recorded as applied because make hands the same value to each new recognizer;
    // FollowSensitivity then has nothing to do in this pass.
    appliedSensitivity = sensitivity;
    auto make = [&] (std::shared_ptr<RecognitionProcessor> r, int single, int following) {
        r->SetTrackingMode (single, following);
        r->SetSensitivity (sensitivity);
        return r;
    };
    // Publishes into an emptied hand-over: nothing is replaced.
    auto install = [] (HandOver<RecognitionProcessor>& target, std::shared_ptr<RecognitionProcessor> r) {
        target.Exchange (std::move (r)).reset();
    };
    // In modes 10 and 20, model 1 uses the mono recognizer alone, model 2 the polyphonic one
    // alone, and model 3 the polyphonic one plus a mono one as secondary. Mode 30 ignores the
    // model. Any other mode leaves both hand-overs empty, and TrackBlock256 then returns no frame.
    if (mode == 10 || mode == 20)
    {
        if (model == 1)
            install (primary, make (std::make_shared<GuitarMonoRecognitionProcessor> (mode, sampleRate), 2, 2));
        else
        {
            if (model == 3)
                install (secondary, make (std::make_shared<GuitarMonoRecognitionProcessor> (mode, sampleRate), 2, 2));
            install (primary, make (std::make_shared<GuitarRecognitionProcessor7> (tuning, sampleRate), 0, 0));
        }
    }
    else if (mode == 30)
        install (primary, make (std::make_shared<GuitarMonoRecognitionProcessor> (30, sampleRate), 0, 0));
}

// --- Tracking ------------------------------------------------------------------------------------

DedoridFrame* Tonvexa2Module::TrackBlock128 (DedoridAudioBlock* block)
{
    using namespace tonvexa2_module_detail;
    // Blocks of 128 samples only feed the level display; no recognizer hears them and no voices
    // are shown.
    if (sampleRate == 0 || block == nullptr || block->sampleCount != 128)
        return nullptr;
    float mono[kBlock] = {};
    display.inputLevel.exchange (
        GainedInputLevel (*block, settings.inputGain.load (std::memory_order_relaxed), mono, 128));
    display.voiceCount.store (0, std::memory_order_relaxed);
    return nullptr;
}

DedoridFrame* Tonvexa2Module::TrackBlock256 (DedoridAudioBlock* block)
{
    using namespace tonvexa2_module_detail;
    // Must come before the recognizer pointers are fetched below, as a rebuild releases the
    // recognizers they would point to.
    ServicePendingWork();
    FollowSensitivity();

    // 1.–3.
    if (sampleRate == 0 || block == nullptr || block->sampleCount != kBlock)
        return nullptr;
    // Read once, so that both flags below agree for the whole pass even if the model changes
    // meanwhile.
    const int model = settings.liveModel.load (std::memory_order_relaxed);
    const bool expressive = model == 3;
    const bool monophonic = model == 1;

    // 4.–6. Block length, input gain, input level.
    recognizerFrame.blockMs = static_cast<float> (256.0 / sampleRate * 1000.0);
    float work[kBlock] = {};
    // Only the level is kept: FillWorkBuffer clears and refills work before recognition, so the
    // recognizers get samples without the input gain.
    display.inputLevel.exchange (
        GainedInputLevel (*block, settings.inputGain.load (std::memory_order_relaxed), work, kBlock));

    // 7.–8. The spectrum analysis of the refinement.
    DedoridAudioBlock empty (std::min (block->sampleCount, kBlock));
    const bool refine = mode == 30 || expressive;
    if (refine)
    {
        dft->noiseFloor = settings.noiseFloor.load (std::memory_order_relaxed);
        // The spectrum analysis needs a frame to work on; this one starts without voices, and the
        // returned frame is not used.
        scratchFrame.voiceCount = 0;
        dft->ProcessAudio (block, &scratchFrame);
    }

    // 9.–10. Only this thread replaces the recognizers (at the start of a pass), so they stay
    // for the whole pass; the panel keeps its own references.
    RecognitionProcessor* const second = secondary.GetOwnPublication();
    RecognitionProcessor* const first = primary.GetOwnPublication();
    // Without a primary recognizer the display must be emptied here, or it would go on showing the
    // voices of the last pass.
    if (first == nullptr)
    {
        display.voiceCount.store (0, std::memory_order_relaxed);
        return nullptr;
    }

    // 11.–12.
    FillWorkBuffer (*block, work);
    for (auto& s : work)
        s = static_cast<float> (static_cast<double> (s) * 0.1);
    DedoridFrame* result = nullptr;
    RecognitionInfo info;
    if (first->Process (work, kBlock, 0, recognizerFrame, info))
    {
        // 13.
        outputFrame = recognizerFrame;
        // From here on only the copy is changed. recognizerFrame goes back into the recognizer on
        // the next pass, so squared or refined values must not get into it.
        outputFrame.reserved = 2;
        // Cleared on every recognized pass, so a hint from an earlier note cannot linger when the
        // mono recognizer offers none.
        dft->hintAge = 0;
        dft->hintPitch = 0.0f;

        // 14. The mono recognizer hears half of what the primary heard.
        if (second != nullptr)
        {
            for (auto& s : work)
                s *= 0.5f;
            RecognitionInfo monoInfo;
            // Runs whether or not a hint comes out of it, because its voices and their ages build
            // up from block to block.
            second->Process (work, kBlock, 0, monoFrame, monoInfo);
            // A single note that the primary heard only as a harmonic of a sounding note is
            // no hint: the refinement would take it as a note.
            if (monoFrame.voiceCount == 1 && monoFrame.voices[0].pitch.Current() > 39.67f
                && ! NoteSetHas (info.harmonics, static_cast<int> (std::lround (monoFrame.voices[0].pitch.Current()))))
            {
                // The limit of 39.67 lets a slightly flat note 40 through: 39.8 gives a hint, 39.5
                // does not.
                dft->hintAge = monoFrame.voices[0].age;
                dft->hintPitch = monoFrame.voices[0].pitch.Current();
            }
        }

        // 15.
        if (monophonic)
            for (int v = 0; v < outputFrame.voiceCount; ++v)
                for (auto& h : outputFrame.voices[v].harmonics)
                    h.heldAmplitude *= h.heldAmplitude;

        // 16.
        result = refine ? highway->ProcessAudio (&empty, &outputFrame) : &outputFrame;

        // 17.
        const int shown = std::min (result->voiceCount, TrackerNoteDisplay::kMaxVoices);
        // The display has room for kMaxVoices; voices beyond that are not shown but stay in the
        // returned frame.
        for (int i = 0; i < shown; ++i)
        {
            const auto& v = result->voices[i];
            display.pitch[i].store (v.pitch.Current(), std::memory_order_relaxed);
            display.age[i].store (v.age, std::memory_order_relaxed);
            // The display never gets a pressure below 1, even for a voice that has faded to 0.
            display.pressure[i].store (std::max (v.pressure.Current(), 1.0f), std::memory_order_relaxed);
        }
        display.voiceCount.store (std::max (shown, 0), std::memory_order_relaxed);
    }
    // 18.
    if (result == nullptr)
        display.voiceCount.store (0, std::memory_order_relaxed);
    // Without refinement this points to the module's own outputFrame, which a later pass
    // overwrites.
    return result;
}

// --- Settings ------------------------------------------------------------------------------------

bool Tonvexa2Module::Save (ByteBuffer& out)
{
    // Before the first build the model is not yet known from a build: take it from the stored
    // parameter, so that a tracker saved early reloads with its model.
    int model = currentModel.load (std::memory_order_relaxed);
    if (model == 0)
        model = ModelFromParameter (GetParameterValue (1, false));
    // These words must match the ones Load compares, which turns them back into 0, 0.5 and 1.
    out.AppendKeyString ("model : ", model < 2 ? "Monophonic" : (model == 2 ? "Tv20" : "Tv30"), true);
    out.AppendKeyFloat ("gate : ", hostApi->GetInputGate(), true);
    return true;
}

bool Tonvexa2Module::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    const PatchNode& node = *data.settings;
    // Later keys win: the default of 1 gives way to "polyphony" or "bends", and a known "model"
    // replaces either. With polyphony 1 and model "Tv30" the result is 1. An unknown model name
    // changes nothing.
    SetParameterValue (1, 1.0f);
    if (node.GetIntOrDefault ("polyphony", 0) == 1)
        SetParameterValue (1, 0.0f);
    else if (node.GetString ("bends", false) == "no")
        SetParameterValue (1, 0.5f);
    const std::string model = node.GetString ("model", false);
    if (model == "Tv20")
        SetParameterValue (1, 0.5f);
    else if (model == "Tv30")
        SetParameterValue (1, 1.0f);
    else if (model == "Monophonic")
        SetParameterValue (1, 0.0f);

    for (const auto& child : node.children)
    {
        if (child->name != "gate")
            continue;
        // A gate entry without exactly one value counts as 0. NaN has to be replaced before the
        // clamp, which would let it through.
        float value = child->ChildCount() == 1 ? child->Child (0)->FloatValue() : 0.0f;
        if (! std::isfinite (value))
            value = 0.0f;
        value = std::clamp (value, 0.0f, 1.0f);
        // The gate goes to both the host and parameter 6, because Save reads it from the host
        // while the sensitivity comes from the parameter.
        hostApi->SetInputGate (value);
        SetParameterValue (6, value);
    }
    StoreSettings (false);
    return true;
}
