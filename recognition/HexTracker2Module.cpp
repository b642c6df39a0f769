/*
 * Tracks a six-string instrument by giving each string its own analysis core and merging what the
 * cores report into one output frame. The audio thread copies the knob values into the atomic
 * settings, and the tracking side reads them back in TrackBlock128. That method first makes sure
 * through ServiceStringCores that every string has a core, then runs one string after another:
 * copy the channel, apply the gain, analyse, and let FollowString start, continue or end the
 * string's voice. The output frame and the followed note ids persist between blocks, so each block
 * edits the previous result.
 */
#include "recognition/HexTracker2Module.h"

#include "framework/DedoridQueue.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "recognition/MessageThreadService.h"
#include "recognition/Tonvexa32Core.h"
#include "render/LevelHelpers.h"

#include <algorithm>
#include <cmath>

namespace hex_tracker2_detail
{
constexpr int kTrackerKind = 6;
constexpr int kGuitar = 10;

// A channel number as a string's source: outside 0..7 reads channel 0.
int ValidChannel (int c) noexcept { return c >= 0 && c < 8 ? c : 0; }

// The open note a core was built for (its lowest frequency is the note's lower edge).
int NoteOfCore (const Tonvexa32Core& core) noexcept
{
    // For open note 40 the lower edge is 39.5; adding 1 gives 40.5 and the floor gives 40. The
    // result sits half a semitone from either neighbour, so float rounding in the frequency cannot
    // change the note.
    return static_cast<int> (std::floor (HzToMidi (static_cast<float> (core.lowestHz)) + 1.0f));
}
} // namespace hex_tracker2_detail

// --- Construction ----------------------------------------------------------------------------------

HexTracker2Module::HexTracker2Module (ModuleAPI& api, EngineServices* engineToUse, bool threaded)
    : DirectInputThreadedDedoridModule (api, engineToUse, hex_tracker2_detail::kTrackerKind, 8, threaded)
{
    using namespace hex_tracker2_detail;
    outputFrame.Clear();
    inputCopy.MakeEightChannel();
    monoBlock.sampleCount = kBlock;
    // The device thread's tracker blocks take their buffers here: made on first use there, they
    // would allocate on the device's real-time thread.
    block128.MakeEightChannel();
    block256.MakeEightChannel();

    trackingSelectorTexture = api.NewTexture (1);
    trackingLabelTexture = api.NewTexture (1);
    display.Init (api, kGuitar);

    SetParameterValue (1, std::clamp (api.GetInputBrightness(), 0.0f, 1.0f));
    SetParameterValue (9, 0.77f);
    SetParameterValue (10, std::clamp (api.GetInputSensitivity(), 0.0f, 1.0f));
    // Maps -20..+20 dB onto the knob's 0..1, so 0 dB becomes 0.5. StoreSettings holds the inverse,
    // 40 * 0.5 - 20 = 0 dB; the two formulas must change together.
    SetParameterValue (2, std::clamp ((api.GetInputGain() + 20.0f) / 40.0f, 0.0f, 1.0f));
    for (int s = 0; s < kStrings; ++s)
        SetParameterValue (3 + s, std::clamp (api.GetStringGate (s), 0.0f, 1.0f));

    const int slot = OwnSlot();
    api.SetParameterName (slot, 1, "For bright pickups, set higher. For dark pickups, set lower.");
    api.SetParameterName (slot, 9, "Some kind of latency/quality tradeoff... will be removed again");
    api.SetParameterName (slot, 10, "Some kind of slide vs bend tweak");

    for (int s = 0; s < kStrings; ++s)
    {
        stringChannel[s].store (api.GetStringChannel (s));
        // String 2, for example, has its tuning selector at index 2 and its channel selector at
        // index 8; the textures use the same indexes.
        stringSelectors[s] = std::make_unique<StringTuningSelector> (*this, s);
        stringSelectors[kStrings + s] = std::make_unique<StringChannelSelector> (*this, stringChannel[s], s);
        stringSelectorTextures[s] = api.NewTexture (1);
        stringSelectorTextures[kStrings + s] = api.NewTexture (1);
    }
    // Needs the parameters set above, since it derives the tracking settings from them.
    StoreSettings (false);

    // Comes last because the callback uses this object from the message thread, possibly as soon
    // as the service starts.
    service = std::make_unique<MessageThreadService> ([this] { ServiceCoreBuilds(); });
    service->Start();
}

