// The sampler's audio step: following the frame's notes with voices and rendering them.

#include "modules/sampler/SFZSamplerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/TransportState.h"

#include <algorithm>
#include <cmath>

namespace sfz_sampler_voice_detail
{
constexpr double kHalfPi = 1.57079632679489661923;

float CurrentPitch (const DedoridFrame::Voice& voice) noexcept
{
    return voice.pitch.values[voice.pitch.index];
}

// The region nearest the key: first within the velocity range and under 8 semitones, else
// the nearest of all (the first of equal ones); none for an empty group.
const SampleRegion* ChooseRegion (const SampleGroup& group, int velocity, int key) noexcept
{
    // The first pass needs a fitting velocity and at most 7 semitones. At velocity 100 and key 60,
    // a region centred on 62 for velocities 1 to 80 loses to one on 65 for 81 to 127. Were the
    // second centred on 69, neither would pass and the fallback would take 62, ignoring velocity.
    const SampleRegion* best = nullptr;
    int bestDistance = 8;
    for (const auto& region : group.regions)
    {
        const int distance = std::abs (region.pitch_keycenter - key);
        if (region.lovel <= velocity && velocity <= region.hivel && distance < bestDistance)
        {
            best = &region;
            bestDistance = distance;
        }
    }
    if (best != nullptr)
        return best;
    int nearest = 0;
    for (const auto& region : group.regions)
    {
        const int distance = std::abs (region.pitch_keycenter - key);
        // The null test lets the first region set `nearest`, so its starting 0 is never compared.
        if (best == nullptr || distance < nearest)
        {
            best = &region;
            nearest = distance;
        }
    }
    return best;
}

// Decides whether a region can still sound from this position. RenderRegion skips an inactive one,
// and ProcessAudio drops a released voice when neither of its regions was active.
bool IsActive (const SampleRegion* region, float position) noexcept
{
    if (region == nullptr || region->left.empty() || region->end <= region->offset)
        return false;
    // A loop_end of 0 means no loop. A looped region does not run out by position, so its voice
    // ends through the release envelope.
    if (region->loop_end != 0)
        return region->loop_start < region->loop_end;
    // Interpolation needs the following sample too: with end = 100, position 98.5 is still active
    // and 99 is not.
    return (double) region->end > (double) position + 1.0;
}
} // namespace sfz_sampler_voice_detail

// Has to set the whole voice state, because the slot InsertVoice returns still holds the data of
// another voice.
void SamplerVoice::Reset (int noteId, float rate) noexcept
{
    id = noteId;
    layer = -1;
    note = 0;
    pitch = 0.0f;
    strike = 0.0;
    pressure = brightness = prevPressure = prevBrightness = 0.5;
    glide = prevGlide = 0.0;
    legato = false;
    released = false;
    // Exactly 1.0 marks a voice whose release decay has not begun; ProcessAudio compares with this
    // value directly.
    envelope = 1.0;
    regionA = {};
    regionB = {};
    positionA = positionB = 0.0f;
    followerVoice = false;
    for (auto* filter : { &filterAL, &filterAR, &filterBL, &filterBR })
        filter->Setup (rate);
    activeThisBlock = renderedA = renderedB = false;
}

// Answers the group's place in heldGroups, taking the first free one if it has none yet. A group
// already held is found again rather than stored twice, so layers and voices can refer to it by
// number. -1 means either no group or no free place; ProcessAudio tells these apart by testing the
// pointer. Call it inside the layer's reader section.
int SFZSamplerModule::HoldGroup (Group* group) noexcept
{
    if (group == nullptr)
        return -1;
    int free = -1;
    for (int i = 0; i < kMaxHeldGroups; ++i)
    {
        if (heldGroups[(size_t) i].get() == group)
            return i;
        if (free < 0 && heldGroups[(size_t) i] == nullptr)
            free = i;
    }
    if (free < 0)
        return -1;
    // Takes a reference without allocating: the group is alive (the hand-over section holds it).
    heldGroups[(size_t) free] = group->shared_from_this();
    return free;
}

