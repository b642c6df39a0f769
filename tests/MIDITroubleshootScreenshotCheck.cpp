// The MIDI troubleshooter's panel (the MIDI output panel family) through the program's GL sprite
// server on a real X display (run under Xvfb by tests/scripts/screenshot_check.sh, Mesa's
// software GL): a 720 x 240 window whose base view draws the module's panel over the whole frame
// on its panel colour, as the rack does. In MPE, two notes of different velocity and pressure
// sound on channels 2 and 3; one `import -window root` shot shows the panel grey 0x202020 away
// from the rings, white pixels on each velocity ring where its geometry puts it, dark red pixels
// on each pressure ring, and the key-column frames in the caption.
//
//   tonvexa_midi_troubleshoot_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TvLookAndFeel.h"
#include "engine/DedoridEngine.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/PanelLayout.h"
#include "modules/midi/MIDITroubleshootModule.h"
#include "render/Colour.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Texture.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"
#include "ui/ViewTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace midi_troubleshoot_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 720;
constexpr int kHeight = 240;
constexpr int kSlot = 7;

// The base view: the shown processor's panel over the whole frame, on a texture filled with the
// panel colour of the module's layout (drawn first, as the rack draws a panel's colour behind it).
class PanelOnColourView final : public View
{
public:
    PanelOnColourView (ModuleAPI& hostApi, RenderLoop& rootToUse, std::atomic<ModuleHostProcessor*>& shownProcessor,
                       std::atomic<Texture*>& backgroundTexture)
        : View (hostApi, 0), root (rootToUse), processor (shownProcessor), background (backgroundTexture)
    {
        slideOffset = 0.0f;
    }
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override
    {
        drawing = processor.load();
        sprites.clear();
        if (drawing != nullptr)
        {
            drawing->Render (sprite, sprite, mouse, keys, root);
            // Drawn through the panel's own API (which sizes the texture), then moved first.
            drawing->api.DrawSprite (sprite.Sub (0.0f, 0.0f, 1.0f, 1.0f), background.load(), 0.0f, 0.0f);
            const auto& panel = drawing->api.GetSprites();
            sprites.push_back (panel.back());
            sprites.insert (sprites.end(), panel.begin(), panel.end() - 1);
            frames.fetch_add (1);
        }
        return true;
    }
    const std::vector<Sprite>& GetSprites() override { return drawing != nullptr ? sprites : View::GetSprites(); }

    std::atomic<int> frames { 0 };

private:
    RenderLoop& root;
    std::atomic<ModuleHostProcessor*>& processor;
    std::atomic<Texture*>& background;
    ModuleHostProcessor* drawing = nullptr; // [gl] the processor of this frame
    std::vector<Sprite> sprites;           // [gl] the background, then the panel's sprites
};

juce::Point<int> Pixel (float fx, float fy)
{
    return { (int) std::lround (fx * (float) kWidth), (int) std::lround (fy * (float) kHeight) };
}

// Pixels within `reach` of (px, py) that match.
int Around (const Shot& shot, juce::Point<int> p, int reach, const std::function<bool (juce::Colour)>& matches)
{
    const auto part = juce::Rectangle<int> (p.x - reach, p.y - reach, 2 * reach + 1, 2 * reach + 1)
                          .getIntersection ({ 0, 0, kWidth, kHeight });
    return shot.Count (matches, part);
}

// Of the fifteen distinct points of a ring, how many have a matching pixel nearby.
int RingPointsSeen (const Shot& shot, const MIDITroubleshootModule::Ring& ring,
                    const std::function<bool (juce::Colour)>& matches)
{
    int seen = 0;
    for (int j = 0; j < 15; ++j)
        seen += Around (shot, Pixel (ring.points[2 * j], ring.points[2 * j + 1]), 2, matches) > 0 ? 1 : 0;
    return seen;
}

bool White (juce::Colour c) { return c.getRed() > 150 && c.getGreen() > 150 && c.getBlue() > 150; }
bool DarkRed (juce::Colour c) { return c.getRed() > 70 && c.getRed() > c.getGreen() + 40 && c.getRed() > c.getBlue() + 40; }

