#pragma once

#include "framework/DedoridFrame.h"

#include <cstdint>
#include <string_view>
#include <vector>

struct ModuleAPI;

// One module parameter as a small expression tree. The root node's type says where the value
// comes from (a constant, a property of the note, an envelope, a beat-clock oscillator, a
// table, a controller, a link to another parameter); each of the levels A to D can be
// replaced by the value of another node (an input), so nodes combine into trees.
//
// The record is plain data: a bank copy copies every field byte for byte, and the copier
// rebases the pointers that lead into the copied bank (ParameterBlock.h). Values normally lie
// in 0 .. 1. Evaluation only reads nodes, takes no lock and allocates nothing, so it may run
// on any thread; it recurses along inputs and links only, which never form a loop
// (NodeGraphIsAcyclic, enforced when links are made).
struct ModulationNode
{
    // Node types; the names are the keywords under which the modulator settings name them.
    enum Type : std::uint32_t
    {
        Scalar = 0,
        Strike = 1,
        Pressure = 2,
        Brightness = 3,
        Constant = 4,
        Pitch = 5,
        Staccato = 10,
        ADSR = 20,
        Wobble = 21,
        Mux = 22,
        Decay = 25,
        DecayKnob = 26,       // a Decay whose knob writes time 1
        KnobOnly = 27,        // a knob setting without a value of its own
        Sine = 28,
        Saw = 29,
        Square = 30,
        Invert = 31,
        TablePairFirst = 100,
        TablePairSecond = 101,
        Controller = 110,
        Link = 111,
        None = 255
    };

    static constexpr int kWobbleTableSize = 1 << 18; // floats in a Wobble table
    static constexpr int kControllerHistory = 64;    // floats in a controller's history

    std::uint32_t type = Scalar;
    ModulationNode* linkTarget = nullptr; // Link: the node whose value this node takes
    std::int32_t linkSlot = 0;            // Link: slot of the target (kept for the patch text)
    std::int32_t linkParameter = 0;       // Link: node index of the target
    float levelA = 0.0f;                  // base value, rate or scale; read clamped to -1 .. 1
    float time1 = 0.25f;                  // seconds
    float levelB = 0.5f;                  // lower bound or level; read clamped to 0 .. 1
    float time2 = 0.5f;                   // seconds
    float levelC = 1.0f;                  // upper bound or level; read clamped to 0 .. 1
    float time3 = 1.0f;                   // seconds (ADSR)
    float levelD = 0.15f;                 // curve amount, or the ADSR's end level
    ModulationNode* inputs[4] = {};       // replace levels A .. D when set and not of type None
    const float* table = nullptr;         // Wobble: 2^18 floats owned by the module that made the node
    const float* source = nullptr;        // Controller: 64-float history, newest last;
                                          // table pairs: (first, second) floats per pair
    std::int32_t period = 0;              // table pairs: pair count; Controller: its index
    std::int32_t mode = 0;                // Controller: 1 inverts the result

    // [any] Sets the type and that type's defaults; source, period and mode stay as they are.
    void Init (std::uint32_t newType) noexcept;
    // [any] The generic defaults; a Wobble also gets levels A and C of 0.5 and the table.
    void InitWithData (std::uint32_t newType, const float* wobbleTable) noexcept;

    // [any] Writes a plain parameter value (clamped to 0 .. 1; NaN passes) into the field the
    // type keeps it in: time 1 for type 26, level B for type 27, nothing for a Controller,
    // levels A and C for every other type (a Link's own levels among them). Each field is
    // written with one relaxed atomic store: the audio, worker and GL threads read these nodes
    // while a control writes them, and a reader must see either the old or the new float.
    void StoreValue (float value) noexcept;
    // [any] The control value the type keeps: the field StoreValue writes first (time 1 for
    // type 26, level B for type 27, level A otherwise). A relaxed atomic load.
    float StoredValue() const noexcept;

    // Links followed by SetValue before it gives up: links that would close a loop are refused
    // when they are made, so a longer chain means a damaged bank.
    static constexpr int kMaxLinkHops = 100;

    // [gl] A panel control's write: x limited to 0 .. 1 is stored by StoreValue; a Link
    // stores it in its own levels and passes it on to its target, the node linkParameter of
    // the stored block of slot linkSlot (api.GetStoredParameters), and so on along a chain of
    // links. With `invertOwnSlotLinks`, the first target receives 1 - x when the link points
    // into the caller's own slot (api.GetSlotIndex) and x otherwise. The walk ends at a node
    // it has already visited or after kMaxLinkHops links, and writes nothing further; a NaN
    // x writes nothing at all. Allocates nothing.
    void SetValue (double x, ModuleAPI& api, bool invertOwnSlotLinks) noexcept;

    // [any] Value without a voice at the beat-clock time; 0 for a tree that needs a voice.
    float Evaluate (float time) const noexcept;
    float EvaluateAt (float time) const noexcept;

    // [any] Writes `count` values, one per sample, the first at `sampleOffset` samples since
    // the note onset, and answers whether the node has a value (false writes nothing).
    // `voice` may be null; a sample rate of 0 means 44100.
    bool EvaluateWithNote (const DedoridFrame::Voice* voice, float* output, int count,
                           int sampleOffset, float sampleRate, float time) const noexcept;
    // [any] One value at `sampleOffset`; 0 when the node has no value.
    float EvaluateForNote (const DedoridFrame::Voice* voice, int sampleOffset,
                           float sampleRate, float time) const noexcept;
    // [any] One value at the voice's current block: offset (age - 1) x 128 samples.
    float EvaluateForVoice (const DedoridFrame::Voice* voice, float sampleRate, float time) const noexcept;

    // [any] Whether the voice-free evaluation of this tree gives 0 for want of a voice.
    bool NeedsNoteContext() const noexcept;

    // [any] Bends u in 0 .. 2 by amount k (-1 .. 1): 2 (e^(20k u / 2) - 1) / (e^(20k) - 1);
    // positive k bends down, negative up; |k| < 0.001 leaves u.
    static float ApplyCurve (float u, float k) noexcept;

    // [any] The type a modulator settings word names ("Off" and "Scalar" name Scalar, "Saw"
    // and "Sawtooth" name Saw, "Decay" names type 25), or -1 for an unknown word.
    static int TypeFromName (std::string_view name) noexcept;
    // [any] The keyword of a type; empty for type 27 and unknown types.
    static std::string_view TypeName (std::uint32_t type) noexcept;
};

// [any] Walks the node's inputs (A to D, in order) and its link target depth first, appending
// every node it visits to `visited`; false when a node is met that is already in the list:
// a loop, or a node reached twice by different paths. Allocates only as the list grows.
bool NodeGraphIsAcyclic (const ModulationNode* node, std::vector<const ModulationNode*>& visited);
