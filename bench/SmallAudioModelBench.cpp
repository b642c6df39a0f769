// Small Audio Models: the harmonic query per voice, the output stage resynthesising six
// voices through a ready model per 128-sample block at 48 kHz (real time is 2.67 ms a block),
// and the offline analysis in frames per second.

#include "app/MotherModuleAPI.h"
#include "engine/BraskelWiring.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/sam/RevOvovuModule.h"
#include "modules/audio/sam/SmallAudioModelAnalysis.h"
#include "tests/RevOvovuTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace small_audio_model_bench
{
// A ready model: notes 40..90 start every 200 frames, levels falling with harmonic and frame.
void FillModel (SmallAudioModel& m)
{
    // Every frame is marked as note 60, while the start table below spreads the notes 40 to 90
    // over the frames.
    m.frameNotes.assign (20000, 60);
    for (int f = 0; f < 20000; ++f)
        for (int c = 1; c < 29; ++c)
        {
            // Levels run from 236 (c = 1, start of a 200-frame stretch) down to 240 - 112 - 24 =
            // 104 (c = 28, its end), so they fit a byte. Column 0 is left as it was.
            m.HarmonicRow (f)[c] = (std::uint8_t) std::max (0, 240 - 4 * c - (f % 200) / 8);
            m.NoiseRow (f)[c] = (std::uint8_t) std::max (0, 150 - 4 * c);
        }
    // Note 40 starts at frame 100, note 60 at 4100 and note 90 at 10100, well inside the 20000
    // frames.
    for (int n = 40; n <= 90; ++n)
        m.noteStartFrames[n] = 100 + 200 * (n - 40);
    // Comes last, so the model is marked ready once its tables are filled.
    m.MarkReady();
}


// Member order matters: the player and slotApi are built from api, and the module from slotApi, so
// each must be declared after what it uses. Destruction then runs the other way round.
struct Rig
{
    std::unique_ptr<MotherModuleAPI> api =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<DedoridPlayer> player = std::make_unique<DedoridPlayer> (api.get(), nullptr, 0);
    SecretModuleAPI slotApi { *api, 60 };
    RevOvovuModule module { slotApi, nullptr, 6.0f, false };
    BraskelWiring wiring { nullptr };
    DedoridAudioBlock input { 128 };
    DedoridAudioBlock output { 128 };
    DedoridFrame notes;

    Rig()
    {
        FillModel (module.model);
        module.Prepare (0, 48000, 128);
        wiring.SetSampleRate (48000.0);
        auto* stereo = input.MakeStereo();
        // About 229 Hz at 48 kHz. The block is filled once and not continued from one call to the
        // next, so the phase jumps at block borders.
        for (int i = 0; i < 128; ++i)
            stereo->left[i] = stereo->right[i] = 0.2f * (float) std::sin (0.03 * i);
        tonvexa::test::PlaceRevOvovuChain (*player, module);
        // Keys 40 to 65 in steps of 5, all within the notes the model has starts for.
        for (int v = 0; v < 6; ++v)
            notes.voices[notes.voiceCount++].Start (1001 + v, 40 + 5 * v, (float) (40 + 5 * v), 50.0f, 0.5f, 0, v);
    }

    // Clears the output's format and restores its length first, so each block starts from an empty
    // output rather than the last result.
    void Block()
    {
        output.format = DedoridAudioBlock::None;
        output.sampleCount = 128;
        wiring.Process (*player, input, output, notes, 0, 48000);
    }
};

// Amplitudes, reserved, cell and blend are set anew on each pass, so one query does not build on
// the last. The refill of 128 floats counts in the time.
void SamShapeHarmonicsPerVoice (benchmark::State& state)
{
    Rig rig;
    float amplitudes[128], noise[128];
    int age = 1;
    for (auto _ : state)
    {
        std::fill (std::begin (amplitudes), std::end (amplitudes), 0.1f);
        std::int64_t reserved = 0;
        int cell = -1;
        float blend = 0.0f;
        rig.module.ShapeHarmonics (52.0f, 0.0f, 1.0f, 0.5f, age, nullptr, amplitudes, noise, reserved, cell, blend);
        // Walks the age through 1 to 900 and back to 1, so the query is timed over many positions
        // of a note rather than a single one.
        age = age % 900 + 1;
        benchmark::DoNotOptimize (amplitudes[1]);
    }
}
BENCHMARK (SamShapeHarmonicsPerVoice);

void SamWiringSixVoicesPerBlock (benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
        rig.Block();
    // Audio seconds processed per second of benchmark time: at 0.1 ms per block this gives 2.67 /
    // 0.1, about 27.
    state.counters["realtime_factor"] =
        benchmark::Counter (128.0 / 48000.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (SamWiringSixVoicesPerBlock);

// Analyses 400 * 128 = 51200 samples, about 1.16 s at 44.1 kHz. Setting up the workspace and
// growing the result vectors happen inside the loop and are timed too.
void SamAnalysisFramesPerSecond (benchmark::State& state)
{
    const int frames = 400;
    std::vector<float> samples ((std::size_t) frames * 128);
    for (std::size_t n = 0; n < samples.size(); ++n)
        for (int k = 1; k <= 6; ++k)
            samples[n] += (float) (0.3 / k * std::sin (2.0 * 3.14159265358979 * k * 220.0 * (double) n / 44100.0));
    sam::AnalysisWorkspace workspace;
    // Sized for kMaxFrames rather than the 400 frames used, because the analysis receives bare
    // pointers without a length.
    std::vector<std::uint8_t> levels ((std::size_t) sam::kMaxFrames * 128), noise ((std::size_t) sam::kMaxFrames * 128);
    std::atomic<float> progress { 0.0f };
    for (auto _ : state)
    {
        std::vector<float> pitch, fine, score, level;
        std::vector<std::int32_t> notes;
        sam::InitAnalysisWorkspace (workspace, 0, 0);
        sam::AnalyseSmallAudioModel (workspace, 0, pitch, notes, fine, score, level, levels.data(), noise.data(),
                                     samples.data(), (std::int64_t) samples.size(), 44100.0, progress);
    }
    state.counters["frames_per_second"] = benchmark::Counter ((double) frames * (double) state.iterations(),
                                                              benchmark::Counter::kIsRate);
}
BENCHMARK (SamAnalysisFramesPerSecond)->Unit (benchmark::kMillisecond);
} // namespace small_audio_model_bench
