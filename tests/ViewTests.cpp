#include "ui/View.h"

#include "app/MotherModuleAPI.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/UiTestViews.h"
#include "tests/VirtualTable.h"
#include "ui/KeyCodes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace view_tests
{
using namespace tonvexa::test;

// The view operations in the order of their slots.
const VirtualEntry viewOrder[] = {
    { "Release", VirtualIndex (&AbstractView::Release) },
    { "GetProcessor", VirtualIndex (&AbstractView::GetProcessor) },
    { "GetAPI", VirtualIndex (&AbstractView::GetAPI) },
    { "TakeChanged", VirtualIndex (&AbstractView::TakeChanged) },
    { "OnClose", VirtualIndex (&AbstractView::OnClose) },
    { "SetSpriteColour", VirtualIndex (&AbstractView::SetSpriteColour) },
    { "Frame", VirtualIndex (&AbstractView::Frame) },
    { "GetSprites", VirtualIndex (&AbstractView::GetSprites) },
    { "GetLayer", VirtualIndex (&AbstractView::GetLayer) },
    { "CapturesMouse", VirtualIndex (&AbstractView::CapturesMouse) },
    { "DrawFrame", VirtualIndex (&AbstractView::DrawFrame) },
    { "_Draw", VirtualIndex (&AbstractView::_Draw) },
};

// Release must come out at 2 and _Draw at 13. An operation inserted or moved shifts those behind
// it, and one that stops being virtual gives -1, so both fail here by name. One appended after
// _Draw goes unnoticed until it is added to viewOrder.
TEST (ViewTable, OperationsKeepTheirSlots)
{
    // Entries 0 and 1 hold the destructor.
    for (size_t i = 0; i < std::size (viewOrder); ++i)
        EXPECT_EQ (viewOrder[i].index, (long) i + 2) << viewOrder[i].name;
    EXPECT_EQ (VirtualIndex (&View::Frame), VirtualIndex (&AbstractView::Frame));
}

struct Views : ::testing::Test
{
    ControllerStandIn standIn;
    std::shared_ptr<ViewJournal> journal = std::make_shared<ViewJournal>();

    std::unique_ptr<TestView> Make (int framesPerSecond, int layer = 0)
    {
        // The frame rate has to be set before the view is made, because tests read the slide decay
        // before the first frame has run.
        standIn.SetDisplay (1000, 700, 96.0f, framesPerSecond);
        return std::make_unique<TestView> (standIn.Api(), layer, "view", journal);
    }

    // Runs the view's frame with the given keys; answers Frame's answer.
    static bool Run (TestView& view, const Sprite& sprite, std::vector<Keys::KeyPress> presses = {})
    {
        KeyState keys;
        for (const auto& press : presses)
            keys.Add (press);
        return view.Frame (sprite, Sprite(), MouseState(), keys);
    }
};

TEST_F (Views, EscapeWithoutModifiersClosesAndNothingIsDrawn)
{
    struct Case
    {
        const char* name;
        Keys::KeyPress key;
        bool open;
    } cases[] = {
        { "Escape", { ViewKeys::escape, 0, 27 }, false },
        { "Shift+Escape", { ViewKeys::escape, 1, 27 }, true },
        { "Ctrl+Escape", { ViewKeys::escape, 2, 27 }, true },
        { "a letter", { 'A', 0, 'a' }, true },
    };
    for (const auto& c : cases)
    {
        auto view = Make (60);
        // The letter comes first, so Escape has to be found behind another key in the same frame.
        EXPECT_EQ (Run (*view, Sprite::FromSize (100, 100), { { 'B', 0, 'b' }, c.key }), c.open) << c.name;
        // The frame that closes the view ends before drawing, so both lists stay empty.
        EXPECT_EQ (view->frames.size(), c.open ? 1u : 0u) << c.name;
        EXPECT_EQ (view->GetSprites().size(), c.open ? 1u : 0u) << c.name;
    }
}

// The offset the view was drawn with, in view widths (negative: to the left).
float Offset (const TestView::FrameSeen& frame, float width) { return frame.sprite.x / width; }

TEST_F (Views, SlideInHalvesEvery40thOfASecond)
{
    auto view = Make (40);
    // The decay per frame is 0.5 to the power 40 / frame rate, which gives one halving per frame
    // at 40.
    EXPECT_FLOAT_EQ (view->GetSlideDecay(), 0.5f);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (Run (*view, Sprite::FromSize (200, 100)));
    const float expected[] = { -1.0f, -0.5f, -0.25f, -0.125f };
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (Offset (view->frames[(size_t) i], 200.0f), expected[i]) << i;
}

TEST_F (Views, AtTwoHundredFramesTheHundredthStepTakesOverNearTheEnd)
{
    auto view = Make (200);
    // 40 / 200 = 0.2, so five frames together halve the offset, a factor of about 0.871 each.
    const double decay = std::pow (0.5, 0.2);
    EXPECT_NEAR (view->GetSlideDecay(), decay, 1e-6);
    std::vector<float> offsets;
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE (Run (*view, Sprite::FromSize (100, 100)));
        offsets.push_back (-Offset (view->frames.back(), 100.0f));
    }
    EXPECT_FLOAT_EQ (offsets[0], 1.0f) << "the first frame stands a full width aside";
    bool sawLinear = false;
    for (size_t i = 1; i < offsets.size(); ++i)
    {
        // A frame takes off the decay's share, 12.9 % of the offset, until that falls below 0.01
        // (under about 0.077); from there it takes off 0.01. The offset decays from 0.0825 to
        // 0.0718, then drops by hundredths to 0.0018 and last to 0. None lands between 0.0718 and
        // 0.08, so the limit of 0.08 separates the two phases.
        const float before = offsets[i - 1];
        if (before > 0.08f)
            EXPECT_NEAR (offsets[i] / before, decay, 1e-5) << i;
        else if (before > 0.01f)
        {
            EXPECT_NEAR (before - offsets[i], 0.01f, 1e-5) << i;
            sawLinear = true;
        }
        else
            EXPECT_EQ (offsets[i], 0.0f) << i;
    }
    EXPECT_TRUE (sawLinear);
    // Decay alone would still stand at about 0.0045 in the 40th frame; the fixed step is what
    // brings the view exactly to rest.
    EXPECT_EQ (offsets.back(), 0.0f);
    EXPECT_EQ (view->GetSlideOffset(), 0.0f);
}