HexTracker2Module::~HexTracker2Module()
{
    // The tracking thread may be inside TrackBlock128: it ends before the cores go.
    Stop();
    // The service goes before the cores and selectors, so that no build callback runs on a
    // half-destroyed module.
    service.reset();
    for (auto& core : cores)
        core.reset();
    outputFrame.Clear();
    for (auto& selector : stringSelectors)
        selector.reset();
}

// --- Settings ----------------------------------------------------------------------------------------

void HexTracker2Module::StoreSettings (bool live) noexcept
{
    using std::memory_order_relaxed;
    // Picks the parameter bank: live values for the audio thread, stored ones for construction,
    // panel edits and the start of tracking. Whichever caller stores last wins.
    auto p = [this, live] (int i) { return GetParameterValue (i, live); };
    settings.inputGain.store (DecibelToGain (40.0f * p (2) - 20.0f, -100.0f), memory_order_relaxed);
    settings.tilt.store (p (1), memory_order_relaxed);
    // The second argument runs from 6 at knob 0 to 916 at knob 1, and is 461 in the middle.
    settings.retriggerThreshold.store (static_cast<float> (FrameSmoothing (0.5, 910.0 * p (10) + 6.0)),
                                       memory_order_relaxed);
    for (int s = 0; s < kStrings; ++s)
        settings.stringGate[s].store (p (3 + s), memory_order_relaxed);
}

DedoridFrame* HexTracker2Module::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    // The tracking thread never reads the parameter banks: it takes this block's live values.
    StoreSettings (true);
    return DirectInputThreadedDedoridModule::ProcessAudio (block, incoming);
}

// --- Audio routing -----------------------------------------------------------------------------------

void HexTracker2Module::RouteInputAudio (DedoridAudioBlock* block) noexcept
{
    RouteStringChannels (block, inputCopy, stringChannel, kStrings);
}

// Unmapped: the string map applies once, in RouteInputAudio and in TrackBlock128.
bool HexTracker2Module::PushDedicatedInput (const float* const* channels, int numChannels, int numSamples,
                                            DedoridQueue* queue) noexcept
{
    return PushEightChannelInput (channels, numChannels, numSamples, queue);
}

// --- Cores -------------------------------------------------------------------------------------------

void HexTracker2Module::StartTracking (int rate)
{
    // Only records the rate. ServiceStringCores picks it up at the start of a tracked block, so
    // the cores are not touched from this thread.
    StoreSettings (false);
    // Release: the tracking thread that takes the rate sees the settings stored before it.
    builds.SetRate (rate);
}

// Touches no per-string state and hands ownership to the caller, which is why both the tracking
// thread and the message thread can use it.
std::unique_ptr<Tonvexa32Core> HexTracker2Module::MakeStringCore (int openNote, int rate)
{
    const double lowest = MidiToHz (openNote - 0.5);
    auto core = std::make_unique<Tonvexa32Core> (*hostApi, static_cast<float> (lowest));
    core->maxCandidates = 3;
    core->upperNoteHz = static_cast<float> (4.0 * lowest); // replaced by SetLowestNote's own value
    core->strengthScale = 0.5f;
    core->SetSampleRate (static_cast<int> (std::floor (rate + 0.5)));
    core->SetLowestNote (openNote, 0.0f);
    return core;
}

int HexTracker2Module::ServiceCoreBuilds()
{
    return builds.ServiceBuilds ([this] (int note, int rate) { return MakeStringCore (note, rate); });
}

