/*
 * Drives a script's callback table from audio and from parameter calls. For each block,
 * ProcessEffect matches the frame's voices to renderers, retunes them, then passes each sample
 * through the renderers in turn: each one subtracts its harmonics from the running signal, and
 * what is left goes to the residual callback before everything is summed. Table entries are
 * optional, and a null one is skipped or replaced by a plain default. ReadParameterNames has to
 * run before LoadScriptState, because the number of names decides how a saved block is split.
 * PrepareEffect gives the rate and lets the script set attack, release and band Q, which the
 * renderers read back later. ScriptDisplayBuffer stands apart and only packs display commands into
 * bytes.
 */
#include "modules/audio/expression/ScriptedEffect.h"

#include "framework/DedoridAudioBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace scripted_effect_detail
{
constexpr double kPi = 3.141592653589793;
constexpr double kLn100 = 4.605170185988091;    // ln 100: a fall to 1 %
constexpr double kLn10000 = 9.210440366976517;  // ln 10000: a fall to 1/10000
constexpr double kQScale = 1.99526231497;       // 10^(6/20)
constexpr int kMaxParameterNames = 128;

double RateOr44100 (double rate) noexcept
{
    // The comparison is also false for NaN, so that falls back to 44100 as well.
    return rate > 0.0 ? rate : 44100.0;
}
} // namespace scripted_effect_detail

// --- ScriptedEffect ----------------------------------------------------------------------------

ScriptedEffect::ScriptedEffect (std::uint8_t id) : scriptId (id) {}

// The library is owned from here on, but the state is kept as a plain pointer and not freed by
// this class, so it must outlive the effect.
ScriptedEffect::ScriptedEffect (std::uint8_t id, std::string scriptName, std::unique_ptr<ScriptLibrary> lib,
                                const ScriptTable& scriptTable, void* state)
    : scriptId (id), name (std::move (scriptName)), library (std::move (lib)), table (scriptTable), scriptState (state)
{
}

ScriptedEffect::~ScriptedEffect() = default;

std::unique_ptr<ScriptLibrary> ScriptedEffect::OpenScriptLibrary (const std::string& path, std::string& error)
{
    // The path is only quoted in the message; no file is touched.
    error = "Script library " + path + " cannot be loaded: only built-in scripts are supported";
    return nullptr;
}

void ScriptedEffect::ReadParameterNames()
{
    // Clearing first keeps a second call from listing every name twice.
    parameterNames.clear();
    if (table.getParameterName != nullptr)
        for (int i = 0; i < scripted_effect_detail::kMaxParameterNames; ++i)
        {
            // The first null ends the list, so names after a gap are not seen. The loop limit ends
            // it for a script that never answers null.
            const char* text = table.getParameterName (scriptState, i);
            if (text == nullptr)
                break;
            parameterNames.emplace_back (text);
        }
    // Values set before this call are lost, so saved state has to be loaded after it.
    if (table.resetParameters != nullptr)
        table.resetParameters (scriptState);
}

std::string ScriptedEffect::GetScriptParameterName (int index) const
{
    return index >= 0 && index < (int) parameterNames.size() ? parameterNames[(size_t) index] : std::string();
}

std::string ScriptedEffect::GetScriptParameterText (int index) const
{
    if (table.getParameterDisplay != nullptr)
    {
        // Zeroed buffers make a part the script leaves alone read as empty text; the entries made
        // by FillParameterEntries, for example, never write the prefix.
        char prefix[ScriptTable::kDisplayBuffer] {};
        char suffix[ScriptTable::kDisplayBuffer] {};
        int number = 0;
        table.getParameterDisplay (scriptState, index, prefix, &number, suffix);
        // Ends both texts even when the script filled all 32 bytes. An empty prefix, number -12
        // and suffix " dB" give "-12 dB".
        prefix[ScriptTable::kDisplayBuffer - 1] = 0;
        suffix[ScriptTable::kDisplayBuffer - 1] = 0;
        return std::string (prefix) + std::to_string (number) + suffix;
    }
    char text[64];
    std::snprintf (text, sizeof text, "%f", GetScriptParameterValue (index));
    return text;
}

double ScriptedEffect::GetScriptParameterValue (int index) const noexcept
{
    return table.getParameterValue != nullptr ? table.getParameterValue (scriptState, index) : 0.0;
}

