#include "recognition/HexTrackerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "recognition/MonoTrackingModule.h"

#include <algorithm>
#include <cmath>

// The per-block merge of the six string trackers' results into the output frame.

namespace hex_tracker_merge_detail
{
constexpr int kHarmonics = DedoridFrame::kHarmonicCount;

// A channel number as a string's source: outside 0..7 reads channel 0.
int ValidChannel (int c) noexcept { return c >= 0 && c < 8 ? c : 0; }

// Rounded half away from zero.
int RoundNote (float p) noexcept { return static_cast<int> (std::lround (p)); }

float CurrentPressure (const DedoridFrame::Voice& v) noexcept { return std::max (v.pressure.Current(), 1.0f); }
} // namespace hex_tracker_merge_detail

// --- Merge -------------------------------------------------------------------------------------------

float HexTrackerModule::HarmonicSum (MonoTrackingModule& tracker, float f) const noexcept
{
    double sum = 0.0;
    for (int h = 1; h <= hex_tracker_merge_detail::kHarmonics; ++h)
        sum += tracker.SpectrumAt (static_cast<float> (h) * f);
    return static_cast<float> (sum);
}

bool HexTrackerModule::LouderOnAnotherString (int s, float f) const noexcept
{
    const float own = HarmonicSum (*stringTrackers[s], f);
    for (int l = 0; l < kStrings; ++l)
        if (l != s && HarmonicSum (*stringTrackers[l], f) > kCrosstalkGain * own)
            return true;
    return false;
}

bool HexTrackerModule::StartAccepted (MonoTrackingModule& tracker, int s, float pitch) const noexcept
{
    const int lim = std::clamp (stringNote[s], 23, 64);
    const int n = hex_tracker_merge_detail::RoundNote (pitch);
    if (n < lim || n > lim + 24 || n < 0 || n >= MinimalTrackingModule::kNotes)
        return false;
    const int count = tracker.chainSizes[n];
    if (count < 3 || count + tracker.previousChainSizes[n] < 5)
        return false;
    return HarmonicScore (tracker, static_cast<float> (MidiToHz (pitch)), 9, 1.0f) > 0.1f;
}

void HexTrackerModule::InsertCandidate (const DedoridFrame::Voice& voice, int s, bool accepted, bool replace) noexcept
{
    const float key = -CurrentPressureOf (voice);
    int at = 0;
    while (at < candidateCount && candidates[at].key < key)
        ++at;
    if (at < candidateCount && candidates[at].key == key)
    {
        if (! replace)
            return;
        candidates[at].voice = voice;
        candidates[at].voice.string = s;
        candidates[at].accepted = accepted;
        return;
    }
    if (candidateCount >= kMaxCandidates)
        return;
    for (int i = candidateCount; i > at; --i)
        candidates[i] = candidates[i - 1];
    candidates[at].key = key;
    candidates[at].voice = voice;
    candidates[at].voice.string = s;
    candidates[at].accepted = accepted;
    ++candidateCount;
}

float HexTrackerModule::CurrentPressureOf (const DedoridFrame::Voice& voice) noexcept
{
    return hex_tracker_merge_detail::CurrentPressure (voice);
}

DedoridFrame::Voice* HexTrackerModule::FindContinued (const DedoridFrame::Voice& voice) noexcept
{
    if (DedoridFrame::Voice* same = outputFrame.FindVoice (voice.nid))
        return same;
    // A restart adds 10000 to the output voice's id; the string tracker's voice keeps its id,
    // so without this the restarted note would end one block later and start again as new.
    for (int v = 0; v < outputFrame.voiceCount; ++v)
    {
        DedoridFrame::Voice& y = outputFrame.voices[v];
        if (y.string == voice.string && y.nid > voice.nid && (y.nid - voice.nid) % 10000 == 0)
            return &y;
    }
    return nullptr;
}

