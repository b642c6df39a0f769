// One 256-sample tracking block of the highway tracker: peak lists of the three spectra,
// stability of the short spectrum, hypothesis scoring, release of quiet notes, note level
// memory and string assignment. Runs on the owner's analysis thread; allocation-free.

#include "recognition/HighwayTrackerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/VoiceHarmonics.h"
#include "recognition/DFTModule.h"
#include "recognition/SpectralHelpers.h"
#include "recognition/StringAssignment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace highway_block_detail
{
// Removes the voice with that note id (order kept); false when none has it.
inline bool removeVoice (DedoridFrame& frame, int nid) noexcept
{
    // Returns straight after the removal, so the loop does not go on over voices that have changed
    // their index.
    for (int i = 0; i < frame.voiceCount; ++i)
        if (frame.voices[i].nid == nid)
        {
            frame.RemoveVoiceAt (i);
            return true;
        }
    return false;
}
} // namespace highway_block_detail

void HighwayTrackerModule::BuildRegionMap (const float* spectrum, int* map) noexcept
{
    // The three calls of a block share the region lists in the scratch data; the map is what each
    // call leaves for later steps.
    auto& s = *scratch;
    BuildPeakRegionTable (spectrum, s.regionStarts, s.regionPeaks, map);
}

// Gathers local maxima above the noise floor, sorts them by amplitude and returns how many were
// kept, at most limit. Positions are converted from bins to Hz: at 44100 Hz, bin 100 becomes about
// 1077 Hz.
int HighwayTrackerModule::CollectPeaks (const float* x, const float* check, SpectralPeak* out, int limit) noexcept
{
    auto& s = *scratch;
    const double toHz = sampleRate / 4096.0;
    int collected = 0;
    for (int i = 3; i <= 510; ++i)
    {
        float position = 0.0f, height = 0.0f;
        if (InterpolateLogPeak (x, i, position, height) && spectrumSource->LevelAboveFloor (height) > 0.0)
            s.collected[collected++] = { static_cast<float> (position * toHz), height };
    }
    // Sorting comes before the cut so that the strongest peaks survive it; the copy below keeps
    // this order, which HighwaySpectrumView requires.
    std::sort (s.collected, s.collected + collected, PeakByAmplitudeDescending);
    int kept = 0;
    // The walk covers the strongest limit peaks. One that fails the check is not replaced by a
    // weaker one further down, so the list can end up shorter.
    const int walk = std::min (collected, limit);
    for (int j = 0; j < walk && kept < limit; ++j)
    {
        const SpectralPeak& p = s.collected[j];
        if (check != nullptr)
        {
            if (! (spectrumSource->LevelAboveFloor (p.amplitude) > 0.0) || p.frequency > 20000.0f)
                continue;
            // The other spectrum must show a similar magnitude at the same frequency, strictly
            // between half and double: a peak of 8 needs a reading between 4 and 16.
            const float v = InterpolateSpectrum (check, p.frequency * 4096.0 / sampleRate);
            if (! (v > p.amplitude / 2.0f && v < 2.0f * p.amplitude))
                continue;
        }
        out[kept++] = p;
    }
    return kept;
}

float HighwayTrackerModule::UpdateStability() noexcept
{
    // Compares the newest row with the one four blocks earlier, so ProcessAudio has to shift the
    // rows before calling this.
    const float* x = history->levelRows[kLevelRows - 1];
    const float* y = history->levelRows[kLevelRows - 5];
    double dot = 0.0, xx = 0.0, yy = 0.0;
    for (int b = 0; b < kLevelBins; ++b)
    {
        dot += static_cast<double> (x[b]) * y[b];
        xx += static_cast<double> (x[b]) * x[b];
        yy += static_cast<double> (y[b]) * y[b];
    }
    // Cosine similarity of the two rows, 1 for the same shape at any loudness. An empty row would
    // divide by zero and counts as 0, which also covers the first blocks, when the older row is
    // still zero.
    const float c = (xx == 0.0 || yy == 0.0) ? 0.0f : static_cast<float> (dot / (std::sqrt (xx) * std::sqrt (yy)));
    stabilityIndex = (stabilityIndex + 1) % kStabilityRing;
    history->stabilityRing[stabilityIndex] = c;
    // The result is the lowest similarity of this block and the 19 before it, so one change holds
    // the value down for 20 blocks, about 116 ms at 44100 Hz with 256 samples. The ring starts at
    // zero, which keeps the result at or below 0 until 20 blocks have been written.
    float stability = c;
    for (int k = 1; k < 20; ++k)
        stability = std::min (stability,
                              history->stabilityRing[(stabilityIndex - k + kStabilityRing) % kStabilityRing]);
    return stability;
}

