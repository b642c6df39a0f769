/*
 * Renders one audio block of a note-driven instrument and draws its knobs. ProcessAudio turns the
 * incoming frame into semitone notes, compares them with the previous block's notes to release and
 * start entries, renders the entries through RenderVoice into a scratch buffer and sums them into
 * the output. In input-EQ mode, ProcessEQPool runs between the quantising and the rendering,
 * because it needs the quantised notes and the voices need its band peaks. Entries borrow pooled
 * voices, so MakeVoicePool has to run before a note can sound, and Prepare has to supply a
 * positive sample rate. The drawing code meets the audio code only through the parameter nodes and
 * the atomic activity values.
 */
#include "modules/synth/BaseMOD.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "render/LevelHelpers.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace base_mod_detail
{
// Indexed by the Parameter values, so an entry must stay at its parameter's number; the empty
// strings are for indices without a caption.
constexpr const char* kCaptions[BaseMOD::kParameters] = { "", "", "STRIKE", "PRESSURE", "BRIGHTNESS",
                                                          "GLIDE", "MORPH", "AMP", "", "RELEASE" };
} // namespace base_mod_detail

// Clears the filter memories and band gains as well, which Start leaves alone: a renderer that is
// only started keeps its tuning and whatever its filters still hold.
void EQVoiceRenderer::Fresh() noexcept
{
    input.fill (SvfState {});
    residualBank.fill (SvfState {});
    gain.fill (0.0f);
    Start();
}

// The weights begin at full removal (a = 1) and no synthesis (b = 0); ProcessSample moves them in
// opposite directions from there.
void EQVoiceRenderer::Start() noexcept
{
    a.fill (1.0);
    b.fill (0.0);
    count = 0;
    releasedAt = 0;
    finished = false;
}

// Band h is tuned to h times the fundamental, as a fraction of the sample rate. A 440 Hz pitch at
// 44,100 Hz gives 0.00998 for band 1 and 0.1098 for band 11. With bandQ 10, k is about 0.0501.
void EQVoiceRenderer::Update (const DedoridFrame::Voice& v, const float* data) noexcept
{
    if (data == nullptr)
        return;
    const double f0 = MidiToHz (v.pitch.Current());
    const double k = 1.0 / (pool->bandQ * 1.99526231497);
    for (int h = 1; h <= kBands; ++h)
    {
        input[(size_t) h - 1].Tune (h * f0 / pool->sampleRate, k);
        residualBank[(size_t) h - 1].Tune (h * f0 / pool->sampleRate, k);
        gain[(size_t) h - 1] = data[h - 1];
    }
}

// Zero stands for "still held", so only the first call that records a count takes effect; later
// calls cannot move the release point.
void EQVoiceRenderer::Release() noexcept
{
    if (releasedAt == 0)
        releasedAt = count;
}

// Moves the 11 weight pairs one step, then runs both filter banks. The input bank always hears the
// untouched x, while the residual bank works on what the earlier bands have left.
bool EQVoiceRenderer::ProcessSample (int, double x, double residual, double* bands, double& residualOut) noexcept
{
    constexpr double kHalfPi = 1.5707963267948966;
    const double d = pool->smoothing;
    if (releasedAt == 0)
        for (int j = 0; j < kBands; ++j)
        {
            // While the note is held, removal decays by the shared factor d and is put back to
            // 0.01 when it drops below that.
            a[(size_t) j] = a[(size_t) j] < 0.01 ? 0.01 : d * a[(size_t) j];
            // The floor of 0.01 gets the rise started: dividing zero by d would stay zero for
            // good. The cap at 1 keeps the sine below within its rising quarter.
            b[(size_t) j] = std::min (std::max (b[(size_t) j], 0.01) / d, 1.0);
        }
    else
        for (int j = 0; j < kBands; ++j)
        {
            // After release, removal climbs towards 1.01 and is cut at 1.0, so it arrives in
            // finite time; aiming at 1.0 itself would only approach it.
            a[(size_t) j] = std::min (pool->k1 * a[(size_t) j] + pool->k2, 1.0);
            b[(size_t) j] *= d;
        }
    double lowest = 1.0;
    for (int j = 0; j < kBands; ++j)
    {
        auto& in = input[(size_t) j];
        const double band = in.k * in.Step (x);
        auto& re = residualBank[(size_t) j];
        const double rbp = re.k * re.Step (residual);
        // The weight is 1 at a = 1 and about 0.0001 at a = 0.01. Subtracting inside the loop means
        // the next band filters an already reduced residual, so the band order affects the result.
        residual -= (1.0 - std::cos (a[(size_t) j] * kHalfPi)) * re.k * rbp;
        bands[j + 1] = gain[(size_t) j] * std::sin (b[(size_t) j] * kHalfPi) * band;
        lowest = std::min (lowest, a[(size_t) j]);
    }
    residualOut = residual;
    // The slowest band decides: a released renderer is finished only when the removal of all 11
    // bands is back to at least 0.999.
    if (releasedAt != 0 && lowest >= 0.999)
        finished = true;
    ++count;
    return true;
}

