/*
 * Computes a parameter's value by walking a tree of nodes, and writes control changes back into
 * it. Evaluation runs along two paths: EvaluateAt works from the clock time alone and gives 0 when
 * NeedsNoteContext finds a voice is required, while EvaluateWithNote fills a run of samples for a
 * voice and reports whether there is a value. Both resolve links first, then let inputs replace
 * the node's own levels, then apply the type's formula. SetValue follows links by slot and
 * parameter number through the stored blocks, whereas evaluation follows the linkTarget pointer,
 * so the two must agree. Init has to run before a table or inputs are attached, because it clears
 * them.
 */
#include "framework/ModulationNode.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace modulation_node_detail
{
constexpr float kDefaultSampleRate = 44100.0f;
// Works as a mask only because the table size is a power of two; every masked index lies in 0 ..
// 262143.
constexpr int kTableMask = ModulationNode::kWobbleTableSize - 1;

// Clamp that reads NaN as 0, so that a NaN level (the host API lets NaN
// through) never reaches a result.
inline float Clamp (float v, float lo, float hi) noexcept
{
    if (v != v)
        v = 0.0f;
    // The limits apply after NaN has become 0, so a range without 0 gives its nearest bound: with
    // lo = 0.01, NaN reads as 0.01.
    return v > hi ? hi : (v >= lo ? v : lo);
}

// Replaces NaN only; an infinity passes through unchanged.
inline float NoNaN (float v) noexcept { return v == v ? v : 0.0f; }

// Zero, subnormal, infinite, NaN and negative times count as 0.
inline float SanitiseTime (float time) noexcept
{
    return (std::fpclassify (time) == FP_NORMAL && time > 0.0f) ? time : 0.0f;
}

// The envelopes multiply by this rate and Decay also divides by it, so zero, negative and
// non-finite rates must be replaced beforehand.
inline float SanitiseRate (float rate) noexcept
{
    return (std::isfinite (rate) && rate > 0.0f) ? rate : kDefaultSampleRate;
}

// An input of type None counts like a null pointer and leaves the node's own level in force. A
// Link whose target is None still counts as set, and supplies 0.
inline bool IsSet (const ModulationNode* input) noexcept
{
    return input != nullptr && input->type != ModulationNode::None;
}

inline bool NeedsVoice (const ModulationNode* input) noexcept
{
    return input != nullptr && input->NeedsNoteContext();
}

// Three table reads at one, two and three times the base speed, cross-faded by b.
inline float WobbleValue (const float* table, double x, float a, float b, float c) noexcept
{
    float z[3];
    for (int k = 1; k <= 3; ++k)
    {
        // Rounds to the nearest table position without interpolating. At one second x is 22050, so
        // the three reads land on positions 86, 172 and 258.
        const long index = std::lround (k * x / 256.0);
        // Remainder with the sign of the dividend, as the index is never negative here (x >= 0).
        z[k - 1] = table[static_cast<std::size_t> (index % ModulationNode::kWobbleTableSize) & kTableMask];
    }
    float e;
    // The two halves meet at b = 0.5, where both give z[1] alone. At b = 0 only the base speed
    // sounds, at b = 1 only the triple speed, and b = 0.75 mixes double and triple equally.
    if (b > 0.5f)
    {
        const float w = 2.0f * (b - 0.5f);
        e = w * z[2] + (1.0f - w) * z[1];
    }
    else
    {
        e = 2.0f * b * z[1] + (1.0f - 2.0f * b) * z[0];
    }
    return a * e + c;
}

// Beat-clock oscillators (Sine, Saw, Square): one cycle per 16 beats at the lowest rate,
// r = 2^round(8A) cycles faster.
inline float OscillatorValue (std::uint32_t type, float time, float a, float b, float c) noexcept
{
    const double m = static_cast<double> (time) * 0.0625;
    // An A of 0.5 gives 2^4 = 16 cycles in 16 beats, one per beat. The limit of 30 keeps the
    // rounded power within a 32-bit long. Strongly negative A rounds r to 0 (A = -0.25 gives 0.25,
    // then 0), which holds the output at b.
    const double r = static_cast<double> (std::lround (std::exp2 (static_cast<double> (std::lroundf (Clamp (8.0f * a, -16.0f, 30.0f))))));
    double d = 0.0;
    if (type == ModulationNode::Sine)
    {
        // r is a whole number, so dropping completed 16-beat spans leaves the phase intact and
        // keeps the sine's argument small. The quarter-turn shift starts each cycle at the lowest
        // value, d = 0.
        const double frac = m - std::trunc (m);
        d = (std::sin (r * frac * 2.0 * std::numbers::pi - std::numbers::pi / 2.0) + 1.0) / 2.0;
    }
    else
    {
        // u falls from 1 towards 0 over the 16 beats, so Saw is a falling ramp and Square is high
        // in the first half of a cycle. With r = 1 at beat 4, u = 0.75: Saw gives 0.75 and Square
        // trunc(1.5) mod 2 = 1.
        const double u = std::trunc (m) - m + 1.0;
        if (type == ModulationNode::Saw)
            d = r * u - std::trunc (r * u);
        else
            d = std::fmod (std::trunc (2.0 * r * u), 2.0);
    }
    return static_cast<float> (b + (c - b) * d);
}

// Controller value through the curve (amount k) and the range b .. c, before the mode.
inline float ControllerValue (const float* history, float b, float c, float k) noexcept
{
    const float s = history[ModulationNode::kControllerHistory - 1];
    // The curve works on 0 .. 2, so c is the value at mid-travel, not at the top. Without bend, s
    // = 0.5 gives w = 1 and the result c; s = 1 gives w = 2, as far beyond c as c is from b.
    const float u = Clamp (2.0f * s, 0.0f, 2.0f);
    const float w = ModulationNode::ApplyCurve (u, k);
    return b + (c - b) * w;
}

inline void Fill (float* output, int count, float value) noexcept
{
    value = NoNaN (value);
    for (int i = 0; i < count; ++i)
        output[i] = value;
}
} // namespace modulation_node_detail