void HighwayTrackerModule::ReleaseNotes() noexcept
{
    // Silent notes: harmonic energy below 1, first qualifying voice first, until none is left.
    for (bool removed = true; removed;)
    {
        // Removing a voice changes the indices behind it, so the scan starts again from the first
        // voice after each removal.
        removed = false;
        for (int i = 0; i < outputFrame.voiceCount; ++i)
            if (outputFrame.voices[i].HarmonicEnergy() < 1.0f)
            {
                outputFrame.RemoveVoiceAt (i);
                removed = true;
                break;
            }
    }

    // Fading notes: harmonic sum in the middle spectrum below 0.324 of eleven blocks earlier.
    const double binRate = 4096.0 / sampleRate;
    // Ids are collected first and removed afterwards, because removing inside the loop would shift
    // the voices still to be measured.
    int fading[DedoridFrame::kMaxVoices];
    int fadingCount = 0;
    const float* newest = history->middleHistory[kHistoryRows - 1];
    const float* oldest = history->middleHistory[0];
    for (int i = 0; i < outputFrame.voiceCount; ++i)
    {
        // Fundamental in bins. At 44100 Hz, 110 Hz lies at 10.22, and its third harmonic at 30.65
        // is read from bin 31.
        const double b = MidiToHz (outputFrame.voices[i].pitch.Current()) * binRate;
        double now = 0.0, then = 0.0;
        for (int h = 1; h <= 11; ++h)
        {
            const auto bin = static_cast<long> (std::floor (h * b + 0.5));
            if (bin < 0 || bin >= kBins)
                continue; // bins past the row read as 0
            now += newest[bin];
            then += oldest[bin];
        }
        // With nearly nothing in the oldest row the ratio is taken as 1, so no note is released
        // while that row is still zero, during the first eleven blocks. Otherwise sums of 3 now
        // and 10 then give 0.3 and end the note.
        const double r = then < 1e-6 ? 1.0 : now / then;
        if (r < 0.324)
            fading[fadingCount++] = outputFrame.voices[i].nid;
    }
    for (int k = 0; k < fadingCount; ++k)
        highway_block_detail::removeVoice (outputFrame, fading[k]);
}

void HighwayTrackerModule::UpdateNoteLevelMemory (const float* S) noexcept
{
    // The decay comes before the raise, so a sounding note keeps its freshly measured level. A
    // note no longer played falls to about 60 % after ten blocks.
    for (auto& v : history->noteLevelMemory)
        v *= 0.95f;
    const double binRate = 4096.0 / sampleRate;
    for (int i = 0; i < outputFrame.voiceCount; ++i)
    {
        const float pitch = outputFrame.voices[i].pitch.Current();
        const long n = std::lround (pitch);
        const float s = MeasureHarmonics (static_cast<float> (MidiToHz (pitch)), S, binRate, 1.0, nullptr);
        // Keeps the index inside the 128 entries; a pitch outside this range is not remembered.
        if (n >= 1 && n <= 126)
            history->noteLevelMemory[n] = std::max (history->noteLevelMemory[n], s);
    }
}

void HighwayTrackerModule::AssignStrings() noexcept
{
    // An age of 1 marks a voice added in this block. Without one the strings stay as they are,
    // even if other notes were released.
    bool started = false;
    for (int i = 0; i < outputFrame.voiceCount; ++i)
        started = started || outputFrame.voices[i].age == 1;
    if (! started)
        return;
    AssignFrameStrings (outputFrame);
}

