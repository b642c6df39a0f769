#include "ui/GenericPluginView.h"
#include "ui/PluginView.h"

#include "app/MotherModuleAPI.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/DedoridModule.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterSpot.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/SlotTestProcessors.h"
#include "tests/TestSupport.h"
#include "tests/UiTestViews.h"
#include "ui/MainComponent.h"
#include "ui/ViewTable.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plugin_view_tests
{
using namespace tonvexa::test;

struct PanelViews : ::testing::Test
{
    ControllerStandIn standIn;

    PanelViews() { standIn.SetDisplay (1320, 900, 96.0f, 60); }

    // One frame of a view drawn by hand (the view's own frame would slide it in).
    static void DrawOnce (PluginView& view, const Sprite& sprite, const MouseState& mouse = MouseState())
    {
        view.GetAPI().ResetDrawList();
        KeyState keys;
        view._Draw (sprite, mouse, keys);
    }

    // A frame with the button pressed over the first knob; answers the pointer as it then drags
    // (without travel yet).
    static MouseState PressFirstKnob (GenericPluginView& view, const Sprite& sprite)
    {
        const auto knob = Knobs (view).front().second;
        MouseState mouse;
        mouse.x = (int) (knob.x + 0.5f * knob.w);
        mouse.y = (int) (knob.y + 0.5f * knob.h);
        mouse.buttonDown = 1;
        mouse.pressed = 1;
        DrawOnce (view, sprite, mouse);
        mouse.pressed = 0;
        mouse.dragging = 1;
        return mouse;
    }

    // The knob sprites of the frame, by knob texture.
    static std::vector<std::pair<int, Sprite>> Knobs (GenericPluginView& view)
    {
        std::vector<std::pair<int, Sprite>> knobs;
        for (const auto& s : view.GetSprites())
            for (int k = 0; k < GenericPluginView::kKnobCount; ++k)
                if (s.texture == &view.GetKnobTexture (k))
                    knobs.emplace_back (k, s);
        return knobs;
    }
};

// Layouts over parameter counts and layout lists: how many knobs are drawn and where.
TEST_F (PanelViews, GenericLayoutsFollowTheCountAndTheLayoutList)
{
    struct Case
    {
        const char* label;
        int count;
        std::optional<std::vector<int>> layout;
        Sprite sprite;
        int knobs;
        // Expected centres of the first and the last knob drawn.
        float firstX, firstY, lastX, lastY;
    };
    const Case cases[] = {
        // 400 x 400: the knob area is 400 x 352 (y 44); rows 2, inset 0.14, content x 56 .. 344;
        // a 4 x 2 grid of 72 x 176 cells; the fifth knob starts the second row.
        { "5 parameters, empty list", 5, std::vector<int> {}, Sprite::FromSize (400, 400), 5, 92.0f, 132.0f, 92.0f,
          308.0f },
        // 880 x 500: the knob area is 880 x 440, twice as wide as high: inset 0.1875, content
        // x 165 .. 715; the default list puts two parameters into each of four bands.
        { "8 parameters, 2:1 area", 8, std::nullopt, Sprite::FromSize (880, 500), 8, 302.5f, 110.0f, 577.5f,
          440.0f },
        // Without any band break everything goes into the bottom band (y 308 .. 396); one row
        // gives an inset of 0.195: four columns of 61 pixels from x 78.
        { "no band break", 4, std::vector<int> { 0, -1, 1, -1, 2, -1, 3 }, Sprite::FromSize (400, 400), 4, 108.5f,
          352.0f, 291.5f, 352.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto processor = std::make_shared<ParameterProcessor> ("Piano", c.count);
        processor->layout = c.layout;
        GenericPluginView view (standIn.Api(), processor, 7);
        DrawOnce (view, c.sprite);
        const auto knobs = Knobs (view);
        ASSERT_EQ ((int) knobs.size(), c.knobs);
        const auto centre = [] (const Sprite& s) { return std::pair (s.x + 0.5f * s.w, s.y + 0.5f * s.h); };
        EXPECT_NEAR (centre (knobs.front().second).first, c.firstX, 0.01f);
        EXPECT_NEAR (centre (knobs.front().second).second, c.firstY, 0.01f);
        EXPECT_NEAR (centre (knobs.back().second).first, c.lastX, 0.01f);
        EXPECT_NEAR (centre (knobs.back().second).second, c.lastY, 0.01f);
        for (const auto& [k, s] : knobs)
            EXPECT_NEAR (s.w, s.h, 0.01f) << "knobs are square";
    }
}

TEST_F (PanelViews, GenericTitleAndBackgroundBands)
{
    auto processor = std::make_shared<ParameterProcessor> ("Piano", 5);
    processor->layout = std::vector<int> {};
    processor->hiddenParameter = 2;
    GenericPluginView view (standIn.Api(), processor, 7);
    DrawOnce (view, Sprite::FromSize (400, 400));

    const Sprite* title = nullptr;
    const Sprite* background = nullptr;
    for (const auto& s : view.GetSprites())
    {
        if (s.texture == view.GetTitleTexture())
            title = &s;
        if (s.texture == view.GetBackgroundTexture())
            background = &s;
    }
    ASSERT_NE (title, nullptr);
    ASSERT_NE (background, nullptr);
    EXPECT_FLOAT_EQ (title->y, 0.0f);
    EXPECT_FLOAT_EQ (title->h, 88.0f);
    EXPECT_FLOAT_EQ (background->y, 84.0f);
    EXPECT_FLOAT_EQ (background->h, 316.0f);
    EXPECT_TRUE (view.GetTitleTexture()->FindText ("Piano"));

    // The hidden parameter's cell stays empty; its knob texture is never drawn.
    const auto knobs = Knobs (view);
    EXPECT_EQ (knobs.size(), 4u);
    for (const auto& [k, s] : knobs)
        EXPECT_NE (k, 2);
    EXPECT_TRUE (view.GetKnobTexture (2).IsEmpty());
    EXPECT_TRUE (view.GetKnobTexture (0).FindText ("P1"));
}

TEST_F (PanelViews, GenericTitles)
{
    const std::string forty = "Forty characters of a rather long name!!";
    ASSERT_EQ (forty.size(), 40u);
    const std::pair<std::string, std::string> cases[] = {
        { "C:/Instruments/Grand.dll", "Grand" },
        { "C:\\Instruments\\Grand.dll", "Grand" },
        { "/usr/lib/instruments/Grand.so", "Grand" },
        { "Electric Piano", "Electric Piano" },
        { std::string (30, 'x'), std::string (30, 'x') },
        { forty, "... " + forty.substr (14) },
    };
    for (const auto& [name, title] : cases)
        EXPECT_EQ (GenericPluginView::TitleOf (name), title) << name;
}

// A drag that moves the knob sets the processor's parameter; a press and a drag that travels
// nowhere set nothing.
TEST_F (PanelViews, GenericKnobDragsSetOnlyNewValues)
{
    auto processor = std::make_shared<ParameterProcessor> ("Piano", 4);
    processor->layout = std::vector<int> {};
    GenericPluginView view (standIn.Api(), processor, 7);
    const auto sprite = Sprite::FromSize (400, 400);
    DrawOnce (view, sprite);
    auto mouse = PressFirstKnob (view, sprite);
    for (int frame = 0; frame < 5; ++frame)
        DrawOnce (view, sprite, mouse);
    EXPECT_EQ (processor->sets.load(), 0) << "no travel, no change";

    mouse.dragX = 76; // 2 cm at 96 dpi: 0.4 of the 5 cm span
    DrawOnce (view, sprite, mouse);
    EXPECT_EQ (processor->sets.load(), 1);
    EXPECT_NEAR (processor->values[0].load(), 0.25 + 0.4, 0.01);
    EXPECT_DOUBLE_EQ (processor->values[1].load(), 0.25) << "only the dragged knob changes";
}

// The view writes the processor's parameters on the GL thread while the audio thread reads
// them: with atomic storage ThreadSanitizer reports nothing.
TEST_F (PanelViews, GenericKnobWritesRaceNothingWithTheAudioSide)
{
    auto processor = std::make_shared<ParameterProcessor> ("Piano", 4);
    processor->layout = std::vector<int> {};
    GenericPluginView view (standIn.Api(), processor, 7);
    const auto sprite = Sprite::FromSize (400, 400);
    DrawOnce (view, sprite);
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        double sum = 0.0;
        while (running.load())
            for (int i = 0; i < 4; ++i)
                sum += processor->GetParameterValue (i);
        EXPECT_GE (sum, 0.0);
    });
    auto mouse = PressFirstKnob (view, sprite);
    for (int step = 1; step <= 20; ++step)
    {
        mouse.dragX = step * 2;
        DrawOnce (view, sprite, mouse);
    }
    running.store (false);
    audio.join();
    EXPECT_EQ (processor->sets.load(), 20);
}

