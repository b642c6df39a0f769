/*
 * Renders notes as a stack of seven saws in two ways. SAWVoice sends the stack through a high-pass
 * filter one sample at a time, and PolySawMOD supplies such voices to its base class. SawMOD
 * manages its own voices: each ProcessAudio call releases those whose note has left the frame,
 * starts the new ones, renders them into one mono buffer, adds that to both channels and drops the
 * faded ones. It shares SawMix with SAWVoice but follows it with two low-pass stages and a bank of
 * band-pass filters.
 */
#include "modules/synth/SawSynths.h"

#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/ModuleAPI.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace saw_detail
{
// Rounding down keeps the result in 0..1 for negative input too: -0.25 gives 0.75.
inline double Frac (double x) noexcept { return x - std::floor (x); }
} // namespace saw_detail

void SAWVoice::SetParameters (const DedoridFrame::Voice*, double cutoff, int, int, float, float, float, float) noexcept
{
    // The cutoff is a fraction of the sample rate; the limit of 0.49 keeps the tangent away from
    // its pole at 0.5.
    const double g = std::tan (3.141592653589793 * std::min (cutoff, 0.49));
    k = 0.7071067690849304;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

// Resets the filter coefficients along with the phase and filter state, so a cutoff set earlier is
// lost.
void SAWVoice::Restart (const DedoridFrame::Voice&) noexcept
{
    *this = SAWVoice {};
}

float SAWVoice::SawMix (double p, double a) noexcept
{
    using saw_detail::Frac;
    // The spread a detunes three pairs in proportion to the cycle count: at a = 1 by about 2, 6.25
    // and 10.9 percent. At a = 0 the constants leave them as phase-shifted copies, drifting by
    // little more than a cycle over the whole range of p.
    const double c = 4294967296.0 * p;
    const double s1 = 5.0 * a * c / 256.0, s2 = a * c / 16.0, s3 = 7.0 * a * c / 64.0;
    const double mix = Frac (c) / 16.0
                       + (Frac (c + 1.05 * p + 0.1 + s1) + Frac (c + 1.07 * p + 0.3 - s1) + Frac (c + 1.13 * p + 0.37 + s2)
                          + Frac (c + 1.23 * p + 0.29 - s2) + Frac (c + 1.19 * p + 0.5 - s3)
                          + Frac (c + 1.17 * p + 0.23 + s3))
                             / 8.0;
    // The weights add up to 13/16, so the result runs from -1 to 0.625 and averages -0.1875, an
    // offset the high-pass in RenderSample takes out.
    return (float) (2.0 * mix - 1.0);
}

void SAWVoice::RenderSample (float* out, double f, double a) noexcept
{
    // The phase counts cycles modulo 2^32 as a fraction, so c = phaseScale × phase is the
    // cycle count whose fractional part is the note's own saw.
    phase = saw_detail::Frac (phase + f / phaseScale);
    const double x = SawMix (phase, a);
    const double w3 = x - ic2;
    const double bp = a1 * ic1 + a2 * w3;
    const double lp = ic2 + a2 * ic1 + a3 * w3;
    ic1 = 2.0 * bp - ic1;
    ic2 = 2.0 * lp - ic2;
    out[0] = out[1] = (float) (x - k * bp - lp);
}

PolySawMOD::PolySawMOD (ModuleAPI& api) : BaseMOD (api, true, 1)
{
    // Here the object is already a PolySawMOD, so a virtual call reaches its CreateVoice; from the
    // base constructor it would not.
    MakeVoicePool();
}

std::unique_ptr<BaseMOD::GeneratorVoice> PolySawMOD::CreateVoice (const DedoridFrame::Voice&)
{
    return std::make_unique<SAWVoice>();
}

SawMOD::SawMOD (ModuleAPI& api) : DedoridModule (api, 1)
{
    int slot = 0;
    api.GetSlotIndex (&slot);
    if (storedParameters != nullptr)
    {
        // Entries 4 and 9 get the same values that RenderVoice falls back on when there are no
        // live parameters.
        auto& p = *storedParameters;
        p[0].StoreValue (0.5f);
        p[3].StoreValue (0.5f);
        p[4].StoreValue (0.5f);
        p[5].StoreValue (1.0f);
        p[6].StoreValue (0.0f);
        p[9].StoreValue (0.1f);
    }
    for (int i = 0; i < 10; ++i)
        api.SetSlotSetting (slot, i, 6);
}

SawMOD::~SawMOD() = default;

void SawMOD::Prepare (uint8_t, int rate, int)
{
    // A rate of zero or less keeps the previous one, since the frequencies below are divided by
    // it. Voices already sounding keep the band tuning made in StartVoice.
    if (rate > 0)
        sampleRate = (double) rate;
}

void SawMOD::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= kNodeCount)
        return;
    texture->Knob ((*storedParameters)[index].StoredValue(), hovered, GetStyle(), "...", "", 101);
}