void ModulationNode::Init (std::uint32_t newType) noexcept
{
    type = newType;
    // Pointers of the node's earlier role are dropped, not freed, since the node owns none of
    // them. A Wobble therefore has no value after Init until its table is set.
    linkTarget = nullptr;
    linkSlot = 0;
    linkParameter = 0;
    for (auto*& input : inputs)
        input = nullptr;
    table = nullptr;

    levelA = 1.0f;
    time1 = 0.25f;
    levelB = 0.5f;
    time2 = 0.5f;
    levelC = 1.0f;
    time3 = 1.0f;
    levelD = 0.15f;

    switch (newType)
    {
        // These types measure the note on a scale of 0 .. 2, so bounds of 0 and 0.5 span the full
        // range: a strike of 127 measures 2 and gives 0 + 0.5 x 2 = 1. Level D of 0 means no bend.
        case Strike:
        case Pressure:
        case Brightness:
        case Pitch:
            levelA = 0.5f;
            levelB = 0.0f;
            levelC = 0.5f;
            levelD = 0.0f;
            break;
        case Sine:
        case Saw:
        case Square:
            levelA = 0.5f;
            levelB = 0.0f;
            break;
        case Scalar:
        case None:
            levelA = 0.0f;
            break;
        default:
            break;
    }
}

void ModulationNode::InitWithData (std::uint32_t newType, const float* wobbleTable) noexcept
{
    // The generic defaults: Init of a type without type-specific values, then the type.
    Init (Constant);
    // Set after Init so that the special cases there do not apply: a Strike made this way keeps
    // level B at 0.5 instead of 0.
    type = newType;
    if (newType == Wobble)
    {
        // Scale and offset of 0.5 map table values of -1 .. 1 onto 0 .. 1. The table pointer is
        // stored as given, so the table must stay alive as long as the node reads it.
        levelA = 0.5f;
        levelC = 0.5f;
        table = wobbleTable;
    }
}

void ModulationNode::StoreValue (float value) noexcept
{
    // NaN fails both comparisons and is stored as it is; the clamped level reads turn it into 0
    // later.
    if (value > 1.0f)
        value = 1.0f;
    else if (value < 0.0f)
        value = 0.0f;

    // Relaxed: each float stands alone (a reader may see level A new and level C old for one
    // evaluation, never a torn float), and no other data is published with it.
    const auto store = [value] (float& field) noexcept { std::atomic_ref<float> (field).store (value, std::memory_order_relaxed); };
    switch (type)
    {
        case DecayKnob: store (time1); break;
        case KnobOnly: store (levelB); break;
        case Controller: break;
        // Both fields are needed because the types read different ones: Scalar takes its value
        // from A, while Strike and its kin ignore A and scale by C.
        default:
            store (levelA);
            store (levelC);
            break;
    }
}