void ScriptedEffect::SetScriptParameterValue (int index, double value) noexcept
{
    if (table.setParameterValue != nullptr)
        table.setParameterValue (scriptState, index, value);
}

bool ScriptedEffect::LoadScriptState (const void* bytes, int size)
{
    // An empty block counts as loaded and leaves the parameters and the text as they were.
    if (bytes == nullptr || size <= 0)
        return true;
    const auto* data = static_cast<const std::uint8_t*> (bytes);
    const int n = (int) parameterNames.size();
    // A short block sets only the parameters it fully holds: with 15 names and 10 bytes, two
    // floats are read and the last 2 bytes are ignored.
    const int floats = std::min (n, size / 4);
    for (int i = 0; i < floats; ++i)
    {
        // Building the word from bytes gives the same value on any host byte order and needs no
        // alignment. The casts to unsigned come before the shifts so that a high top byte does not
        // shift into a sign bit.
        const std::uint32_t word = (std::uint32_t) data[4 * i] | ((std::uint32_t) data[4 * i + 1] << 8)
                                   | ((std::uint32_t) data[4 * i + 2] << 16) | ((std::uint32_t) data[4 * i + 3] << 24);
        float value = 0.0f;
        std::memcpy (&value, &word, sizeof value);
        SetScriptParameterValue (i, value);
    }
    // The text starts after the floats of all names: with 15 names and 70 bytes it begins at byte
    // 60 and has at most 10 characters. Without a NUL it runs to the end of the block. When no
    // bytes follow the floats, the earlier text stays.
    if (4 * n < size)
    {
        const auto* start = reinterpret_cast<const char*> (data + 4 * n);
        const auto* end = static_cast<const char*> (std::memchr (start, 0, (size_t) (size - 4 * n)));
        stateText.assign (start, end != nullptr ? end : reinterpret_cast<const char*> (data + size));
    }
    return true;
}

// --- ScriptedVoiceRenderer ---------------------------------------------------------------------

void ScriptedVoiceRenderer::Create (ScriptedNHXEffect& owner) noexcept
{
    effect = &owner;
    voice.Clear();
    sampleCount = 0;
    releasedAt = 0;
    finished = false;
    for (auto& b : bands)
        b = Band {};
    for (auto& f : followers)
        f = Follower {};
    envelope = 0.0;
    const double rate = scripted_effect_detail::RateOr44100 (owner.GetSampleRate());
    const double releaseSamples = owner.voiceRelease.load (std::memory_order_relaxed) * rate / 1000.0;
    // Per-sample factor that takes the envelope to 1/10000 in the release time: 100 ms at 44100 Hz
    // is 4410 samples, giving about 0.99791. A release of 0 ms gives exp(-infinity) = 0, an
    // immediate cut. It is computed only here, so a later change of voiceRelease reaches a note
    // when its renderer is next created.
    releaseFactor = std::exp (-scripted_effect_detail::kLn10000 / releaseSamples);
}

void ScriptedVoiceRenderer::Start() noexcept
{
    // Clearing finished keeps a re-struck note in the pool when ProcessEffect sweeps it later in
    // the same block. Envelope, filter states and followers are kept, so the note resumes without
    // a jump.
    finished = false;
    sampleCount = 0;
    releasedAt = 0;
}

