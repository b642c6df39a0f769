#pragma once

// A grid pattern module (sequencer, arpeggiator, shredder) in a MIDI effect fixture, driven by
// a transport the test scripts: tempo, position and playing flag, one 128-sample block at a
// time, with the host's display snapshot after every block.

#include "framework/TransportState.h"
#include "tests/MidiEffectFixture.h"

namespace tonvexa::test
{
struct GridDriver
{
    MidiEffectFixture f;
    NoteScript notes;
    double rate = 44100.0;
    double bpm = 120.0;
    double beat = 0.0;
    bool playing = false;

    TransportState& Transport() { return f.engine->GetTransport(); }
    double BeatsPerBlock() const { return 128.0 / rate * bpm / 60.0; }

    // One block: the transport as scripted, Process, the display snapshot, then time moves on.
    DedoridFrame* Block()
    {
        Transport().ppqPosition.store (beat);
        Transport().playing.store (playing ? 1 : 0);
        notes.blockMs = (float) (128.0 * 1000.0 / rate);
        DedoridFrame* out = f.Run (notes);
        f.module->ObserveFrame (out);
        if (playing)
            beat += BeatsPerBlock();
        notes.Next();
        return out;
    }

    // A stopped block first (so that the display grid holds the edited grid), then play.
    void Start (double atBeat)
    {
        beat = atBeat;
        playing = false;
        Block();
        playing = true;
    }

    // Runs blocks until the transport has reached `untilBeat`; answers the last output.
    DedoridFrame* RunUntil (double untilBeat)
    {
        DedoridFrame* out = nullptr;
        while (beat < untilBeat)
            out = Block();
        return out;
    }
};
} // namespace tonvexa::test