float ModulationNode::StoredValue() const noexcept
{
    // A Controller also answers with level A, which StoreValue never writes for it, so the answer
    // does not follow the control.
    const float* field = &levelA;
    if (type == DecayKnob)
        field = &time1;
    else if (type == KnobOnly)
        field = &levelB;
    // The control writes these fields from the GL thread; see StoreValue.
    return std::atomic_ref<float> (*const_cast<float*> (field)).load (std::memory_order_relaxed);
}

void ModulationNode::SetValue (double x, ModuleAPI& api, bool invertOwnSlotLinks) noexcept
{
    // Must come before any store, since neither std::clamp nor StoreValue stops a NaN.
    if (x != x)
        return;
    int ownSlot = 0;
    if (invertOwnSlotLinks)
        api.GetSlotIndex (&ownSlot);

    const ModulationNode* visited[kMaxLinkHops];
    int hops = 0;
    ModulationNode* node = this;
    double value = x;
    for (;;)
    {
        // Each node on the way is written before its link is followed, so a chain that breaks off
        // later still leaves the earlier nodes updated.
        node->StoreValue ((float) std::clamp (value, 0.0, 1.0));
        if (node->type != Link)
            return;
        // The hop limit equals the array's size, so the append below cannot run past its end.
        if (hops == kMaxLinkHops || std::find (visited, visited + hops, node) != visited + hops)
            return;
        visited[hops++] = node;
        ParameterBlock* block = api.GetStoredParameters (node->linkSlot);
        if (block == nullptr || node->linkParameter < 0 || node->linkParameter >= ParameterBlock::kNodeCount)
            return;
        // Only the first hop can flip the value, and the flipped value then travels down the rest
        // of the chain: with x = 0.3 the link itself stores 0.3 and all later nodes 0.7. An x of
        // 1.5 becomes -0.5 and is stored as 0, the mirror of its clamped 1.
        if (invertOwnSlotLinks && hops == 1 && node->linkSlot == ownSlot)
            value = 1.0 - x;
        node = &(*block)[node->linkParameter];
    }
}

float ModulationNode::ApplyCurve (float u, float k) noexcept
{
    // The formula below tends to 0 / 0 as k nears 0, so small amounts skip it.
    if (! (std::fabs (k) >= 0.001f)) // also a NaN amount: no bend
        return u;
    const float y = 20.0f * k;
    // The ends stay fixed, 0 at 0 and 2 at 2; only the middle moves. For u = 1, k = 0.1 gives
    // about 0.54 and k = -0.1 about 1.46.
    return 2.0f * (std::exp (y * u / 2.0f) - 1.0f) / (std::exp (y) - 1.0f);
}

bool ModulationNode::NeedsNoteContext() const noexcept
{
    using namespace modulation_node_detail;
    switch (type)
    {
        // An unconnected link needs no voice; its evaluation gives 0 by its own null check.
        case Link: return linkTarget != nullptr && linkTarget->NeedsNoteContext();
        case Controller:
        case None: return false;
        case Scalar: return NeedsVoice (inputs[0]);
        case Wobble:
            if (NeedsVoice (inputs[0]))
                return true;
            return NeedsVoice (inputs[1]) || NeedsVoice (inputs[2]);
        // Input A is not asked about here. If it needs a voice, the voice-free evaluation still
        // runs and reads that input as 0, which for an oscillator means r = 1.
        case Mux:
        case Sine:
        case Saw:
        case Square: return NeedsVoice (inputs[1]) || NeedsVoice (inputs[2]);
        case Invert: return NeedsVoice (inputs[1]);
        default: return true; // 1 .. 27 and every type above 31
    }
}

float ModulationNode::Evaluate (float time) const noexcept
{
    return EvaluateAt (time);
}