BaseMOD::BaseMOD (ModuleAPI& api, bool eq, int) : DedoridModule (api, 1), eqMode (eq)
{
    for (auto& a : knobActivity)
        a.store (0.0f, std::memory_order_relaxed);
    if (storedParameters != nullptr)
    {
        auto& p = *storedParameters;
        p[kSwitch].StoreValue (1.0f);
        p[kStrike].Init (ModulationNode::Strike);
        p[kPressure].Init (ModulationNode::Pressure);
        p[kBrightness].Init (ModulationNode::Brightness);
        p[kGlide].StoreValue (0.5f);
        p[kMorph].StoreValue (0.0f);
        p[kAmp].StoreValue (1.0f);
        p[kRelease].StoreValue (0.06f);
    }
    for (int i = 0; i < kParameters; ++i)
        api.SetSlotSetting (0, i, 6);
}

BaseMOD::~BaseMOD() = default;

// Calls the pure virtual CreateVoice, which is why it cannot run in this class's own constructor:
// the subclass part does not exist yet. The blank voice is only a placeholder, since InsertEntry
// restarts a voice for its real note.
void BaseMOD::MakeVoicePool()
{
    DedoridFrame::Voice blank;
    blank.Start (0, 60, 60.0f, 1.0f, 0.5f, 0, -1);
    for (auto& v : pool)
        v = CreateVoice (blank);
}

const char* BaseMOD::Caption (int index) const noexcept
{
    if (index == kStrike && eqMode)
        return "MORPH";
    return index >= 0 && index < kParameters ? base_mod_detail::kCaptions[index] : "";
}

// Works in whole tenths: 0.06 gives m = 3 and "0.3s", 0.5 gives m = 25 and "2.5s". The absolute
// value keeps a minus sign from landing after the point.
std::string BaseMOD::ReleaseText (float v)
{
    const long m = std::lround (v * 50.0f);
    return std::to_string (m / 10) + "." + std::to_string (std::abs (m % 10)) + "s";
}

// A rate of zero or less keeps the earlier one. Until a positive rate arrives, sampleRate is 0 and
// ProcessAudio starts and renders no voices.
void BaseMOD::Prepare (uint8_t, int rate, int)
{
    if (rate > 0)
    {
        sampleRate = (double) rate;
        eqShared.sampleRate = sampleRate;
    }
}

