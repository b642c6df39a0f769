#pragma once

// A generator or filter module of synth/ built directly in player slot 5 of a real engine
// behind its per-module host API (the MIDI effect fixture's engine), with a block and a scripted
// note frame driven through the module's audio call.

#include "framework/DedoridAudioBlock.h"
#include "tests/MidiEffectFixture.h"

#include <memory>

namespace tonvexa::test
{
struct SynthFilterFixture : MidiEffectFixture
{
    DedoridAudioBlock block { 128 };
    NoteScript script;

    // The module from its constructor arguments after the host API (no load data).
    template <class M, class... Args>
    M& Make (Args&&... args)
    {
        module.reset();
        auto made = std::make_unique<M> (*api, std::forward<Args> (args)...);
        M& m = *made;
        module = std::move (made);
        Publish();
        return m;
    }

    // A plain value into stored node i, published.
    void SetNode (int index, float value)
    {
        Stored()[index].Init (ModulationNode::Scalar);
        Stored()[index].StoreValue (value);
        Publish();
    }

    StereoBuffer& Stereo (int count = 128)
    {
        block.sampleCount = count;
        auto* s = block.MakeStereo();
        s->sampleCount = count;
        return *s;
    }

    MonoBuffer& Mono (int count = 128)
    {
        block.sampleCount = count;
        auto* m = block.MakeMono();
        m->sampleCount = count;
        return *m;
    }

    // One block of the script through the module's audio call.
    DedoridFrame* Run()
    {
        input = script.frame;
        return module->ProcessAudio (&block, &input);
    }

    // `blocks` blocks in which notes start (up to `most` at once), glide and end, from the
    // next note id `nid` on.
    void RunChangingNotes (int blocks, int most, int& nid)
    {
        for (int b = 0; b < blocks; ++b)
        {
            script.Next();
            if (b % 9 == 0 && script.frame.voiceCount < most)
                script.Strike (nid++, 40 + b % 30, 100.0f);
            if (b % 11 == 0 && script.frame.voiceCount > 0)
                script.Glide (script.frame.voices[0].nid, 48.0f + (float) (b % 9));
            if (b % 17 == 0 && script.frame.voiceCount > 1)
                script.Release (script.frame.voices[1].nid);
            Run();
        }
    }
};
} // namespace tonvexa::test
