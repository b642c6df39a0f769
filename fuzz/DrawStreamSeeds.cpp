// Writes the seed corpus of the draw_stream fuzz target: the atlas streams (colour, relief,
// level, plain) of each panel control drawn by the program's own widget recipes, one small
// texture per seed so that its cell lies inside the fuzz target's 64 x 64 image, plus one stream
// holding every command of the format.
//
//   cmake --build build --target tonvexa_fuzz_seeds_draw_stream
//   build/fuzz/tonvexa_fuzz_seeds_draw_stream fuzz/corpus/draw_stream

#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"
#include "render/TextureAtlas.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
struct Recipe
{
    const char* name;
    int width, height, mode;
    std::function<void (SecretTexture&)> draw;
};

std::vector<Recipe> Recipes()
{
    static const ModuleStyle style;
    static const ModuleStyle flat = [] {
        ModuleStyle s;
        s.flat = 1;
        return s;
    }();
    const PointF triangle[4] = { { 0.1f, 0.9f }, { 0.5f, 0.1f }, { 0.9f, 0.9f }, { 0.1f, 0.9f } };
    return {
        { "knob", 56, 56, SecretTexture::shaded, [] (SecretTexture& t) { t.Knob (0.3f, true, style, "Gain 12.5", nullptr, 0); } },
        { "knob_flat", 56, 56, SecretTexture::shaded, [] (SecretTexture& t) { t.Knob (0.7f, true, flat, "Vol", "-3 dB", 5); } },
        { "range_knob", 56, 56, SecretTexture::shaded, [] (SecretTexture& t) { t.RangeKnob (0.2f, 0.8f, true, false); } },
        { "led_button", 56, 28, SecretTexture::shaded, [] (SecretTexture& t) { t.LedButton (true, style, "On"); } },
        { "symbol_button", 40, 40, SecretTexture::shaded, [] (SecretTexture& t) { t.SymbolButton ('>', true, true, style); } },
        { "push_button", 40, 40, SecretTexture::shaded, [] (SecretTexture& t) { t.SymbolButton ('4', false, true, style); } },
        { "switch", 28, 56, SecretTexture::shaded, [] (SecretTexture& t) { t.Switch (true, style); } },
        { "round_panel", 56, 56, SecretTexture::shaded, [] (SecretTexture& t) { t.RoundPanel (true, style); } },
        { "text_button", 60, 24, SecretTexture::shaded, [] (SecretTexture& t) { t.TextButton ("Low Cut Filter", true, style, 2, 1); } },
        { "label_disc", 40, 40, SecretTexture::shaded, [] (SecretTexture& t) { t.LabelDisc ("A", style); } },
        { "level_strip", 60, 20, SecretTexture::shaded,
          [] (SecretTexture& t) { t.LevelStrip (0.4f, true, style, "Input", "-12", true); } },
        { "meter_bar", 60, 16, SecretTexture::shaded, [] (SecretTexture& t) { t.MeterBar (false, style, "L"); } },
        { "tab_label", 60, 20, SecretTexture::shaded,
          [] (SecretTexture& t) { t.TabLabel ("Tab", 0.8f, 1, style, true, false, true, 0.0f); } },
        { "field_bar", 60, 20, SecretTexture::shaded, [] (SecretTexture& t) { t.FieldBar (0, 0, 1, 1, style); } },
        { "panel_background", 56, 56, SecretTexture::shaded,
          [] (SecretTexture& t) {
              t.PanelBackground (style, true);
              t.InsetPanel (0.1f, 0.1f, 0.8f, 0.8f);
              t.TitleBar ("Title");
          } },
        { "icon_triangle", 40, 40, SecretTexture::shaded,
          [triangle] (SecretTexture& t) {
              t.Icon (50, 0, 0, 1, 1, 0.8f);
              t.TriangleButton (0.1f, 0.1f, 0.8f, 0.8f, 0.5f, 0.5f, false);
              t.DrawPolygon (triangle, 4, 0.0f, 0.5f);
          } },
        { "text_box", 60, 40, SecretTexture::shaded, [] (SecretTexture& t) { t.TextBox ("A box of text that needs lines"); } },
        { "colour_wheel", 56, 56, SecretTexture::plain, [] (SecretTexture& t) { t.ColourWheel (0.3f, 0.5f, 0.8f); } },
    };
}

