// The player's live-track operations and the live-track part of its block step.

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/ModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "livetracks/LiveAudio.h"
#include "livetracks/LiveTrack.h"

#include <algorithm>
#include <cmath>

namespace dedorid_player_live_detail
{
constexpr float kOnsetMs = 20.0f; // a voice younger than this counts as an onset

// One 4/4 bar at bpm in ms, computed as the live track computes its sixteenth.
int CountInMs (int bpm) noexcept
{
    // At 120 bpm there are 0.002 beats per ms, so a beat lasts 500 ms and this sixteenth 125 ms. A
    // bpm of 0 or less counts as 1, which keeps the division finite.
    const float sixteenth = 1.0f / (static_cast<float> (std::max (bpm, 1)) / 60.0f / 1000.0f) * 0.25f;
    return static_cast<int> (LiveTrack::kCountInSixteenths * sixteenth);
}
} // namespace dedorid_player_live_detail

std::shared_ptr<LiveTrack> DedoridPlayer::GetLiveTrack() const
{
    return liveTrack.Share();
}

std::shared_ptr<LiveAudio> DedoridPlayer::GetLiveAudio() const
{
    return liveAudio.Share();
}

// Refused while a take is recording or when the track rejects the request; in both cases the
// earlier LiveAudio stays published. The track is made on first use and kept for later takes,
// while an accepted start gets a new LiveAudio.
bool DedoridPlayer::StartLiveRecording (int bpm)
{
    const std::lock_guard<std::mutex> guard (liveControlLock);
    auto track = liveTrack.Share();
    if (track != nullptr && track->IsRecording())
        return false;
    if (track == nullptr)
    {
        track = std::make_shared<LiveTrack> (*audioReader);
        // The sink holds its own copy of api rather than the player's this, so logging from a
        // track that is still shared elsewhere does not go through the player.
        if (api != nullptr)
            track->SetLogSink ([hostApi = api] (std::string_view line) { hostApi->Log (line, true); });
        liveTrack.Publish (track, retired);
    }
    if (! track->RequestStart (bpm))
        return false;

    // The rate last seen by LiveTrackStep gives way to the engine's own when that is above 0;
    // 44100 stands in when neither is positive.
    int rate = liveSampleRate.load (std::memory_order_relaxed);
    if (engine != nullptr && engine->GetSampleRate() > 0)
        rate = engine->GetSampleRate();
    auto audio = std::make_shared<LiveAudio> (rate > 0 ? rate : 44100);
    // Started before it is published, so the audio thread cannot pick up a LiveAudio without its
    // count-in.
    audio->Start (dedorid_player_live_detail::CountInMs (bpm));
    liveAudio.Publish (audio, retired);
    track->SetLiveAudio (std::move (audio));
    return true;
}

bool DedoridPlayer::RestartLiveRecording()
{
    // The tempo is read in an inner scope because StartLiveRecording takes the same non-recursive
    // mutex; calling it with the lock held would deadlock. A take still recording makes that call
    // answer false.
    int bpm = 0;
    {
        const std::lock_guard<std::mutex> guard (liveControlLock);
        const auto track = liveTrack.Share();
        if (track == nullptr)
            return false;
        bpm = track->GetBpm();
    }
    return StartLiveRecording (bpm);
}

bool DedoridPlayer::IsLiveRecording() const
{
    const auto track = liveTrack.Share();
    return track != nullptr && track->IsRecording();
}

void DedoridPlayer::StopLiveTrack()
{
    const std::lock_guard<std::mutex> guard (liveControlLock);
    if (const auto track = liveTrack.Share())
        track->RequestStop();
    if (const auto audio = liveAudio.Share())
        audio->SwapReader();
}

void DedoridPlayer::PlayLiveTrack()
{
    // Called before the guard below, since it locks liveControlLock itself.
    StopLiveTrack();
    const std::lock_guard<std::mutex> guard (liveControlLock);
    if (const auto track = liveTrack.Share())
        track->RequestPlay();
}

void DedoridPlayer::SeekLiveTrack (int ms)
{
    const std::lock_guard<std::mutex> guard (liveControlLock);
    if (const auto track = liveTrack.Share())
        track->RequestSeek (ms);
    // Rounds to the nearest sample: 5 ms at 44100 Hz is 220.5, giving 221. The product is formed
    // in double because 44100 times ms would overflow an int beyond about 48.7 seconds.
    if (const auto audio = liveAudio.Share())
        audio->SetReadPosition (static_cast<int> (std::floor (static_cast<double> (audio->GetSampleRate()) * ms / 1000.0 + 0.5)));
}

// Age 0 is the sixteenth now running and higher ages go back in time; an age outside the history
// gives an empty set.
NoteSet DedoridPlayer::GetOnsetMask (int age) const noexcept
{
    // Relaxed: each mask is one word; a reader may see a block's masks half shifted.
    return age >= 0 && age < kOnsetHistory ? onsetHistory[age].load (std::memory_order_relaxed) : 0;
}

