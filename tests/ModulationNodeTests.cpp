/*
 * Checks what a modulation node yields for its type, levels, inputs, time and voice, and how nodes
 * are initialised, linked, checked for loops and copied between banks. Most evaluation checks are
 * rows of one table: a row builds its nodes in a fresh pool, names one of three ways to evaluate
 * and gives the expected number, and a single parameterised test runs them. The later tests cover
 * what does not fit a row, such as blocks of samples, defaults after initialisation and pointer
 * rebasing. Nodes refer to each other by raw pointer, so the pool has to outlive each evaluation.
 */
#include "framework/ModulationNode.h"
#include "framework/ParameterBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace modulation_node_tests
{
// Nodes of one case live here, so that inputs and links can point at each other.
struct Pool
{
    // A deque, because emplace_back leaves references to existing elements valid. With a vector,
    // making a second node could move the first and break the inputs and links already pointing at
    // it.
    std::deque<ModulationNode> nodes;
    // The three vectors back the raw table and source pointers of the nodes. Resizing one to
    // another length after a node has taken its address could leave that node with a dangling
    // pointer.
    std::vector<float> wobble;
    std::vector<float> history;
    std::vector<float> pairs;

    // Init resets levels, times, inputs and link, so helpers set their own values only after this
    // call. The returned reference stays valid as long as the pool does.
    ModulationNode& Make (std::uint32_t type)
    {
        auto& node = nodes.emplace_back();
        node.Init (type);
        return node;
    }
};

// The defaults are chosen to give round results: a pressure of 63.5 is half of 127 and reads as
// 0.5 with the default levels. Rows fill the fields by position, so a new field belongs at the
// end, or existing rows would silently change meaning.
struct VoiceSpec
{
    int note = 60;
    float pressure = 63.5f;
    float brightness = 0.5f;
    float strike = 100.0f;
    // Age 1 is the first block of a note. At age 0 a pitch node reports no value, which one row
    // checks.
    int age = 1;
    std::uint8_t legato = 0;
};

DedoridFrame::Voice MakeVoice (const VoiceSpec& spec)
{
    DedoridFrame::Voice voice;
    voice.Start (1234, spec.note, static_cast<float> (spec.note), spec.pressure, spec.brightness, spec.legato, 0);
    // Strike and age are written after Start, so the row's numbers stand whatever Start put there.
    voice.strike = spec.strike;
    voice.age = spec.age;
    return voice;
}

enum class Mode
{
    VoiceFree, // ModulationNode::Evaluate
    NoVoice,   // EvaluateWithNote without a voice
    WithVoice  // EvaluateWithNote with the case's voice
};

// One row of the evaluation table. The members are filled by position in the order below, so
// reordering them breaks the rows, in part without a compile error, since numbers convert into
// each other.
struct Case
{
    std::string name;
    // Called inside the test with that test's own pool, so no row sees nodes of another. The
    // returned reference points into the pool.
    std::function<const ModulationNode& (Pool&)> build;
    Mode mode;
    float time = 1.0f;
    float rate = 44100.0f;
    // Samples since the note's onset, used by the envelopes: with a rate of 44100, offset 441 is
    // 0.01 seconds.
    int offset = 0;
    // Whether EvaluateWithNote should return true. Rows in VoiceFree mode are not checked against
    // it, since Evaluate returns a plain float.
    bool hasValue = true;
    float expected = 0.0f;
    VoiceSpec voice {};
    // Absolute, not relative. Rows whose result goes through more rounding, such as the fast sine,
    // widen it.
    float tolerance = 1e-5f;
};

// GoogleTest finds this through the namespace of Case and prints the row's name in messages;
// without it the object would be shown as raw bytes.
std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.name; }

ModulationNode& Scalar (Pool& p, float a)
{
    auto& n = p.Make (ModulationNode::Scalar);
    n.levelA = a;
    return n;
}

// With 44100 samples a second the times fall on whole samples: time1 on 441, time2 on 4410 and
// time3 on 8820. Levels C and D are equal, so the value stays at 0.5 from sample 4410 on, also
// past time3, as the row at offset 9000 shows. A t1 of 0 removes the attack.
ModulationNode& Adsr (Pool& p, float t1 = 0.01f)
{
    auto& n = p.Make (ModulationNode::ADSR);
    n.levelA = 0.0f;
    n.levelB = 1.0f;
    n.levelC = 0.5f;
    n.levelD = 0.5f;
    n.time1 = t1;
    n.time2 = 0.1f;
    n.time3 = 0.2f;
    return n;
}

ModulationNode& DecayNode (Pool& p, float b, float c, float t1 = 0.01f)
{
    auto& n = p.Make (ModulationNode::Decay);
    n.levelA = 1.0f;
    n.levelB = b;
    n.levelC = c;
    n.time1 = t1;
    n.time2 = 0.1f;
    return n;
}

// Level A sets the rate: 0 gives r = 1 and 1 gives r = 256. The wave runs between B = 0.2 and C =
// 0.6. For the fast sine, 4 + 1/64 beats are 256 * 4.015625 / 16 = 64.25 cycles, so it reads the
// same 0.4 as a quarter cycle.
ModulationNode& Oscillator (Pool& p, std::uint32_t type)
{
    auto& n = p.Make (type);
    n.levelA = 0.0f;
    n.levelB = 0.2f;
    n.levelC = 0.6f;
    return n;
}

