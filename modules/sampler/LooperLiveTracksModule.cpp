// LiveTracks::LiveTracksModule: recording voices into slots and notes, and replaying the loop.

#include "modules/sampler/LooperLiveTracksModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/TransportState.h"
#include "framework/VoiceHarmonics.h"

#include <algorithm>
#include <cmath>

namespace LiveTracks
{
// Each pitch and pressure is also written one place ahead, so the sample after the last repeats it
// and both arrays need kMaxSamples + 1 places. A full slot ignores further samples, which cuts the
// note at that length.
void VoiceSlot::Append (const DedoridFrame::Voice& voice) noexcept
{
    if (count >= kMaxSamples)
        return;
    const float p = voice.pitch.Current();
    const float q = std::max (voice.pressure.Current(), 1.0f);
    pitch[count] = pitch[count + 1] = p;
    pressure[count] = pressure[count + 1] = q;
    // Stored one place up; PlayLoop reads the amplitudes back with the same shift.
    for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
        harmonics[count].amplitude[h + 1] = voice.harmonics[h].amplitude;
    ++count;
}

LiveTracksModule::LiveTracksModule (ModuleAPI& api, juce::AudioFormatManager& formatsToUse, int maxSecondsToUse,
                                    const LoadData& data)
    : FileBasedDedoridModule (api, 2, "*.wav", "Select a .wav file", 1),
      formats (formatsToUse),
      slots (new VoiceSlot[kSlots]),
      loop (std::make_unique<LoopNotes>()),
      output (std::make_unique<DedoridFrame>()),
      maxSeconds (maxSecondsToUse)
{
    output->Clear();
    ResetStoredParameters();
    for (int index : { 0, 1, 3, 10, 11 })
        api.SetSlotSetting (0, index, 3);
    api.SetSlotSetting (0, 12, 2);
    api.SetSlotSetting (0, 13, 2);
    // The state block is the fallback, read only when there are no settings or they fail to load.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            (void) LoadState (data.state, data.stateSize);
}

LiveTracksModule::~LiveTracksModule() = default;

void LiveTracksModule::StoreParameter (int index, float value) noexcept
{
    if (storedParameters != nullptr)
        (*storedParameters)[index].StoreValue (value);
}

void LiveTracksModule::ResetStoredParameters() noexcept
{
    StoreParameter (0, 1.0f);
    StoreParameter (1, 0.0f);
    StoreParameter (2, 0.0f);
    StoreParameter (3, 0.5f);
    for (int i = 10; i <= 13; ++i)
        StoreParameter (i, 0.0f);
}

void LiveTracksModule::Prepare (uint8_t, int rate, int)
{
    sampleRate.store ((double) rate, std::memory_order_relaxed);
}

std::string LiveTracksModule::TakeResource (const std::string&)
{
    return "no resources accepted";
}

// A block is 128 frames: 120 BPM at 48000 Hz gives 0.5 * 48000 / 128 = 187.5 blocks. A tempo of
// zero or less gives 0, so callers must check before dividing by the result.
double LiveTracksModule::BlocksPerBeat (double bpm, double rate) noexcept
{
    return bpm > 0.0 ? (60.0 / bpm) * rate / 128.0 : 0.0;
}

// Gives the loop note, by index, that an output voice is playing. An id of 0 marks a free entry
// and is never matched.
int LiveTracksModule::FindMappedNote (int noteId) const noexcept
{
    for (const auto& entry : voiceMap)
        if (entry.noteId != 0 && entry.noteId == noteId)
            return entry.note;
    return -1;
}

bool LiveTracksModule::IsMapped (int note) const noexcept
{
    for (const auto& entry : voiceMap)
        if (entry.noteId != 0 && entry.note == note)
            return true;
    return false;
}

// Takes the first entry that is free or already has this id; PlayLoop passes a fresh id for each
// voice it starts.
void LiveTracksModule::Map (int noteId, int note) noexcept
{
    for (auto& entry : voiceMap)
        if (entry.noteId == 0 || entry.noteId == noteId)
        {
            entry = { noteId, note };
            return;
        }
}

void LiveTracksModule::Unmap (int noteId) noexcept
{
    for (auto& entry : voiceMap)
        if (entry.noteId == noteId)
            entry = {};
}

void LiveTracksModule::EmptyLoop() noexcept
{
    // The old notes' store is reused: nothing refers to it once the list and the map are empty.
    loop->Clear();
    for (auto& entry : voiceMap)
        entry = {};
    // Only the counts are reset here; a slot's id and start block are cleared by CloseSlot.
    for (int i = 0; i < kSlots; ++i)
        slots[i].count = 0;
    loopBlocks.store (0, std::memory_order_relaxed);
    loop->ClearLevels();
}

// Fixes the loop length in whole beats from the last beat Process saw while recording. From beat 4
// to 11.9 at 187.5 blocks per beat, 7.9 rounds to 8 beats and the loop is 1500 blocks long. The
// clamp keeps the conversion to int defined.
void LiveTracksModule::FinishRecording (double bpm) noexcept
{
    const double rate = sampleRate.load (std::memory_order_relaxed);
    const double blocksPerBeat = BlocksPerBeat (bpm, rate);
    const double beats = std::floor (lastBeat - startBeat.load (std::memory_order_relaxed) + 0.5);
    loopBlocks.store ((int) std::clamp (std::floor (beats * blocksPerBeat + 0.5), -1.0e9, 1.0e9),
                      std::memory_order_relaxed);
    lastBeat = 0.0;
    recordedRate = (int) std::floor (rate + 0.5);
    recordedBpm.store (bpm < 11.0 ? 10.0 : bpm, std::memory_order_relaxed);
    recording.store (false, std::memory_order_relaxed);
}

// Runs once per block in a fixed order: a pending clear, starting or ending a recording, the loop
// position, collecting the input voices, then replay. The later steps rely on the recording flag
// and loop length the earlier ones have just set. The input frame is returned unchanged while
// recording, busy or not playing; otherwise the module's own output frame is returned.
DedoridFrame* LiveTracksModule::Process (DedoridFrame* in) noexcept
{
    if (in == nullptr || busy.load (std::memory_order_acquire))
        return in;

    const TransportState* transport = hostApi->GetTransport();
    const bool running = transport != nullptr && (transport->playing.load (std::memory_order_relaxed) & 1) != 0;
    // Without a transport the tempo is 120 at beat 0 and nothing counts as running, so no
    // recording can start.
    const int bpm = transport != nullptr ? transport->tempo.load (std::memory_order_relaxed) : 120;
    const double beat = transport != nullptr ? transport->ppqPosition.load (std::memory_order_relaxed) : 0.0;
    currentBeat.store ((float) beat, std::memory_order_relaxed);
    const float rec = GetParameterValue (1, true);
    const float play = GetParameterValue (0, true);
    const double rate = sampleRate.load (std::memory_order_relaxed);

    // A parameter of exactly 0.5 leaves the playing flag as it is.
    auto followPlayback = [&] {
        if (play < 0.5f)
            playing.store (false, std::memory_order_relaxed);
        else if (play > 0.5f)
            playing.store (true, std::memory_order_relaxed);
    };

    // The exchange consumes the request, so it is served once. Because this comes before the
    // recording test, a clear with record still on and the transport running starts a new
    // recording in the same block.
    if (clearRequest.exchange (false, std::memory_order_relaxed))
    {
        EmptyLoop();
        playing.store (false, std::memory_order_relaxed);
        recording.store (false, std::memory_order_relaxed);
    }

    if (! recording.load (std::memory_order_relaxed))
    {
        if (running && rec > 0.5f)
        {
            EmptyLoop();
            // Rounds to the nearest bar, which may lie ahead. With four beats to a bar, beat 5
            // gives 4, but beat 6.5 gives 8.
            startBeat.store ((float) (kBeatsPerBar * std::floor (beat / kBeatsPerBar + 0.5)), std::memory_order_relaxed);
            recording.store (true, std::memory_order_relaxed);
        }
        else
            followPlayback();
    }
    else
    {
        // Seconds since the start, reckoned at the present tempo.
        const double elapsed = bpm > 0 ? (60.0 / bpm) * (beat - startBeat.load (std::memory_order_relaxed)) : 0.0;
        if (elapsed > maxSeconds)
        {
            FinishRecording (bpm);
            // Switches the record parameter off, or the next block would start a new recording and
            // empty this loop.
            StoreParameter (1, 0.0f);
        }
        else if (running && rec >= 0.5f)
            followPlayback();
        else
        {
            FinishRecording (bpm);
            const int length = loopBlocks.load (std::memory_order_relaxed);
            // A note can start before the loop does, because CloseSlot moves starts earlier. It is
            // wrapped to the loop's end: -3 in a loop of 1500 becomes 1497. Without the length
            // test a length of 0 would never end the inner loop.
            for (int i = 0; i < loop->Count() && length > 0; ++i)
            {
                auto& note = loop->At (i);
                while (note.startBlock < 0)
                    note.startBlock += length;
            }
        }
    }

    // Read again after the changes above. In the block that ends a recording it is already false,
    // which makes RecordVoices close the open slots into the loop.
    const bool isRecording = recording.load (std::memory_order_relaxed);
    const double start = startBeat.load (std::memory_order_relaxed);
    const double blocksPerBeat = BlocksPerBeat (bpm, rate);
    const int k = (int) std::clamp (std::floor (blocksPerBeat * (beat - start) + 0.5), -1.0e9, 1.0e9);
    int n = 0;
    float loopPhase = 0.0f;
    int position = 0; // the loop block played now, 0 .. n - 1
    if (isRecording)
    {
        const auto bf = (float) blocksPerBeat;
        // While recording, the length is simply the blocks elapsed so far.
        n = (int) std::clamp (std::floor (bf * ((float) beat - (float) start) + 0.5f), -1.0e9f, 1.0e9f);
    }
    else
    {
        n = loopBlocks.load (std::memory_order_relaxed);
        const double bpmRecorded = recordedBpm.load (std::memory_order_relaxed);
        const auto br = (float) BlocksPerBeat (bpmRecorded, rate);
        if (bpmRecorded != 0.0 && n > 0 && br > 0.0f)
        {
            // The divisor is the loop length in beats. With 1500 blocks at 187.5 per beat that is
            // 8, so 10 beats after the start the phase is 0.25 and the position below is 1875 mod
            // 1500 = 375.
            const float turns = ((float) beat - (float) start) / ((float) n / br);
            loopPhase = turns - std::trunc (turns);
            if (! std::isfinite (loopPhase))
                loopPhase = 0.0f;
            // Replay counts whole blocks in double precision on the recording's grid (the
            // rounding of k), so each recorded block plays once per pass, in order; the
            // single-precision phase above is only what the panel shows.
            const double blocks = std::floor ((double) br * (beat - start) + 0.5);
            if (std::isfinite (blocks))
            {
                // fmod keeps the sign, so a beat before the start needs the length added: -100
                // becomes 1400.
                const auto wrapped = (long long) std::fmod (blocks, (double) n);
                position = (int) (wrapped < 0 ? wrapped + n : wrapped);
            }
        }
    }
    phase.store (loopPhase, std::memory_order_relaxed);

    // Negative until the rounded start bar is reached; voices are not collected before it.
    if (k >= 0)
        RecordVoices (*in, isRecording, k);
    if (isRecording)
    {
        // FinishRecording measures the loop up to this beat, not up to the block in which
        // recording stops.
        lastBeat = beat;
        int largest = 0;
        int opened = -1;
        for (int i = 0; i < kSlots; ++i)
            if (slots[i].count > largest)
            {
                largest = slots[i].count;
                opened = i;
            }
        // These conditions single out the block in which the first note begins: no note is
        // finished yet and the longest open slot holds one sample.
        if (beat > kBeatsPerBar && loop->Count() == 0 && largest == 1 && opened >= 0)
        {
            // The first note moves the loop's start to its bar; open slots keep their place in
            // the loop by moving their start block with it.
            const double moved = kBeatsPerBar * std::trunc (beat / kBeatsPerBar);
            // At 187.5 blocks per beat, moving the start from beat 4 to 12 shifts by 1500, so a
            // slot begun at block 1590 now begins at 90.
            const int shift = (int) std::floor ((moved - start) * blocksPerBeat + 0.5);
            startBeat.store ((float) moved, std::memory_order_relaxed);
            for (int i = 0; i < kSlots; ++i)
                if (slots[i].noteId != 0)
                    slots[i].startBlock -= shift;
        }
    }

    DedoridFrame::CopyEvents (*output, *in);
    output->blockMs = in->blockMs;
    PlayLoop (*in, n, position);

    if (isRecording)
        return in;
    return playing.load (std::memory_order_relaxed) ? output.get() : in;
}

// Works on voices left in the output frame by earlier calls. Mapped voices whose note still sounds
// get their next sample, all others are removed and unmapped, and then notes that sound but have
// no voice are started. The map ties a voice's id to an index in the note list, so both must be
// emptied together. With a length of 0 or less, every voice is removed and none started.
void LiveTracksModule::PlayLoop (const DedoridFrame& in, int n, int position) noexcept
{
    (void) in;
    DedoridFrame& out = *output;
    const int count = loop->Count();
    const NoteRecord* notes = loop->Data();

    // The note's sample at this loop block (this pass, or the note's tail running over the
    // loop's end into the next pass), or -1 when it is not sounding.
    auto readIndex = [&] (const NoteRecord& note) {
        // In a loop of 1500, a note starting at 1450 with 100 samples is found at position 20
        // through 1520, as sample 70.
        const long long start = note.startBlock;
        for (const long long at : { (long long) position, (long long) position + n })
            if (start <= at && at < start + note.count)
                return (int) (at - start);
        return -1;
    };
    // An index outside the note pushes silence instead of reading past its samples.
    auto pushSample = [] (DedoridFrame::Voice& voice, const NoteRecord& note, int j) {
        if (j >= 0 && j < note.count)
        {
            voice.PushValues (0.0f, note.pitch[j], note.pressure[j], EstimateBrightness (note.harmonics[j].amplitude));
            for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
                voice.harmonics[h].amplitude = note.harmonics[j].amplitude[h + 1];
        }
        else
        {
            voice.PushValues (0.0f, 0.0f, 0.0f, 0.0f);
            for (auto& harmonic : voice.harmonics)
                harmonic.amplitude = 0.0f;
        }
    };

    bool matched[DedoridFrame::kMaxVoices] {};
    if (n > 0)
    {
        // Voices beyond this limit stay unmatched and are removed below.
        const int voices = std::min (out.voiceCount, kMaxLoopVoices);
        for (int i = 0; i < voices; ++i)
        {
            auto& voice = out.voices[i];
            const int r = FindMappedNote (voice.nid);
            if (r < 0 || r >= count)
                continue;
            const int j = readIndex (notes[r]);
            if (j < 0)
                continue;
            matched[i] = true;
            pushSample (voice, notes[r], j);
        }
    }
    // Goes from the end, so a removal disturbs only places already visited and matched[i] still
    // belongs to voice i.
    for (int i = out.voiceCount - 1; i >= 0; --i)
        if (! matched[i])
        {
            Unmap (out.voices[i].nid);
            out.RemoveVoiceAt (i);
        }
    if (n <= 0)
        return;

    for (int r = 0; r < count; ++r)
    {
        const NoteRecord& note = notes[r];
        // A note that already has a voice must not be started a second time.
        if (readIndex (note) < 0 || IsMapped (r))
            continue;
        const float firstPitch = note.count > 0 ? note.pitch[0] : 0.0f;
        const float firstPressure = note.count > 0 ? std::max (note.pressure[0], 1.0f) : 1.0f;
        const float firstBrightness = note.count > 0 ? EstimateBrightness (note.harmonics[0].amplitude) : 0.0f;
        const int midi = (int) std::floor (firstPitch + 0.5f);
        const int id = TakeNoteId();
        // Negated so that a pressure that is not a number is refused too. The voice count test
        // keeps the output to eight voices.
        if (! (firstPressure > 0.0f && firstPressure <= 10000.0f) || midi < 2 || midi > 127 || out.voiceCount > 7)
            continue;
        auto& voice = out.voices[out.voiceCount++];
        // Starts on the rounded key, 60 for a pitch of 60.4; the exact pitch follows with the
        // first pushed sample.
        voice.Start (id, midi, (float) midi, firstPressure, 0.5f, 0, -1);
        voice.age -= 1;
        // A new voice begins with the note's sample 0; from the next call on, the sample follows
        // the loop position.
        pushSample (voice, note, note.count > 0 ? 0 : -1);
        Map (id, r);
    }
}

// Pairs input voices with open slots by id, closes the slots whose voice is gone, and then opens
// slots for new voices. Closing comes first so that a slot freed in this block can be taken again
// at once. With `take` false no slot is paired, so all of them are closed.
void LiveTracksModule::RecordVoices (const DedoridFrame& frame, bool take, int block) noexcept
{
    const int voices = std::clamp (frame.voiceCount, 0, (int) DedoridFrame::kMaxVoices);
    int slotOf[DedoridFrame::kMaxVoices];
    bool collected[kSlots] {};
    for (int v = 0; v < voices; ++v)
    {
        slotOf[v] = -1;
        if (! take || frame.voices[v].nid == 0)
            continue;
        for (int i = 0; i < kSlots; ++i)
            if (slots[i].noteId == frame.voices[v].nid)
            {
                slotOf[v] = i;
                collected[i] = true;
                break;
            }
    }
    for (int i = 0; i < kSlots; ++i)
        if (! collected[i])
            CloseSlot (i);
    if (! take)
        return;
    for (int v = 0; v < voices; ++v)
    {
        const auto& voice = frame.voices[v];
        int slot = slotOf[v];
        // When no slot is free the voice is skipped for this block and tried again in the next;
        // its start is then that later block.
        if (slot < 0 && voice.nid != 0)
            for (int i = 0; i < kSlots; ++i)
                if (slots[i].noteId == 0)
                {
                    slot = i;
                    slots[i].noteId = voice.nid;
                    slots[i].startBlock = block;
                    slots[i].count = 0;
                    break;
                }
        if (slot >= 0)
            slots[slot].Append (voice);
    }
}

void LiveTracksModule::CloseSlot (int k) noexcept
{
    VoiceSlot& slot = slots[k];
    // The start is moved earlier by kLeadBlocks and can become negative; Process wraps such starts
    // when the recording ends.
    if (slot.count > 0 && slot.startBlock > 0)
        (void) loop->Add (slot.noteId, slot.startBlock - kLeadBlocks, slot.count, slot.pitch, slot.pressure,
                          slot.harmonics);
    slot.count = 0;
    slot.startBlock = 0;
    // An id of 0 marks the slot as free, so this must come after Add has been given the id.
    slot.noteId = 0;
}
} // namespace LiveTracks
