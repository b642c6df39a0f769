#include "ui/WarningView.h"

#include "app/MotherModuleAPI.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/UiTestViews.h"
#include "ui/KeyCodes.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

namespace warning_view_tests
{
using namespace tonvexa::test;
using Lines = std::vector<std::string>;

// The views drawn in place from their first frame, as a test wants to see them.
struct InPlaceWarning final : WarningView
{
    // Offset 0 skips the slide, so the x values and pointer positions in the tests are those of
    // the resting view.
    InPlaceWarning (ModuleAPI& api, const std::string& message) : WarningView (api, nullptr, message) { slideOffset = 0.0f; }
};
struct InPlaceSaveWarning final : SaveWarningView
{
    InPlaceSaveWarning (ModuleAPI& api, RenderLoop& root) : SaveWarningView (api, root) { slideOffset = 0.0f; }
};

// The layer holds bytes: 0.1 x 255 = 25.5 is rounded up to 26, and 0.8 x 255 is exactly 204.
const std::string grey26 = "SetColour([26,26,26,255])";    // the message box, grey 0.1
const std::string grey204 = "SetColour([204,204,204,255])"; // the text, grey 0.8

struct Warnings : ::testing::Test
{
    ControllerStandIn standIn;
    // The view sprite: 1000 x 500; its box of aspect 2.5 in the centred square is
    // (250, 150, 500, 200).
    const Sprite frame = Sprite::FromSize (1000, 500);

    Warnings() { standIn.SetDisplay (1000, 500, 96.0f, 60); }

    static MouseState PointerAt (int x, int y, bool click = false, bool consumed = false)
    {
        MouseState mouse;
        mouse.x = x;
        mouse.y = y;
        mouse.clicked = click ? 1 : 0;
        mouse.consumed = consumed ? 1 : 0;
        return mouse;
    }

    static bool Draw (View& view, const Sprite& sprite, const MouseState& mouse, std::vector<Keys::KeyPress> presses = {})
    {
        KeyState keys;
        for (const auto& press : presses)
            keys.Add (press);
        return view.Frame (sprite, Sprite(), mouse, keys);
    }

    static Lines ColourLayer (const Sprite& sprite)
    {
        return sprite.texture != nullptr ? FormatList (sprite.texture->GetLayer (0), 5) : Lines { "no texture" };
    }