// --- The module panel view ----------------------------------------------------------------------

// A module that counts its panel set-ups and leaves one marker sprite (x = the call's number)
// and one parameter spot per drawing.
struct MarkerModule : DedoridModule
{
    explicit MarkerModule (ModuleAPI& api) : DedoridModule (api, 3) {}
    void SetupPanel (const std::string& newCaption) override
    {
        DedoridModule::SetupPanel (newCaption);
        ++setups;
    }
    void RenderOverlay (const Sprite& overlay, const MouseState&, RenderLoop&) override { overlays.push_back (overlay); }
    void Render (const Sprite& panel, const MouseState&, const KeyState&, RenderLoop&) override
    {
        ++renders;
        Sprite marker = Sprite::At (panel, 0.0f, 0.0f, 0.5f, 0.5f);
        marker.x = (float) (1000 + renders);
        hostApi->AddSprite (marker);
        hostApi->AddSprite (marker);
        hostApi->AddParameterSpot (0, 3, marker);
    }
    int setups = 0;
    int renders = 0;
    std::vector<Sprite> overlays;
};

struct ModulePanels : PanelViews
{
    std::shared_ptr<ViewJournal> journal = std::make_shared<ViewJournal>();
    std::unique_ptr<MainComponent> root =
        std::make_unique<MainComponent> (standIn.Controller(), nullptr, TestViewMakers (journal));