void ScriptedVoiceRenderer::Update (const DedoridFrame::Voice& v) noexcept
{
    using namespace scripted_effect_detail;
    const double rate = RateOr44100 (effect->GetSampleRate());
    double mean = 0.0;
    for (int k = 0; k < 7; ++k)
        mean += v.pitch.Back (k);
    // The seven pitch values are averaged as note numbers, before the conversion to Hz, which
    // steadies the tuning against small pitch movements.
    const double f0 = MidiToHz (mean / 7.0);
    // Damping is the inverse of the effective Q. With bandQ at 10 the Q is about 19.95 and k about
    // 0.0501. Every harmonic gets the same k, so bandwidth grows with frequency.
    const double k = 1.0 / (effect->bandQ * kQScale);
    for (int h = 1; h <= kBands; ++h)
    {
        Band& b = bands[h - 1];
        // A band at or above half the rate has no valid tuning: it is left out until the
        // pitch comes down again.
        b.active = h * f0 < 0.5 * rate;
        if (! b.active)
            continue;
        // The tangent has its pole at half the rate, which is why the check above must come first.
        // At 44100 Hz with f0 = 4000 Hz, harmonic 5 (20000 Hz) is tuned and harmonic 6 (24000 Hz)
        // is left out.
        b.g = std::tan (kPi * h * f0 / rate);
        b.k = k;
        b.a1 = 1.0 / (1.0 + b.g * (b.g + k));
        b.a2 = b.g * b.a1;
        b.a3 = b.g * b.a2;
    }
    const double length = effect->GetSampleRate() > 0.0 ? 300.0 * effect->GetSampleRate() : 1.323e7;
    // The length works out to 0.3 · rate samples, so a follower closes 99 % of its distance to a
    // lower level in 300 ms, or 13230 samples at 44100 Hz.
    const double release = std::exp (-kLn100 / (0.001 * length));
    for (auto& f : followers)
    {
        f.attack = 0.0;
        f.release = release;
    }
    // The attack is held to one second at most, and anything under one sample becomes a full step.
    // 7 ms at 44100 Hz is 308.7 samples, so the envelope reaches 1 on the 309th.
    const double attackSamples = std::min (effect->voiceAttack.load (std::memory_order_relaxed) * rate / 1000.0, rate);
    attackStep = attackSamples < 1.0 ? 1.0 : 1.0 / attackSamples;
}

// Runs the eight bands in series, each fed with what the lower harmonics left over. The envelope
// scales both what is taken out of `s` and what is returned, so with no voice callback the output
// plus the new `s` equals the input, apart from rounding.
double ScriptedVoiceRenderer::ProcessSample (int stage, double& s) noexcept
{
    if (releasedAt > 0)
    {
        // The fall starts from wherever the envelope stands, even in mid-attack. Stage 3 replaces
        // the caller's stage for as long as the release lasts.
        envelope *= releaseFactor;
        stage = 3;
        // Multiplying alone would take far longer to reach exactly 0, which the finished test
        // below waits for. From 1, the floor is met after about 2.25 release times, so 225 ms for
        // a 100 ms release.
        if (envelope < 1e-9)
            envelope = 0.0;
    }
    else if (envelope < 1.0)
    {
        envelope += attackStep;
    }

    double b[kBands];
    double e[kBands];
    for (int h = 0; h < kBands; ++h)
    {
        Band& band = bands[h];
        const double u0 = s;
        double out = 0.0;
        if (band.active)
        {
            // One step of a trapezoidal state-variable filter; u1 is its band-pass and u2 its
            // low-pass output. Both must be computed before either state is overwritten.
            const double u3 = u0 - band.state2;
            const double u1 = band.a1 * band.state1 + band.a2 * u3;
            const double u2 = band.state2 + band.a2 * band.state1 + band.a3 * u3;
            band.state1 = 2.0 * u1 - band.state1;
            band.state2 = 2.0 * u2 - band.state2;
            // Scaling by k brings the gain at the centre frequency to 1, so at full envelope the
            // subtraction below removes the harmonic instead of only weakening it.
            out = band.k * u1;
        }
        b[h] = out;
        Follower& f = followers[h];
        // Jumps to a higher magnitude at once, but falls towards the current magnitude, not
        // towards 0.
        const double m = (double) (float) std::abs (out);
        if (m > f.envelope)
            f.envelope = m;
        else
            f.envelope = (f.envelope - m) * f.release + m;
        e[h] = (double) (float) f.envelope;
        s = u0 - envelope * out;
    }

    const ScriptTable& table = effect->GetTable();
    // The bands are already subtracted from `s` here, so a script that rewrites `b` changes the
    // voice's output but not the residual.
    if (table.processVoice != nullptr)
        table.processVoice (effect->ScriptState(), (std::uint8_t) (voice.note & 0xFF), stage, b, e);

    double sum = 0.0;
    for (double v : b)
        sum += v;
    // Only marks the renderer; ProcessEffect drops it at the start of a later block. Until then it
    // adds 0 and passes the signal through unchanged.
    if (releasedAt > 0 && envelope == 0.0)
        finished = true;
    ++sampleCount;
    return envelope * sum;
}

// --- ScriptedNHXEffect -------------------------------------------------------------------------

ScriptedNHXEffect::ScriptedNHXEffect (std::uint8_t id)
    : ScriptedEffect (id), renderers (std::make_unique<ScriptedVoiceRenderer[]> (kNoteNumbers))
{
}