// Level b picks the speed at which the table is read: 0, 0.5 and 1 are the slow, middle and fast
// cases. Without a table the node gets a null pointer, and the rows expect 0 from Evaluate and no
// value from EvaluateWithNote.
ModulationNode& Wobble (Pool& p, float b, bool withTable = true)
{
    // A second call on the same pool resizes to the same length, so the data does not move and
    // earlier wobble nodes keep a valid table.
    p.wobble.resize (ModulationNode::kWobbleTableSize);
    // Each entry encodes its own index, so the value read reveals which entry was used. The three
    // speeds land 86 entries apart, about 0.00033, far more than the tolerance of 0.00001.
    for (int i = 0; i < ModulationNode::kWobbleTableSize; ++i)
        p.wobble[static_cast<size_t> (i)] = static_cast<float> (i) / ModulationNode::kWobbleTableSize;
    auto& n = p.nodes.emplace_back();
    // Make cannot be used here, because Init clears the table pointer; InitWithData is the call
    // that sets it for a wobble.
    n.InitWithData (ModulationNode::Wobble, withTable ? p.wobble.data() : nullptr);
    n.levelA = 1.0f;
    n.levelB = b;
    n.levelC = 0.0f;
    return n;
}

// With B = 0 and C = 0.5 a reading comes out unchanged: 0.3 gives 0.3, or 0.7 in the inverting
// mode 1, and 1.7 is clamped to 1.
ModulationNode& ControllerNode (Pool& p, float newest, int mode, bool withSource = true)
{
    // The older entries are 0.9, so a node that read anything but the last one would miss the
    // expected 0.3.
    p.history.assign (ModulationNode::kControllerHistory, 0.9f);
    p.history.back() = newest;
    auto& n = p.Make (ModulationNode::Controller);
    n.levelB = 0.0f;
    n.levelC = 0.5f;
    n.levelD = 0.0f;
    n.mode = mode;
    n.source = withSource ? p.history.data() : nullptr;
    return n;
}

// The array is read as three pairs. With period 3 and age 4 the pair index is 4 % 3 = 1, so the
// first output is element 2, 0.3, and the second is element 3, 0.4. A larger period would need
// more pairs in the array.
ModulationNode& TablePair (Pool& p, std::uint32_t type, int period, bool withSource = true)
{
    p.pairs = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    auto& n = p.Make (type);
    n.period = period;
    n.source = withSource ? p.pairs.data() : nullptr;
    return n;
}

ModulationNode& LinkTo (Pool& p, ModulationNode* target)
{
    auto& n = p.Make (ModulationNode::Link);
    n.linkTarget = target;
    return n;
}

// Expected decay value between time 1 and time 2: B e^(-k (x - t1)), k = ln(B / C) / (t2 - t1).
float DecayMiddle (float b, float c, double x)
{
    // The times are written as sample counts over the rate, 4410 and 441 over 44100, matching the
    // node's 0.1 and 0.01 seconds. For b = 0.5 and c = 0.25, k is ln 2 / 0.09, about 7.70, and at
    // x = 0.05 the result is about 0.367. Both b and c must be above 0.
    const double k = std::log (b / c) / (4410.0 / 44100.0 - 441.0 / 44100.0);
    return static_cast<float> (b * std::exp (-k * (x - 441.0 / 44100.0)));
}