// Every command of the format once, in one cell.
void EveryCommand (DrawList& d)
{
    const float values[3] = { 0.1f, -0.5f, 0.9f };
    const PointF points[3] = { { 0, 0 }, { 1, 0 }, { 0, 1 } };
    const std::uint8_t pixels[8] = { 1, 2, 3, 255, 4, 5, 6, 255 };
    DrawGradient gradient;
    gradient.count = 3;
    gradient.x2 = 1.0f;
    gradient.colours[2] = { 255, 255, 255, 255 };
    gradient.positions[1] = 50;
    gradient.positions[2] = 100;
    d.WriteCellHeader (3, 2, 56, 56);
    d.SetGradient (gradient);
    d.FillRect (0.1f, 0.1f, 0.5f, 0.5f, 0.1f);
    d.SetColour ({ 200, 100, 50, 255 });
    d.Pixel (2, 3);
    d.Line (0, 0, 1, 1, 0.05f);
    d.Ellipse (0.5f, 0.1f, -1, 0.4f, 0);
    d.Text ("Gain 12", 0, 0, 1, 0.3f, 2, 0);
    d.FrameRect (0.2f, 0.2f, 0.6f, 0.6f, 0.3f, 0.05f);
    d.SvgPath ("M0 0 L10 0 L10 10 Z", 0, 0, -1, 1);
    d.DotCurve (0, 0, 1, 1, 0.02f, values, 3);
    d.PieSegment (0, 0, 1, 1, 0, 2, 0.4f);
    d.TextLeft ("left", 0, 0.5f, 1, 0.3f, 1, 1);
    d.Glow (0, 0, 1, 1, 0.3f, 5);
    d.TextWithFont ("named", 0, 0.6f, 1, 0.3f, 1, "Courier New");
    d.Polygon (points, 3, 1.5f, { 255, 255, 255, 255 });
    d.FilterCurve (2000, 0.7f, { 255, 255, 255, 255 });
    d.ValueArc (0.5f, 0.5f, 0.4f, 0.6f, 0.8f);
    d.PixelImage (pixels, 8, 2, 1);
    d.Rotate (0.3f, 0.5f, 0.5f);
    d.ColourWheel (0.2f, 0.5f, 0.5f);
    d.KeyPattern (40, 66, 0.2f, 0.8f);
    d.Restore();
    d.BevelFrameXY (0, 0, 1, 1, 0.2f, 0.1f, 0.2f, 0, 1);
    d.Grooves (0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.8f);
    d.Dome (0.1f, 0.1f, 0.8f, 0.8f, 0.2f, 0, 1);
    d.ShadedPointer (0, 0, 1, 1, 1, 0, 0);
    d.Pointer (0, 0, 1, 1, 1, 0.5f);
    d.PointerAlt (0, 0, 1, 1, 2, 0.5f);
    d.LevelRing (0.5f, 0.5f, 0.3f, 0.45f, 4);
    d.LevelRect (0.1f, 0.1f, 0.3f, 0.3f, 0.7f);
    d.LevelDisc (0.1f, 0.1f, 0.5f, 0.5f, 0.7f);
    d.LevelBulge (0, 0, 1, 1, 0.1f);
    d.LevelPanel (0.5f, 0.5f, 0.5f, 0.5f, 0.6f);
    const std::uint8_t heatMap[17] = { 42, 2, 0, 0, 0, 2, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0 };
    d.AppendBytes (heatMap, 17);
}

bool Write (const std::filesystem::path& file, const DrawList& stream)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (stream.Data()), stream.Length());
    return static_cast<bool> (out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder (argv[1]);
    std::filesystem::create_directories (folder);
    int written = 0;
    bool ok = true;
    for (const auto& recipe : Recipes())
    {
        SecretTexture texture;
        texture.mode = recipe.mode;
        texture.SetPixelSize (static_cast<float> (recipe.width), static_cast<float> (recipe.height));
        recipe.draw (texture);
        AtlasRecord atlas;
        SecretTexture* const set[1] = { &texture };
        if (PackTextures (atlas, set, true, 1) != 1)
        {
            std::fprintf (stderr, "%s: not placed\n", recipe.name);
            ok = false;
            continue;
        }
        const std::pair<const char*, const DrawList*> streams[] = {
            { "colour", &atlas.colour }, { "relief", &atlas.relief }, { "level", &atlas.level }, { "plain", &atlas.direct }
        };
        for (const auto& [kind, stream] : streams)
            if (stream->Length() > 0)
            {
                ok = Write (folder / (std::string (recipe.name) + "_" + kind), *stream) && ok;
                ++written;
            }
    }
    DrawList everyCommand;
    EveryCommand (everyCommand);
    ok = Write (folder / "every_command", everyCommand) && ok;
    std::printf ("%d seeds written to %s\n", written + 1, folder.string().c_str());
    return ok ? 0 : 1;
}