float ModulationNode::EvaluateAt (float time) const noexcept
{
    using namespace modulation_node_detail;
    // Tested before any arithmetic, so a tree that needs a voice gives a plain 0 rather than a
    // formula worked out with zeros in place of its inputs.
    if (NeedsNoteContext())
        return 0.0f;
    time = SanitiseTime (time);

    if (type == Link)
        return linkTarget != nullptr ? linkTarget->EvaluateAt (time) : 0.0f;

    // The clamp covers the node's own levels only. A value from an input replaces the level
    // without being limited, so a formula may see levels outside these ranges.
    float a = Clamp (levelA, -1.0f, 1.0f);
    float b = Clamp (levelB, 0.0f, 1.0f);
    float c = Clamp (levelC, 0.0f, 1.0f);
    if (IsSet (inputs[0]))
        a = inputs[0]->EvaluateAt (time);
    if (IsSet (inputs[1]))
        b = inputs[1]->EvaluateAt (time);
    if (IsSet (inputs[2]))
        c = inputs[2]->EvaluateAt (time);

    float result = 0.0f;
    switch (type)
    {
        case Scalar: result = a; break;
        // Half of the time in 44100ths of a second, the same position EvaluateWithNote uses for
        // its first sample.
        case Wobble:
            // A node restored without its table has no value rather than reading nowhere.
            if (table != nullptr)
                result = WobbleValue (table, static_cast<double> (time) * 44100.0 * 0.5, a, b, c);
            break;
        case Mux: result = (a + b) * 0.5f; break;
        case Sine:
        case Saw:
        case Square: result = OscillatorValue (type, time, a, b, c); break;
        case Invert: result = 1.0f - b; break;
        case Controller:
            // Only modes 0 to 2 have a value here. Level D bends directly, and an input D is not
            // consulted on this path.
            if (source != nullptr && (mode == 0 || mode == 1 || mode == 2))
            {
                const float v = ControllerValue (source, b, c, levelD);
                result = mode == 1 ? 1.0f - v : v;
            }
            break;
        default: break;
    }
    return NoNaN (result);
}