std::vector<Case> Cases()
{
    using M = Mode;
    using T = ModulationNode::Type;
    // Captured by value in the row that needs it, since the builders run long after this function
    // has returned.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Voice fields left out of a row keep the defaults of VoiceSpec. For pressure and strike the
    // input is divided by 63.5 and scaled by level C: 31.75 gives 0.5 * 0.5 = 0.25, and 127 with C
    // = 1 gives 2, clamped to 1. For pitch, note 76 gives (76 - 40) / 64 * 0.5 = 0.28125.
    return {
        // Constants and clamping.
        { "DefaultScalarIsZero", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Scalar); }, M::VoiceFree, 1, 44100, 0, true, 0.0f },
        { "ScalarLevelA", [] (Pool& p) -> const ModulationNode& { return Scalar (p, 0.7f); }, M::VoiceFree, 1, 44100, 0, true, 0.7f },
        { "ScalarClampedToOne", [] (Pool& p) -> const ModulationNode& { return Scalar (p, 1.5f); }, M::VoiceFree, 1, 44100, 0, true, 1.0f },
        { "ScalarNaNLevelReadsZero", [nan] (Pool& p) -> const ModulationNode& { return Scalar (p, nan); }, M::VoiceFree, 1, 44100, 0, true, 0.0f },
        { "ScalarWithVoiceFills", [] (Pool& p) -> const ModulationNode& { return Scalar (p, 0.3f); }, M::WithVoice, 1, 44100, 0, true, 0.3f },
        { "InputReplacesLevel", [] (Pool& p) -> const ModulationNode& { auto& n = Scalar (p, 0.4f); n.inputs[0] = &Scalar (p, 0.9f); return n; }, M::VoiceFree, 1, 44100, 0, true, 0.9f },
        { "InputOfTypeNoneIgnored", [] (Pool& p) -> const ModulationNode& { auto& n = Scalar (p, 0.4f); auto& none = p.Make (T::None); none.levelA = 0.9f; n.inputs[0] = &none; return n; }, M::VoiceFree, 1, 44100, 0, true, 0.4f },
        { "ScalarWithVoiceInputIsZeroWithoutVoice", [] (Pool& p) -> const ModulationNode& { auto& n = Scalar (p, 0.4f); n.inputs[0] = &p.Make (T::Pressure); return n; }, M::VoiceFree, 1, 44100, 0, true, 0.0f },
        { "MuxMeanOfAAndB", [] (Pool& p) -> const ModulationNode& { auto& n = p.Make (T::Mux); n.levelA = 0.2f; n.levelB = 0.6f; return n; }, M::VoiceFree, 1, 44100, 0, true, 0.4f },
        { "InvertOfB", [] (Pool& p) -> const ModulationNode& { auto& n = p.Make (T::Invert); n.levelB = 0.3f; return n; }, M::NoVoice, 1, 44100, 0, true, 0.7f },

        // Beat-clock oscillators (r = 1, 16 beats per cycle).
        { "SineQuarterCycle", [] (Pool& p) -> const ModulationNode& { return Oscillator (p, T::Sine); }, M::VoiceFree, 4, 44100, 0, true, 0.4f },
        { "SineNaNTimeCountsAsZero", [] (Pool& p) -> const ModulationNode& { return Oscillator (p, T::Sine); }, M::VoiceFree, nan, 44100, 0, true, 0.2f },
        { "SineNegativeTimeCountsAsZero", [] (Pool& p) -> const ModulationNode& { return Oscillator (p, T::Sine); }, M::VoiceFree, -3, 44100, 0, true, 0.2f },
        { "SineRate256", [] (Pool& p) -> const ModulationNode& { auto& n = Oscillator (p, T::Sine); n.levelA = 1.0f; return n; }, M::VoiceFree, 4.0f + 1.0f / 64.0f, 44100, 0, true, 0.4f, {}, 1e-3f },
        { "SawQuarterCycle", [] (Pool& p) -> const ModulationNode& { return Oscillator (p, T::Saw); }, M::VoiceFree, 4, 44100, 0, true, 0.2f + 0.4f * 0.75f },
        { "SquareFirstHalfHigh", [] (Pool& p) -> const ModulationNode& { return Oscillator (p, T::Square); }, M::VoiceFree, 4, 44100, 0, true, 0.6f },
        { "SquareSecondHalfLow", [] (Pool& p) -> const ModulationNode& { return Oscillator (p, T::Square); }, M::NoVoice, 12, 44100, 0, true, 0.2f },
        { "OscillatorRateZeroBelowMinus0p1875", [] (Pool& p) -> const ModulationNode& { auto& n = Oscillator (p, T::Saw); n.levelA = -0.2f; return n; }, M::VoiceFree, 4, 44100, 0, true, 0.2f },

        // Note properties.
        { "PressureWithoutVoiceIsZero", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Pressure); }, M::VoiceFree, 1, 44100, 0, true, 0.0f },
        { "PressureWithoutVoiceHasNoValue", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Pressure); }, M::NoVoice, 1, 44100, 0, false },
        { "PressureDefaults", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Pressure); }, M::WithVoice, 1, 44100, 0, true, 0.5f, { 60, 63.5f } },
        { "PressureBelowOneCountsAsOne", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Pressure); }, M::WithVoice, 1, 44100, 0, true, 0.5f * 2.0f / 127.0f, { 60, 0.25f } },
        { "PressureCurve", [] (Pool& p) -> const ModulationNode& { auto& n = p.Make (T::Pressure); n.levelD = 0.5f; return n; }, M::WithVoice, 1, 44100, 0, true, 0.5f * ModulationNode::ApplyCurve (0.5f, 0.5f), { 60, 31.75f } },
        { "PitchBelow40IsZero", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Pitch); }, M::WithVoice, 1, 44100, 0, true, 0.0f, { 40 } },
        { "PitchNote76", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Pitch); }, M::WithVoice, 1, 44100, 0, true, 0.28125f, { 76 } },
        { "PitchAgeZeroHasNoValue", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Pitch); }, M::WithVoice, 1, 44100, 0, false, 0.0f, { 76, 63.5f, 0.5f, 100, 0 } },
        { "StrikeClampedToOne", [] (Pool& p) -> const ModulationNode& { auto& n = p.Make (T::Strike); n.levelC = 1.0f; return n; }, M::WithVoice, 1, 44100, 0, true, 1.0f, { 60, 63.5f, 0.5f, 127 } },
        { "StrikeHalf", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Strike); }, M::WithVoice, 1, 44100, 0, true, 0.25f, { 60, 63.5f, 0.5f, 31.75f } },
        { "BrightnessMeanOfNewest", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Brightness); }, M::WithVoice, 1, 44100, 0, true, 0.25f, { 60, 63.5f, 0.25f } },
        { "ConstantWithVoice", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Constant); }, M::WithVoice, 1, 44100, 0, true, 0.5f },
        { "ConstantWithoutVoice", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Constant); }, M::NoVoice, 1, 44100, 0, false },
        { "StaccatoFlagClear", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Staccato); }, M::WithVoice, 1, 44100, 0, true, 1.0f },
        { "StaccatoFlagSet", [] (Pool& p) -> const ModulationNode& { return p.Make (T::Staccato); }, M::WithVoice, 1, 44100, 0, true, 0.0f, { 60, 63.5f, 0.5f, 100, 1, 1 } },

        // ADSR: 0 -> 1 over 441 samples, -> 0.5 by 4410, 0.5 from there on.
        { "AdsrStart", [] (Pool& p) -> const ModulationNode& { return Adsr (p); }, M::NoVoice, 1, 44100, 0, true, 0.0f },
        { "AdsrAttackEnd", [] (Pool& p) -> const ModulationNode& { return Adsr (p); }, M::WithVoice, 1, 44100, 441, true, 1.0f },
        { "AdsrDecayMiddle", [] (Pool& p) -> const ModulationNode& { return Adsr (p); }, M::WithVoice, 1, 44100, 2205, true, 1.0f - 0.5f * 1764.0f / 3969.0f },
        { "AdsrDecayEnd", [] (Pool& p) -> const ModulationNode& { return Adsr (p); }, M::WithVoice, 1, 44100, 4410, true, 0.5f },
        { "AdsrSustain", [] (Pool& p) -> const ModulationNode& { return Adsr (p); }, M::WithVoice, 1, 44100, 9000, true, 0.5f },
        { "AdsrZeroAttackGivesEndLevel", [] (Pool& p) -> const ModulationNode& { return Adsr (p, 0.0f); }, M::WithVoice, 1, 44100, 0, true, 1.0f },
        { "AdsrRateZeroMeans44100", [] (Pool& p) -> const ModulationNode& { return Adsr (p); }, M::WithVoice, 1, 0, 441, true, 1.0f },
        { "AdsrVoiceFreeIsZero", [] (Pool& p) -> const ModulationNode& { return Adsr (p); }, M::VoiceFree, 1, 44100, 0, true, 0.0f },

        // Decay: from P at the onset to B at time 1 and C at time 2.
        { "DecayStart", [] (Pool& p) -> const ModulationNode& { return DecayNode (p, 0.5f, 0.25f); }, M::WithVoice, 1, 44100, 0, true, 1.0f },
        { "DecayAtTime1", [] (Pool& p) -> const ModulationNode& { return DecayNode (p, 0.5f, 0.25f); }, M::WithVoice, 1, 44100, 441, true, 0.5f },
        { "DecayMiddle", [] (Pool& p) -> const ModulationNode& { return DecayNode (p, 0.5f, 0.25f); }, M::WithVoice, 1, 44100, 2205, true, DecayMiddle (0.5f, 0.25f, 0.05), {}, 1e-4f },
        { "DecayAtTime2", [] (Pool& p) -> const ModulationNode& { return DecayNode (p, 0.5f, 0.25f); }, M::WithVoice, 1, 44100, 4410, true, 0.25f },
        { "DecayZeroTime1GivesB", [] (Pool& p) -> const ModulationNode& { return DecayNode (p, 0.5f, 0.25f, 0.0f); }, M::WithVoice, 1, 44100, 0, true, 0.5f },
        { "DecayZeroBGivesPAtStart", [] (Pool& p) -> const ModulationNode& { return DecayNode (p, 0.0f, 0.25f); }, M::WithVoice, 1, 44100, 0, true, 1.0f },
        { "DecayZeroBAndCIsZeroNotNaN", [] (Pool& p) -> const ModulationNode& { return DecayNode (p, 0.0f, 0.0f); }, M::WithVoice, 1, 44100, 2205, true, 0.0f },

        // Wobble: table value i / 2^18; at time 1, x = 22050, indexes 86, 172, 258.
        { "WobbleSlowTable", [] (Pool& p) -> const ModulationNode& { return Wobble (p, 0.0f); }, M::VoiceFree, 1, 44100, 0, true, 86.0f / 262144.0f },
        { "WobbleMiddleTable", [] (Pool& p) -> const ModulationNode& { return Wobble (p, 0.5f); }, M::VoiceFree, 1, 44100, 0, true, 172.0f / 262144.0f },
        { "WobbleFastTable", [] (Pool& p) -> const ModulationNode& { return Wobble (p, 1.0f); }, M::NoVoice, 1, 44100, 0, true, 258.0f / 262144.0f },
        { "WobbleWithoutTableIsZero", [] (Pool& p) -> const ModulationNode& { return Wobble (p, 1.0f, false); }, M::VoiceFree, 1, 44100, 0, true, 0.0f },
        { "WobbleWithoutTableHasNoValue", [] (Pool& p) -> const ModulationNode& { return Wobble (p, 1.0f, false); }, M::WithVoice, 1, 44100, 0, false },

        // Controller: the newest of 64 values through the range B .. C.
        { "ControllerValue", [] (Pool& p) -> const ModulationNode& { return ControllerNode (p, 0.3f, 0); }, M::VoiceFree, 1, 44100, 0, true, 0.3f },
        { "ControllerClampedAboveOne", [] (Pool& p) -> const ModulationNode& { return ControllerNode (p, 1.7f, 2); }, M::VoiceFree, 1, 44100, 0, true, 1.0f },
        { "ControllerInverted", [] (Pool& p) -> const ModulationNode& { return ControllerNode (p, 0.3f, 1); }, M::VoiceFree, 1, 44100, 0, true, 0.7f },
        { "ControllerUnknownModeVoiceFree", [] (Pool& p) -> const ModulationNode& { return ControllerNode (p, 0.3f, 3); }, M::VoiceFree, 1, 44100, 0, true, 0.0f },
        { "ControllerUnknownModeWithVoice", [] (Pool& p) -> const ModulationNode& { return ControllerNode (p, 0.3f, 3); }, M::WithVoice, 1, 44100, 0, true, 0.3f },
        { "ControllerWithoutSourceIsZero", [] (Pool& p) -> const ModulationNode& { return ControllerNode (p, 0.3f, 0, false); }, M::VoiceFree, 1, 44100, 0, true, 0.0f },
        { "ControllerWithoutSourceHasNoValue", [] (Pool& p) -> const ModulationNode& { return ControllerNode (p, 0.3f, 0, false); }, M::WithVoice, 1, 44100, 0, false },

        // Table pairs, picked by age modulo period.
        { "TablePairFirst", [] (Pool& p) -> const ModulationNode& { return TablePair (p, T::TablePairFirst, 3); }, M::WithVoice, 1, 44100, 0, true, 0.3f, { 60, 63.5f, 0.5f, 100, 4 } },
        { "TablePairSecond", [] (Pool& p) -> const ModulationNode& { return TablePair (p, T::TablePairSecond, 3); }, M::WithVoice, 1, 44100, 0, true, 0.4f, { 60, 63.5f, 0.5f, 100, 4 } },
        { "TablePairWithoutVoice", [] (Pool& p) -> const ModulationNode& { return TablePair (p, T::TablePairFirst, 3); }, M::NoVoice, 1, 44100, 0, false },
        { "TablePairPeriodZero", [] (Pool& p) -> const ModulationNode& { return TablePair (p, T::TablePairFirst, 0); }, M::WithVoice, 1, 44100, 0, false },
        { "TablePairWithoutSource", [] (Pool& p) -> const ModulationNode& { return TablePair (p, T::TablePairSecond, 3, false); }, M::WithVoice, 1, 44100, 0, false },

        // Links.
        { "LinkToScalar", [] (Pool& p) -> const ModulationNode& { return LinkTo (p, &Scalar (p, 0.25f)); }, M::VoiceFree, 1, 44100, 0, true, 0.25f },
        { "LinkToPressureWithoutVoice", [] (Pool& p) -> const ModulationNode& { return LinkTo (p, &p.Make (T::Pressure)); }, M::VoiceFree, 1, 44100, 0, true, 0.0f },
        { "LinkToPressureWithVoice", [] (Pool& p) -> const ModulationNode& { return LinkTo (p, &p.Make (T::Pressure)); }, M::WithVoice, 1, 44100, 0, true, 0.5f },
        { "LinkWithoutTarget", [] (Pool& p) -> const ModulationNode& { return LinkTo (p, nullptr); }, M::WithVoice, 1, 44100, 0, false },

        // Types without a value.
        { "KnobOnlyHasNoValue", [] (Pool& p) -> const ModulationNode& { return p.Make (T::KnobOnly); }, M::WithVoice, 1, 44100, 0, false },
        { "UnknownTypeHasNoValue", [] (Pool& p) -> const ModulationNode& { return p.Make (50); }, M::WithVoice, 1, 44100, 0, false },
        { "UnknownTypeVoiceFreeIsZero", [] (Pool& p) -> const ModulationNode& { return p.Make (50); }, M::VoiceFree, 1, 44100, 0, true, 0.0f },
    };
}

