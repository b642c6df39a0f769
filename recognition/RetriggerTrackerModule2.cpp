/*
 * Mirrors incoming notes as own notes and restarts an own note when the spectrum suggests a new
 * strike. Each block, ProcessAudio records the partials of the incoming voices, drops own notes
 * whose source ended, then starts, restarts or follows one own note per incoming voice, and
 * finally updates the onset reference that the next block compares with. inputToOwn and ownToInput
 * must stay exact inverses, and historyUsed must agree with the slots held in harmonicHistory. The
 * source's spectrum has to be ready before ProcessAudio runs.
 */
#include "recognition/RetriggerTrackerModule2.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "recognition/DFTModule.h"
#include "render/Rect.h"
#include "render/Texture.h"
#include "framework/VoiceHarmonics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void HarmonicHistory::Push (const float (&column)[kRows]) noexcept
{
    // Moving first keeps position on the newest column, which is what Back (r, 0) reads; after 199
    // it wraps to 0.
    position = (position + 1) % kLength;
    for (int r = 0; r < kRows; ++r)
        rows[r][position] = column[r];
}

// The zeros matter to Growth, which skips a row when either value is 0: after a reset, six columns
// must be pushed before a comparison five blocks back finds data.
void HarmonicHistory::Reset() noexcept
{
    for (auto& row : rows)
        std::fill (std::begin (row), std::end (row), 0.0f);
    position = 0;
}

RetriggerTrackerModule2::RetriggerTrackerModule2 (ModuleAPI& api, DFTModule* source)
    : DedoridModule (api, 0), spectrumSource (source)
{
    // Lives inside another module without a host slot: it reads no parameter block.
    storedParameters = nullptr;
    liveParameters = nullptr;
    panelTexture = api.NewTexture (1);
    historyPool = std::make_unique<HarmonicHistory[]> (kHistoryPool);
}

RetriggerTrackerModule2::~RetriggerTrackerModule2() = default;

// Until this has stored a positive rate, ProcessAudio hands back the incoming frame.
void RetriggerTrackerModule2::Prepare (uint8_t, int rate, int)
{
    sampleRate = static_cast<double> (rate);
}

void RetriggerTrackerModule2::SetupPanel (const std::string&)
{
    if (panelTexture == nullptr)
        return;
    panelTexture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.5f);
    panelTexture->LevelRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.01f);
}

void RetriggerTrackerModule2::DrawKnob (int index, Texture* texture, bool)
{
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= DedoridModule::kNodeCount)
        return;
    const ModuleStyle& style = GetStyle();
    if (index == 0)
    {
        texture->SymbolButton (' ', false, false, style);
        return;
    }
    const float value = (*storedParameters)[index].Evaluate (hostApi->GetTime());
    if (index <= 9)
    {
        texture->Knob (value, true, style, "...", nullptr, 0);
        return;
    }
    char text[16];
    std::snprintf (text, sizeof text, "%ld", std::lround (value * 100.0f));
    texture->Knob (value, true, style, "...", text, 0);
}

const HarmonicHistory* RetriggerTrackerModule2::FindHistory (int inputId) const noexcept
{
    const std::int32_t* slot = harmonicHistory.Find (inputId);
    return slot != nullptr ? &historyPool[*slot] : nullptr;
}

void RetriggerTrackerModule2::ReleaseHistory (int inputId) noexcept
{
    if (const std::int32_t* slot = harmonicHistory.Find (inputId))
    {
        // The slot pointer refers to the map's own entry, so the pool flag is cleared before that
        // entry is erased.
        historyUsed[*slot] = false;
        harmonicHistory.Erase (inputId);
    }
}

HarmonicHistory* RetriggerTrackerModule2::HistoryFor (int inputId, const DedoridFrame& input) noexcept
{
    if (const std::int32_t* slot = harmonicHistory.Find (inputId))
        return &historyPool[*slot];
    auto takeFree = [this]() -> int {
        for (int k = 0; k < kHistoryPool; ++k)
            if (! historyUsed[k])
                return k;
        return -1;
    };
    int k = takeFree();
    if (k < 0)
    {
        // Histories of incoming notes that ended without ever being mirrored are not removed
        // with a binding; they are returned here, when their room is needed.
        harmonicHistory.RetainIf ([&] (const FlatIntMap<32>::Entry& e) {
            if (input.FindVoice (e.key) != nullptr)
                return true;
            historyUsed[e.value] = false;
            return false;
        });
        k = takeFree();
        if (k < 0)
            return nullptr;
    }
    // The slot may have served another note; without the reset its old partials would be compared
    // with the new note's and could pass for growth.
    historyUsed[k] = true;
    historyPool[k].Reset();
    harmonicHistory.Set (inputId, k);
    return &historyPool[k];
}