void HexTrackerModule::ContinueVoice (DedoridFrame::Voice& voice, float pitch, float pressure,
                                      const Harmonic* harmonics) noexcept
{
    float brightness = 0.0f;
    if (voice.age <= 9)
    {
        std::copy_n (harmonics, hex_tracker_merge_detail::kHarmonics, voice.harmonics);
        brightness = voice.Brightness();
    }
    else
    {
        const double f0 = MidiToHz (pitch);
        for (int k = 0; k < hex_tracker_merge_detail::kHarmonics; ++k)
        {
            Harmonic& h = voice.harmonics[k];
            h.frequency = (k + 1) * f0;
            h.heldAmplitude = std::min (h.heldAmplitude, harmonics[k].heldAmplitude);
            h.amplitude = harmonics[k].amplitude;
        }
        brightness = std::min (voice.Brightness(), voice.brightness.Current());
        pressure = std::min (pressure, hex_tracker_merge_detail::CurrentPressure (voice));
    }
    voice.PushValues (pitch, pitch, pressure, brightness);
}

DedoridFrame* HexTrackerModule::TrackBlock256 (DedoridAudioBlock* block)
{
    using namespace hex_tracker_merge_detail;
    // 1. Guards.
    const bool ready = ServiceStringTrackers();
    if (trackingRate == 0 || block == nullptr || block->sampleCount != kBlock)
        return nullptr;
    hasHexInput.store (0);
    if (block->format != DedoridAudioBlock::EightChannel || block->eightChannel == nullptr)
        return nullptr;
    hasHexInput.store (1);
    // 2. Retuning happened in ServiceStringTrackers; a string still waiting for its tracker
    // (built on the message thread) holds the block back.
    if (! ready)
        return nullptr;

    // 3. This block's settings.
    const float noiseFloor = settings.noiseFloor.load (std::memory_order_relaxed);
    const float gate = settings.gate.load (std::memory_order_relaxed);
    const float tolerance = settings.tolerance.load (std::memory_order_relaxed);
    const float confidence = settings.confidence.load (std::memory_order_relaxed);
    const float inputGain = settings.inputGain.load (std::memory_order_relaxed);
    const float dynamicsGain = settings.dynamicsGain.load (std::memory_order_relaxed);
    outputFrame.blockMs = blockMs;
    emptyFrame.blockMs = blockMs;

    // 4. Each string's tracker on its channel.
    DedoridFrame* results[kStrings] {};
    for (int s = 0; s < kStrings; ++s)
    {
        const float* source = EightChannelSamples (*block->eightChannel,
                                                   ValidChannel (stringChannel[s].load (std::memory_order_relaxed)));
        float* mono = monoBlock.mono->samples;
        std::copy_n (source, kBlock, mono);
        if (inputGain != 1.0f)
            for (int i = 0; i < kBlock; ++i)
                mono[i] *= inputGain;
        MonoTrackingModule& tracker = *stringTrackers[s];
        tracker.Configure (1, confidence, true, tolerance, dynamicsGain, noiseFloor);
        tracker.holdMode = 0;
        results[s] = tracker.ProcessAudio (&monoBlock, &emptyFrame);
        stringLevel[s].store (tracker.thirdPeakLevel.load (std::memory_order_relaxed), std::memory_order_relaxed);
    }

    Merge (results, gate);
    return &outputFrame;
}