class NodeEvaluation : public ::testing::TestWithParam<Case>
{
};

// Takes one row through its chosen evaluation path. The voice-free path is compared as a plain
// number; the other two also check the return value, the writes into the buffer and the
// single-value shortcut.
TEST_P (NodeEvaluation, GivesItsValue)
{
    const Case& c = GetParam();
    Pool pool;
    // The pool is declared before the node reference and lives to the end of the test, which keeps
    // the node and all it points at alive.
    const ModulationNode& node = c.build (pool);
    const auto voice = MakeVoice (c.voice);

    if (c.mode == Mode::VoiceFree)
    {
        const float value = node.Evaluate (c.time);
        EXPECT_NEAR (value, c.expected, c.tolerance);
        // Compared exactly: the two calls must agree to the last bit, not just within the
        // tolerance.
        EXPECT_EQ (value, node.EvaluateAt (c.time));
        return;
    }

    const DedoridFrame::Voice* v = c.mode == Mode::WithVoice ? &voice : nullptr;
    // No row expects -7, so an element that still holds it was not written. The call asks for one
    // sample, and the two spare elements make a write past the count visible.
    float out[3] = { -7.0f, -7.0f, -7.0f };
    const bool has = node.EvaluateWithNote (v, out, 1, c.offset, c.rate, c.time);
    ASSERT_EQ (has, c.hasValue);
    if (has)
        EXPECT_NEAR (out[0], c.expected, c.tolerance);
    else
        EXPECT_EQ (out[0], -7.0f) << "no value must write nothing";
    EXPECT_EQ (out[1], -7.0f);
    // EvaluateForNote has no way to report a missing value and returns 0 instead, so a row without
    // a value is compared with 0.
    EXPECT_NEAR (node.EvaluateForNote (v, c.offset, c.rate, c.time), has ? c.expected : 0.0f, c.tolerance);
}