// Compares harmonics 1 to 9 now with five blocks ago, once as an average weighted by level above
// the floor and once as a geometric mean, so that one strong partial cannot decide alone.
bool RetriggerTrackerModule2::Growth (const HarmonicHistory& history, const DedoridFrame::Voice& voice) const noexcept
{
    int count = 0;
    double weightSum = 0.0, weightedRatio = 0.0, product = 1.0;
    for (int r = 1; r < HarmonicHistory::kRows; ++r)
    {
        const float now = history.Back (r, 0);
        const float then = history.Back (r, 5);
        // A zero on either side gives no usable ratio: it would divide by zero or wipe out the
        // product.
        if (now == 0.0f || then == 0.0f)
            continue;
        const double w = spectrumSource->LevelAboveFloor (now);
        const float ratio = now / then;
        ++count;
        weightSum += w;
        weightedRatio += w * ratio;
        product *= ratio;
    }
    if (count == 0)
        return false;
    const double geometric = std::pow (product, 1.0 / count);
    const float a = (float) MidiToHz (voice.pitch.Current());
    const float b = (float) MidiToHz (voice.pitch.Back (5));
    // The larger frequency is on top, so a move up or down counts alike and q is at least 1.
    const float q = std::max (a, b) / std::min (a, b);
    // With every ratio at 1.5, a steady pitch gives 1.5 and fails, while a semitone move (q about
    // 1.059) gives about 1.589 and passes. If all weights are 0, the quotient is NaN and the test
    // is false.
    return weightedRatio / weightSum > 1.01 && geometric * q > 1.5750000000000002;
}