bool ModulationNode::EvaluateWithNote (const DedoridFrame::Voice* voice, float* output, int count,
                                       int sampleOffset, float sampleRate, float time) const noexcept
{
    using namespace modulation_node_detail;
    time = SanitiseTime (time);
    sampleRate = SanitiseRate (sampleRate);
    // A negative count becomes 0; the filling types then still answer true without writing.
    count = std::max (count, 0);

    if (type == Link)
        return linkTarget != nullptr
            && linkTarget->EvaluateWithNote (voice, output, count, sampleOffset, sampleRate, time);

    // Types decided without the levels first, so that their inputs are not evaluated in vain.
    switch (type)
    {
        // These follow the clock alone, so the whole run gets one value. If the tree needs a
        // voice, EvaluateAt supplies 0 and the answer is still true.
        case Scalar:
        case Sine:
        case Saw:
        case Square:
            Fill (output, count, EvaluateAt (time));
            return true;
        // Gives 0.5 whatever the levels hold, but only when there is a voice.
        case Constant:
            if (voice == nullptr)
                return false;
            Fill (output, count, 0.5f);
            return true;
        case Staccato:
            if (voice == nullptr)
                return false;
            Fill (output, count, voice->legato == 0 ? 1.0f : 0.0f);
            return true;
        case Strike:
        case Pressure:
        case Brightness:
        case Pitch:
            if (voice == nullptr)
                return false;
            break;
        case TablePairFirst:
        case TablePairSecond:
        {
            // A node restored without its table, or with no pairs, has no value.
            if (voice == nullptr || count != 1 || source == nullptr || period < 1)
                return false;
            // The pairs repeat as the voice ages: with a period of 8, age 10 reads pair 2, floats
            // 4 and 5. The remainder keeps the sign of a negative age, so age -1 gives -1 and is
            // moved to pair 7.
            int j = voice->age % period;
            if (j < 0)
                j += period;
            // Relaxed: a pad may rewrite a trail that a lagging copy of this node still reads
            // (XYPadState); each point is a whole float.
            const float* point = source + 2 * j + (type == TablePairFirst ? 0 : 1);
            output[0] = NoNaN (std::atomic_ref<float> (*const_cast<float*> (point)).load (std::memory_order_relaxed));
            return true;
        }
        case ADSR:
        case Wobble:
        case Mux:
        case Decay:
        case DecayKnob:
        case Invert:
        case Controller:
            break;
        default:
            return false; // type 27 and unknown types
    }

    float a = Clamp (levelA, -1.0f, 1.0f);
    float b = Clamp (levelB, 0.0f, 1.0f);
    float c = Clamp (levelC, 0.0f, 1.0f);
    // Level D is an end level in an ADSR but a signed curve amount elsewhere, hence the two
    // ranges.
    float d = type == ADSR ? Clamp (levelD, 0.0f, 1.0f) : Clamp (levelD, -1.0f, 1.0f);
    float* const levels[4] = { &a, &b, &c, &d };
    // Inputs are evaluated once, at the first sample, and held for the whole run, so a longer
    // count makes modulated levels change in coarser steps. An input without a value counts as 0;
    // the node's own level does not come back.
    for (int i = 0; i < 4; ++i)
        if (IsSet (inputs[i]))
            *levels[i] = inputs[i]->EvaluateForNote (voice, sampleOffset, sampleRate, time);

    switch (type)
    {

        case Strike:
        case Pressure:
        case Brightness:
        case Pitch:
        {
            float e = 0.0f;
            if (type == Strike)
            {
                e = voice->strike * 2.0f / 127.0f;
            }
            else if (type == Pressure)
            {
                // The floor of 1 keeps e at 2 / 127 or more, even for a voice without pressure.
                e = 2.0f * std::max (voice->pressure.Current(), 1.0f) / 127.0f;
            }
            else if (type == Brightness)
            {
                if (voice->age <= 0)
                    return false;
                // Averages up to 19 history entries, fewer for a younger voice: age 3 averages
                // three. The age test above keeps n from being 0 in the division.
                const int n = std::min (voice->age, 19);
                float sum = 0.0f;
                for (int k = 0; k < n; ++k)
                    sum += voice->brightness.Back (k);
                e = 2.0f * sum / static_cast<float> (n);
            }
            else
            {
                if (voice->age <= 0)
                    return false;
                const float p = voice->pitch.Current();
                // Pitch 40 and below measures 0, 72 measures 0.5 and 104 measures 1, which without
                // bend gives exactly c.
                e = p < 40.0f ? 0.0f : (p - 40.0f) / 64.0f;
            }
            if (d != 0.0f)
                e = ApplyCurve (e, d);
            Fill (output, count, Clamp (b + (c - b) * e, 0.0f, 1.0f));
            return true;
        }

        case ADSR:
        {
            // The three times are positions since the onset, not lengths. With the defaults at
            // 44100 Hz they fall at samples 11025, 22050 and 44100, so sample 33075 lies halfway
            // from C = 1 to D = 0.15 and gives 0.575.
            const long t1 = std::lroundf (time1 * sampleRate);
            const long t2 = std::lroundf (time2 * sampleRate);
            const long t3 = std::lroundf (time3 * sampleRate);
            // A segment of no length gives its end level at its first position.
            for (int i = 0; i < count; ++i)
            {
                const long p = static_cast<long> (sampleOffset) + i;
                double v;
                if (p <= t1)
                    v = t1 == 0 ? b : a + static_cast<double> (p) * (b - a) / static_cast<double> (t1);
                else if (p <= t2)
                    v = b + static_cast<double> (p - t1) * (c - b) / static_cast<double> (t2 - t1);
                else if (p <= t3)
                    v = c + static_cast<double> (p - t2) * (d - c) / static_cast<double> (t3 - t2);
                else
                    v = d;
                output[i] = NoNaN (static_cast<float> (v));
            }
            return true;
        }

        case Wobble:
        {
            if (table == nullptr)
                return false;
            // Runs on the clock at a fixed 44100 steps per second and adds one step per sample;
            // neither sampleOffset nor sampleRate shifts the position.
            const double x0 = static_cast<double> (time) * 44100.0;
            for (int i = 0; i < count; ++i)
                output[i] = NoNaN (WobbleValue (table, (x0 + i) / 2.0, a, b, c));
            return true;
        }

        case Mux:
            Fill (output, count, (a + b) * 0.5f);
            return true;

        case Decay:
        case DecayKnob:
        {
            const double rate = sampleRate;
            // The lower limit of 0.01 keeps the divisions by the peak finite.
            const double peak = Clamp (levelA, 0.01f, 1.0f);
            const long n1 = std::lround (time1 * rate);
            const long n2 = std::lround (time2 * rate);
            // Times are derived again from the rounded sample counts, so that at p = n1 the
            // exponent is exactly the whole logB and the attack ends on b.
            const double t1 = static_cast<double> (n1) / rate;
            const double t2 = static_cast<double> (n2) / rate;
            const double logB = std::log (b / peak);
            double k = 10.0;
            if (t1 != t2)
            {
                // The rate that carries b to c between the two times: 0.5 to 0.25 over 0.25 s
                // gives ln 2 / 0.25, about 2.77. The limit of 10 can leave a steep fall short: 1
                // to 0.01 over 0.25 s would need 18.4, so the curve is near 0.08 just before n2
                // and then steps to 0.01.
                k = (logB - std::log (c / peak)) / (t2 - t1);
                if (std::fabs (k) < 0.01)
                    k = 0.01;
                if (! (std::fabs (k) <= 10.0)) // also NaN (B and C both 0)
                    k = 10.0;
            }
            for (int i = 0; i < count; ++i)
            {
                const long p = static_cast<long> (sampleOffset) + i;
                const double x = static_cast<double> (p) / rate;
                double v;
                if (p <= n1)
                {
                    if (n1 == 0)
                        v = b;    // no attack segment: its end level at once
                    else if (p == 0)
                        v = peak; // the start level, also when B = 0 makes the exponent infinite
                    else
                        v = peak * std::exp (x * logB / t1);
                }
                else if (p >= n2)
                {
                    v = c;
                }
                else
                {
                    // The cap matters when C is above B: k is then negative and the curve rises.
                    v = std::min (b * std::exp (-k * (x - t1)), 1.0);
                }
                output[i] = NoNaN (static_cast<float> (v));
            }
            return true;
        }

        case Invert:
            Fill (output, count, 1.0f - b);
            return true;

        case Controller:
        {
            if (source == nullptr)
                return false;
            const float v = ControllerValue (source, b, c, d);
            // Any mode other than 1 gives the plain value here, unlike EvaluateAt, which accepts
            // only 0 to 2.
            Fill (output, count, mode == 1 ? 1.0f - v : v);
            return true;
        }

        default:
            return false;
    }
}