// GoogleTest requires the names to be unique and made of letters, digits and underscores, so a new
// row's name has to follow that too.
INSTANTIATE_TEST_SUITE_P (Types, NodeEvaluation, ::testing::ValuesIn (Cases()),
                          [] (const auto& info) { return info.param.name; });

TEST (ModulationNode, BlockEvaluationFillsOneValuePerSample)
{
    Pool pool;
    const auto& adsr = Adsr (pool);
    std::vector<float> out (500, -1.0f);
    ASSERT_TRUE (adsr.EvaluateWithNote (nullptr, out.data(), 500, 0, 44100.0f, 1.0f));
    // The attack is linear and includes both ends: sample 0 is 0, sample 441 is 1. The block
    // starts at offset 0, so the index is also the sample since the onset.
    for (int i = 0; i <= 441; ++i)
        EXPECT_NEAR (out[static_cast<size_t> (i)], i / 441.0f, 1e-5f) << i;
    // Sample 499 is 58 samples into the fall towards 0.5, at about 0.993, which shows that the
    // segment changes inside the block.
    EXPECT_LT (out[499], 1.0f);

    const auto& scalar = Scalar (pool, 0.6f);
    std::vector<float> filled (7, -1.0f);
    ASSERT_TRUE (scalar.EvaluateWithNote (nullptr, filled.data(), 7, 0, 44100.0f, 1.0f));
    for (float f : filled)
        EXPECT_EQ (f, 0.6f);
    // With a count of 0 the buffer pointer may be null, as nothing is written; the result still
    // tells whether the node has a value.
    EXPECT_TRUE (scalar.EvaluateWithNote (nullptr, nullptr, 0, 0, 44100.0f, 1.0f)) << "count 0 still has a value";

    // Table pairs take exactly one sample.
    const auto& pair = TablePair (pool, ModulationNode::TablePairFirst, 3);
    const auto voice = MakeVoice ({});
    // The voice and the source are both present, so the count of 2 is the sole reason for the
    // refusal.
    EXPECT_FALSE (pair.EvaluateWithNote (&voice, filled.data(), 2, 0, 44100.0f, 1.0f));
}

