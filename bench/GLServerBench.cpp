#include <benchmark/benchmark.h>

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "bench/RoadBenchSupport.h"
#include "render/DrawGather.h"
#include "render/LineRenderer.h"
#include "render/LitRenderer.h"
#include "render/ShaderVisualRenderer.h"
#include "tests/SpriteScene.h"
#include "ui/GLServer.h"
#include "ui/MainComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// The CPU work of the GL sprite server's frame, per frame of a busy view (the GL calls under
// Mesa's software renderer are not measured). A 60 Hz frame has 16.7 ms.
namespace gl_server_bench
{
// Batching a steady view of 2000 sprites (1500 lit quads, 250 with code, 125 strips): the
// textures that changed (none), the packing, the split into batches.
void BM_BuildBatches (benchmark::State& state)
{
    (void) tonvexa::bench::DataFolder();
    TonvexaInterface controller ("Tonvexa", "Tonvexa", "3.0.75", (int) juce::AudioProcessor::wrapperType_Standalone,
                                 juce::String(), 0, juce::String());
    controller.stopTimer();
    MainComponent root (controller, nullptr, {});
    juce::Component host;
    GLServer server (controller.GetModuleAPI(), root, host, controller.GetModuleAPI().GetViewState());
    const int count = (int) state.range (0);
    tonvexa::test::SpriteScene scene (count * 3 / 4, count / 8, count / 16, 16);
    std::vector<SecretTexture*> textures;
    std::vector<SpriteBatch> batches;
    batches.reserve (4096);
    CollectTextures (scene.sprites, true, textures);
    server.BuildBatches (0, scene.sprites, textures, batches, true);
    for (auto _ : state)
    {
        batches.clear();
        CollectTextures (scene.sprites, false, textures);
        server.BuildBatches (0, scene.sprites, textures, batches, false);
        benchmark::DoNotOptimize (batches.data());
    }
    state.counters["sprites"] = (double) scene.sprites.size();
    state.counters["batches"] = (double) batches.size();
}
BENCHMARK (BM_BuildBatches)->Arg (2000)->Unit (benchmark::kMicrosecond);

// One batch of n lit quads added.
void BM_LitAdd (benchmark::State& state)
{
    const int count = (int) state.range (0);
    auto texture = tonvexa::test::SizedTexture (40, 30);
    texture->cellWidth = 40;
    texture->cellHeight = 30;
    std::vector<Sprite> sprites;
    for (int i = 0; i < count; ++i)
        sprites.push_back (tonvexa::test::SceneQuad (texture.get(), (float) (i % 30) * 40.3f, (float) (i / 30) * 10.7f));
    SpriteBatch batch;
    batch.count = count;
    LitRenderer lit;
    for (auto _ : state)
    {
        lit.ResetCount();
        benchmark::DoNotOptimize (lit.Add (batch, sprites.data(), 1320, 900));
    }
}
BENCHMARK (BM_LitAdd)->Arg (2000)->Unit (benchmark::kMicrosecond);

// 64 strips of 256 (x, y) pairs, one batch each; the first 16 fill the vertices the element
// buffer reaches and the rest are dropped.
void BM_LineAdd (benchmark::State& state)
{
    tonvexa::test::SpriteScene scene (0, 0, 64, 256);
    std::vector<SpriteBatch> batches;
    SplitIntoBatches (scene.sprites, batches);
    LineRenderer lines;
    for (auto _ : state)
    {
        lines.ResetCount();
        for (const auto& batch : batches)
            benchmark::DoNotOptimize (lines.Add (batch, scene.sprites.data() + batch.first, 1320, 900));
    }
    state.counters["vertices"] = lines.VertexCount();
}
BENCHMARK (BM_LineAdd)->Name ("BM_LineAdd/64x256")->Unit (benchmark::kMicrosecond);

// One batch of n quads with fragment code.
void BM_ShaderVisualAdd (benchmark::State& state)
{
    const int count = (int) state.range (0);
    auto texture = tonvexa::test::SizedTexture (40, 30, SecretTexture::codeOnly);
    std::vector<Sprite> sprites;
    for (int i = 0; i < count; ++i)
        sprites.push_back (tonvexa::test::SceneQuad (texture.get(), (float) (i % 30) * 40.3f, (float) (i / 30) * 10.7f));
    SpriteBatch batch;
    batch.count = count;
    batch.mode = SecretTexture::codeOnly;
    ShaderVisualRenderer visuals;
    for (auto _ : state)
    {
        visuals.ResetCount();
        benchmark::DoNotOptimize (visuals.Add (batch, sprites.data(), 1320, 900));
    }
}
BENCHMARK (BM_ShaderVisualAdd)->Arg (500)->Unit (benchmark::kMicrosecond);
} // namespace gl_server_bench