float ModulationNode::EvaluateForNote (const DedoridFrame::Voice* voice, int sampleOffset,
                                       float sampleRate, float time) const noexcept
{
    float value = 0.0f;
    // Merges "no value" into 0, so a caller that must tell the two apart has to use
    // EvaluateWithNote.
    return EvaluateWithNote (voice, &value, 1, sampleOffset, sampleRate, time) ? value : 0.0f;
}

float ModulationNode::EvaluateForVoice (const DedoridFrame::Voice* voice, float sampleRate, float time) const noexcept
{
    // A voice of age 1 is in its first block, so its offset is 0; age 3 gives 256. Without a voice
    // the offset is 0.
    const int offset = voice != nullptr ? (voice->age - 1) * 128 : 0;
    return EvaluateForNote (voice, offset, sampleRate, time);
}

int ModulationNode::TypeFromName (std::string_view name) noexcept
{
    // The two alternative spellings are handled first because TypeName yields a single keyword per
    // type and the search below would miss them.
    if (name == "Off")
        return Scalar;
    if (name == "Sawtooth")
        return Saw;
    // DecayKnob is left out because it shares its keyword with Decay, and KnobOnly because it has
    // none. An empty word matches nothing and gives -1.
    for (std::uint32_t t : { Scalar, Strike, Pressure, Brightness, Constant, Pitch, Staccato, ADSR, Wobble,
                             Mux, Decay, Sine, Saw, Square, Invert, TablePairFirst, TablePairSecond,
                             Controller, Link, None })
        if (name == TypeName (t))
            return static_cast<int> (t);
    return -1;
}

// The views point at string literals and stay valid for the whole run of the program.
std::string_view ModulationNode::TypeName (std::uint32_t t) noexcept
{
    switch (t)
    {
        case Scalar: return "Scalar";
        case Strike: return "Strike";
        case Pressure: return "Pressure";
        case Brightness: return "Brightness";
        case Constant: return "Constant";
        case Pitch: return "Pitch";
        case Staccato: return "Staccato";
        case ADSR: return "ADSR";
        case Wobble: return "Wobble";
        case Mux: return "Mux";
        case Decay:
        case DecayKnob: return "Decay";
        case Sine: return "Sine";
        case Saw: return "Saw";
        case Square: return "Square";
        case Invert: return "Invert";
        case TablePairFirst: return "TablePairFirst";
        case TablePairSecond: return "TablePairSecond";
        case Controller: return "Controller";
        case Link: return "Link";
        case None: return "None";
        default: return {};
    }
}

bool NodeGraphIsAcyclic (const ModulationNode* node, std::vector<const ModulationNode*>& visited)
{
    // Nodes are never taken off the list again, so the caller must start with an empty one; a list
    // left from an earlier check makes the same tree fail. The node itself must not be null.
    if (std::find (visited.begin(), visited.end(), node) != visited.end())
        return false;
    visited.push_back (node);
    for (const ModulationNode* input : node->inputs)
        if (input != nullptr && ! NodeGraphIsAcyclic (input, visited))
            return false;
    if (node->type == ModulationNode::Link && node->linkTarget != nullptr)
        return NodeGraphIsAcyclic (node->linkTarget, visited);
    return true;
}