TEST (ModulationNode, EvaluateForVoiceUsesTheVoicesBlock)
{
    Pool pool;
    const auto& adsr = Adsr (pool);
    VoiceSpec spec;
    spec.age = 4; // offset 3 x 128 = 384 samples
    const auto voice = MakeVoice (spec);
    // Age counts blocks from 1, so the offset is (4 - 1) * 128 samples. The attack lasts 441
    // samples, which puts the value at about 0.871.
    EXPECT_NEAR (adsr.EvaluateForVoice (&voice, 44100.0f, 1.0f), 384.0f / 441.0f, 1e-5f);
}

TEST (ModulationNode, InitSetsTheDefaultsOfTheType)
{
    struct Expect
    {
        std::uint32_t type;
        float a, b, c, d;
    };
    // Three groups appear here: nodes holding a plain level start with A at 0, note properties
    // with the range 0 to 0.5 and no curve, and the others with A at 1, except for the oscillators
    // at 0.5. The times are the same for all rows.
    const Expect table[] = {
        { ModulationNode::Scalar, 0.0f, 0.5f, 1.0f, 0.15f },    { ModulationNode::None, 0.0f, 0.5f, 1.0f, 0.15f },
        { ModulationNode::Strike, 0.5f, 0.0f, 0.5f, 0.0f },     { ModulationNode::Pressure, 0.5f, 0.0f, 0.5f, 0.0f },
        { ModulationNode::Brightness, 0.5f, 0.0f, 0.5f, 0.0f }, { ModulationNode::Pitch, 0.5f, 0.0f, 0.5f, 0.0f },
        { ModulationNode::Sine, 0.5f, 0.0f, 1.0f, 0.15f },      { ModulationNode::Square, 0.5f, 0.0f, 1.0f, 0.15f },
        { ModulationNode::ADSR, 1.0f, 0.5f, 1.0f, 0.15f },      { ModulationNode::Controller, 1.0f, 0.5f, 1.0f, 0.15f },
    };
    // Serves only as an address that is not null; its contents play no part in the checks.
    float history[64] = {};
    ModulationNode other;
    for (const auto& e : table)
    {
        ModulationNode n;
        // The fields are filled with other values first, so the checks below can tell a field that
        // Init resets from one it leaves alone.
        n.linkTarget = &other;
        n.inputs[2] = &other;
        n.table = history;
        n.source = history;
        n.period = 9;
        n.mode = 1;
        n.Init (e.type);
        SCOPED_TRACE (e.type);
        EXPECT_EQ (n.type, e.type);
        EXPECT_EQ (n.levelA, e.a);
        EXPECT_EQ (n.levelB, e.b);
        EXPECT_EQ (n.levelC, e.c);
        EXPECT_EQ (n.levelD, e.d);
        EXPECT_EQ (n.time1, 0.25f);
        EXPECT_EQ (n.time2, 0.5f);
        EXPECT_EQ (n.time3, 1.0f);
        EXPECT_EQ (n.linkTarget, nullptr);
        EXPECT_EQ (n.inputs[2], nullptr);
        EXPECT_EQ (n.table, nullptr);
        // Source, period and mode are left as they were.
        EXPECT_EQ (n.source, history);
        EXPECT_EQ (n.period, 9);
        EXPECT_EQ (n.mode, 1);
    }

    ModulationNode wobble;
    // InitWithData keeps the pointer only for a wobble. The pitch node below ends with a null
    // table and the general level A of 1, where Init would have given it 0.5.
    wobble.InitWithData (ModulationNode::Wobble, history);
    EXPECT_EQ (wobble.levelA, 0.5f);
    EXPECT_EQ (wobble.levelC, 0.5f);
    EXPECT_EQ (wobble.table, history);
    ModulationNode pitch;
    pitch.InitWithData (ModulationNode::Pitch, history);
    EXPECT_EQ (pitch.levelA, 1.0f) << "no type-specific values except for the wobble";
    EXPECT_EQ (pitch.table, nullptr);
}