void BaseMOD::ProcessEQPool (StereoBuffer& copy, const DedoridFrame& frame) noexcept
{
    eqShared.bandQ = 10.0;
    const int attackMs = (int) releaseTimeMs;
    eqShared.releaseTimeMs = releaseTimeMs;
    // The exponent is ln 101, so k1 raised to the number of attack samples is 1/101. With k2 the
    // removal goes from 0 to 1.01 × (1 − 1/101) = 1.0 in exactly that time. ProcessAudio keeps
    // releaseTimeMs at 1 or more, so the divisor is not zero.
    eqShared.k1 = std::exp (-4.61512051684126 / ((double) attackMs * eqShared.sampleRate / 1000.0));
    eqShared.k2 = (1.0 - eqShared.k1) * 1.01;
    if (copy.sampleCount != 128)
        return;
    eqShared.smoothing = FrameSmoothing (0.01, releaseTimeMs * eqShared.sampleRate / 1000.0);

    eqPool.ReconcileByNote (frame);
    // The amplitudes collect peaks by maximum below, so they must start each block at zero or an
    // old peak would never fall.
    for (int r = 0; r < eqPool.Count(); ++r)
        for (auto& h : eqPool.Active (r).voice.harmonics)
            h.amplitude = 0.0f;

    double bands[EQVoiceRenderer::kBands + 1] {};
    for (int i = 0; i < 128; ++i)
    {
        const double x = copy.left[i];
        double residual = x;
        double sum = 0.0;
        // Renderers are chained: each gets the original x for its synthesis but the residual left
        // by the one before it. The bands array is shared, so its values are used up before the
        // next renderer overwrites them.
        for (int r = 0; r < eqPool.Count(); ++r)
        {
            auto& renderer = eqPool.Active (r);
            const int mode = i == 0 && renderer.voice.age == 1 ? 1 : 2;
            double out = residual;
            renderer.ProcessSample (mode, x, residual, bands, out);
            for (int j = 0; j < EQVoiceRenderer::kBands; ++j)
            {
                auto& peak = renderer.voice.harmonics[j].amplitude;
                peak = std::max (peak, (float) std::abs (bands[j + 1]));
                sum += bands[j + 1];
            }
            residual = out;
        }
        copy.left[i] = (float) residual;
        copy.right[i] = (float) sum;
    }
}

PanelLayout& BaseMOD::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 3.0f;
    return out;
}

float BaseMOD::LiveValue (int index, float time) const noexcept
{
    return liveParameters != nullptr ? (*liveParameters)[index].EvaluateAt (time) : 0.0f;
}

float BaseMOD::NoteValue (int index, const DedoridFrame::Voice* v, int offset, float time) const noexcept
{
    return liveParameters != nullptr ? (*liveParameters)[index].EvaluateForNote (v, offset, (float) sampleRate, time)
                                     : 0.0f;
}

// Binary search, which relies on InsertEntry and RemoveEntryAt keeping the ids in ascending order.
BaseMOD::VoiceEntry* BaseMOD::FindEntry (int noteId) noexcept
{
    auto* end = entries.data() + entryCount;
    auto* it = std::lower_bound (entries.data(), end, noteId,
                                 [] (const VoiceEntry& e, int id) { return e.noteId < id; });
    return it != end && it->noteId == noteId ? it : nullptr;
}

// Gives the voice back to the pool, then closes the gap by shifting so that the order by id
// survives; swapping in the last entry would break FindEntry.
void BaseMOD::RemoveEntryAt (int i) noexcept
{
    if (entries[(size_t) i].poolIndex >= 0)
        poolBusy[(size_t) entries[(size_t) i].poolIndex] = false;
    for (int j = i; j + 1 < entryCount; ++j)
        entries[(size_t) j] = entries[(size_t) j + 1];
    --entryCount;
}

// Returns without an entry when no pooled voice is free. ProcessAudio then finds no entry for the
// note in the next block either, and tries again while the note lasts.
void BaseMOD::InsertEntry (const DedoridFrame::Voice& v) noexcept
{
    if (entryCount >= kPoolSize)
        return;
    int slot = -1;
    for (int i = 0; i < kPoolSize; ++i)
        if (! poolBusy[(size_t) i] && pool[(size_t) i] != nullptr)
        {
            slot = i;
            break;
        }
    if (slot < 0)
        return;
    poolBusy[(size_t) slot] = true;
    pool[(size_t) slot]->Restart (v);

    VoiceEntry e;
    e.noteId = v.nid;
    e.note = v.note;
    e.pitch = v.pitch.Current();
    e.strike = v.strike;
    e.voiceFlag = v.legato;
    e.voice = pool[(size_t) slot].get();
    e.poolIndex = slot;

    // Insertion from the end: with ids 3, 7, 9 and a new 5, the entries 9 and 7 move up and 5
    // lands at index 1.
    int at = entryCount;
    while (at > 0 && entries[(size_t) at - 1].noteId > e.noteId)
    {
        entries[(size_t) at] = entries[(size_t) at - 1];
        --at;
    }
    entries[(size_t) at] = e;
    ++entryCount;
}