// Marks the places still used by layers or voices, then hands the rest to the retire ring. Nothing
// counts uses as voices come and go, so the marks are rebuilt from the voice table on each call.
void SFZSamplerModule::ReleaseUnusedGroups (const int* layerHeld) noexcept
{
    bool used[kMaxHeldGroups] = {};
    for (int l = 0; l < kLayerCount; ++l)
        if (layerHeld[l] >= 0)
            used[layerHeld[l]] = true;
    for (int v = 0; v < voiceCount; ++v)
    {
        const auto& voice = voices[(size_t) v];
        if (voice.regionA.held >= 0)
            used[voice.regionA.held] = true;
        if (voice.regionB.held >= 0)
            used[voice.regionB.held] = true;
    }
    for (int i = 0; i < kMaxHeldGroups; ++i)
    {
        if (used[i] || heldGroups[(size_t) i] == nullptr)
            continue;
        // Handed to the message thread; when the ring is full the group stays held.
        const uint32_t head = retireHead.load (std::memory_order_relaxed);
        // The unsigned difference is the number of groups waiting, and stays right when the
        // counters wrap. With 16 waiting the loop stops, since further groups would be refused
        // too; the next block tries again.
        if (head - retireTail.load (std::memory_order_acquire) >= retireRing.size())
            break;
        // Moving passes the reference on without changing its count. The slot must already have
        // been emptied by the consumer: overwriting a live pointer would drop that reference here,
        // on the audio thread.
        retireRing[head % retireRing.size()] = std::move (heldGroups[(size_t) i]);
        heldGroups[(size_t) i] = nullptr;
        // Stored after the slot is filled, with release order, so a consumer that sees the new
        // head also sees the pointer.
        retireHead.store (head + 1, std::memory_order_release);
    }
}

int SFZSamplerModule::FindVoice (int id) const noexcept
{
    for (int v = 0; v < voiceCount; ++v)
        if (voices[(size_t) v].id == id)
            return v;
    return -1;
}

// Opens a slot that keeps the table in ascending id: with ids 40, 60 and 64, a new 62 goes to
// index 2 and 64 moves to 3. Voices may shift, so earlier indices and pointers into the table no
// longer hold. The caller must Reset the slot. Null means that 32 voices are in use and none is
// releasing.
SamplerVoice* SFZSamplerModule::InsertVoice (int id) noexcept
{
    if (voiceCount == kMaxVoices)
    {
        // Full: the quietest releasing voice makes room; without one the note is not played.
        int quietest = -1;
        for (int v = 0; v < voiceCount; ++v)
            if (voices[(size_t) v].released
                && (quietest < 0 || voices[(size_t) v].envelope < voices[(size_t) quietest].envelope))
                quietest = v;
        if (quietest < 0)
            return nullptr;
        RemoveVoiceAt (quietest);
    }
    int at = 0;
    while (at < voiceCount && voices[(size_t) at].id < id)
        ++at;
    // Runs from the top down so that each voice is copied before its slot is overwritten.
    for (int v = voiceCount; v > at; --v)
        voices[(size_t) v] = voices[(size_t) v - 1];
    ++voiceCount;
    return &voices[(size_t) at];
}

// Later voices move down one place, which keeps the id order. Group places are not given back
// here; ReleaseUnusedGroups finds them unused at the end of the block.
void SFZSamplerModule::RemoveVoiceAt (int index) noexcept
{
    for (int v = index; v + 1 < voiceCount; ++v)
        voices[(size_t) v] = voices[(size_t) v + 1];
    --voiceCount;
}

// Region B comes from layer 2, region A from layer 0 or 1 depending on the strike. Strike, legato
// and note must be set beforehand. A voice that finds neither region stays in the table but is
// silent.
void SFZSamplerModule::AssignRegions (SamplerVoice& voice, const int* layerHeld) noexcept
{
    using sfz_sampler_voice_detail::ChooseRegion;
    // Strike 0.5 becomes floor(64.0) = 64 and strike 1 becomes 127. Results below 2 become 1, so a
    // strike of 0 still fits regions whose range starts at velocity 1.
    const int velocity = std::clamp ((int) std::floor (voice.strike * 127.0 + 0.5) < 2
                                         ? 1 : (int) std::floor (voice.strike * 127.0 + 0.5), 1, 127);
    const int key = voice.note;
    if (layerHeld[2] >= 0)
        voice.regionB = { ChooseRegion (*heldGroups[(size_t) layerHeld[2]], velocity, key), layerHeld[2] };
    // An empty group gives no region but its place number was stored, so both are cleared
    // together.
    if (voice.regionB.region == nullptr)
        voice.regionB = {};
    // A legato note sounds through layer 2 alone when that region has audio; otherwise it goes on
    // to get a region A like other notes.
    if (voice.legato && voice.regionB.region != nullptr && ! voice.regionB.region->left.empty())
        return;
    // A strike of 0.3 asks for layer 1 and 0.8 for layer 0. If the wanted layer is empty, 1 -
    // layer picks the other one.
    int layer = voice.strike < 0.5 ? 1 : 0;
    if (layerHeld[layer] < 0)
        layer = 1 - layer;
    if (layerHeld[layer] < 0)
        return;
    const SampleRegion* region = ChooseRegion (*heldGroups[(size_t) layerHeld[layer]], velocity, key);
    if (region == nullptr)
        return;
    // The place is kept beside the region because it is what keeps the region's memory alive:
    // ReleaseUnusedGroups leaves a group held while a voice names its place.
    voice.regionA = { region, layerHeld[layer] };
    voice.layer = layer;
}