// Which inputs are looked at depends on the node's type: Scalar and Wobble follow input 0, Mux
// input 2 and Invert input 1, while a Link follows its target. A pressure node stands in each
// tested position, since it needs a voice itself.
TEST (ModulationNode, NeedsNoteContextFollowsTheTree)
{
    Pool p;
    auto& pressure = p.Make (ModulationNode::Pressure);
    auto& scalar = Scalar (p, 0.5f);
    struct Expect
    {
        const char* name;
        std::function<ModulationNode& ()> build;
        bool needs;
    };
    // The builders capture the pool and the two shared nodes by reference and run in the loop
    // below. Each call adds nodes to the pool, which leaves pressure and scalar where they are.
    const Expect table[] = {
        { "Scalar", [&]() -> ModulationNode& { return Scalar (p, 0.1f); }, false },
        { "ScalarOnPressure", [&]() -> ModulationNode& { auto& n = Scalar (p, 0.1f); n.inputs[0] = &pressure; return n; }, true },
        { "ScalarOnPressureViaB", [&]() -> ModulationNode& { auto& n = Scalar (p, 0.1f); n.inputs[1] = &pressure; return n; }, false },
        { "MuxInputANotExamined", [&]() -> ModulationNode& { auto& n = p.Make (ModulationNode::Mux); n.inputs[0] = &pressure; return n; }, false },
        { "MuxInputC", [&]() -> ModulationNode& { auto& n = p.Make (ModulationNode::Mux); n.inputs[2] = &pressure; return n; }, true },
        { "WobbleInputA", [&]() -> ModulationNode& { auto& n = p.Make (ModulationNode::Wobble); n.inputs[0] = &pressure; return n; }, true },
        { "SineInputD", [&]() -> ModulationNode& { auto& n = p.Make (ModulationNode::Sine); n.inputs[3] = &pressure; return n; }, false },
        { "InvertInputB", [&]() -> ModulationNode& { auto& n = p.Make (ModulationNode::Invert); n.inputs[1] = &pressure; return n; }, true },
        { "InvertInputC", [&]() -> ModulationNode& { auto& n = p.Make (ModulationNode::Invert); n.inputs[2] = &pressure; return n; }, false },
        { "Adsr", [&]() -> ModulationNode& { return p.Make (ModulationNode::ADSR); }, true },
        { "TypeAbove31", [&]() -> ModulationNode& { return p.Make (100); }, true },
        { "Controller", [&]() -> ModulationNode& { return p.Make (ModulationNode::Controller); }, false },
        { "None", [&]() -> ModulationNode& { return p.Make (ModulationNode::None); }, false },
        { "LinkToScalar", [&]() -> ModulationNode& { return LinkTo (p, &scalar); }, false },
        { "LinkToPressure", [&]() -> ModulationNode& { return LinkTo (p, &pressure); }, true },
        { "LinkWithoutTarget", [&]() -> ModulationNode& { return LinkTo (p, nullptr); }, false },
    };
    for (const auto& e : table)
        EXPECT_EQ (e.build().NeedsNoteContext(), e.needs) << e.name;
}

TEST (ModulationNode, ApplyCurveBendsBetweenFixedEnds)
{
    // A curve amount this close to 0 returns the input exactly, which avoids the division by e^y -
    // 1 where that nears 0.
    EXPECT_EQ (ModulationNode::ApplyCurve (0.7f, 0.0005f), 0.7f);
    // The input range is 0 to 2 and both ends stay fixed for either sign. Between them a positive
    // amount pulls the value down and a negative one pushes it up.
    for (float k : { -1.0f, -0.3f, 0.3f, 1.0f })
    {
        EXPECT_NEAR (ModulationNode::ApplyCurve (0.0f, k), 0.0f, 1e-6f) << k;
        EXPECT_NEAR (ModulationNode::ApplyCurve (2.0f, k), 2.0f, 1e-5f) << k;
    }
    EXPECT_LT (ModulationNode::ApplyCurve (1.0f, 0.3f), 1.0f);
    EXPECT_GT (ModulationNode::ApplyCurve (1.0f, -0.3f), 1.0f);
    // The amount is scaled by 20, so 0.3 gives y = 6 and the midpoint 1 maps to 2 * (e^3 - 1) /
    // (e^6 - 1), about 0.095.
    const float y = 20.0f * 0.3f;
    EXPECT_NEAR (ModulationNode::ApplyCurve (1.0f, 0.3f), 2.0f * (std::exp (y / 2.0f) - 1.0f) / (std::exp (y) - 1.0f), 1e-6f);
}

