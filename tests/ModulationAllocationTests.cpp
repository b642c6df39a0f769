/*
 * Drives the modulation sources, the pad and the code module through simulated blocks under an
 * allocation counter. Setup wires six outputs to parameters 0 to 5 of one consumer slot and
 * publishes them. The measured loop then reads those parameters for each voice, replaces a voice
 * now and then, runs the code module on the same frame and pushes new voice values. Setup may
 * allocate freely, because the counter is created only after it.
 */
#include <gtest/gtest.h>

#include "hosting/CodeModule.h"
#include "modules/midi/XYPadModule.h"
#include "render/MouseState.h"
#include "tests/ModulatorsFixture.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"

#include <cmath>

// The audio-thread side of the modulation sources allocates nothing: 1000 blocks of 8 voices
// reading all four modulators and both pad outputs through cables, and the code module's block.
namespace modulation_allocation_tests
{
using tonvexa::test::AllocationCounter;
using tonvexa::test::ModulatorsFixture;
using N = ModulationNode;

TEST (ModulationSources, EvaluationAndCodeBlocksAllocateNothing)
{
    ModulatorsFixture f;
    auto& modulators = f.Make();
    modulators.GetSelector (0).Set (ModulatorsModule::ItemOfType (N::ADSR));
    modulators.GetSelector (1).Set (ModulatorsModule::ItemOfType (N::Sine));
    modulators.GetSelector (2).Set (ModulatorsModule::ItemOfType (N::Mux));
    f.Source (0, 0.3f);
    ASSERT_TRUE (f.CableLevel (0, 2, 0));

    constexpr int kPadSlot = 9;
    SecretModuleAPI padApi (*f.mother, kPadSlot);
    XYPadModule pad (padApi);
    pad.Prepare (0, 48000, 128);
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (600, 500);
    const Sprite square = XYPadModule::PadOf (panel);
    // Drags along the diagonal from the bottom left corner, with the press flagged only on the
    // first step. The extra minus one in y keeps step 0 on the last row inside the square.
    for (int i = 0; i < 20; ++i)
    {
        MouseState mouse;
        mouse.x = (int) (square.x + square.w * 0.05f * (float) i);
        mouse.y = (int) (square.y + square.h * (1.0f - 0.05f * (float) i) - 1.0f);
        mouse.buttonDown = 1;
        mouse.pressed = i == 0 ? 1 : 0;
        pad.Render (panel, mouse, loop);
    }
    // A render with the button up ends the drag; the assertion then confirms that the pad's first
    // parameter has become a table pair.
    pad.Render (panel, MouseState {}, loop);
    ASSERT_EQ (f.Stored (kPadSlot)[0].type, N::TablePairFirst);

    constexpr int kConsumer = 12;
    for (int p = 0; p < 4; ++p)
        ASSERT_TRUE (f.mother->LinkParameters (ModulatorsFixture::kSlot, p, kConsumer, p));
    ASSERT_TRUE (f.mother->LinkParameters (kPadSlot, 0, kConsumer, 4));
    ASSERT_TRUE (f.mother->LinkParameters (kPadSlot, 1, kConsumer, 5));
    // The links are made before this publish, so the published state contains them.
    f.Publish();

    tonvexa::test::SlotFixture codeSlot (8);
    CodeModule code (*codeSlot.api, LoadData {});
    code.SetKind (CodeModule::PianoType);
    codeSlot.Stored (8)[CodeModule::kSwitchParameter].StoreValue (1.0f);
    codeSlot.Publish();

    DedoridFrame in;
    in.Clear();
    in.blockMs = 128.0f / 48.0f;
    for (int v = 0; v < 8; ++v)
        in.voices[in.voiceCount++].Start (v + 1, 50 + v, (float) (50 + v), 70.0f, 0.5f, 0, v % 6);

    double sum = 0.0;
    // Must stay below the whole setup, or its allocations would count.
    const AllocationCounter counter;
    for (int block = 0; block < 1000; ++block)
    {
        for (int v = 0; v < in.voiceCount; ++v)
            for (int p = 0; p < 6; ++p)
                sum += f.mother->GetModulatedParameter (kConsumer, p, &in.voices[v], false);
        // Every 50th block drops the first voice and the refill below starts a new one, so 20
        // voice changes fall inside the measured span.
        if (block % 50 == 49)
            in.RemoveVoiceAt (0);
        while (in.voiceCount < 8)
            in.voices[in.voiceCount++].Start (100 + block, 60, 60.0f, 70.0f, 0.5f, 0, 0);
        code.Process (&in);
        for (int v = 0; v < in.voiceCount; ++v)
            in.voices[v].PushValues (0.0f, in.voices[v].pitch.Current(), 70.0f, 0.5f);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.waits(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
    EXPECT_GT (code.Output().voiceCount, 0);
}
} // namespace modulation_allocation_tests