bool HexTracker2Module::ServiceStringCores()
{
    // A rate of 0 or less means nothing new. At 48000 Hz a new rate makes blockMs 128 * 1000 /
    // 48000, about 2.67 ms.
    if (const int rate = builds.TakeNewRate (stringNote); rate > 0)
    {
        trackingRate = rate;
        outputFrame.blockMs = static_cast<float> (kBlock * 1000.0 / (rate < 2 ? 1 : rate));
        sampleRate.store (rate);
    }
    // No rate has arrived yet, so no core can be built and the caller must skip the block.
    if (trackingRate == 0)
        return false;
    // The host's open note is read again on each call, so a retuned string is noticed at the next
    // block without any notification.
    return builds.Service (
        cores, stringNote, ! active.load(), trackingRate,
        [this] (int s) { return std::clamp (hostApi->GetStringNote (s), 1, 127); },
        [this] (int note, int rate) { return MakeStringCore (note, rate); },
        [] (const Tonvexa32Core& core) { return hex_tracker2_detail::NoteOfCore (core); },
        [this] (int s) { stringLevel[s].store (0.0f, std::memory_order_relaxed); });
}

// --- Tracking ----------------------------------------------------------------------------------------

void HexTracker2Module::RemoveStringVoice (int s) noexcept
{
    // Stopping at the first match is enough: FollowString starts a voice only when its string has
    // none, so a string holds at most one.
    for (int i = 0; i < outputFrame.voiceCount; ++i)
        if (outputFrame.voices[i].string == s)
        {
            outputFrame.RemoveVoiceAt (i);
            return;
        }
}

// Multiplies the salience by f to the power (1 - tilt) / 2. Tilt 1 gives a factor of 1 at any
// pitch; tilt 0 gives the square root of f, so a voice an octave higher counts about 1.41 times as
// much. The string must have a core.
float HexTracker2Module::VoiceWeight (int s, const DedoridFrame::Voice& voice) const noexcept
{
    const Tonvexa32Core& core = *cores[s];
    const float f = static_cast<float> (MidiToHz (voice.pitch.Current()));
    const float bin = core.BinOf (f);
    const float salience = core.HarmonicSalience (kSalienceResolution, bin, 1.0f).p;
    return salience * std::pow (f, (1.0f - core.tilt) * 0.5f);
}

// Compares plain salience without the tilt factor, which would be equal for all strings at one
// frequency. With no cores at all the result is true. If strings 2 and 3 both score 0.4, string 2
// wins and string 3 is told another is stronger.
bool HexTracker2Module::OtherStringIsStronger (float hz, int s) const noexcept
{
    int strongest = -1;
    float best = -1.0f;
    for (int k = 0; k < kStrings; ++k)
    {
        if (cores[k] == nullptr)
            continue;
        const Tonvexa32Core& core = *cores[k];
        const float v = core.HarmonicSalience (kSalienceResolution, core.BinOf (hz), 1.0f).p;
        if (v > best) // the first of equal values keeps its place: the lower string wins ties
        {
            best = v;
            strongest = k;
        }
    }
    return strongest != s;
}