// Adds one region to the output, interpolating the sample, filtering it and then applying pressure
// and envelope. Position, filters and envelope carry over to the next block.
void SFZSamplerModule::RenderRegion (SamplerVoice& voice, bool isA, float* left, float* right, int n,
                                     double balance) noexcept
{
    const SampleRegion* region = isA ? voice.regionA.region : voice.regionB.region;
    float& position = isA ? voice.positionA : voice.positionB;
    if (! sfz_sampler_voice_detail::IsActive (region, position))
    {
        // Without a playable region the position goes on counting output samples. ProcessAudio
        // reads positionB as a measure of a follower voice's age, also when there is no region B.
        position += (float) n;
        return;
    }
    voice.activeThisBlock = true;
    (isA ? voice.renderedA : voice.renderedB) = true;
    SamplerLadderFilter& filterL = isA ? voice.filterAL : voice.filterBL;
    SamplerLadderFilter& filterR = isA ? voice.filterAR : voice.filterBR;
    const double rate = GetSampleRate();
    // Brightness 0 gives note 67, about 392 Hz, and 0.5 gives note 107, about 3951 Hz. Brightness
    // 1 gives note 147, near 39.8 kHz, so the limit of 0.49 times the rate keeps the cutoff below
    // half the sample rate.
    const float cutoff = (float) std::min (0.49 * rate, MidiToHz (67.0 + 80.0 * voice.prevBrightness));
    filterL.SetCutoff (cutoff);
    filterR.SetCutoff (cutoff);
    // Source samples per output sample. Pitch 72 on a region centred on 60, recorded at 44100 Hz
    // and played at 48000 Hz without glide, gives 2 * 0.91875 = 1.8375.
    const double step = std::pow (2.0, ((double) voice.pitch - region->pitch_keycenter + voice.glide) / 12.0)
                        * region->sampleRate / rate;
    // Dividing by the region's level evens out regions of different level: with gain 1 and balance
    // 1, level 0.5 gives 40 and level 1 gives 20. The balance is applied ahead of the filter.
    const double inputGain = region->gain * (balance * 20.0 / region->level);
    double p = voice.prevPressure;
    // Pressure moves in a straight line from last block's value to this one's, avoiding a jump at
    // the block edge. It is squared below, so 0.5 gives a gain of 0.25.
    const double dp = (voice.pressure - voice.prevPressure) / n;
    // Release decay per sample. The envelope falls below the 0.001 removal limit after about 1724
    // samples with 0.996, and after about 170 with 0.96 for a follower voice.
    const double factor = voice.followerVoice ? 0.96 : 0.996;
    const float* dataL = region->left.data();
    const float* dataR = region->right.empty() ? nullptr : region->right.data();
    // The loop may end beyond the region's end, so the later of the two bounds playback; `size`
    // additionally bounds the read to the loaded audio.
    const int limit = std::max (region->end, region->loop_end);
    const int size = (int) region->left.size();
    for (int i = 0; i < n; ++i)
    {
        int j = (int) position;
        // j is set along with the position, so the fraction below is measured from the sample
        // actually read.
        if (region->loop_end > 0 && j >= region->loop_end)
        {
            position = (float) region->loop_start;
            j = region->loop_start;
        }
        // Both j and j + 1 are read, so the last sample serves only as a right-hand neighbour.
        // Beyond it nothing is added, but the position still advances.
        if (j >= 0 && j + 1 < limit && j + 1 < size)
        {
            const float frac = position - (float) j;
            const float l = dataL[j] * (1.0f - frac) + dataL[j + 1] * frac;
            const float r = dataR != nullptr && j + 1 < (int) region->right.size()
                                ? dataR[j] * (1.0f - frac) + dataR[j + 1] * frac
                                : l;
            double yl = filterL.Process ((float) (l * inputGain));
            double yr = filterR.Process ((float) (r * inputGain));
            // Turns NaN, infinity and subnormal values into 0. The overload test in ProcessAudio
            // would miss a NaN, because comparing it with 10 is false.
            yl = std::isnormal (yl) ? 2.0 * yl : 0.0;
            yr = std::isnormal (yr) ? 2.0 * yr : 0.0;
            left[i] += (float) (yl * p * p * voice.envelope);
            right[i] += (float) (yr * p * p * voice.envelope);
            p += dp;
            if (voice.released)
                voice.envelope *= factor;
        }
        position = (float) ((double) position + step);
    }
}

