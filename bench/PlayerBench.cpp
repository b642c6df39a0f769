/*
 * Times three parts of the player's work separately: a whole block through Process, the publishing
 * of parameter blocks, and the evaluation of a modulation node for one voice. For the first, a
 * stub in the tracker slot hands over the same six voices every block, so no note detection is
 * measured. The last needs no player: it calls the node directly with a voice whose age and time
 * move on.
 */
#include "tests/SlotTestProcessors.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"

#include <benchmark/benchmark.h>

namespace player_bench
{
// A tracker that reports the same six sounding voices every block.
class SixVoiceTracker : public tonvexa::test::TestProcessor
{
public:
    SixVoiceTracker()
    {
        const float pitches[] = { 40.0f, 45.0f, 50.0f, 55.0f, 59.0f, 64.0f };
        for (int i = 0; i < 6; ++i)
            frame.voices[frame.voiceCount++].Start (1001 + i, static_cast<int> (pitches[i]), pitches[i], 40.0f, 0.4f, 0, i);
    }
    std::string GetName() override { return "tracker"; }
    // Hands out the member itself, so the pointer stays valid after the call and any change a
    // caller makes to the frame is still there in the next block.
    DedoridFrame* ProcessAudio (DedoridAudioBlock&, DedoridFrame*, ChainContext*) noexcept override { return &frame; }

    DedoridFrame frame;
};

void PlayerProcessSixVoices (benchmark::State& state)
{
    auto player = std::make_unique<DedoridPlayer> (nullptr, nullptr, 0);
    player->GetSlot (DedoridPlayer::kTrackerSlot).SetProcessor (std::make_shared<SixVoiceTracker>());
    DedoridAudioBlock input (128);
    auto* stereo = input.MakeStereo();
    for (int i = 0; i < 128; ++i)
        stereo->left[i] = stereo->right[i] = 0.1f;
    StereoBuffer output;
    output.sampleCount = 128;
    const ControllerPair controllers[] = { { 1, 64 } };
    int block = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (player->Process (input, output, -1, controllers, nullptr, block++, 44100));
}
BENCHMARK (PlayerProcessSixVoices);

void PublishParameterBlocks (benchmark::State& state)
{
    const bool changed = state.range (0) != 0;
    auto player = std::make_unique<DedoridPlayer> (nullptr, nullptr, 0);
    for (auto _ : state)
    {
        if (changed)
        {
            // The clock stops while the stored parameters are applied again, so argument 1 still
            // times the publishing alone. With argument 0 nothing happens between passes.
            state.PauseTiming();
            player->ApplyStoredParameters();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize (player->PublishParameterBlocks());
    }
}
BENCHMARK (PublishParameterBlocks)->Arg (0)->Arg (1);

void EvaluateForVoice (benchmark::State& state)
{
    // Arg 0: an ADSR envelope; arg 1: a Pressure node whose range comes from two inputs.
    ModulationNode nodes[3];
    if (state.range (0) == 0)
    {
        nodes[0].Init (ModulationNode::ADSR);
    }
    else
    {
        nodes[0].Init (ModulationNode::Pressure);
        nodes[0].levelD = 0.4f;
        nodes[1].Init (ModulationNode::Scalar);
        nodes[1].levelA = 0.2f;
        nodes[2].Init (ModulationNode::Strike);
        // The inputs are plain pointers into the local array, so all three nodes must live until
        // the loop ends.
        nodes[0].inputs[1] = &nodes[1];
        nodes[0].inputs[2] = &nodes[2];
    }
    DedoridFrame::Voice voice;
    voice.Start (1001, 60, 60.0f, 70.0f, 0.5f, 0, 2);
    float time = 4.0f;
    for (auto _ : state)
    {
        // Age and time advance before each evaluation, the first being at 4.01, so the node is not
        // asked about one fixed moment.
        ++voice.age;
        time += 0.01f;
        benchmark::DoNotOptimize (nodes[0].EvaluateForVoice (&voice, 44100.0f, time));
    }
}
BENCHMARK (EvaluateForVoice)->Arg (0)->Arg (1);
} // namespace player_bench