DedoridFrame* BaseMOD::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (liveParameters != nullptr)
    {
        const float v = (*liveParameters)[kStrike].StoredValue();
        // The square gives finer control at short times: 0 gives 1 ms, 0.5 gives 501 ms and 1
        // gives 2,001 ms.
        releaseTimeMs = (double) v * v * 2000.0 + 1.0;
    }
    if (eqMode && block != nullptr)
    {
        // The input as stereo, taken before anything is written; the block keeps its format.
        const int count = std::clamp ((int) block->sampleCount, 0, MonoBuffer::kCapacity);
        inputCopy.sampleCount = count;
        if (block->format == DedoridAudioBlock::Stereo && block->stereo != nullptr)
        {
            std::copy (block->stereo->left, block->stereo->left + MonoBuffer::kCapacity, inputCopy.left);
            std::copy (block->stereo->right, block->stereo->right + MonoBuffer::kCapacity, inputCopy.right);
        }
        else
        {
            std::fill (std::begin (inputCopy.left), std::end (inputCopy.left), 0.0f);
            block->SumToMono (inputCopy.left);
            std::copy (inputCopy.left, inputCopy.left + MonoBuffer::kCapacity, inputCopy.right);
        }
    }
    renderTime = hostApi != nullptr ? hostApi->GetTime() : 0.0f;
    const bool on = liveParameters != nullptr && (*liveParameters)[kSwitch].Evaluate (renderTime) >= 0.5f;

    // Without a frame the note list is emptied, so the comparison with previousFrame below
    // releases the voices that were sounding.
    if (frame != nullptr)
        QuantizeFrame (*frame, outputFrame, kBendAllowance, idMap, false);
    else
        outputFrame.voiceCount = 0;

    if (eqMode && block != nullptr)
        ProcessEQPool (inputCopy, outputFrame);

    // Runs backwards because RemoveEntryAt shifts later entries down, which would make a forward
    // loop skip one. Doing it before the inserts lets a new note take a voice freed in this same
    // block.
    for (int i = entryCount - 1; i >= 0; --i)
        if (entries[(size_t) i].released && entries[(size_t) i].level < kRemoveLevel)
            RemoveEntryAt (i);

    if (on)
    {
        for (int i = 0; i < previousFrame.voiceCount; ++i)
        {
            const int id = previousFrame.voices[i].nid;
            if (outputFrame.FindVoice (id) == nullptr)
                if (auto* e = FindEntry (id))
                    e->released = true;
        }
    }
    else
    {
        for (int i = 0; i < entryCount; ++i)
            entries[(size_t) i].released = true;
    }

    if (on && block != nullptr && sampleRate > 0.0)
    {
        for (int i = 0; i < outputFrame.voiceCount; ++i)
            if (FindEntry (outputFrame.voices[i].nid) == nullptr)
                InsertEntry (outputFrame.voices[i]);

        const int n = std::clamp ((int) block->sampleCount, 0, MonoBuffer::kCapacity);
        // The block is cleared because the voices are added into it; in input-EQ mode the input
        // returns from inputCopy at the end.
        if (StereoBuffer* out = block->MakeStereo())
        {
            std::fill (std::begin (out->left), std::end (out->left), 0.0f);
            std::fill (std::begin (out->right), std::end (out->right), 0.0f);
            for (int i = 0; i < entryCount && n > 0; ++i)
            {
                auto& e = entries[(size_t) i];
                const DedoridFrame::Voice* note = outputFrame.FindVoice (e.noteId);
                // The first pass is thrown away but leaves its mark on the voice and the entry:
                // with AMP at 1, ampRamp climbs from 0.5 to about 1 here, so the audible pass
                // starts at the settled value.
                if (onsetPreRoll && note != nullptr && note->age == 1)
                {
                    scratch.sampleCount = n;
                    std::fill (std::begin (scratch.left), std::end (scratch.left), 0.0f);
                    std::fill (std::begin (scratch.right), std::end (scratch.right), 0.0f);
                    RenderVoice (e, note, n);
                }
                scratch.sampleCount = n;
                std::fill (std::begin (scratch.left), std::end (scratch.left), 0.0f);
                std::fill (std::begin (scratch.right), std::end (scratch.right), 0.0f);
                if (note != nullptr)
                {
                    // The harmonics are replaced in a copy, because outputFrame is also the
                    // returned frame and the next block's previousFrame.
                    renderCopy = *note;
                    if (eqMode)
                        for (int r = 0; r < eqPool.Count(); ++r)
                            if (eqPool.Active (r).voice.nid == note->nid)
                            {
                                renderCopy.SetHarmonics (eqPool.Active (r).voice.harmonics);
                                break;
                            }
                    note = &renderCopy;
                }
                RenderVoice (e, note, n);
                // A voice that changed the buffer's sample count is left out of the mix for this
                // block.
                if (scratch.sampleCount == n)
                    for (int s = 0; s < n; ++s)
                    {
                        out->left[s] += scratch.left[s];
                        out->right[s] += scratch.right[s];
                    }
            }
            // Only the left channel of the copy is mixed, to both sides: after ProcessEQPool it
            // holds the residual, while the right holds the synthesis.
            if (eqMode)
                for (int s = 0; s < std::min (n, inputCopy.sampleCount); ++s)
                {
                    out->left[s] += inputCopy.left[s];
                    out->right[s] += inputCopy.left[s];
                }
        }
    }

    float activity[3] {};
    for (int i = 0; i < entryCount; ++i)
        if (! entries[(size_t) i].released)
        {
            activity[0] = std::max (activity[0], entries[(size_t) i].strikeValue);
            activity[1] = std::max (activity[1], entries[(size_t) i].pressureValue);
            activity[2] = std::max (activity[2], entries[(size_t) i].brightnessValue);
        }
    // Activity 0 to 2 belongs to knobs 2 to 4. Relaxed order is enough, since the values are only
    // displayed and nothing else depends on them.
    for (int k = 0; k < 3; ++k)
        knobActivity[(size_t) k + 2].store (activity[k], std::memory_order_relaxed);

    // Must come after the release check, which needs the old notes. The returned pointer refers to
    // a member that the next call overwrites.
    previousFrame = outputFrame;
    return &outputFrame;
}