DedoridFrame* RetriggerTrackerModule2::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    const int samples = block != nullptr ? block->sampleCount : 0;
    const float blockMs = sampleRate > 0.0 ? (float) (samples / sampleRate * 1000.0) : 0.0f;
    ownFrame.blockMs = blockMs;
    ownFrame.reserved = 2;

    // Voices, both bindings and the histories are cleared together, since a leftover id would
    // point at a note that no longer exists. This stands before the early return, so a reset is
    // carried out even without a spectrum.
    if (resetPending)
    {
        resetPending = false;
        ownFrame.voiceCount = 0;
        inputToOwn.Clear();
        ownToInput.Clear();
        harmonicHistory.Clear();
        std::fill (std::begin (historyUsed), std::end (historyUsed), false);
    }

    if (spectrumSource == nullptr || ! spectrumSource->HasSpectra() || sampleRate <= 0.0 || incoming == nullptr)
        return incoming;
    const float* spectrum = spectrumSource->GetSpectra()->shortSpectrum;
    // Converts Hz to a position in the spectrum: at 48000 Hz, 440 Hz falls at about 37.5.
    const double binsPerHz = 4096.0 / sampleRate;
    const DedoridFrame& input = *incoming;

    // The newest partial amplitudes of every incoming note.
    for (int v = 0; v < input.voiceCount; ++v)
    {
        const auto& voice = input.voices[v];
        float column[HarmonicHistory::kRows] {};
        for (int r = 1; r < HarmonicHistory::kRows; ++r)
            column[r] = voice.harmonics[r - 1].heldAmplitude;
        if (HarmonicHistory* history = HistoryFor (voice.nid, input))
            history->Push (column);
    }

    // Own notes whose incoming note ended go with their bindings.
    int gone[DedoridFrame::kMaxVoices];
    int goneCount = 0;
    for (int v = 0; v < ownFrame.voiceCount; ++v)
    {
        const std::int32_t* bound = ownToInput.Find (ownFrame.voices[v].nid);
        if (bound == nullptr || input.FindVoice (*bound) == nullptr)
            gone[goneCount++] = ownFrame.voices[v].nid;
    }
    for (int k = 0; k < goneCount; ++k)
    {
        const int own = gone[k];
        if (const std::int32_t* bound = ownToInput.Find (own))
        {
            const int in = *bound;
            ReleaseHistory (in);
            inputToOwn.Erase (in);
            ownToInput.Erase (own);
        }
        for (int v = 0; v < ownFrame.voiceCount; ++v)
            if (ownFrame.voices[v].nid == own)
            {
                ownFrame.RemoveVoiceAt (v);
                break;
            }
    }

    const float gate = (float) spectrumSource->GainFromDecibels (6.0);
    for (int v = 0; v < input.voiceCount; ++v)
    {
        const auto& in = input.voices[v];
        const float p = in.pitch.Current();
        const int inputId = in.nid;

        const HarmonicHistory* history = FindHistory (inputId);
        const bool growth = history != nullptr && Growth (*history, in);

        Harmonic measured[DedoridFrame::kHarmonicCount];
        const float strength = MeasureVoiceHarmonics (in, spectrum, nullptr, binsPerHz, 1.0, measured);

        if (! inputToOwn.Contains (inputId))
        {
            // The id is taken before the start test, so a refused voice uses one up as well. It
            // gets no binding and is therefore tried again next block.
            const int id = TakeNoteId();
            const bool canStart = in.note >= 2 && in.note <= 127 && strength > 0.0f && strength <= 10000.0f
                                  && in.string >= -1 && in.string <= 5 && ownFrame.voiceCount < kMaxOwnVoices;
            if (! canStart)
                continue;
            auto& started = ownFrame.voices[ownFrame.voiceCount++];
            started.Start (id, in.note, (float) in.note, strength, 0.5f, 0, in.string);
            started.age -= 1;
            inputToOwn.Set (inputId, id);
            ownToInput.Set (id, inputId);
        }

        // A note started just above also passes through here, so its first block gets the same
        // tests and analysis as an older one.
        DedoridFrame::Voice* own = ownFrame.FindVoice (*inputToOwn.Find (inputId));
        if (own == nullptr)
            continue;

        // Young notes compare the rounded incoming pitch with their own note: for note 60, a pitch
        // of 60.6 rounds to 61 and counts as changed, 60.4 does not. At age 10 neither route
        // applies; from 11 on, a restarted input or growth is needed.
        const bool noteChanged = own->age <= 9 && own->note != (int) std::floor (p + 0.5f);
        const bool candidate = retriggerEnabled && (noteChanged || (own->age >= 11 && (in.age == 1 || growth)));
        bool reattack = false;
        if (candidate)
        {
            const float f = (float) MidiToHz (p);
            Harmonic h[DedoridFrame::kHarmonicCount];
            const float s = MeasureHarmonics (f, spectrum, binsPerHz, 1.0, h);
            // Rejected when all three lowest harmonics lie below the gate; one that reaches it is
            // enough to go on.
            if (! (gate > h[0].amplitude && gate > h[1].amplitude && gate > h[2].amplitude))
            {
                const int n = std::clamp ((int) std::floor (HzToMidi (f) + 0.5f), 0, 127);
                // onsetReference still holds the previous block's result here. With a reference of
                // 0.20, the strength must exceed 0.22.
                reattack = (double) s > 1.1 * (double) onsetReference[n];
            }
        }

        if (reattack)
        {
            // The binding is removed under the old id and set again under the id read after
            // Retrigger, so both maps stay right even if the id changes. The continue then skips
            // the ordinary following for this block.
            ownToInput.Erase (own->nid);
            own->Retrigger (p, strength, measured);
            ownToInput.Set (own->nid, inputId);
            inputToOwn.Set (inputId, own->nid);
            continue;
        }
        AnalyseVoiceHarmonics (*own, p, spectrum, (float) binsPerHz, 1.0f, 1.03f);
        if (in.string >= -1 && in.string <= 5)
            own->string = in.string;
    }

    // The onset reference: the quietest level of every sounding note, the loudest of a new
    // one, on its note and both neighbours; everything decays by 0.95 per block.
    float reference[128];
    for (int k = 0; k < 128; ++k)
        reference[k] = (float) (0.95 * (double) onsetReference[k]);
    for (int v = 0; v < ownFrame.voiceCount; ++v)
    {
        const auto& voice = ownFrame.voices[v];
        const float pitch = voice.pitch.Current();
        const int n = (int) std::floor (pitch + 0.5f);
        const float s = MeasureHarmonics ((float) MidiToHz (pitch), spectrum, binsPerHz, 1.0, nullptr);
        // Keeps n - 1 and n + 1 inside the 128 entries.
        if (n < 1 || n > 126)
            continue;
        // A reference of 0.5 first decays to 0.475; a held note measuring 0.3 then lowers it to
        // 0.3, while a new one at 0.8 raises it to 0.8. A strong start thus makes an immediate
        // second attack on that note or a neighbour harder to trigger.
        for (int k = n - 1; k <= n + 1; ++k)
            reference[k] = voice.age > 1 ? std::min (reference[k], s) : std::max (reference[k], s);
    }
    std::copy (std::begin (reference), std::end (reference), std::begin (onsetReference));
    return &ownFrame;
}

void RetriggerTrackerModule2::FilterPeaks (const std::vector<std::pair<float, float>>& peaks, const float* spectrum,
                                           double rate, std::vector<std::pair<float, float>>& out, float upperHz) const
{
    if (spectrum == nullptr || rate <= 0.0)
        return;
    for (const auto& [frequency, level] : peaks)
    {
        if (frequency > upperHz)
            continue;
        const double x = frequency * 4096.0 / rate;
        const int i = (int) x;
        if (i < 0 || i + 1 >= 4096)
            continue;
        // Weight of the lower bin in a linear interpolation: x = 37.25 gives i = 37 and w = 0.75,
        // so bin 38 counts for 0.25.
        const double w = i - x + 1.0;
        const float value = (float) (spectrum[i] * w + spectrum[i + 1] * (1.0 - w));
        // Without a spectrum source there is no floor to compare with, and no peak passes.
        if (spectrumSource == nullptr || spectrumSource->LevelAboveFloor (value) <= 0.01)
            continue;
        // Dividing the larger by the smaller makes the limit work both ways: 1.0 against 1.25
        // passes in either order, 1.0 against 1.4 does not.
        const float ratio = std::max (value, level) / std::min (value, level);
        if (ratio < 1.3f)
            out.emplace_back (frequency, level);
    }
}
