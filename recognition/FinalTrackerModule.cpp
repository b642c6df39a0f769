/*
 * Tracks the sounding note, or two notes for instrument kind 20, block by block from the long,
 * middle and short spectra of the DFT module. ProcessAudio picks peaks, MakeChainInput filters
 * them, and a harmonic chain search over the allowed notes fills per-note tables in the state. The
 * strongest entry, if enough chain peaks and energy back it, continues, retriggers or starts a
 * voice in the tracker's own frame; other voices must pass a hold test. Scratch serves the current
 * block, while the frame carries voices on to the next. Prepare has to supply a positive rate
 * first, or the frame comes back unchanged.
 */
#include "recognition/FinalTrackerModule.h"

#include "framework/ModuleAPI.h"
#include "framework/VoiceHarmonics.h"
#include "recognition/DFTModule.h"
#include "render/Rect.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

FinalTrackerModule::FinalTrackerModule (ModuleAPI& api, DFTModule& spectrum, const std::atomic<std::int32_t>* lowest,
                                        const std::atomic<std::int32_t>* highest)
    : DedoridModule (api, 1),
      lowestNote (lowest),
      highestNote (highest),
      dft (&spectrum),
      state (std::make_unique<FinalTrackerState>()),
      instrumentKind (api.GetInstrumentKind()),
      scratch (std::make_unique<BlockScratch>())
{
    // Lives inside its owner without a host slot of its own: it reads no parameter block.
    storedParameters = nullptr;
    liveParameters = nullptr;
    // ProcessAudio can hand out this frame before any block has been analysed, so it has to start
    // empty.
    ownFrame.Clear();
    panelTexture = api.NewTexture (1);
}

FinalTrackerModule::~FinalTrackerModule() = default;

// The tracker keeps the addresses of the spectrum module and both range atomics, so these must
// outlive it, and neither range pointer may be null.
FinalTrackerMaker FinalTrackerModule::Maker()
{
    return [] (ModuleAPI& api, DFTModule& spectrum, const std::atomic<std::int32_t>* lowest,
               const std::atomic<std::int32_t>* highest) -> std::unique_ptr<FinalTracker> {
        return std::make_unique<FinalTrackerModule> (api, spectrum, lowest, highest);
    };
}

void FinalTrackerModule::Prepare (std::uint8_t, int rate, int)
{
    sampleRate = static_cast<double> (rate);
    // Converts hertz to a fractional bin: at 48000 Hz the factor is about 0.0853, which puts 440
    // Hz at bin 37.5.
    binsPerHz = rate > 0 ? 4096.0 / sampleRate : 0.0;
}

void FinalTrackerModule::SetupPanel (const std::string& caption)
{
    DedoridModule::SetupPanel (caption);
    if (panelTexture != nullptr)
        panelTexture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.8f);
}

// Keeps peaks above the floor, in picked order, until the limit is reached. With a check spectrum,
// a peak must also stand there at a similar level. The output needs room for limit + 1 entries
// because the root is added afterwards.
void FinalTrackerModule::MakeChainInput (const PeakList& picked, const float* check, int limit,
                                         PeakGroup& out) const noexcept
{
    out.count = 0;
    for (int i = 0; i < picked.count && out.count < limit; ++i)
    {
        const auto& peak = picked.peaks[i];
        if (! (dft->LevelAboveFloor (peak.amplitude) > 0.0))
            continue;
        if (check != nullptr)
        {
            const double x = peak.frequency * binsPerHz;
            const int j = (int) x;
            if (x < 0.0 || j + 1 >= 4096)
                continue;
            // Weight of the lower bin in a linear interpolation: x = 37.25 gives j = 37 and w =
            // 0.75, so bin 38 contributes the remaining 0.25.
            const double w = j - x + 1.0;
            const float v = (float) (check[j] * w + check[j + 1] * (1.0 - w));
            if (! (v > 0.5f * peak.amplitude && v < 2.0f * peak.amplitude))
                continue;
        }
        out.peaks[out.count++] = peak;
    }
    // The root at 0 Hz goes in even when no peak passed; the sort then orders it with the rest by
    // frequency.
    out.peaks[out.count++] = SpectralPeak { 0.0f, kRootLevel };
    std::sort (out.peaks, out.peaks + out.count,
               [] (const SpectralPeak& a, const SpectralPeak& b) { return a.frequency < b.frequency; });
}