    static std::string Rectangle (const Sprite& s)
    {
        // %g keeps six significant digits and drops trailing zeros, so a tiny float error, such as
        // 449.99999 for 450, doesn't fail a comparison.
        return juce::String::formatted ("%g,%g,%g,%g", s.x, s.y, s.w, s.h).toStdString();
    }
};

TEST_F (Warnings, TheBoxItsVeilAndItsButtonInTheSprites)
{
    InPlaceWarning view (standIn.Api(), "Hello");
    ASSERT_TRUE (Draw (view, frame, PointerAt (250, 125)));
    const auto& sprites = view.GetSprites();
    ASSERT_EQ (sprites.size(), 4u);
    for (const auto& sprite : sprites)
        EXPECT_EQ (sprite.colour, ColourFromARGB (WarningView::kSpriteColour));

    // The light at the pointer, in fractions of the view.
    EXPECT_EQ (sprites[0].kind, Sprite::light);
    EXPECT_EQ (Rectangle (sprites[0]), "0.25,0.25,0.25,0.1");
    // The veil over the whole sprite.
    EXPECT_EQ (Rectangle (sprites[1]), "0,0,1000,500");
    EXPECT_EQ (ColourLayer (sprites[1]), (Lines { "SetColour([17,17,17,238])", "FillRect(0,0,1,1,0)" }));
    // The message over the upper half of the box, one line centred in font 1.
    EXPECT_EQ (Rectangle (sprites[2]), "250,170,500,100");
    // The box is 200 high from y = 150: the message begins a tenth down, at 170, and takes half
    // the height, 100.
    EXPECT_EQ (ColourLayer (sprites[2]), (Lines { grey26, "FillRect(0,0,1,1,0)", grey204, "Text(0,0,1,1,4,1,\"Hello\")" }));
    // OK at (0.4, 0.8, 0.2, 0.1) of the box, flat while the pointer is elsewhere.
    EXPECT_EQ (Rectangle (sprites[3]), "450,310,100,20");
    EXPECT_EQ (sprites[3].depth, 0.0f);
    ASSERT_NE (sprites[3].texture, nullptr);
    EXPECT_TRUE (sprites[3].texture->FindText ("OK"));
    EXPECT_EQ (static_cast<SecretTexture*> (sprites[3].texture)->pixelWidth, 100) << "told its size";

    EXPECT_EQ (Rectangle (WarningView::BoxOf (frame)), "250,150,500,200");
    // The centred square is 400 wide and starts at y = 250; the box is 400 / 2.5 = 160 high, so it
    // begins at 250 + (400 - 160) / 2 = 370.
    EXPECT_EQ (Rectangle (WarningView::BoxOf (Sprite::FromSize (400, 900))), "0,370,400,160") << "a tall view";
}

// The number of lines picks the layout: a single one is centred, several are left-aligned and get
// equal shares of the height, 1/2 each for two lines. The share is taken after the cut to five, so
// six lines give 0.2 each and the sixth is dropped.
TEST_F (Warnings, MessageLayouts)
{
    struct Case
    {
        const char* name;
        const char* message;
        Lines layer;
    } cases[] = {
        { "one line, centred in font 1", "Disk full", { grey26, "FillRect(0,0,1,1,0)", grey204, "Text(0,0,1,1,4,1,\"Disk full\")" } },
        { "two lines, left-aligned in the fixed-width font",
          "first\r\nsecond",
          { grey26, "FillRect(0,0,1,1,0)", grey204, "TextLeft(0,0,1,0.5,1,3,\"first\")", grey204,
            "TextLeft(0,0.5,1,0.5,1,3,\"second\")" } },
        { "more than five lines show the first five",
          "a\nb\nc\nd\ne\nf",
          { grey26, "FillRect(0,0,1,1,0)", grey204, "TextLeft(0,0,1,0.2,1,3,\"a\")", grey204,
            "TextLeft(0,0.2,1,0.2,1,3,\"b\")", grey204, "TextLeft(0,0.4,1,0.2,1,3,\"c\")", grey204,
            "TextLeft(0,0.6,1,0.2,1,3,\"d\")", grey204, "TextLeft(0,0.8,1,0.2,1,3,\"e\")" } },
        { "an empty message leaves the box empty", "", {} },
    };
    for (const auto& c : cases)
    {
        InPlaceWarning view (standIn.Api(), c.message);
        ASSERT_TRUE (Draw (view, frame, PointerAt (0, 0)));
        // The message sprite is there for an empty message too, with nothing in its list, not even
        // the box's fill.
        EXPECT_EQ (ColourLayer (view.GetSprites()[2]), c.layer) << c.name;
    }
}

TEST_F (Warnings, SecondAndThirdLinesShareTheBox)
{
    InPlaceWarning view (standIn.Api(), "Title");
    view.SetText ("New title", "Line two", "");
    ASSERT_TRUE (Draw (view, frame, PointerAt (0, 0)));
    const auto& sprites = view.GetSprites();
    ASSERT_EQ (sprites.size(), 6u);
    // Three lines get a quarter of the box each, 200 / 4 = 50, from the same top of 170.
    EXPECT_EQ (Rectangle (sprites[2]), "250,170,500,50");
    EXPECT_EQ (Rectangle (sprites[3]), "250,220,500,50");
    EXPECT_EQ (Rectangle (sprites[4]), "250,270,500,50");
    EXPECT_EQ (ColourLayer (sprites[2]).back(), "Text(0,0,1,1,4,1,\"New title\")");
    EXPECT_EQ (ColourLayer (sprites[3]), (Lines { grey204, "Text(0,0,1,1,4,1,\"Line two\")" }));
    EXPECT_EQ (ColourLayer (sprites[4]), Lines {}) << "an empty line is not drawn";

    // An empty second line keeps what the texture showed.
    view.SetText ("Third title", "", "Line three");
    ASSERT_TRUE (Draw (view, frame, PointerAt (0, 0)));
    // An empty argument skips the redraw, so a caller can't use it to clear a line that was set
    // before.
    EXPECT_EQ (ColourLayer (view.GetSprites()[3]), (Lines { grey204, "Text(0,0,1,1,4,1,\"Line two\")" }));
    EXPECT_EQ (ColourLayer (view.GetSprites()[4]), (Lines { grey204, "Text(0,0,1,1,4,1,\"Line three\")" }));
}

TEST_F (Warnings, OkClosesOnAClickNoViewAboveTook)
{
    struct Case
    {
        const char* name;
        MouseState mouse;
        bool open;
        float depth;
    } cases[] = {
        { "hovering raises the button", PointerAt (450, 310), true, 1.0f },
        { "a click on it closes", PointerAt (549, 329, true), false, 1.0f },
        { "a click an overlay above already took", PointerAt (460, 315, true, true), true, 1.0f },
        { "a click on the right edge is outside", PointerAt (550, 315, true), true, 0.0f },
        { "a click in the box beside it", PointerAt (300, 315, true), true, 0.0f },
    };
    // The button covers x from 450 to 549 and y from 310 to 329, so (549, 329) is the last pixel
    // inside. Its depth follows the pointer alone: a click that was already taken still finds the
    // button raised but doesn't close the view.
    for (const auto& c : cases)
    {
        InPlaceWarning view (standIn.Api(), "Hello");
        EXPECT_EQ (Draw (view, frame, c.mouse), c.open) << c.name;
        // A click that closes still draws the whole frame, unlike Escape, which ends it before
        // drawing.
        ASSERT_EQ (view.GetSprites().size(), 4u) << c.name;
        EXPECT_EQ (view.GetSprites()[3].depth, c.depth) << c.name;
    }
    InPlaceWarning view (standIn.Api(), "Hello");
    EXPECT_FALSE (Draw (view, frame, PointerAt (0, 0), { { ViewKeys::escape, 0, 27 } })) << "Escape";
    EXPECT_EQ (view.GetLayer(), 1);
}

TEST_F (Warnings, SaveQueuesSavingAndStaysClearQueuesClearingAndCloses)
{
    struct Case
    {
        const char* name;
        MouseState mouse;
        std::vector<Keys::KeyPress> keys;
        bool open;
        Lines commands;
    } cases[] = {
        { "Save", PointerAt (310, 280, true), {}, true, { "save patch ''" } },
        { "Clear", PointerAt (690, 320, true), {}, false, { "clear patch" } },
        { "a click between the buttons' rows", PointerAt (500, 330, true), {}, true, {} },
        { "a taken click on Save", PointerAt (310, 280, true, true), {}, true, {} },
        { "Escape", PointerAt (310, 280), { { ViewKeys::escape, 0, 27 } }, false, {} },
    };
    // The views keep a pointer to the root, so it is made before them and outlives them.
    MainComponent root (standIn.Controller(), nullptr, {});
    // Save and Clear share the row from y = 275 to 325 and meet at x = 500, so the click at (500,
    // 330) lies just below both.
    for (const auto& c : cases)
    {
        InPlaceSaveWarning view (standIn.Api(), root);
        EXPECT_EQ (view.GetOwner(), &root);
        EXPECT_EQ (view.GetMessage(), "Save patch before clearing?");
        EXPECT_EQ (Draw (view, frame, c.mouse, c.keys), c.open) << c.name;
        // Taking the commands empties the queue, so the save command of the first case doesn't
        // show up in the next.
        EXPECT_EQ (standIn.TakeCommands(), c.commands) << c.name;
        // Escape ends the frame before anything is drawn, so there are no sprites to index.
        if (! c.keys.empty())
            continue;
        const auto& sprites = view.GetSprites();
        ASSERT_EQ (sprites.size(), 5u) << "light, veil, message, Save, Clear: no OK";
        EXPECT_EQ (Rectangle (sprites[3]), "300,275,200,50");
        EXPECT_EQ (Rectangle (sprites[4]), "500,275,200,50");
        EXPECT_TRUE (sprites[3].texture->FindText ("Save"));
        EXPECT_TRUE (sprites[4].texture->FindText ("Clear"));
    }
}
} // namespace warning_view_tests