// Keeps two ids apart: followedNoteId holds the core's note id, while the output voice carries an
// id from TakeNoteId. A refused start leaves followedNoteId at 0, so a note that keeps sounding is
// tried again on the following blocks.
void HexTracker2Module::FollowString (int s, const DedoridFrame& coreFrame) noexcept
{
    // The strongest voice of the core: the first with the greatest weight above 0.
    const DedoridFrame::Voice* w = nullptr;
    float bestWeight = 0.0f;
    for (int i = 0; i < coreFrame.voiceCount && i < DedoridFrame::kMaxVoices; ++i)
    {
        const float weight = VoiceWeight (s, coreFrame.voices[i]);
        // Strictly greater, starting from 0: a voice without weight is never followed, and the
        // earlier of two equals stays.
        if (weight > bestWeight)
        {
            bestWeight = weight;
            w = &coreFrame.voices[i];
        }
    }
    if (w == nullptr)
    {
        RemoveStringVoice (s);
        followedNoteId[s] = 0;
        return;
    }

    DedoridFrame::Voice* out = nullptr;
    // Age 1 marks a fresh onset, which must restart the output voice even if the id matches.
    if (w->age != 1 && followedNoteId[s] == w->nid)
        out = outputFrame.FindVoiceOnString (s);
    else
    {
        // A new onset in the core, or a voice the string does not follow yet.
        RemoveStringVoice (s);
        followedNoteId[s] = 0;
    }

    const float pressure = std::max (w->pressure.Current(), 1.0f);
    if (out == nullptr)
    {
        // Start path: only the string that hears the note best starts it.
        if (OtherStringIsStronger (static_cast<float> (MidiToHz (w->pitch.Current())), s))
            return;
        const int id = TakeNoteId(); // taken before the checks: a refused start uses it up
        const int note = w->note;
        // At most 7 voices may already sound, so an eighth can start but not a ninth. These checks
        // come before the slot is claimed, leaving the frame unchanged on refusal.
        if (note < 2 || note > 127 || pressure > 10000.0f || outputFrame.voiceCount > kMaxStartedVoices
            || outputFrame.voiceCount >= DedoridFrame::kMaxVoices)
            return;
        out = &outputFrame.voices[outputFrame.voiceCount++];
        out->Start (id, note, static_cast<float> (note), pressure, 0.5f, w->legato, s);
        out->age -= 1; // the update below makes it 1
        followedNoteId[s] = w->nid;
    }
    // Reached by continued and newly started voices alike, so a new voice gets its first measured
    // values in its starting block.
    out->PushValues (w->inputPitch, w->pitch.Current(), pressure, w->brightness.Current());
}

DedoridFrame* HexTracker2Module::TrackBlock128 (DedoridAudioBlock* block)
{
    using hex_tracker2_detail::ValidChannel;
    using std::memory_order_relaxed;
    // Must come first: the loops below dereference every core without a check.
    if (! ServiceStringCores())
        return nullptr;

    outputFrame.reserved = kFrameFlags;
    // Read once per block, so all strings are analysed and weighed with the same tilt even if the
    // knob moves meanwhile.
    const float tilt = settings.tilt.load (memory_order_relaxed);
    const float retrigger = settings.retriggerThreshold.load (memory_order_relaxed);
    for (int s = 0; s < kStrings; ++s)
    {
        cores[s]->retriggerThreshold = retrigger;
        cores[s]->tilt = tilt;
    }
    const float gain = settings.inputGain.load (memory_order_relaxed);

    if (block == nullptr || block->format != DedoridAudioBlock::EightChannel || block->eightChannel == nullptr)
    {
        // Only the voices are dropped, not followedNoteId. On the next usable block a note still
        // held by a core finds no output voice and has to pass the start checks again.
        outputFrame.voiceCount = 0;
        return nullptr;
    }

    // Keeps the copy below within monoBlock's capacity; a negative count becomes 0.
    const int n = std::clamp (static_cast<int> (block->sampleCount), 0, MonoBuffer::kCapacity);
    float loudest = 0.0f;
    for (int s = 0; s < kStrings; ++s)
    {
        const int c = ValidChannel (stringChannel[s].load (memory_order_relaxed));
        monoBlock.sampleCount = n;
        // The gain is applied to this copy, never to the shared block, so two strings mapped to
        // the same channel each get it exactly once.
        std::copy_n (EightChannelSamples (*block->eightChannel, c), n, monoBlock.samples);
        if (gain != 1.0f)
            for (int i = 0; i < n; ++i)
                monoBlock.samples[i] *= gain;
        // Measured after the gain, so the input meter follows the gain knob.
        loudest = std::max (loudest, RootMeanSquare (monoBlock.samples, n));

        Tonvexa32Core& core = *cores[s];
        // Set before Process so that the gate already applies to this block.
        core.gate.store (settings.stringGate[s].load (memory_order_relaxed), memory_order_relaxed);
        const DedoridFrame* frame = core.Process (monoBlock);
        stringLevel[s].store (core.level.load (memory_order_relaxed), memory_order_relaxed);
        // Runs inside the loop, so when string s asks whether another string is stronger, the
        // cores of higher strings have not yet processed this block.
        FollowString (s, *frame);
    }
    display.inputLevel.store (loudest, memory_order_relaxed);
    // Points at the module's own frame, which the next tracked block modifies in place.
    return &outputFrame;
}
