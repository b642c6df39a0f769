#pragma once

// The final note-decision stage of the base tracker: it runs after the base tracker's
// multi-resolution spectrum on every 256-sample block, reads that spectrum module's published
// spectra and level, and returns the note frame the chain receives. It reads the base
// tracker's lowest and highest note live through the addresses it was made with, so a change
// of the lowest-note selector takes effect at its next block.
//
// The operations carry the signatures of the module operations of the same names, so a stage
// that is also a module (derived from DedoridModule and FinalTracker) overrides both with one
// function each.
//
// Threads: Prepare and ProcessAudio on the base tracker's analysis thread; SetupPanel on the GL
// thread; GetLevel and SetGate from the GL thread while the analysis runs (a stage keeps level
// and gate in relaxed atomics: each is a lone value).

#include "framework/DedoridFrame.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DedoridAudioBlock;
class DFTModule;
struct ModuleAPI;

class FinalTracker
{
public:
    FinalTracker() = default;
    FinalTracker (const FinalTracker&) = delete;
    FinalTracker& operator= (const FinalTracker&) = delete;
    virtual ~FinalTracker() = default;

    // [analysis, before the first block] Sets the sample rate (channels and block size unused).
    virtual void Prepare (std::uint8_t channels, int sampleRate, int blockSize) = 0;
    // [analysis] One 256-sample block, after the spectrum module's; the frame of this block or
    // null. Allocates nothing.
    virtual DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept = 0;
    // [gl] Draws the stage's part of the panel.
    virtual void SetupPanel (const std::string& caption) = 0;
    // [any] The level shown against the gate, 0..1.
    virtual float GetLevel() const noexcept = 0;
    // [any] Sets the trigger gate, 0..1.
    virtual void SetGate (float gate) noexcept = 0;
};

// [message or loader] Makes the final stage of a base tracker: its host API, its spectrum module
// and the addresses of its lowest and highest note, which outlive the stage. Empty: no stage.
using FinalTrackerMaker = std::function<std::unique_ptr<FinalTracker> (
    ModuleAPI& api, DFTModule& spectrum, const std::atomic<std::int32_t>* lowestNote,
    const std::atomic<std::int32_t>* highestNote)>;