void SFZSamplerModule::RenderVoice (SamplerVoice& voice, float* left, float* right, int n, double gainA,
                                    double gainB) noexcept
{
    // Cleared first because RenderRegion only ever raises these flags.
    voice.activeThisBlock = voice.renderedA = voice.renderedB = false;
    RenderRegion (voice, true, left, right, n, gainA);
    RenderRegion (voice, false, left, right, n, gainB);
}

// Keeps the last 1024 mono samples and takes their root mean square as the level, with the history
// newest first. ProcessAudio compares the newest entry with the nine before it to notice a rising
// input.
void SFZSamplerModule::TrackInput (const DedoridAudioBlock& block, float* mono) noexcept
{
    block.SumToMono (mono);
    const int n = std::clamp (block.sampleCount, 0, (int) MonoBuffer::kCapacity);
    for (int i = 0; i < n; ++i)
    {
        inputRing[(size_t) inputIndex] = mono[i];
        inputIndex = (inputIndex + 1) % kInputRingSize;
    }
    double sum = 0.0;
    for (float x : inputRing)
        sum += (double) x * x;
    previousLevel = level;
    // The level rises at once but at most halves per block: after 0.1, silence gives no less than
    // 0.05 and then 0.025.
    level = std::max (std::sqrt (sum / kInputRingSize), 0.5 * previousLevel);
    // Shifts from the oldest entry down, so each value is copied before it is overwritten.
    for (int i = kLevelHistorySize - 1; i > 0; --i)
        levelHistory[(size_t) i].store (levelHistory[(size_t) i - 1].load (std::memory_order_relaxed),
                                        std::memory_order_relaxed);
    levelHistory[0].store ((float) (level * 30.0), std::memory_order_relaxed);
}

