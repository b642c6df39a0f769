// The note filters, the sustain in each kind and the legato with both stages allocate nothing
// in their audio operations once running: 100 blocks of up to eight voices with onsets,
// releases, glides and steals.

#include "modules/midi/BassFilterModule.h"
#include "modules/midi/LegatoModule.h"
#include "modules/midi/PitchFilterModule.h"
#include "modules/midi/ScaleFilterModule.h"
#include "modules/midi/StrikeFilterModule.h"
#include "modules/midi/StringFilterModule.h"
#include "modules/midi/SustainModule.h"
#include "tests/MidiEffectFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace midi_effect_allocation_tests
{
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;

// 100 blocks: a new note every other block near a sounding one (so that legato steals), the
// oldest released whenever eight sound, every note gliding a little.
std::vector<DedoridFrame> ScriptedBlocks()
{
    std::vector<DedoridFrame> blocks;
    NoteScript s;
    int nextId = 3000;
    for (int b = 0; b < 100; ++b)
    {
        // Each block runs in a fixed order: ageing, gliding, releasing, striking. A note struck in
        // block b is therefore copied out at its onset and is first aged and glided in block b +
        // 1.
        if (b > 0)
            s.Next();
        for (int i = 0; i < s.frame.voiceCount; ++i)
            s.Glide (s.frame.voices[i].nid, s.frame.voices[i].pitch.Current() + 0.05f * std::sin ((float) (b + i)));
        // Releasing comes before striking, so a full frame of eight drops to seven before a new
        // voice is appended and the count never passes eight. Every fifth block also releases one,
        // but strikes outnumber those releases five to two per ten blocks, so the count climbs and
        // first reaches eight at block 22.
        if (s.frame.voiceCount >= 8 || (b % 5 == 4 && s.frame.voiceCount > 0))
            s.Release (s.frame.voices[0].nid);
        if (b % 2 == 0)
        {
            // Notes are even numbers from 40 to 68. Block 2 plays 54 and block 6 plays 52 while 54
            // still sounds: two semitones apart, within the legato case's range of 5.
            const int note = 40 + (b * 7) % 30;
            // Strikes run from 20 to 118. The string cycles through -1 to 5, so one note in seven
            // carries Strike's default string of -1.
            s.Strike (nextId++, note, 20.0f + (float) ((b * 13) % 100), (b / 2) % 7 - 1);
        }
        // Stores a copy, because the script goes on changing its one frame.
        blocks.push_back (s.frame);
    }
    return blocks;
}

// One module setup to run through the script. The module that make returns is owned by the fixture
// passed in and dies with it.
struct Case
{
    const char* name;
    std::function<DedoridModule& (MidiEffectFixture&)> make;
    // The default of -1 matches no block, as counting starts at 0.
    int switchOnAt = -1; // block at which parameter 0 is switched on (freeze captures then)
};

TEST (MidiEffectAllocation, ProcessAllocatesNothingOnceRunning)
{
    const auto blocks = ScriptedBlocks();
    const Case cases[] = {
        { "strike", [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<StrikeFilterModule> (nullptr); } },
        { "pitch", [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<PitchFilterModule> ("from : 45\nto : 60"); } },
        { "scale", [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<ScaleFilterModule> ("root : 2"); } },
        { "string", [] (MidiEffectFixture& f) -> DedoridModule& {
              return f.Make<StringFilterModule> ("strings : [on,off,on,off,on,on]");
          } },
        { "open strings", [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<OpenStringsFilterModule> (nullptr); } },
        { "bass", [] (MidiEffectFixture& f) -> DedoridModule& {
              return f.Make<BassFilterModule> (nullptr, BassFilterModule::Bass);
          } },
        { "melody", [] (MidiEffectFixture& f) -> DedoridModule& {
              return f.Make<BassFilterModule> ("to : 50", BassFilterModule::Melody);
          } },
        { "sustain infinite", [] (MidiEffectFixture& f) -> DedoridModule& {
              return f.Make<SustainModule> ("kind : infinite\nenabled : 1.00");
          } },
        { "sustain freeze", [] (MidiEffectFixture& f) -> DedoridModule& {
              return f.Make<SustainModule> ("kind : freeze\nenabled : 0.00");
          },
          50 },
        { "sustain piano", [] (MidiEffectFixture& f) -> DedoridModule& {
              return f.Make<SustainModule> ("kind : piano\nenabled : 1.00\nrelease : 0.20");
          } },
        { "legato", [] (MidiEffectFixture& f) -> DedoridModule& {
              return f.Make<LegatoModule> ("enable : 1.00\nstealing : 5\nextending : 25");
          } },
    };
    for (const auto& c : cases)
    {
        MidiEffectFixture f;
        f.api->SetInstrumentKind (StringFilterModule::kHexTrackerKind);
        DedoridModule& module = c.make (f);
        DedoridAudioBlock audio (128);
        tonvexa::test::FillEightChannels (audio);
        // Process takes a mutable frame, so each case works on its own copy of the script, made
        // before counting starts.
        std::vector<DedoridFrame> inputs = blocks;
        int most = 0, outputs = 0;

        // Counting starts only here, so building the module, the eight-channel buffer and the
        // input copies is not charged to the audio operations.
        tonvexa::test::AllocationCounter counter;
        for (int b = 0; b < (int) inputs.size(); ++b)
        {
            DedoridFrame& input = inputs[(size_t) b];
            // Writes the live parameter directly, with no bank copy inside the counted stretch. In
            // the freeze case blocks 0 to 49 run switched off and 50 to 99 switched on.
            if (b == c.switchOnAt)
                f.Live()[0].StoreValue (1.0f);
            DedoridFrame* out = module.Process (&input);
            out = module.ProcessAudio (&audio, out);
            most = std::max (most, input.voiceCount);
            // Summed so that a module returning no notes at all cannot pass just by doing nothing.
            outputs += out != nullptr ? out->voiceCount : 0;
        }
        EXPECT_EQ (counter.count(), 0u) << c.name;
        EXPECT_EQ (counter.waits(), 0u) << c.name;
        EXPECT_EQ (most, 8) << "the script reaches eight voices";
        EXPECT_GT (outputs, 0) << c.name << " let notes through";
    }
}
} // namespace midi_effect_allocation_tests