ScriptedNHXEffect::ScriptedNHXEffect (std::uint8_t id, std::string scriptName, std::unique_ptr<ScriptLibrary> lib,
                                      const ScriptTable& scriptTable, void* state)
    : ScriptedEffect (id, std::move (scriptName), std::move (lib), scriptTable, state),
      renderers (std::make_unique<ScriptedVoiceRenderer[]> (kNoteNumbers))
{
}

ScriptedNHXEffect::~ScriptedNHXEffect() = default;

void ScriptedNHXEffect::PrepareEffect (int rate) noexcept
{
    using namespace scripted_effect_detail;
    // The coefficients need a usable rate, but the given one is stored as it is; renderers apply
    // their own 44100 fallback when they read it.
    const double r = rate > 0 ? (double) rate : 44100.0;
    residualAttack = std::exp (-kLn100 / (0.01 * r));
    residualRelease = std::exp (-kLn100 / (1.0 * r));
    residualEnvelope = 0.0;
    sampleRate = rate;
    // Passing addresses lets the script change these settings; whatever it leaves alone keeps its
    // default.
    if (table.prepare != nullptr)
        table.prepare (scriptState, scriptId, rate, kBands, &voiceAttack, &voiceRelease, &bandQ);
}

const ScriptedVoiceRenderer* ScriptedNHXEffect::FindRenderer (int note) const noexcept
{
    return note >= 0 && note < kNoteNumbers && inPool[note] ? &renderers[note] : nullptr;
}

// Copies the frame's voices into member arrays for the script. The caller must have checked that
// processFrame is set.
void ScriptedNHXEffect::RunFrameHook (const DedoridFrame& frame) noexcept
{
    const int count = std::clamp (frame.voiceCount, 0, std::min (kFrameHookVoices, DedoridFrame::kMaxVoices));
    for (int i = 0; i < count; ++i)
    {
        const auto& v = frame.voices[i];
        hookNotes[i] = (std::uint8_t) (v.note & 0xFF);
        // Voice age counts blocks, so multiplying by the block length gives milliseconds.
        hookAges[i] = (float) v.age * frame.blockMs;
        hookPitches[i] = (float) MidiToHz (v.pitch.Current());
        for (int h = 0; h < kBands; ++h)
            hookAmplitudes[i][h] = v.harmonics[h].heldAmplitude;
        hookPointers[i] = hookAmplitudes[i];
    }
    table.processFrame (scriptState, frame.voiceCount, hookNotes, hookAges, hookPitches, hookPointers);
}