int RunCheck (const juce::File& work)
{
    const ProgramLook look;
    std::atomic<ModuleHostProcessor*> shownProcessor { nullptr };
    std::atomic<PanelOnColourView*> view { nullptr };
    std::atomic<Texture*> background { nullptr };
    ViewMakers makers;
    makers.rack = [&] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        auto* made = new PanelOnColourView (hostApi, loop, shownProcessor, background);
        view.store (made);
        return made;
    };
    ContentWindow shown ("MIDI troubleshooter panel check", kWidth, kHeight, RenderSwitchComponent::Environment::Default(),
                         makers);
    auto& api = shown.controller.GetModuleAPI();
    auto* engine = shown.controller.GetEngine();
    Check (engine != nullptr, "the controller has its engine");
    if (engine == nullptr)
        return 1;

    auto processor = std::make_unique<ModuleHostProcessor> (api, "MIDI Troubleshooter", kSlot);
    juce::PluginDescription description;
    description.name = "MIDI Troubleshooter";
    auto* module = new MIDITroubleshootModule (processor->api, *engine, description);
    processor->AttachModule (module);
    Check (module->formatSelector.Get() == 2, "the module starts in MPE");

    // The panel colour of the layout, on a texture of the panel's own API.
    PanelLayout layout;
    module->GetPanelLayout (layout);
    Texture* fill = processor->api.CreateTexture (2); // plain: its colour drawn as it is
    Check (fill != nullptr, "a texture for the panel colour");
    if (fill == nullptr)
        return 1;
    fill->GetLayer (0).SetColour (ColourFromARGB (layout.colourWord | 0xFF000000u));
    fill->GetLayer (0).FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    background.store (fill);

    // Two MPE notes: channel 2 loud and lightly pressed, channel 3 soft and pressed hard.
    juce::MidiBuffer midi, returned;
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 74, 20), 0);
    midi.addEvent (juce::MidiMessage::channelPressureChange (2, 30), 0);
    midi.addEvent (juce::MidiMessage::noteOn (2, 44, (juce::uint8) 120), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 74, 100), 0);
    midi.addEvent (juce::MidiMessage::channelPressureChange (3, 110), 0);
    midi.addEvent (juce::MidiMessage::noteOn (3, 58, (juce::uint8) 50), 0);
    module->ProcessPlugin (nullptr, nullptr, midi, returned);

    // First the caption of the plain module panel (no key columns), then the module's own
    // set-up, as the rack does when it shows a module: a shot of each.
    auto framesDrawn = [&] { return view.load() != nullptr ? view.load()->frames.load() : 0; };
    const auto area = shown.content->getScreenBounds();
    auto shoot = [&] (const char* file) {
        const int from = framesDrawn();
        const bool drawn = shown.Settle ([&] { return framesDrawn() >= from + 10; }, tonvexa::test::kHangLimitMs);
        Check (drawn, juce::String ("the panel was drawn for ") + file);
        return TakeShot (work.getChildFile (file), area);
    };
    {
        const juce::ScopedLock guard (processor->GetLock());
        module->DedoridModule::SetupPanel ("MIDI Troubleshooter");
    }
    shownProcessor.store (processor.get());
    const Shot plain = shoot ("plain-caption.png");
    processor->SetupPanel();
    const Shot shot = shoot ("troubleshooter.png");
    Check (shot.image.isValid() && plain.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid() || ! plain.image.isValid())
        return 1;

    // Away from the rings (bottom band and the left of the ring area) the panel colour shows.
    const juce::uint32 panelGrey = layout.colourWord | 0xFF000000u;
    const auto bottom = juce::Rectangle<int> (0, (int) (0.75f * kHeight), kWidth, (int) (0.2f * kHeight));
    const int grey = shot.Count ([&] (juce::Colour c) { return Near (c, panelGrey, 2); }, bottom);
    Check (grey > bottom.getWidth() * bottom.getHeight() * 9 / 10,
           "the panel grey 0x202020 away from the rings (" + juce::String (grey) + " pixels)");

    for (int channel : { 1, 2 })
    {
        const juce::String name = "channel " + juce::String (channel + 1);
        const auto& velocity = module->VelocityRing (channel);
        const auto& pressure = module->PressureRing (channel);
        const int white = RingPointsSeen (shot, velocity, White);
        Check (white >= 12, name + ": white pixels on the velocity ring at its place (" + juce::String (white) + " of 15 points)");
        const int red = RingPointsSeen (shot, pressure, DarkRed);
        Check (red >= 12, name + ": dark red pixels on the pressure ring (" + juce::String (red) + " of 15 points)");
        const auto centre = Pixel (velocity.centre.x, velocity.centre.y);
        const int inside = Around (shot, centre, 1, White);
        Check (inside == 0 || pressure.radiusY > velocity.radiusY,
               name + ": the velocity ring's centre is not white (" + juce::String (inside) + " pixels)");
    }
    const bool louder = module->VelocityRing (1).radiusY > module->VelocityRing (2).radiusY;
    Check (louder, "the louder note has the larger velocity ring");

    // The key-column frames in the caption strip (the top 0.22 of the base band), right of its
    // first quarter: the strip differs from the plain caption there, and only there.
    const int captionHeight = (int) (0.22f * MIDITroubleshootModule::kBaseBand * (float) kHeight);
    const auto keys = juce::Rectangle<int> ((int) (0.25f * kWidth) + 2, 0, (int) (0.75f * kWidth) - 4, captionHeight);
    const auto left = juce::Rectangle<int> (0, 0, (int) (0.25f * kWidth) - 2, captionHeight);
    // The frames are a relief on a dark caption a few pixels high: any change counts.
    auto changed = [&] (juce::Rectangle<int> part) {
        int n = 0;
        for (int y = part.getY(); y < part.getBottom(); ++y)
            for (int x = part.getX(); x < part.getRight(); ++x)
                n += plain.At (x, y) == shot.At (x, y) ? 0 : 1;
        return n;
    };
    const int framed = changed (keys);
    Check (framed > 24, "the key-column frames show in the caption (" + juce::String (framed) + " pixels)");
    const int outside = changed (left);
    Check (outside == 0, "left of the key columns the caption stays (" + juce::String (outside) + " pixels differ)");

    // The view lets go of the processor before it goes (a frame or two on the GL thread).
    shownProcessor.store (nullptr);
    shown.Settle (500);
    processor->Release();
    processor.reset();
    return Failures() == 0 ? 0 : 1;
}
} // namespace midi_troubleshoot_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "MIDI troubleshooter panel screenshot check",
                                                  midi_troubleshoot_screenshot_check::RunCheck);
}