DedoridFrame* SFZSamplerModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    using sfz_sampler_voice_detail::CurrentPitch;
    if (block == nullptr)
        return frame;
    // A group was put into a layer: every voice goes.
    if (clearVoices.exchange (false, std::memory_order_acq_rel))
        voiceCount = 0;

    float mono[MonoBuffer::kCapacity] = {};
    const int inputCount = std::clamp (block->sampleCount, 0, (int) MonoBuffer::kCapacity);
    // Must come before the output is cleared: the input and the output share this block, and
    // `mono` keeps the input for the follower.
    TrackInput (*block, mono);
    StereoBuffer* stereo = block->MakeStereo();
    if (stereo == nullptr)
        return frame;
    // RenderRegion adds to these buffers, so they have to start at zero.
    std::fill (stereo->left, stereo->left + MonoBuffer::kCapacity, 0.0f);
    std::fill (stereo->right, stereo->right + MonoBuffer::kCapacity, 0.0f);
    const int n = std::clamp (stereo->sampleCount, 0, (int) MonoBuffer::kCapacity);
    const float rate = (float) GetSampleRate();

    const double x = GetParameterValue (10, true);
    // An equal-power balance: x = 1 gives gains 1 and 0, x = 0.5 gives about 0.707 for both, and
    // the squares add up to 1.
    const double gainA = std::sin (x * sfz_sampler_voice_detail::kHalfPi);
    const double gainB = std::sin ((1.0 - x) * sfz_sampler_voice_detail::kHalfPi);

    // The layers as this block sees them; the section keeps them alive until they are held.
    int layerHeld[kLayerCount] = { -1, -1, -1 };
    for (int l = 0; l < kLayerCount; ++l)
    {
        const HandOverReader::Section section (layers[(size_t) l].Reader());
        Group* current = layers[(size_t) l].Read();
        int held = HoldGroup (current);
        // Every hold place is taken (replaced groups wait for the message thread's sweep): the
        // layer keeps playing the group it played last block and takes the new one once a
        // place is free, rather than going silent.
        const int last = lastLayerHeld[(size_t) l];
        if (held < 0 && current != nullptr && last >= 0 && heldGroups[(size_t) last] != nullptr)
            held = last;
        // ReleaseUnusedGroups counts this place as used, so the group remembered in lastLayerHeld
        // is still there for the fallback in the next block.
        layerHeld[l] = held;
        lastLayerHeld[(size_t) l] = held;
    }

    // Voices are taken as released until a note claims them below, so a note that is missing from
    // the frame starts its release without a separate note-off.
    for (int v = 0; v < voiceCount; ++v)
        voices[(size_t) v].released = true;

    // The input follower's voice of this block, when it has one.
    const DedoridFrame::Voice* followed = nullptr;
    if (follower != nullptr && GetParameterValue (0, true) > 0.5f)
        followed = follower->Track (mono, inputCount, frame);

    const ParameterBlock* nodes = liveParameters;
    const TransportState* transport = hostApi->GetTransport();
    const float t = transport != nullptr ? (float) transport->beatClock.load (std::memory_order_relaxed) : 4.0f;
    // Without live parameters each node answers 0. Pressure is then 0 as well, and the voice is
    // silent.
    auto evaluate = [&] (int node, const DedoridFrame::Voice& fv) -> double {
        if (nodes == nullptr)
            return 0.0;
        return (*nodes)[node].EvaluateForNote (&fv, fv.age * 128, rate, t);
    };
    // The old values are saved before the new ones are read, since RenderRegion starts its
    // pressure ramp and takes its cutoff from them. A glide node value of 0..1 becomes -1..+1
    // semitones.
    auto follow = [&] (SamplerVoice& voice, const DedoridFrame::Voice& fv) {
        voice.pitch = CurrentPitch (fv);
        voice.prevPressure = voice.pressure;
        voice.prevBrightness = voice.brightness;
        voice.prevGlide = voice.glide;
        voice.pressure = evaluate (3, fv);
        voice.brightness = std::clamp (evaluate (4, fv), 0.0, 1.0);
        voice.glide = (evaluate (5, fv) - 0.5) * 2.0;
    };

    // One place more than the frame can hold, for the follower's note, which is entered as -1.
    int newNotes[DedoridFrame::kMaxVoices + 1];
    int newCount = 0;
    const int frameCount = frame != nullptr ? std::clamp (frame->voiceCount, 0, (int) DedoridFrame::kMaxVoices) : 0;
    for (int f = 0; f < frameCount; ++f)
    {
        const auto& fv = frame->voices[f];
        const float current = CurrentPitch (fv);
        SamplerVoice* match = nullptr;
        for (int v = 0; v < voiceCount && match == nullptr; ++v)
        {
            auto& voice = voices[(size_t) v];
            if (voice.id == fv.nid
                || (voice.followerVoice && voice.positionB < 1000.0f && voice.envelope == 1.0
                    && std::abs (voice.pitch - current) < 1.1f))
                match = &voice;
        }
        if (match != nullptr)
        {
            follow (*match, fv);
            match->released = false;
            match->followerVoice = false;
        }
        else
            newNotes[newCount++] = fv.nid;
    }

    if (followed != nullptr)
    {
        // Released follower voices of the follower's note go on; else a rising input level
        // starts a new one.
        const int key = (int) std::lround (CurrentPitch (*followed));
        bool updated = false;
        for (int v = 0; v < voiceCount; ++v)
        {
            auto& voice = voices[(size_t) v];
            if (voice.released && voice.followerVoice && (int) std::floor (voice.pitch + 0.5f) == key)
            {
                follow (voice, *followed);
                voice.released = false;
                updated = true;
            }
        }
        if (! updated)
        {
            // The newest level must exceed the lowest of the nine before it by a small margin. A
            // steady 3.0 gives 2.997, which is not above 3.0; with a lowest of 2.9 the note
            // starts.
            float lowest = std::min (levelHistory[1].load (std::memory_order_relaxed), 99999.0f);
            for (int i = 2; i <= 9; ++i)
                lowest = std::min (lowest, levelHistory[(size_t) i].load (std::memory_order_relaxed));
            if (levelHistory[0].load (std::memory_order_relaxed) * 0.999f > lowest)
                newNotes[newCount++] = -1;
        }
    }

    // Counts voices whose release starts in this block, as their envelope is still exactly 1.0. If
    // there are any, new notes count as legato. This has to precede rendering, which lowers the
    // envelope.
    int ended = 0;
    for (int v = 0; v < voiceCount; ++v)
        if (voices[(size_t) v].released && voices[(size_t) v].envelope == 1.0)
            ++ended;

    // New voices are added after matching is finished, because InsertVoice shifts or removes
    // entries of the table the loops above walk through.
    for (int k = 0; k < newCount; ++k)
    {
        const DedoridFrame::Voice* fv = newNotes[k] == -1 ? followed : nullptr;
        for (int f = 0; f < frameCount && fv == nullptr && newNotes[k] != -1; ++f)
            if (frame->voices[f].nid == newNotes[k])
                fv = &frame->voices[f];
        if (fv == nullptr)
            continue;
        SamplerVoice* voice = InsertVoice (fv->nid);
        // A note without a slot is skipped for this block. If the next frame still has it, it is
        // tried again as a new note.
        if (voice == nullptr)
            continue;
        voice->Reset (fv->nid, rate);
        // Evaluated once at the start of the note; later blocks leave it alone, so the choice of
        // layer and velocity stands for the voice's life.
        voice->strike = evaluate (2, *fv);
        voice->legato = ended > 0 || fv->legato != 0;
        voice->note = (int) std::floor (CurrentPitch (*fv) + 0.5f);
        follow (*voice, *fv);
        // Overwrites the defaults that follow() copied from Reset. Otherwise the first block would
        // ramp the pressure from 0.5 and filter with a brightness of 0.5.
        voice->prevPressure = voice->pressure;
        voice->prevBrightness = voice->brightness;
        voice->prevGlide = voice->glide;
        voice->followerVoice = newNotes[k] <= 0;
        AssignRegions (*voice, layerHeld);
    }

    bool sounding[kLayerCount] = {};
    for (int v = 0; v < voiceCount; ++v)
    {
        auto& voice = voices[(size_t) v];
        RenderVoice (voice, stereo->left, stereo->right, n, gainA, gainB);
        // Layers 0 and 1 count as sounding only for held notes, while layer 2 also counts during
        // release.
        if (! voice.released && voice.renderedA && (voice.layer == 0 || voice.layer == 1))
            sounding[voice.layer] = true;
        if (voice.renderedB)
            sounding[2] = true;
    }
    for (int l = 0; l < kLayerCount; ++l)
        (void) layerSounding[(size_t) l].exchange (sounding[l] ? 1 : 0, std::memory_order_relaxed);

    // One sample beyond 10 silences the whole block on both channels. The voices themselves are
    // kept and go on in the next block.
    for (int i = 0; i < n; ++i)
        if (std::abs (stereo->left[i]) > 10.0f || std::abs (stereo->right[i]) > 10.0f)
        {
            std::fill (stereo->left, stereo->left + MonoBuffer::kCapacity, 0.0f);
            std::fill (stereo->right, stereo->right + MonoBuffer::kCapacity, 0.0f);
            break;
        }

    // Walks backwards because RemoveVoiceAt moves later voices down; going forwards would skip the
    // one after each removal. A held voice whose sample has run out stays, since without it the
    // next block would take the note for a new one and start the sample again.
    for (int v = voiceCount - 1; v >= 0; --v)
    {
        const auto& voice = voices[(size_t) v];
        if (voice.envelope < 0.001 || (voice.released && ! voice.activeThisBlock))
            RemoveVoiceAt (v);
    }
    // Comes after the removals so that groups used only by voices that have just ended can go in
    // this same block.
    ReleaseUnusedGroups (layerHeld);

    // Panel values from the loudest note.
    const DedoridFrame::Voice* loudest = nullptr;
    float loudestPressure = 0.0f;
    for (int f = 0; f < frameCount; ++f)
    {
        const auto& fv = frame->voices[f];
        const float pressure = std::max (1.0f, fv.pressure.values[fv.pressure.index]);
        if (loudest == nullptr || pressure > loudestPressure)
        {
            loudest = &fv;
            loudestPressure = pressure;
        }
    }
    // With no note in the frame the values keep what was last stored, so the panel's knobs stay
    // where the last note left them.
    if (loudest != nullptr && nodes != nullptr)
    {
        for (int node = 2; node <= 16; ++node)
            knobValues[(size_t) node].store ((*nodes)[node].EvaluateForNote (loudest, n * (loudest->age - 1), rate, t),
                                             std::memory_order_relaxed);
        if (loudest->note <= 0)
            knobValues[20].store (-1.0f, std::memory_order_relaxed);
    }
    return frame;
}