    std::pair<std::shared_ptr<ModuleHostProcessor>, MarkerModule*> MakeHost (const std::string& name, int slot,
                                                                            bool prepared)
    {
        auto host = std::make_shared<ModuleHostProcessor> (standIn.Api(), name, slot);
        auto* module = new MarkerModule (host->api);
        host->AttachModule (module);
        if (prepared)
            host->prepared.store (true);
        return { host, module };
    }
};

TEST_F (ModulePanels, OnlyPreparedModulesAndThePatchSettingsDraw)
{
    struct Case
    {
        const char* name;
        bool prepared;
        bool draws;
    } cases[] = {
        { "Arpeggiator", false, false },
        { "Arpeggiator", true, true },
        { "Patch Settings", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + (c.prepared ? " prepared" : ""));
        auto [host, module] = MakeHost (c.name, 9, c.prepared);
        MeridiaPluginView view (standIn.Api(), *root, &standIn.Controller(), host, 9);
        KeyState keys;
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_TRUE (view.Frame (Sprite::FromSize (300, 400), Sprite(), MouseState(), keys));
        EXPECT_EQ (module->setups, c.draws ? 1 : 0) << "the panel is set up once";
        EXPECT_EQ (module->renders, c.draws ? 3 : 0);
        EXPECT_EQ (view.GetSprites().size(), c.draws ? 2u : 0u);
        EXPECT_EQ (view.GetProcessor(), host.get());
    }
}

TEST_F (ModulePanels, TheModuleSpritesFollowTheViewsOwnInOrderWithTheirSpots)
{
    auto [host, module] = MakeHost ("Arpeggiator", 9, false);
    MeridiaPluginView view (standIn.Api(), *root, &standIn.Controller(), host, 9);
    KeyState keys;
    const auto panel = Sprite::FromSize (300, 400);
    const auto member = Sprite::At (panel, 0.1f, 0.1f, 0.5f, 0.1f);
    view.Frame (panel, member, MouseState(), keys);
    EXPECT_EQ (module->renders, 0);

    // Set up before its first drawing, once the processor is prepared; the view never slides.
    host->prepared.store (true);
    view.SetSpriteColour (0xff112233u);
    view.Frame (panel, member, MouseState(), keys);
    view.Frame (panel, member, MouseState(), keys);
    EXPECT_EQ (module->setups, 1);
    EXPECT_FALSE (view.IsSetupPending());
    ASSERT_EQ (module->overlays.size(), 2u);
    EXPECT_EQ (module->overlays.back().y, member.y) << "the member row reaches the module";

    const auto& sprites = view.GetSprites();
    ASSERT_EQ (sprites.size(), 2u);
    for (const auto& s : sprites)
    {
        EXPECT_EQ (s.x, 1000.0f + 2.0f) << "this frame's drawing only";
        EXPECT_EQ (s.colour, ColourFromARGB (0xff112233u)) << "the driving view's tint reaches the module";
    }
    const auto& spots = view.GetAPI().GetParameterSpots();
    ASSERT_EQ (spots.size(), 1u);
    EXPECT_EQ (spots[0].parameter, 3);
    EXPECT_EQ (spots[0].slot, 9);
}

// The view factory's kind 3 makes these views for the program.
TEST_F (PanelViews, TheProgramsFactoryMakesPanelViews)
{
    auto* player = standIn.Controller().GetPlayer();
    ASSERT_NE (player, nullptr);
    auto host = std::make_shared<ModuleHostProcessor> (standIn.Api(), "Arpeggiator", 8);
    host->AttachModule (new MarkerModule (host->api));
    player->GetSlot (7).SetProcessor (std::make_shared<ParameterProcessor> ("Piano", 3));
    player->GetSlot (8).SetProcessor (host);
    MainComponent root (standIn.Controller(), nullptr, ProgramViewMakers());
    std::unique_ptr<View, void (*) (View*)> generic (root.CreateView (3, 7), [] (View* v) { v->Release(); });
    std::unique_ptr<View, void (*) (View*)> panel (root.CreateView (3, 8), [] (View* v) { v->Release(); });
    EXPECT_NE (dynamic_cast<GenericPluginView*> (generic.get()), nullptr);
    EXPECT_NE (dynamic_cast<MeridiaPluginView*> (panel.get()), nullptr);
    EXPECT_EQ (panel->GetProcessor(), host.get());
    generic.reset();
    panel.reset();
    player->GetSlot (7).SetProcessor (nullptr);
    player->GetSlot (8).SetProcessor (nullptr);
}
} // namespace plugin_view_tests