DedoridFrame* ScriptedNHXEffect::ProcessEffect (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (frame == nullptr)
        return nullptr;
    if (block == nullptr)
        return frame;
    // Only the left channel is used as input; the right one is overwritten with the same result as
    // the left.
    StereoBuffer* stereo = block->MakeStereo();
    if (stereo == nullptr)
        return frame;
    const int n = std::clamp ((int) block->sampleCount, 0, MonoBuffer::kCapacity);
    std::copy_n (stereo->left, n, input);

    // The pool is keyed by note number: a re-struck note reuses its renderer, and the later of
    // two voices with one note number wins the renderer's record. Voices outside 0..127 are
    // not rendered.
    bool present[kNoteNumbers] {};
    const int voices = std::clamp (frame->voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < voices; ++i)
    {
        const auto& v = frame->voices[i];
        if (v.note < 0 || v.note >= kNoteNumbers)
            continue;
        ScriptedVoiceRenderer& r = renderers[v.note];
        if (inPool[v.note])
        {
            present[v.note] = true;
            r.voice = v;
            // Age 1 marks a new strike of a note that still has a renderer, perhaps one fading
            // out; Start cancels that release.
            if (v.age == 1)
                r.Start();
        }
        else
        {
            r.Create (*this);
            r.voice = v;
            inPool[v.note] = true;
            // inPool lets each note number enter once, so `order` cannot outgrow its 128 entries.
            order[activeCount++] = (std::uint8_t) v.note;
        }
    }
    // A renderer made just now has rendered nothing, so its release does nothing.
    for (int i = 0; i < activeCount; ++i)
        if (! present[order[i]])
            renderers[order[i]].Release();
    // Compacts the pool in place and keeps its order. The order is audible because each renderer
    // filters what the earlier ones left. The sweep must follow the Start calls above, or a
    // finished note struck again would be dropped.
    int kept = 0;
    for (int i = 0; i < activeCount; ++i)
    {
        if (renderers[order[i]].IsFinished())
            inPool[order[i]] = false;
        else
            order[kept++] = order[i];
    }
    activeCount = kept;
    for (int i = 0; i < activeCount; ++i)
        renderers[order[i]].Update (renderers[order[i]].voice);
    // Called after retuning and before the first sample, so the script has this block's voices
    // when its per-sample callbacks run.
    if (table.processFrame != nullptr)
        RunFrameHook (*frame);

    for (int i = 0; i < n; ++i)
    {
        float s = input[i];
        double voiceSum = 0.0;
        for (int p = 0; p < activeCount; ++p)
        {
            ScriptedVoiceRenderer& r = renderers[order[p]];
            // Stage 1 is given for a single sample, the first of a note's first block.
            const int stage = i == 0 && r.voice.age == 1 ? 1 : 2;
            double running = s;
            voiceSum += r.ProcessSample (stage, running);
            s = (float) running;
        }
        double residual = s;
        if (table.processResidual != nullptr)
        {
            const double magnitude = std::abs (residual);
            const double coefficient = magnitude > residualEnvelope ? residualAttack : residualRelease;
            // Updated before the call, so the script's envelope already includes this sample. It
            // rises with the 10 ms coefficient and falls with the 1000 ms one.
            residualEnvelope = (residualEnvelope - magnitude) * coefficient + magnitude;
            residual = table.processResidual (scriptState, residual, residualEnvelope);
        }
        const auto out = (float) (voiceSum + residual);
        stereo->left[i] = out;
        stereo->right[i] = out;
    }
    return frame;
}

// --- ScriptDisplayBuffer -----------------------------------------------------------------------

int ScriptDisplayBuffer::Convert (double value) noexcept
{
    // NaN and infinity become 0, and the clamp comes before the cast because converting an
    // out-of-range double to int is undefined. Callers keep only the low byte: 0.5 is stored as
    // 50, -0.5 as 206, and 2.56 wraps to 0.
    const double v = std::nearbyint (value * 100.0);
    return std::isfinite (v) ? (int) std::clamp (v, -2147483648.0, 2147483647.0) : 0;
}

bool ScriptDisplayBuffer::AddValues (int opcode, const double* values, int count) noexcept
{
    const bool four = (opcode == 11 || opcode == 13 || opcode == 14) && count == 4;
    const bool two = opcode == 12 && count == 2;
    // Everything is checked before the first byte is written, so a refused command leaves the
    // stream unchanged.
    if ((! four && ! two) || values == nullptr || ! Fits (1 + count))
        return false;
    bytes[length++] = (std::uint8_t) opcode;
    for (int i = 0; i < count; ++i)
        bytes[length++] = (std::uint8_t) Convert (values[i]);
    return true;
}

bool ScriptDisplayBuffer::AddText (const char* text, const int* integers) noexcept
{
    // The length has to fit one byte, so longer text is cut at 255 characters; null text is stored
    // as length 0. The largest command is therefore 261 bytes.
    const int size = text != nullptr ? (int) std::min<size_t> (std::strlen (text), 255) : 0;
    if (integers == nullptr || ! Fits (1 + 1 + size + 4))
        return false;
    bytes[length++] = 21;
    bytes[length++] = (std::uint8_t) size;
    if (size > 0)
        std::memcpy (bytes + length, text, (size_t) size);
    length += size;
    for (int i = 0; i < 4; ++i)
        bytes[length++] = (std::uint8_t) integers[i];
    return true;
}

bool ScriptDisplayBuffer::AddIntegers (int opcode, const int* integers, int count) noexcept
{
    const bool five = (opcode == 22 || opcode == 23 || opcode == 25) && count == 5;
    const bool six = opcode == 24 && count == 6;
    if ((! five && ! six) || integers == nullptr || ! Fits (1 + count))
        return false;
    bytes[length++] = (std::uint8_t) opcode;
    // Only the low byte of each integer is kept: 300 is stored as 44 and -1 as 255.
    for (int i = 0; i < count; ++i)
        bytes[length++] = (std::uint8_t) integers[i];
    return true;
}