DedoridFrame* HighwayTrackerModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    // Without a block the nominal 256 samples are assumed. The count affects the reported block
    // time; the analysis itself reads the DFTModule's spectra.
    const int samples = block != nullptr ? block->sampleCount : 256;
    // 1. Timing and first-block reset.
    const double hopMs = sampleRate > 0.0 ? samples / sampleRate * 1000.0 : 0.0;
    outputFrame.blockMs = static_cast<float> (hopMs);
    outputFrame.reserved = 2;
    if (firstBlock)
    {
        firstBlock = false;
        outputFrame.voiceCount = 0;
    }

    // 2. Spectra (none before the DFTModule's first block, or without a rate).
    if (spectrumSource == nullptr || ! spectrumSource->HasSpectra() || sampleRate <= 0.0)
        return incoming;
    const DFTSpectra& spectra = *spectrumSource->GetSpectra();
    const float* S = spectra.shortSpectrum;
    const float* M = spectra.middleSpectrum;
    const float* L = spectra.longSpectrum;
    auto& s = *scratch;

    // 3. Region maps.
    BuildRegionMap (S, history->peakRegionMaps[0]);
    BuildRegionMap (M, history->peakRegionMaps[1]);
    BuildRegionMap (L, history->peakRegionMaps[2]);

    // 4. Histories.
    std::memmove (history->middleHistory[0], history->middleHistory[1],
                  sizeof (float) * kBins * (kHistoryRows - 1));
    // The shift has freed the last row for this block. With 12 rows, first and last lie eleven
    // blocks apart, the span ReleaseNotes compares.
    std::memcpy (history->middleHistory[kHistoryRows - 1], M, sizeof (float) * kBins);
    std::memmove (history->levelRows[0], history->levelRows[1], sizeof (float) * kLevelBins * (kLevelRows - 1));
    for (int b = 0; b < kLevelBins; ++b)
        history->levelRows[kLevelRows - 1][b] = static_cast<float> (spectrumSource->LevelAboveFloor (S[b]));

    // 5. Stability: the retrigger tracker may restart notes only while the spectrum moves.
    const float stability = UpdateStability();
    lastStability = stability;
    // Uses this block's result, so the stability update has to come first.
    retrigger.retriggerEnabled = stability < 0.95f;

    // 6.–8. Peak lists, long and middle cross-checked against the next shorter one.
    s.peakCounts[2] = CollectPeaks (L, M, s.peaks[2], kLongPeaks);
    s.peakCounts[1] = CollectPeaks (M, S, s.peaks[1], kMiddlePeaks);
    s.peakCounts[0] = CollectPeaks (S, nullptr, s.peaks[0], kShortPeaks);

    // 9. Best frame.
    bestFrame.voiceCount = 0;
    bestFrame.blockMs = static_cast<float> (hopMs);

    // 10. Young notes of the incoming frame.
    s.youngCount = 0;
    if (incoming != nullptr)
        for (int i = 0; i < incoming->voiceCount && i < DedoridFrame::kMaxVoices; ++i)
            if (incoming->voices[i].age <= 9 && s.youngCount < kMaxYoung)
                s.youngFrequencies[s.youngCount++] = static_cast<float> (MidiToHz (incoming->voices[i].pitch.Current()));

    // 11. Preferred resolution.
    if (outputFrame.voiceCount == 0)
        preferredResolution = 0;

    // 12. Harmonic support of each peak.
    for (int r = 0; r < 3; ++r)
    {
        HarmonicFitRatios (s.peaks[r], s.peakCounts[r], s.fits[r]);
        // The caches hold matches against a block's peak list, so records left from the previous
        // block would refer to peaks that no longer exist. Within the block they are shared by the
        // scorings below.
        s.caches[r].Clear();
    }

    HighwayBlockInputs in;
    in.rate = sampleRate;
    in.binRate = 4096.0 / sampleRate;
    in.hopMs = 256.0 / sampleRate * 1000.0;
    const float* spectrumOf[3] = { S, M, L };
    for (int r = 0; r < 3; ++r)
        in.spectra[r] = { spectrumOf[r], history->peakRegionMaps[r], s.peaks[r],
                          s.peakCounts[r], s.fits[r], &s.caches[r] };
    in.preferredResolution = preferredResolution;
    in.stability = stability;

    // 13. Hypotheses.
    float bestScore = 0.0f;
    float bestResolution = 0.0f;
    // Keeps the best hypothesis so far. The voices are copied because the scratch frames are
    // overwritten by the next attempt. A tie keeps the earlier one, so the order below matters:
    // continue, hint, add, then drop and replace for each voice.
    auto consider = [&] (HypothesisScore scored, const DedoridFrame& frame) noexcept {
        if (scored.score > 0.0f && scored.score > bestScore)
        {
            CopyVoices (bestFrame, frame);
            bestScore = scored.score;
            bestResolution = scored.resolution;
        }
    };

    // Scoring moves the voices of the frame it is given, so it works on a copy; outputFrame must
    // stay unchanged until the winner is applied, as every hypothesis starts from it.
    CopyVoices (s.hypothesis, outputFrame); // continue
    consider (ScoreHypothesis (in, s.hypothesis), s.hypothesis);

    if (outputFrame.voiceCount == 0 && spectrumSource->hintPitch > 0.0f && spectrumSource->hintAge <= 4)
    {
        const float f = static_cast<float> (MidiToHz (spectrumSource->hintPitch));
        // If the hint is not audible the list stays empty, the attempt scores 0 and consider
        // ignores it.
        int n = 0;
        if (CandidateIsAudible (sampleRate, f, S, history->noteLevelMemory, *spectrumSource))
            s.candidates[n++] = f;
        consider (TryCandidateNotes (in, outputFrame, s.candidates, n, s.extended, s.work), s.extended);
    }

    if (outputFrame.voiceCount < maximumNoteCount)
    {
        int n = 0;
        for (int i = 0; i < s.youngCount; ++i)
            if (CandidateIsAudible (sampleRate, s.youngFrequencies[i], S, history->noteLevelMemory, *spectrumSource))
                s.candidates[n++] = s.youngFrequencies[i];
        consider (TryCandidateNotes (in, outputFrame, s.candidates, n, s.extended, s.work), s.extended);
    }

    for (int v = 0; v < outputFrame.voiceCount; ++v)
    {
        const float p = outputFrame.voices[v].pitch.Current();
        // A fresh copy for each voice, as the previous round removed one and moved the others.
        CopyVoices (s.base, outputFrame);
        highway_block_detail::removeVoice (s.base, outputFrame.voices[v].nid);
        const HypothesisScore dropped = ScoreHypothesis (in, s.base);
        consider (dropped, s.base);
        if (dropped.score > 0.0f && s.base.voiceCount > 0)
            for (int i = 0; i < s.base.voiceCount; ++i)
                s.base.voices[i].age -= 1; // scoring moved the voices on; only the ages go back

        int n = 0;
        for (int i = 0; i < s.youngCount; ++i)
        {
            const float d = std::fabs (HzToMidi (s.youngFrequencies[i]) - p);
            const int rounded = NearestMidiNote (s.youngFrequencies[i]);
            // A replacement must lie between 0.667 and 3.5 semitones away and round to another
            // note. For a voice at 60.0, 62.1 qualifies while 60.4 and 64.0 do not; for one at
            // 59.6, 60.4 is far enough but also rounds to 60 and is refused.
            if (d < 3.5f && d > 0.667f && rounded != static_cast<int> (std::lround (p)))
                s.candidates[n++] = s.youngFrequencies[i];
        }
        consider (TryCandidateNotes (in, s.base, s.candidates, n, s.extended, s.work), s.extended);
    }

    // 14. Apply the winner, or end every note.
    if (bestScore > 0.0f)
    {
        CopyVoices (outputFrame, bestFrame);
        shownResolution = bestResolution;
        // Carried into the next block as its starting preference; step 11 resets it once no voice
        // is left.
        preferredResolution = static_cast<int> (bestResolution);
    }
    else
        outputFrame.voiceCount = 0;

    // 15.–18.
    ReleaseNotes();
    // Follows the release, so an ended note is not raised again, and follows the scoring, so
    // candidates were compared with levels from earlier blocks.
    UpdateNoteLevelMemory (S);
    AssignStrings();
    return &outputFrame;
}