DedoridFrame* FinalTrackerModule::ProcessAudio (DedoridAudioBlock*, DedoridFrame*) noexcept
{
    // Without a rate or before the spectrum module's first block there is nothing to read.
    const DFTSpectra* record = dft != nullptr ? dft->GetSpectra() : nullptr;
    if (sampleRate <= 0.0 || record == nullptr || ! dft->HasSpectra())
        return &ownFrame;

    auto& s = *scratch;
    auto& st = *state;
    const float blockMs = (float) (256.0 / sampleRate * 1000.0);
    ownFrame.blockMs = blockMs;
    ownFrame.reserved = 2;
    const float* r0 = record->longSpectrum;
    const float* r1 = record->middleSpectrum;
    const float* r2 = record->shortSpectrum;
    const float binWidth = (float) (sampleRate / 4096.0);

    // The region table must be built before the energy sum and the later confirmation, which both
    // work on these regions.
    BuildPeakRegionTable (r1, s.starts, s.peakBins, s.regions);
    const double energySum = RegionEnergy (r1, s.regions, s.regionMaxima);

    PickSpectralPeaks (r2, binWidth, s.p2);
    PickSpectralPeaks (r1, binWidth, s.p1);
    // Picked for every instrument kind, because the hold test below uses these peaks even when
    // they feed no chain.
    PickSpectralPeaks (r0, binWidth, s.p0);
    MakeChainInput (s.p1, r2, kChainPeaks, s.s1);
    if (instrumentKind == 20)
        MakeChainInput (s.p0, r1, kChainPeaks, s.s0);
    else
        s.s0.count = 0;
    MakeChainInput (s.p2, nullptr, kShortChainPeaks, s.s2);

    // The tables keep the strongest candidate per note, so entries of the previous block must not
    // compete.
    st.ClearNotes();
    const float minimum = gate.load (std::memory_order_relaxed);
    const int low = std::clamp ((int) lowestNote->load (std::memory_order_relaxed), 0, kNotes - 1);
    const int high = std::clamp ((int) highestNote->load (std::memory_order_relaxed), 0, kNotes - 1);
    for (int m = low; m <= high; ++m)
    {
        const float f = (float) MidiToHz (m);
        Chain chosen = FindHarmonicChain (s.s1, r1, s.chainA, f, kTolerance);
        PeakGroup* group = &s.chainA;
        const Chain b = FindHarmonicChain (s.s0, r0, s.chainB, f, kTolerance);
        // Only a strictly higher score displaces the middle spectrum's chain, and the group
        // pointer moves along so that the stored peaks belong to the winning chain.
        if (b.score > chosen.score)
        {
            chosen = b;
            group = &s.chainB;
        }
        if (m >= 41)
        {
            const Chain c = FindHarmonicChain (s.s2, r2, s.chainC, f, kTolerance);
            if (c.score > chosen.score)
            {
                chosen = c;
                group = &s.chainC;
            }
        }
        if (minimum > chosen.score)
            continue;
        // The result is filed under the note of the fundamental found, not under m. Several m can
        // therefore meet in one entry, where strength decides, whereas score decided between the
        // spectra.
        const int n = NearestMidiNote (chosen.fundamental);
        if (n < 28 || n > 127)
            continue;
        if (chosen.strength > st.noteStrength[n])
        {
            st.noteScore[n] = chosen.score;
            st.noteGroup[n] = *group;
            st.noteStrength[n] = chosen.strength;
            st.noteF0[n] = chosen.fundamental;
        }
    }

    // The strongest note.
    int strongest = -1;
    for (int n = 0; n < kNotes; ++n)
        if (st.noteStrength[n] > 0.0f && (strongest < 0 || st.noteStrength[n] > st.noteStrength[strongest]))
            strongest = n;
    const float bestF0 = strongest >= 0 ? st.noteF0[strongest] : 0.0f;
    const int chosenNote = bestF0 > 0.0f ? std::clamp (NearestMidiNote (bestF0), 0, kNotes - 1) : 0;
    st.level.store (st.noteScore[chosenNote], std::memory_order_relaxed);

    // Confirmation: enough peaks in the note's chain, and a quarter of the block's energy.
    bool confirmed = false;
    if (chosenNote > 0 && strongest >= 0)
    {
        // Higher notes need fewer peaks: 440 Hz gives 1500 / 440 = 3.4, rounded to 3, so at least
        // 4 entries; 82 Hz is capped at 4 and needs 5.
        const int needed = std::min (std::max ((int) std::floor (1500.0 / MidiToHz (chosenNote) + 0.5), 2), 4);
        if (st.noteGroup[chosenNote].count > needed)
        {
            const float note = (float) chosenNote;
            confirmed = ChordEnergy (&note, 1, r1, s.regions, st) / energySum >= 0.25;
        }
    }

    int kept[DedoridFrame::kMaxVoices];
    int keptCount = 0;
    Harmonic h[DedoridFrame::kHarmonicCount];
    if (confirmed)
    {
        const int n = chosenNote;
        const float f = st.noteF0[n] > 0.0f ? st.noteF0[n] : (float) MidiToHz (n);
        bool matched = false;
        for (int i = 0; i < ownFrame.voiceCount; ++i)
        {
            auto& v = ownFrame.voices[i];
            const int distance = std::abs (v.note - n);
            if (distance > 1)
                continue;
            matched = true;
            const float strength = MeasureHarmonics ((float) MidiToHz (n), r1, binsPerHz, 1.0, h);
            const float fv = (float) MidiToHz (v.pitch.Current());
            // A neighbouring note is a new attack only if the pitch really moved. From a voice at
            // 440 Hz, 453 Hz rounds to the next note but has ratio 1.0295 and glides on; 466 Hz,
            // at 1.059, retriggers.
            if (distance == 1 && std::max (f, fv) / std::min (f, fv) > 1.03f)
                v.Retrigger (HzToMidi (f), strength, h);
            else
                v.UpdateHarmonics (HzToMidi (f), strength, h, 1.03f);
            if (keptCount < DedoridFrame::kMaxVoices)
                kept[keptCount++] = v.nid;
        }
        if (! matched && st.noteF0[n] > 0.0f)
        {
            // A new voice is measured on the short spectrum, whereas a continuing one is measured
            // on the middle spectrum.
            const float strength = MeasureHarmonics (f, r2, binsPerHz, 1.0, h);
            const int nn = NearestMidiNote (f);
            const int id = TakeNoteId();
            // The voice count limit keeps the append below within index 7.
            if (strength > 0.0f && strength <= 10000.0f && nn >= 2 && nn <= 127 && ownFrame.voiceCount <= 7)
            {
                auto& v = ownFrame.voices[ownFrame.voiceCount++];
                v.Start (id, nn, (float) nn, strength, 0.5f, 0, -1);
                v.age -= 1;
                v.UpdateHarmonics (HzToMidi (f), strength, h, 1.03f);
                kept[keptCount++] = id;
            }
        }
    }

    // Voices of notes no longer confirmed live on while loud enough, supported by a long-
    // spectrum peak or carried by a chain of their note.
    for (int i = 0; i < ownFrame.voiceCount;)
    {
        // The index advances only when the voice stays, since a removal puts the next one in this
        // slot.
        auto& v = ownFrame.voices[i];
        if (std::find (kept, kept + keptCount, v.nid) != kept + keptCount)
        {
            ++i;
            continue;
        }
        const float fv = (float) MidiToHz (v.pitch.Current());
        bool supported = false;
        for (int k = 0; k < s.p0.count && ! supported; ++k)
        {
            const float pf = s.p0.peaks[k].frequency;
            supported = std::max (pf, fv) / std::min (pf, fv) < 1.03f;
        }
        const float p = std::max (v.pressure.Current(), 1.0f);
        const float q = v.pressure.Back (8);
        const float threshold = q > 1.0f ? 0.5f * q : 0.5f;
        const bool chained = v.note >= 0 && v.note < kNotes && st.noteGroup[v.note].count > 0;
        // Removal needs all three conditions. With a pressure of 10 eight steps back the threshold
        // is 5, so a voice now at 4 ends unless supported or chained. As p is at least 1, an older
        // pressure of 2 or less never ends it.
        if (threshold > p && ! supported && ! chained)
        {
            ownFrame.RemoveVoiceAt (i);
            continue;
        }
        // A held voice is measured at its own current pitch, so its level and harmonics follow the
        // sound without a new pitch estimate.
        const float strength = MeasureHarmonics (fv, r1, binsPerHz, 1.0, h);
        v.UpdateHarmonics (HzToMidi (fv), strength, h, 1.03f);
        ++i;
    }

    // Polyphony: one voice, two for the bass; the quietest go first.
    const int most = instrumentKind == 20 ? 2 : 1;
    while (ownFrame.voiceCount > most)
    {
        // Pressures below 1 count as equal, and a tie removes the earlier slot: 0.2 and 0.7 both
        // count as 1, so the first voice goes and a newly appended one stays.
        int quietest = 0;
        for (int i = 1; i < ownFrame.voiceCount; ++i)
            if (std::max (ownFrame.voices[i].pressure.Current(), 1.0f)
                < std::max (ownFrame.voices[quietest].pressure.Current(), 1.0f))
                quietest = i;
        ownFrame.RemoveVoiceAt (quietest);
    }
    return &ownFrame;
}