void HexTrackerModule::Merge (DedoridFrame* const (&results)[kStrings], float gate) noexcept
{
    using namespace hex_tracker_merge_detail;

    // 5. Candidates, the loudest first.
    candidateCount = 0;
    for (int s = 0; s < kStrings; ++s)
    {
        const DedoridFrame* r = results[s];
        if (r == nullptr || r->voiceCount <= 0)
            continue;
        MonoTrackingModule& tracker = *stringTrackers[s];
        const DedoridFrame::Voice& first = r->voices[0];
        const float p = first.pitch.Current();
        if (! PeakWithinTolerance (tracker, static_cast<float> (MidiToHz (p))))
            continue;
        InsertCandidate (first, s, StartAccepted (tracker, s, p), true);
        if (r->voiceCount >= 2)
        {
            const DedoridFrame::Voice& second = r->voices[1];
            if (PeakWithinTolerance (tracker, static_cast<float> (MidiToHz (second.pitch.Current()))))
                InsertCandidate (second, s, false, false);
        }
    }

    // 6. Gate: the dominance score of each candidate, remembered per string.
    bool seen[kStrings] {};
    for (int i = 0; i < candidateCount; ++i)
    {
        Candidate& c = candidates[i];
        const int d = c.voice.string;
        MonoTrackingModule& tracker = *stringTrackers[d];
        const float pitch = c.voice.pitch.Current();
        const float f = static_cast<float> (MidiToHz (pitch));
        const double j = HarmonicScore (tracker, f, kHarmonics, 1.0f);
        const double h = HarmonicSum (tracker, f);
        // A tracker holding a voice through a block without peaks has no level to compare with:
        // no dominance then (the plain quotient would be infinite or not a number, and a NaN
        // passes every gate).
        const double peakSum = tracker.totalAmplitude;
        float e = peakSum > 0.0 ? static_cast<float> (j * (h / peakSum) * 1.2) : 0.0f;
        if (! seen[d])
        {
            seen[d] = true;
            ScoreMemory& memory = scoreMemory[d];
            const int note = RoundNote (pitch);
            if (memory.lastNote == note)
                e = e + 0.5f * memory.lastScore;
            else
                memory.lastNote = note;
            memory.lastScore = e;
        }
        if (4.0f * gate > e)
            c.accepted = false;
    }

    // 7. String ownership: the best 11-harmonic score of all strings, by a margin. Besides, no
    // other string may hold the candidate's harmonics kCrosstalkBelowDb louder than its own
    // string does: a pickup lets each string hear its neighbours about 30 dB down, and the
    // score's clamped levels (floor -78 dB) differ by little between the string that sounds and
    // one that only hears it, so a silent string took up its neighbour's note for as long as it
    // rang. (Without the margin a chord's low strings, whose upper harmonics fall on a higher
    // string's, kept that string's own note out.)
    for (int i = 0; i < candidateCount; ++i)
    {
        Candidate& c = candidates[i];
        if (! c.accepted)
            continue;
        const float f = static_cast<float> (MidiToHz (c.voice.pitch.Current()));
        if (LouderOnAnotherString (c.voice.string, f))
            c.accepted = false;
        float best = -1.0f, second = -1.0f;
        int bestString = -1;
        for (int l = 0; l < kStrings; ++l)
        {
            const float score = HarmonicScore (*stringTrackers[l], f, kHarmonics, 1.0f);
            if (score > best)
            {
                second = best;
                best = score;
                bestString = l;
            }
            else if (score > second)
                second = score;
        }
        if (bestString != c.voice.string || second + 0.1f > best)
            c.accepted = false;
    }

    // 8. Dominance on the own string: no voice of the string's result louder in its harmonics.
    for (int i = 0; i < candidateCount; ++i)
    {
        Candidate& c = candidates[i];
        if (! c.accepted)
            continue;
        MonoTrackingModule& tracker = *stringTrackers[c.voice.string];
        const float a = std::sqrt (HarmonicSum (tracker, static_cast<float> (MidiToHz (c.voice.pitch.Current()))));
        const DedoridFrame* r = results[c.voice.string];
        for (int v = 0; v < r->voiceCount; ++v)
        {
            const float b = std::sqrt (
                HarmonicSum (tracker, static_cast<float> (MidiToHz (r->voices[v].pitch.Current()))));
            if (b > a)
                c.accepted = false;
        }
    }

    // 9. The output frame.
    int kept[kMaxCandidates] {};
    int keptCount = 0;
    bool claimed[kStrings] {};
    bool started = false;
    for (int i = 0; i < candidateCount; ++i)
    {
        Candidate& c = candidates[i];
        const int s = c.voice.string;
        if (s < 0 || s >= kStrings || claimed[s])
            continue;
        const float pitch = c.voice.pitch.Current();
        const float pressure = CurrentPressure (c.voice);
        if (DedoridFrame::Voice* y = FindContinued (c.voice))
        {
            // A continued voice whose pressure jumps restarts in place, unless another string
            // holds its harmonics kCrosstalkBelowDb louder: then the jump is that string playing
            // the same note, heard through the pickup (E3 on the D string while the A string's
            // E3 rang out restarted the A string's note at 48 kHz), and the voice continues.
            if (pressure > 1.5f * y->HarmonicEnergy()
                && ! LouderOnAnotherString (s, static_cast<float> (MidiToHz (pitch))))
            {
                started = true;
                y->Retrigger (pitch, pressure, c.voice.harmonics);
            }
            else
                ContinueVoice (*y, pitch, pressure, c.voice.harmonics);
            claimed[s] = true;
            kept[keptCount++] = y->nid;
        }
        else if (c.accepted)
        {
            const int note = RoundNote (pitch);
            if (note < 2 || note > 127 || ! (pressure > 0.0f && pressure <= 10000.0f)
                || outputFrame.voiceCount > kMaxStartedVoices || outputFrame.voiceCount >= DedoridFrame::kMaxVoices)
                continue;
            outputFrame.voices[outputFrame.voiceCount++] = c.voice;
            const float latency = std::min ((c.voice.age - 1) * blockMs, static_cast<float> (2.0 * 1000.0 / MidiToHz (pitch)));
            latencySum.fetch_add (latency);
            newVoiceCount.fetch_add (1);
            claimed[s] = true;
            kept[keptCount++] = c.voice.nid;
            started = true;
        }
    }

    // 10. Voices no entry kept end; short ones are counted.
    bool anyShort = false;
    for (int v = 0; v < outputFrame.voiceCount;)
    {
        const DedoridFrame::Voice& voice = outputFrame.voices[v];
        if (std::find (kept, kept + keptCount, voice.nid) != kept + keptCount)
        {
            ++v;
            continue;
        }
        if (voice.age <= 3)
        {
            anyShort = true;
            if (! started && lastRemovedShort.load() == 0)
                shortVoiceAgeSum.fetch_add (voice.age);
        }
        removedVoiceCount.fetch_add (1);
        outputFrame.RemoveVoiceAt (v);
    }
    lastRemovedShort.store (anyShort ? 1 : 0);

    // 11. Statistics.
    double energy = 0.0;
    for (int v = 0; v < outputFrame.voiceCount; ++v)
    {
        const DedoridFrame::Voice& voice = outputFrame.voices[v];
        if (voice.string >= 0 && voice.string < kStrings)
            energy += HarmonicSum (*stringTrackers[voice.string], static_cast<float> (MidiToHz (voice.pitch.Current())));
    }
    double level = 0.0;
    for (int s = 0; s < kStrings; ++s)
        level += stringTrackers[s]->totalAmplitude;
    const double energySum = harmonicEnergySum.fetch_add (energy) + energy;
    const double levelTotal = levelSum.fetch_add (level) + level;
    trackingRatio.store (static_cast<float> (energySum / std::max (levelTotal, 0.0001)));

    // 12. Indicators.
    float largest = 0.0f;
    for (int s = 0; s < kStrings; ++s)
    {
        bool sounding = false;
        if (const DedoridFrame* r = results[s])
            for (int v = 0; v < r->voiceCount && ! sounding; ++v)
                sounding = FindContinued (r->voices[v]) != nullptr;
        stringSounding[s].store (sounding ? 1.0f : 0.0f);
        largest = std::max (largest, scoreMemory[s].lastScore);
    }
    gateIndicator.store (largest * 0.25f);

    // 13. Display.
    const int shown = std::min (outputFrame.voiceCount, kStrings);
    for (int v = 0; v < shown; ++v)
    {
        const DedoridFrame::Voice& voice = outputFrame.voices[v];
        displayPitch[v] = voice.pitch.Current();
        displayPressure[v] = CurrentPressure (voice);
        displayAge[v] = voice.age;
    }
    displayCount.store (shown);
    outputFrame.reserved = kFrameFlags;
}
