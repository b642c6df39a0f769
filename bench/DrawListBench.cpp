// GL-thread costs of recording draw commands: a panel redraws its widgets into grown textures
// every frame, and label operations search their colour layer before drawing.

#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <benchmark/benchmark.h>

#include <string>

namespace draw_list_bench
{
// One knob, one lit button and one range knob cleared and recorded again.
void RedrawWidgets (benchmark::State& state)
{
    const ModuleStyle style;
    SecretTexture texture;
    float value = 0.0f;
    for (auto _ : state)
    {
        texture.Clear();
        texture.Knob (value, true, style, "Gain", nullptr, 0);
        texture.LedButton (true, style, "On");
        texture.RangeKnob (0.2f, value, true, false);
        value = value < 1.0f ? value + 0.01f : 0.0f;
        benchmark::DoNotOptimize (texture.layers[0].Data());
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (RedrawWidgets);

// A label button called every frame with a label that is already drawn: only the search runs.
void RepeatedLabel (benchmark::State& state)
{
    const ModuleStyle style;
    SecretTexture texture;
    texture.LabelButton ("Reverb time", 0.3f, 1, style, false, 0.0f);
    for (auto _ : state)
    {
        texture.LabelButton ("Reverb time", 0.3f, 1, style, false, 0.0f);
        benchmark::DoNotOptimize (texture.layers[0].Length());
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (RepeatedLabel);

// The geometry a panel derives per control.
void DeriveSprites (benchmark::State& state)
{
    Sprite panel = Sprite::FromSize (800, 500);
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < 16; ++i)
        {
            const Sprite cell = panel.Sub (0.05f, 0.1f, 0.9f, -24.0f).Column (i % 4, 4).Row (i / 4, 4.0f);
            sum += cell.FitAspect (1.0f).ScaleCentred (0.9f).x;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * 16);
}
BENCHMARK (DeriveSprites);
} // namespace draw_list_bench
