// GL-thread costs of turning draw commands into pixels: one knob's three layers into cell images,
// a text that needs the whole fitting cascade, packing a view's textures into its atlas, and a
// full atlas redraw with composition. A 60 Hz frame has 16.7 ms for all of its work.

#include "render/AtlasUpload.h"
#include "render/FontCache.h"
#include "render/ModuleStyle.h"
#include "render/Rasteriser.h"
#include "render/Texture.h"
#include "render/TextureAtlas.h"

#include <juce_graphics/juce_graphics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace rasteriser_bench
{
// Takes the pixels and drops them: the GL upload itself is not the rasteriser's cost.
class NullUpload : public AtlasUpload
{
public:
    void BindAtlas (int) override {}
    void UploadAtlas (const std::uint8_t* pixels, int, int) override { benchmark::DoNotOptimize (pixels); }
    void UploadCell (int, int, int, int, const std::uint8_t* pixels) override { benchmark::DoNotOptimize (pixels); }
    bool TakeTextureAllocationFlag() override { return false; }
    void MarkCoordinatesDirty() override {}
};

std::unique_ptr<SecretTexture> Knob (int size, float value)
{
    static const ModuleStyle style;
    auto t = std::make_unique<SecretTexture>();
    t->SetPixelSize (static_cast<float> (size), static_cast<float> (size));
    t->Knob (value, true, style, "Gain", nullptr, 0);
    return t;
}

// 200 knobs of 48 to 144 pixels, as a busy rack view shows them.
std::vector<std::unique_ptr<SecretTexture>> Knobs (int count)
{
    std::vector<std::unique_ptr<SecretTexture>> knobs;
    for (int i = 0; i < count; ++i)
        knobs.push_back (Knob (48 + 8 * (i % 13), static_cast<float> (i % 10) / 10.0f));
    return knobs;
}

std::vector<SecretTexture*> Pointers (const std::vector<std::unique_ptr<SecretTexture>>& textures)
{
    std::vector<SecretTexture*> set;
    for (const auto& t : textures)
        set.push_back (t.get());
    return set;
}

// The knob recipe's colour, relief and level layers played into 96 x 96 cell images, as a cell
// update of the atlas does.
void BM_RasteriseKnobTexture (benchmark::State& state)
{
    auto knob = Knob (96, 0.4f);
    AtlasRecord atlas;
    SecretTexture* const set[1] = { knob.get() };
    PackTextures (atlas, set, true, 1);
    FontCache fonts;
    std::vector<juce::Image> images;
    std::vector<CellRect> cells;
    for (auto _ : state)
    {
        atlas.colour.RenderCells (images, cells, false, 1.0f, fonts);
        atlas.relief.RenderCells (images, cells, false, 1.0f, fonts);
        atlas.level.RenderCells (images, cells, true, 1.0f, fonts);
        benchmark::DoNotOptimize (images.data());
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_RasteriseKnobTexture)->Unit (benchmark::kMillisecond);

struct FitOf : TextLayoutObserver
{
    TextLayout::Fit fit = TextLayout::Fit::whole;
    void TextLaidOut (const TextLayout& layout) override { fit = layout.fit; }
};

// A label that fits only at half size on two lines: every step of the cascade measures it.
void BM_RasteriseTextCascade (benchmark::State& state)
{
    FontCache fonts;
    // A 32-pixel box takes size 26; at half of it the label is too wide for one line but each
    // word fits: the cell's width lies between the two.
    const auto width = [&fonts] (const char* text) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (fonts.IndexedFont (0, 26).withHeight (13.0f), text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    };
    const float words = std::max (width ("Filter"), width ("Frequency"));
    const int cellWidth = static_cast<int> (std::ceil ((words + width ("Filter Frequency")) / 2.0f));
    DrawList stream;
    stream.WriteCellHeader (0, 0, cellWidth, 32);
    stream.SetColour ({ 255, 255, 255, 255 });
    stream.Text ("Filter Frequency", 0, 0, 1, 1, 2, 0);
    std::vector<juce::Image> images;
    std::vector<CellRect> cells;
    FitOf layout;
    fonts.SetTextObserver (&layout);
    stream.RenderCells (images, cells, false, 1.0f, fonts);
    fonts.SetTextObserver (nullptr);
    if (layout.fit != TextLayout::Fit::halfSplit)
        state.SkipWithError ("the text does not take the two-line half size with these fonts");
    for (auto _ : state)
    {
        stream.RenderCells (images, cells, false, 1.0f, fonts);
        benchmark::DoNotOptimize (images.data());
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_RasteriseTextCascade)->Unit (benchmark::kMillisecond);

// A view change: the atlas is reset and every texture placed and copied again.
void BM_PackTextures (benchmark::State& state)
{
    const auto knobs = Knobs (static_cast<int> (state.range (0)));
    const auto set = Pointers (knobs);
    AtlasRecord atlas;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (PackTextures (atlas, set, true, 1));
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_PackTextures)->Arg (200)->Unit (benchmark::kMillisecond);

// The same, then the whole 4096 x 4096 atlas rasterised and composed for the upload.
void BM_AtlasFullRedraw (benchmark::State& state)
{
    const auto knobs = Knobs (static_cast<int> (state.range (0)));
    const auto set = Pointers (knobs);
    AtlasRecord atlas;
    FontCache fonts;
    NullUpload upload;
    for (auto _ : state)
    {
        PackTextures (atlas, set, true, 1);
        benchmark::DoNotOptimize (AtlasRasterise (upload, atlas, 0, 1.0f, false, fonts));
        atlas.EmptyStreams();
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_AtlasFullRedraw)->Arg (200)->Unit (benchmark::kMillisecond);
} // namespace rasteriser_bench