// Renders n samples of one entry into scratch; n must be above zero, as the steps divide by it. A
// null note means the note has ended and the entry's last values fade out.
void BaseMOD::RenderVoice (VoiceEntry& e, const DedoridFrame::Voice* note, int n) noexcept
{
    const float t = renderTime;
    const double sr = sampleRate;
    // Samples since the onset, taking earlier blocks to be of this size: age 3 with n = 128 gives
    // 256.
    const int offset = note != nullptr ? (note->age - 1) * n : 0;

    const double rel = LiveValue (kRelease, t);
    // Falls to 1/100 in rel × sr + 1 samples; the 1 keeps the divisor above zero. With rel = 0.06
    // at 44,100 Hz that is 2,647 samples, and a level of 1 passes kRemoveLevel after about 3,970.
    const double decay = std::exp (-kLn100 / (rel * sr + 1.0));

    if (note != nullptr)
    {
        const float s = NoteValue (kStrike, note, offset, t);
        const float p = NoteValue (kPressure, note, offset, t);
        const float b = NoteValue (kBrightness, note, offset, t);
        const float g = NoteValue (kGlide, note, offset, t);
        e.voice->SetParameters (note, 0.0, 0, 0, s, p, b, g);
        e.ampStep = (NoteValue (kAmp, note, offset, t) - e.ampRamp) / (float) n;
        e.glideStep = (g - e.glideRamp) / (float) n;
    }
    else
    {
        e.ampStep = e.glideStep = 0.0f;
    }

    // Has to read the pitch before it is replaced: f0 is where the last block ended and f1 where
    // this one ends. Without a note they are equal and the pitch stands still.
    const double f0 = MidiToHz (e.pitch) / sr;
    if (note != nullptr)
        e.pitch = note->pitch.Current();
    const double f1 = MidiToHz (e.pitch) / sr;

    if (note != nullptr)
    {
        e.strikeValue = NoteValue (kStrike, note, offset, t);
        e.pressureValue = NoteValue (kPressure, note, offset, t);
        const double target = e.pressureValue;
        // A new note starts at its target instead of rising from the entry's initial 0. Otherwise
        // the ramp stops one step short, and the next block begins exactly on the target.
        const double start = note->age == 1 ? target : e.level;
        for (int i = 0; i < n; ++i)
            levelRamp[i] = (float) (start + i * (target - start) / n);
        e.level = target;

        const double B = NoteValue (kBrightness, note, offset, t);
        const double bStart = note->age == 1 ? B : e.brightness;
        for (int i = 0; i < n; ++i)
        {
            const double bi = bStart + i * (B - bStart) / n;
            // Brightness moves the cutoff from the note's pitch (0) up to pitch 128 (1): pitch 60
            // at 0.5 gives 94.
            cutoffRamp[i] = (float) (MidiToHz (e.pitch + (128.0 - e.pitch) * bi) / sr);
        }
        e.brightness = B;
    }
    else
    {
        e.pressureValue = LiveValue (kPressure, t);
        double level = e.level;
        for (int i = 0; i < n; ++i)
        {
            level *= decay;
            levelRamp[i] = (float) level;
        }
        e.level = level;
        // Brightness drops in a straight line by 0.5 over the time in which the level falls to
        // 1/100, and stops at 0, where the cutoff equals the pitch.
        const double fall = 0.5 / (rel * sr + 1.0);
        for (int i = 0; i < n; ++i)
        {
            e.brightness = std::max (e.brightness - fall, 0.0);
            cutoffRamp[i] = (float) (MidiToHz (e.pitch + (128.0 - e.pitch) * e.brightness) / sr);
        }
    }
    e.brightnessValue = (float) e.brightness;

    // An equal factor per sample makes the glide even in pitch: 440 to 466.16 Hz over 128 samples
    // multiplies by about 1.00045 each time.
    const double ratio = std::exp (std::log (f1 / f0) / n);
    double f = f0;
    for (int i = 0; i < n; ++i)
    {
        float out[2] {};
        // GLIDE 0.5 leaves the frequency alone, 1 raises it by a semitone and 0 lowers it by one.
        e.voice->RenderSample (out, f * std::pow (kBendBase, 2.0 * e.glideRamp - 1.0),
                               e.ampRamp * 0.25 * 2.0 * 0.27);
        if (! e.released)
        {
            e.ampRamp += e.ampStep;
            e.glideRamp += e.glideStep;
        }
        scratch.left[i] = out[0] * 0.2f;
        scratch.right[i] = out[1] * 0.2f;
        f *= ratio;
    }
    // Comes last because the buffer now holds the per-sample output. The level and cutoff ramps
    // are only handed over here; nothing above applies them to scratch.
    e.voice->RenderBlock (note, scratch, levelRamp, cutoffRamp, n);
}