TEST_F (Views, AViewMadeInPlaceOrFromTheRight)
{
    auto inPlace = Make (60);
    inPlace->SetSlide (0.0f, false);
    Run (*inPlace, Sprite::FromSize (300, 100));
    EXPECT_EQ (inPlace->frames[0].sprite.x, 0.0f);

    auto fromRight = Make (40);
    // The second argument picks the side: true puts the view to the right, so x starts at +300 and
    // halves to 150.
    fromRight->SetSlide (1.0f, true);
    Run (*fromRight, Sprite::FromSize (300, 100));
    Run (*fromRight, Sprite::FromSize (300, 100));
    EXPECT_EQ (fromRight->frames[0].sprite.x, 300.0f);
    EXPECT_EQ (fromRight->frames[1].sprite.x, 150.0f);
}

TEST_F (Views, StateAfterConstruction)
{
    TestView view (standIn.Api(), 1, "overlay", journal);
    EXPECT_EQ (view.GetLayer(), 1);
    EXPECT_TRUE (view.CapturesMouse());
    EXPECT_EQ (view.GetProcessor(), nullptr);
    EXPECT_NE (&view.GetAPI(), static_cast<ModuleAPI*> (&standIn.Api())) << "a host API of its own";
    EXPECT_EQ (view.GetSlideOffset(), 1.0f);
    EXPECT_FLOAT_EQ (view.GetSlideDecay(), 0.0625f) << "the display record's start value, 10 frames per second";
    EXPECT_TRUE (view.TakeChanged());
    EXPECT_FALSE (view.TakeChanged());
}

TEST_F (Views, DrawingHelpersAddStampedSpritesAndSizeTheTexture)
{
    auto view = Make (60);
    view->SetSlide (0.0f, false);
    Texture* texture = view->GetAPI().CreateTexture (1);
    ASSERT_NE (texture, nullptr);
    const float points[] = { 0.0f, 0.5f, 1.0f, 0.5f };
    Sprite textured, lines;
    view->draw = [&] (TestView& self, const Sprite& sprite, const MouseState&, const KeyState&) {
        self.SetSpriteColour (0xff102030);
        Sprite placed = sprite.Sub (0.5f, 0.0f, 0.5f, 0.5f);
        self.DrawTextureSprite (textured, placed, texture);
        self.DrawTextureAndLines (lines, sprite.Sub (0.0f, 0.5f, 1.0f, 0.5f), Sprite::lineStripXY, points, 2, 3.0f, 0.25f,
                                  1.0f);
        return true;
    };
    ASSERT_TRUE (Run (*view, Sprite::FromSize (400, 200)));
    const auto& sprites = view->GetSprites();
    // One sprite comes from the texture helper and two from the lines helper, the frame first and
    // the strip after it.
    ASSERT_EQ (sprites.size(), 3u);
    EXPECT_EQ (sprites[0].texture, texture);
    EXPECT_EQ (sprites[0].x, 200.0f);
    EXPECT_EQ (sprites[0].colour, (ColourRGBA { 0x10, 0x20, 0x30, 0xff }));
    auto& secret = static_cast<SecretTexture&> (*texture);
    EXPECT_EQ (secret.pixelWidth, 200);
    EXPECT_EQ (secret.pixelHeight, 100);
    EXPECT_EQ (textured.texture, texture);

    EXPECT_EQ (sprites[1].texture, nullptr) << "the lines' frame is a plain rectangle";
    EXPECT_EQ (sprites[1].y, 100.0f);
    EXPECT_EQ (sprites[1].h, 100.0f);
    EXPECT_EQ (sprites[2].kind, Sprite::lineStripXY);
    const auto payload = sprites[2].Lines();
    // The sprite keeps the pointer to the points, not a copy, so the array has to live as long as
    // the sprite is used.
    EXPECT_EQ (payload.points, points);
    EXPECT_EQ (payload.count, 2);
    EXPECT_EQ (payload.width, 0.5f) << "at most half the frame";
    EXPECT_EQ (sprites[2].colour, (ColourRGBA { 0x10, 0x20, 0x30, 0xff }));
    EXPECT_EQ (lines.kind, Sprite::lineStripXY);

    // The next frame starts with an empty list.
    view->draw = nullptr;
    // Without a draw function the test view adds one sprite of its own; sprites left from the last
    // frame would make it four.
    ASSERT_TRUE (Run (*view, Sprite::FromSize (400, 200)));
    EXPECT_EQ (view->GetSprites().size(), 1u);
}
} // namespace view_tests