void SawMOD::StartVoice (const DedoridFrame::Voice& v) noexcept
{
    Voice* free = nullptr;
    for (auto& candidate : pool)
    {
        bool used = false;
        // A pool entry is free when no pointer in the active list refers to it; there is no
        // separate flag to keep in step.
        for (int i = 0; i < voiceCount && ! used; ++i)
            used = voices[(size_t) i] == &candidate;
        if (! used)
        {
            free = &candidate;
            break;
        }
    }
    if (free == nullptr)
        return; // the pool is full: this note is not sounded
    *free = Voice {};
    free->noteId = v.nid;
    free->note = v.note;
    for (int b = 0; b < kBands; ++b)
    {
        const double hz = std::min ((double) BarkToHz ((float) b + 0.5f), 0.49 * sampleRate);
        free->bands[b].Tune (hz / sampleRate, 0.25);
        // The gain must not start at zero, because the glide in RenderVoice divides by it.
        free->bandGain[b] = 1e-5;
    }
    voices[(size_t) voiceCount++] = free;
}

void SawMOD::RenderVoice (Voice& voice, const DedoridFrame::Voice* note, float* out, int n) noexcept
{
    // The averaged pitch of the last min(age, 18) ring entries.
    double pitch = voice.note;
    if (note != nullptr)
    {
        // The lower limit of 1 lets a note of age 0 still read one pitch and keeps the division
        // valid.
        const int count = std::clamp (note->age, 1, 18);
        double sum = 0.0;
        for (int k = 0; k < count; ++k)
            sum += note->pitch.Back (k);
        pitch = sum / count;
    }
    const float time = hostApi != nullptr ? hostApi->GetTime() : 0.0f;
    const double brightness = liveParameters != nullptr ? (*liveParameters)[4].EvaluateAt (time) : 0.5;
    const double release = liveParameters != nullptr ? (*liveParameters)[9].EvaluateAt (time) : 0.1;
    // The level falls to a hundredth in release × 5 seconds: 0.1 at 48 kHz takes 24001 samples.
    // The added 1 keeps the divisor above zero when release is 0.
    const double decay = std::exp (-4.605170185988091 / (release * 5.0 * sampleRate + 1.0));
    const double f = MidiToHz (pitch) / sampleRate;
    // Brightness moves the cutoff from the note itself up to note number 128: pitch 60 at 0.5
    // gives 94.
    const double cutoff = std::min (MidiToHz (pitch + (128.0 - pitch) * brightness) / sampleRate, 0.45);
    const double a = 1.0 - std::exp (-6.283185307179586 * cutoff);

    // The band gains glide geometrically toward the spectrum's targets (cleared, never filled:
    // every target is 1e-5).
    std::fill (std::begin (spectrum), std::end (spectrum), 0.0f);
    for (int b = 0; b < kBands; ++b)
    {
        const double target = std::max ((double) spectrum[std::min (b * 5, 127)], 1e-5);
        // Each call covers a tenth of the remaining distance on a logarithmic scale, so the speed
        // depends on the number of blocks, not their length.
        voice.bandGain[b] *= std::pow (target / voice.bandGain[b], 0.1);
    }
    for (int i = 0; i < n; ++i)
    {
        voice.phase += f;
        voice.phase -= std::floor (voice.phase);
        // Wrapping the phase every cycle works only because the spread is 0; detuned saws need the
        // running cycle count and would jump at each wrap.
        double x = SAWVoice::SawMix (voice.phase / 4294967296.0, 0.0);
        voice.lowpass[0] += a * (x - voice.lowpass[0]);
        voice.lowpass[1] += a * (voice.lowpass[0] - voice.lowpass[1]);
        x = voice.lowpass[1];
        double shaped = 0.0;
        for (int b = 0; b < kBands; ++b)
            shaped += voice.bandGain[b] * voice.bands[b].BandPass (x);
        if (voice.released)
            voice.level *= decay;
        out[i] += (float) (shaped * voice.level);
    }
}

DedoridFrame* SawMOD::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr)
        return frame;
    for (int i = 0; i < voiceCount; ++i)
    {
        auto& v = *voices[(size_t) i];
        // Nothing clears this flag, and a fading voice still counts as known below, so a note id
        // that returns during the fade starts no second voice.
        if (frame == nullptr || frame->FindVoice (v.noteId) == nullptr)
            v.released = true;
    }
    if (frame != nullptr)
        for (int k = 0; k < frame->voiceCount; ++k)
        {
            bool known = false;
            for (int i = 0; i < voiceCount && ! known; ++i)
                known = voices[(size_t) i]->noteId == frame->voices[k].nid;
            if (! known)
                StartVoice (frame->voices[k]);
        }

    StereoBuffer* st = block->MakeStereo();
    if (st == nullptr)
        return frame;
    // Samples beyond the mono buffer's capacity are left as they came in.
    const int n = std::clamp ((int) st->sampleCount, 0, MonoBuffer::kCapacity);
    std::fill (mono, mono + MonoBuffer::kCapacity, 0.0f);
    for (int i = 0; i < voiceCount; ++i)
    {
        auto& v = *voices[(size_t) i];
        RenderVoice (v, frame != nullptr ? frame->FindVoice (v.noteId) : nullptr, mono, n);
    }
    for (int i = 0; i < n; ++i)
    {
        st->left[i] += mono[i];
        st->right[i] += mono[i];
    }

    // Compacts the list in place: kept never passes i, so no unread pointer is overwritten, and a
    // dropped voice's pool entry becomes free for StartVoice.
    int kept = 0;
    for (int i = 0; i < voiceCount; ++i)
        if (! (voices[(size_t) i]->released && voices[(size_t) i]->level < 0.001))
            voices[(size_t) kept++] = voices[(size_t) i];
    voiceCount = kept;
    if (frame != nullptr)
        previousFrame = *frame;
    return frame;
}