void BaseMOD::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= kNodeCount)
        return;
    const ModuleStyle& style = GetStyle();
    if (index == kSwitch)
    {
        texture->SymbolButton (' ', false, hovered, style);
        return;
    }
    const auto& node = (*storedParameters)[index];
    if (index == kRelease)
    {
        const float v = node.EvaluateAt (hostApi->GetTime());
        const std::string text = ReleaseText (v);
        texture->Knob (v, hovered, style, "RELEASE", text.c_str(), 101);
        return;
    }
    // A linked node has no knob position of its own to show, so it gets a captioned button.
    if (node.type == ModulationNode::Link)
    {
        texture->LedButton (hovered, style, Caption (index));
        return;
    }
    texture->Knob (node.StoredValue(), hovered, style, Caption (index), "", 101);
}

void BaseMOD::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    PanelLayout layout;
    GetPanelLayout (layout);
    // The layout comes from a virtual method, so a subclass with another panel width gets a
    // matching knob width: 1.0 up to width 2, 0.33 up to 3 and 0.25 beyond.
    const float width = layout.width <= 2.0f ? 1.0f : (layout.width <= 3.0f ? 0.33f : 0.25f);
    static constexpr float kRows[4] = { 0.11f, 0.33f, 0.55f, 0.77f };
    for (int k = 0; k < 4; ++k)
    {
        const int p = kStrike + k;
        const float activity = p == kGlide ? 0.0f : KnobActivity (p);
        auto& node = (*storedParameters)[p];
        if (DrawParameterSprite (panel, mouse, p, 0.0f, kRows[k], width, 0.22f, activity)
            && node.type == ModulationNode::Scalar && (p == kStrike || p == kPressure))
            node.Init (p == kStrike ? ModulationNode::Strike : ModulationNode::Pressure);
    }
}
