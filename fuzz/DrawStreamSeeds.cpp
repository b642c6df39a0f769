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
#include "tests/RasterFixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
// One row of the seed table. main sizes a fresh texture from it, lets draw fill that texture and
// packs the result into streams.
struct Recipe
{
    // First half of each seed's file name, so it must be unique and valid in a path: a second
    // recipe with the same name would overwrite the first one's files.
    const char* name;
    // Width and height are pixels and stay below 64, so that the packed cell fits the image the
    // fuzz target plays into.
    int width, height, mode;
    std::function<void (SecretTexture&)> draw;
};

std::vector<Recipe> Recipes()
{
    // Static because the drawing functions below use it without a capture and run after this
    // function has returned.
    static const ModuleStyle style;
    // Built by a lambda called on the spot, so the style can be const although one field differs
    // from the defaults.
    static const ModuleStyle flat = [] {
        ModuleStyle s;
        s.flat = 1;
        return s;
    }();
    // The last point repeats the first and closes the outline. Unlike the styles this array is a
    // local, so the recipe that draws it captures a copy.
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

// Replaces the file with the stream's raw bytes; binary mode keeps a byte equal to a newline from
// being translated on some platforms. A file that can't be opened also gives false, since writing
// to a failed stream does nothing.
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
        // Mode and size are set before drawing, because the recipe receives nothing but the
        // texture.
        texture.mode = recipe.mode;
        texture.SetPixelSize (static_cast<float> (recipe.width), static_cast<float> (recipe.height));
        recipe.draw (texture);
        AtlasRecord atlas;
        SecretTexture* const set[1] = { &texture };
        // The set holds one texture, so any result but 1 means it got no place. That recipe is
        // skipped and the run ends with exit code 1, but the remaining recipes still run.
        if (PackTextures (atlas, set, true, 1) != 1)
        {
            std::fprintf (stderr, "%s: not placed\n", recipe.name);
            ok = false;
            continue;
        }
        // Each stream's label ends the file name: "knob" can give knob_colour, knob_relief,
        // knob_level and knob_plain. Empty streams are passed over, so a recipe may leave fewer
        // than four files.
        const std::pair<const char*, const DrawList*> streams[] = {
            { "colour", &atlas.colour }, { "relief", &atlas.relief }, { "level", &atlas.level }, { "plain", &atlas.direct }
        };
        for (const auto& [kind, stream] : streams)
            if (stream->Length() > 0)
            {
                // Write stands before ok in the condition, so an earlier failure doesn't stop
                // later seeds from being written.
                ok = Write (folder / (std::string (recipe.name) + "_" + kind), *stream) && ok;
                ++written;
            }
    }
    DrawList everyCommand;
    tonvexa::test::WriteEveryCommand (everyCommand, { 3, 2, 56, 56 });
    ok = Write (folder / "every_command", everyCommand) && ok;
    // The added 1 stands for every_command, which is written outside the loop.
    std::printf ("%d seeds written to %s\n", written + 1, folder.string().c_str());
    return ok ? 0 : 1;
}