TEST (ModulationNode, SettingsWordsAndStoredValues)
{
    // Several words may share a number, as Off and Scalar do. The lookup is case sensitive and
    // gives -1 for an unknown word, while a number without a word gives an empty name.
    EXPECT_EQ (ModulationNode::TypeFromName ("Off"), 0);
    EXPECT_EQ (ModulationNode::TypeFromName ("Scalar"), 0);
    EXPECT_EQ (ModulationNode::TypeFromName ("Saw"), 29);
    EXPECT_EQ (ModulationNode::TypeFromName ("Sawtooth"), 29);
    EXPECT_EQ (ModulationNode::TypeFromName ("ADSR"), 20);
    EXPECT_EQ (ModulationNode::TypeFromName ("Link"), 111);
    EXPECT_EQ (ModulationNode::TypeFromName ("sine"), -1);
    EXPECT_EQ (ModulationNode::TypeName (26), "Decay");
    EXPECT_TRUE (ModulationNode::TypeName (27).empty());

    struct Expect
    {
        std::uint32_t type;
        float value;
        float a, b, c, t1;
    };
    // The type decides where a stored value goes: a Scalar clamps it to 0..1 and writes both A and
    // C, DecayKnob sets time1, KnobOnly sets B, and a Controller ignores it. Row two shows the
    // clamp, where -0.2 becomes 0 in both levels.
    const Expect table[] = {
        { ModulationNode::Scalar, 1.7f, 1.0f, 0.5f, 1.0f, 0.25f },
        { ModulationNode::Scalar, -0.2f, 0.0f, 0.5f, 0.0f, 0.25f },
        { ModulationNode::DecayKnob, 0.3f, 1.0f, 0.5f, 1.0f, 0.3f },
        { ModulationNode::KnobOnly, 0.3f, 1.0f, 0.3f, 1.0f, 0.25f },
        { ModulationNode::Controller, 0.3f, 1.0f, 0.5f, 1.0f, 0.25f },
    };
    for (const auto& e : table)
    {
        ModulationNode n;
        n.Init (e.type);
        n.StoreValue (e.value);
        SCOPED_TRACE (e.type);
        EXPECT_EQ (n.levelA, e.a);
        EXPECT_EQ (n.levelB, e.b);
        EXPECT_EQ (n.levelC, e.c);
        EXPECT_EQ (n.time1, e.t1);
    }
}

TEST (ModulationNode, GraphCheckFindsLoopsAndSharedInputs)
{
    Pool p;
    auto& a = Scalar (p, 0.1f);
    auto& b = Scalar (p, 0.2f);
    auto& c = Scalar (p, 0.3f);
    // Filled by the check with the nodes it has reached. It has to be cleared before each new
    // check, or nodes from the last one would count as reached already.
    std::vector<const ModulationNode*> visited;

    a.inputs[0] = &b;
    a.inputs[1] = &c;
    EXPECT_TRUE (NodeGraphIsAcyclic (&a, visited));
    EXPECT_EQ (visited.size(), 3u);

    visited.clear();
    // There is no loop here, yet the check fails: it accepts only graphs in which each node is
    // reached once.
    a.inputs[1] = &b; // reached twice by two paths
    EXPECT_FALSE (NodeGraphIsAcyclic (&a, visited));

    visited.clear();
    // The second path to b is removed first, so the loop alone causes the failure. It runs through
    // a link target as well as through inputs, so both kinds of pointer must be followed.
    a.inputs[1] = nullptr;
    auto& link = LinkTo (p, &a);
    b.inputs[3] = &link; // a -> b -> link -> a
    EXPECT_FALSE (NodeGraphIsAcyclic (&a, visited));
}

TEST (ParameterBank, CopyRebasesEveryPointerIntoTheSourceBank)
{
    // A bank holds at least 100 blocks of 100 nodes, so both are kept on the heap instead of the
    // stack.
    auto source = std::make_unique<ParameterBank>();
    auto copy = std::make_unique<ParameterBank>();
    float table[4] = {};
    ModulationNode outside;

    // A link between parameter nodes, an input held far beyond node 23 of a slot beyond 35,
    // and pointers that lead outside the bank.
    auto& link = (*source)[5][2];
    link.type = ModulationNode::Link;
    link.linkTarget = &(*source)[32][7];
    auto& high = (*source)[80][3];
    high.inputs[1] = &(*source)[80][60];
    (*source)[80][60].inputs[0] = &(*source)[99][99];
    (*source)[40][2].table = table;
    (*source)[40][2].inputs[3] = &outside;

    CopyParameterBank (*copy, *source);

    // Pointers into the source must lead to the same block and node of the copy, whether they are
    // links or inputs. Those leading outside the bank keep their address.
    EXPECT_EQ ((*copy)[5][2].linkTarget, &(*copy)[32][7]);
    EXPECT_EQ ((*copy)[80][3].inputs[1], &(*copy)[80][60]);
    EXPECT_EQ ((*copy)[80][60].inputs[0], &(*copy)[99][99]);
    EXPECT_EQ ((*copy)[40][2].table, table);
    EXPECT_EQ ((*copy)[40][2].inputs[3], &outside);
    // The source is untouched.
    EXPECT_EQ ((*source)[80][3].inputs[1], &(*source)[80][60]);

    // Goes over each node of the copy, not just those set above, since one pointer left into the
    // source would dangle once that bank is freed.
    for (int s = 0; s < ParameterBank::kBlockCount; ++s)
        for (int i = 0; i < ParameterBlock::kNodeCount; ++i)
        {
            const auto& n = (*copy)[s][i];
            EXPECT_FALSE (source->Holds (n.linkTarget));
            for (auto* in : n.inputs)
                EXPECT_FALSE (source->Holds (in));
        }
}
} // namespace modulation_node_tests