NoteSet DedoridPlayer::GetOnsetTableEntry (int index) const noexcept
{
    return index >= 0 && index < kOnsetTable ? onsetTable[index].load (std::memory_order_relaxed) : 0;
}

void DedoridPlayer::LiveTrackStep (const DedoridAudioBlock& input, int sampleRate) noexcept
{
    // Stored ahead of the null test, so the first StartLiveRecording can find a rate even though
    // no track existed until then.
    liveSampleRate.store (sampleRate, std::memory_order_relaxed);
    LiveTrack* track = liveTrack.Read();
    if (track == nullptr)
        return;

    // While the take plays back, the played notes are muted and the take's voices go on
    // down the chain as the player's note frame.
    const auto playingBack = [track] { return track->IsPlaying() && ! track->IsRecordingNow(); };
    if (playingBack())
        noteFrame.voiceCount = 0;
    // Process runs between two fresh checks of the playback state: the first decides what it is
    // given, the second whether its output frame replaces the notes.
    track->Process (noteFrame);
    if (playingBack())
    {
        const DedoridFrame& take = track->GetOutputFrame();
        noteFrame.voiceCount = take.voiceCount;
        std::copy (take.voices, take.voices + take.voiceCount, noteFrame.voices);
    }

    // Taken once after Process, so the audio feed and the onset table agree on whether this block
    // belongs to the recording.
    const bool recordingNow = track->IsRecordingNow();
    if (recordingNow)
        if (LiveAudio* audio = liveAudio.Read())
        {
            const int n = std::clamp (static_cast<int> (input.sampleCount), 0, kBufferSize);
            // Both sides start at the one scratch buffer that SumToMono fills below; a matching
            // stereo or mono input is passed on directly instead.
            const float* left = liveFeed[0];
            const float* right = liveFeed[0];
            if (input.format == DedoridAudioBlock::Stereo && input.stereo != nullptr)
            {
                left = input.stereo->left;
                right = input.stereo->right;
            }
            else if (input.format == DedoridAudioBlock::Mono && input.mono != nullptr)
            {
                left = right = input.mono->samples;
            }
            else
            {
                input.SumToMono (liveFeed[0]);
            }
            audio->PushFeed (left, right, n); // a full feed drops the block
        }

    // Onset masks: a new recording clears the table.
    if (track->GetRecordingsStarted() != onsetTake)
    {
        // Comparing take counts, not a recording flag, also catches a take that was stopped and
        // started again between two blocks.
        onsetTake = track->GetRecordingsStarted();
        for (auto& mask : onsetTable)
            mask.store (0, std::memory_order_relaxed);
    }
    const float sixteenth = track->GetSixteenth();
    onsetSumMs += noteFrame.blockMs;
    while (sixteenth > 0.0f && onsetSumMs > sixteenth)
    {
        // The remainder is carried over, so slots do not drift: with 125 ms sixteenths, a sum of
        // 127.6 shifts once and leaves 2.6. The loop's test for a positive sixteenth also keeps a
        // zero length from looping forever.
        onsetSumMs -= sixteenth;
        // Runs from the oldest slot down, so a mask is copied before it is overwritten; the other
        // direction would spread slot 0 through the history.
        for (int i = kOnsetHistory - 1; i > 0; --i)
            onsetHistory[i].store (onsetHistory[i - 1].load (std::memory_order_relaxed), std::memory_order_relaxed);
        onsetHistory[0].store (0, std::memory_order_relaxed);
    }
    NoteSet onsets = 0;
    const int voices = std::clamp (static_cast<int> (noteFrame.voiceCount), 0, DedoridFrame::kMaxVoices);
    for (int v = 0; v < voices; ++v)
        if (ScaledCount (noteFrame.voices[v], noteFrame.blockMs) < dedorid_player_live_detail::kOnsetMs)
            onsets |= NoteSetBit (noteFrame.voices[v].note);
    // A voice stays an onset for several blocks, so its bit is merged in repeatedly; near a
    // boundary it can appear in two neighbouring sixteenths.
    onsetHistory[0].fetch_or (onsets, std::memory_order_relaxed);
    if (recordingNow && onsets != 0 && sixteenth > 0.0f)
    {
        const double at = std::floor (track->GetPosition() + 0.5);
        // Picks the nearest sixteenth: at 125 ms each, position 180 gives 1 and 190 gives 2. The
        // value stays a double until the range test, so the int cast cannot overflow.
        const double index = std::floor (at / sixteenth + 0.5);
        if (index >= 0.0 && index < kOnsetTable)
            onsetTable[static_cast<int> (index)].fetch_or (onsets, std::memory_order_relaxed);
    }
}
