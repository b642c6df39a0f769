#include "ui/FirstRunViews.h"

#include "app/MotherModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "render/FontCache.h"
#include "render/Texture.h"
#include "tests/RasterFixture.h"
#include "tests/ControllerStandIn.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/SettingsViewsSupport.h"
#include "ui/KeyCodes.h"
#include "ui/MainComponent.h"
#include "ui/WarningView.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace first_run_views_tests
{
using namespace tonvexa::test;

// The views drawn in place from their first frame.
struct InPlaceSelector final : ProductSelectorView
{
    // slideOffset belongs to the base class, so it cannot go in the initializer list and is set
    // once the base constructor has run. The cell and button rectangles the tests compute contain
    // no slide, so with another offset the clicks could miss.
    InPlaceSelector (ModuleAPI& api, RenderLoop& root) : ProductSelectorView (api, root, 1) { slideOffset = 0.0f; }
};
struct InPlaceTerms final : EULAView
{
    InPlaceTerms (ModuleAPI& api, RenderLoop& root) : EULAView (api, root) { slideOffset = 0.0f; }
};
struct InPlaceAccessWarning final : WriteAccessWarningView
{
    InPlaceAccessWarning (TonvexaInterface& c, ModuleAPI& api, RenderLoop& root, const std::string& folder)
        : WriteAccessWarningView (c, api, root, folder)
    {
        slideOffset = 0.0f;
    }
};

// Coordinates are cut to whole pixels, so 612.5 becomes 612. Keep targets at least a pixel inside
// the rectangle they are meant to hit.
MouseState PointerAt (float x, float y, bool click = false)
{
    MouseState mouse;
    mouse.x = (int) x;
    mouse.y = (int) y;
    mouse.clicked = click ? 1 : 0;
    return mouse;
}

MouseState CentreOf (const Sprite& s, bool click = false) { return PointerAt (s.x + s.w * 0.5f, s.y + s.h * 0.5f, click); }

// Runs one frame and hands back whether the view wants to stay open. The key state is new on each
// call, so no key input carries over between frames.
bool Draw (View& view, const Sprite& sprite, const MouseState& mouse)
{
    KeyState keys;
    return view.Frame (sprite, Sprite(), mouse, keys);
}

struct FirstRun : ::testing::Test
{
    // Declaration order matters: root is built from standIn's controller, so standIn must come
    // first, and it is destroyed after root.
    ControllerStandIn standIn;
    DataFolderScenario data;
    MainComponent root { standIn.Controller(), nullptr, {} };
    const Sprite frame = Sprite::FromSize (1000, 500);

    FirstRun()
    {
        standIn.SetDisplay (1000, 500, 96.0f, 60);
        data.Fresh();
        // Kind 0 stands for nothing chosen, and an empty networking setting gives the six-entry
        // row that most cell positions in these tests assume.
        standIn.Api().SetInstrumentKind (0);
        standIn.Api().StoreString ("networking", "");
    }
    // Puts the kind back to 0 so that one set by a test does not outlive it. The body runs before
    // the members are destroyed, so standIn can still be used here.
    ~FirstRun() override { standIn.Api().SetInstrumentKind (0); }

    // Cell i of the selector's row as the view places it.
    static Sprite SelectorCell (const Sprite& sprite, int i, int n)
    {
        // Repeats the view's own layout: a 1000 x 500 frame gives a 500 square, scaled to a panel
        // 450 wide. If the view's proportions change, these must change too, or the clicks land
        // elsewhere.
        const Sprite panel = sprite.FitAspect (1.0f).ScaleCentred (0.9f);
        return ProductSelectorView::CellOf (ProductSelectorView::StripOf (panel.SliceY (0.3f, 0.5f), n), i, n);
    }
    // The terms view has its row in another place, a 2:1 area in the upper part of the whole
    // sprite, so SelectorCell cannot be used for it.
    static Sprite TermsCell (const Sprite& sprite, int i, int n)
    {
        return ProductSelectorView::CellOf (ProductSelectorView::StripOf (sprite.SliceY (0.05f, 0.4f).FitAspect (2.0f), n), i, n);
    }
    // Recognises an icon by its texture having something in layer 2, which sets it apart from the
    // view's other sprites. The null check comes first because a sprite may have no texture.
    int IconSprites (View& view)
    {
        int count = 0;
        for (const auto& s : view.GetSprites())
            if (s.texture != nullptr && s.texture->GetLayer (2).Length() > 0)
                ++count;
        return count;
    }
};

TEST_F (FirstRun, SelectorRowHasSixOrSevenCellsByNetworking)
{
    for (const bool networking : { false, true })
    {
        // Stored before the view is built, so the setting already holds when the view works out
        // its entries.
        standIn.Api().StoreString ("networking", networking ? "on" : "");
        InPlaceSelector view (standIn.Api(), root);
        const int n = networking ? 7 : 6;
        EXPECT_EQ (view.EntryCount(), n);
        ASSERT_TRUE (Draw (view, frame, PointerAt (0, 0)));
        EXPECT_EQ (IconSprites (view), n) << "networking " << networking;
        // The strip is n:1 inside its slice, so cells get narrower with seven.
        const auto cell = SelectorCell (frame, 0, n);
        // Each cell takes 0.9 of its share of the 450 wide strip: 450 / 6 * 0.9 = 67.5 with six
        // cells, about 57.86 with seven.
        EXPECT_NEAR (cell.w, 450.0f / (float) n * 0.9f, 0.01f);
    }
}

// Each case presets a kind, may click a cell, then presses "Select", which must finish the view
// and send one command naming the tracker. Kind 0 falls back to "Tonvexa 3", so the button works
// without a choice.
TEST_F (FirstRun, SelectorChoosesOnClicksAndLoadsTheTracker)
{
    struct Case
    {
        const char* name;
        int preset;
        int clickCell; // -1: none
        bool dragEnd;
        const char* tracker;
    } cases[] = {
        { "nothing chosen loads the guitar tracker", 0, -1, false, "Tonvexa 3" },
        { "a tracker's reported kind is preselected", 20, -1, false, "Quellor 3" },
        { "a click on the wind icon", 0, 4, false, "Aerivo 3" },
        { "a click ending a drag chooses nothing", 0, 4, true, "Tonvexa 3" },
        { "a click on the chosen icon changes nothing", 30, 3, false, "Cordaro 3" },
    };
    for (const auto& c : cases)
    {
        standIn.Api().SetInstrumentKind (c.preset);
        InPlaceSelector view (standIn.Api(), root);
        EXPECT_EQ (view.GetSelection(), c.preset) << c.name;
        if (c.clickCell >= 0)
        {
            // In the drag case the state has clicked 0 and dragEnded 1, so the pointer rests on
            // the icon without a click being reported.
            auto mouse = CentreOf (SelectorCell (frame, c.clickCell, 6), ! c.dragEnd);
            mouse.dragEnded = c.dragEnd ? 1u : 0u;
            ASSERT_TRUE (Draw (view, frame, mouse)) << c.name;
        }
        EXPECT_EQ (view.TrackerName(), c.tracker) << c.name;
        // "Select" lies in the whole view's lower part: (425, 400, 150, 50).
        EXPECT_FALSE (Draw (view, frame, PointerAt (500, 425, true))) << c.name;
        // Taken in every round, so that a command from one case is not counted in the next.
        const auto commands = standIn.TakeCommands();
        ASSERT_EQ (commands.size(), 1u) << c.name;
        EXPECT_NE (commands[0].find (std::string ("'") + c.tracker + "'"), std::string::npos) << commands[0];
    }
    EXPECT_EQ (ProductSelectorView::SelectRectOf (frame).x, 425.0f);
    // The top edge is at 0.8 of the height: 400 of 500 above, 800 of 1000 here. The tall frame
    // tells the two layouts apart, since a centred square 500 wide would end at 750, above the
    // button.
    EXPECT_EQ (ProductSelectorView::SelectRectOf (Sprite::FromSize (500, 1000)).y, 800.0f) << "whole view, not the panel";
}

TEST_F (FirstRun, EntryTitleFollowsTheSelection)
{
    InPlaceSelector view (standIn.Api(), root);
    // Hovering with nothing chosen shows the title area, still empty: only a change draws it.
    ASSERT_TRUE (Draw (view, frame, CentreOf (SelectorCell (frame, 1, 6))));
    // The title has no accessor, so it is found by size: as wide as the 450 panel and 225 * 0.15 =
    // 33.75 high. The pointer is kept across both SetSelection calls with no frame between them,
    // so the new text has to appear in the same texture.
    const Sprite* title = nullptr;
    for (const auto& s : view.GetSprites())
        if (std::fabs (s.h - 225.0f * 0.15f) < 0.01f && s.w == 450.0f)
            title = &s;
    ASSERT_NE (title, nullptr);
    EXPECT_FALSE (title->texture->FindText ("TONVEXA 3 HEX"));
    view.SetSelection (17);
    EXPECT_TRUE (title->texture->FindText ("TONVEXA 3 HEX"));
    view.SetSelection (12345);
    EXPECT_TRUE (title->texture->FindText ("TONVEXA 3")) << "a kind not in the table";
    EXPECT_EQ (view.TrackerName(), "Tonvexa 3");
}

TEST_F (FirstRun, WarningTextsByBuild)
{
    {
        InPlaceAccessWarning view (standIn.Controller(), standIn.Api(), root, "/data/here");
        EXPECT_EQ (view.GetMessage(), "Error: no permission given to Tonvexa to access its data files. "
                                      "Please give Tonvexa access to continue.");
        ASSERT_TRUE (Draw (view, frame, PointerAt (0, 0)));
        const auto& sprites = view.GetSprites();
        ASSERT_EQ (sprites.size(), 4u);
        EXPECT_EQ (sprites[0].kind, Sprite::light);
        EXPECT_TRUE (sprites[3].texture->FindText ("Data folder: /data/here"));
        // The 5:3 panel in the centred square: (250, 100, 500, 300).
        const auto panel = WriteAccessWarningView::PanelOf (frame);
        EXPECT_EQ (panel.x, 250.0f);
        EXPECT_EQ (panel.h, 300.0f);
        EXPECT_TRUE (Draw (view, frame, PointerAt (500, 250, true))) << "never closes by itself";
    }
    ControllerStandIn plugin ((int) juce::AudioProcessor::wrapperType_VST3);
    InPlaceAccessWarning view (plugin.Controller(), plugin.Api(), root, "/x");
    EXPECT_EQ (view.GetMessage(), "Error: The host application does not permit Tonvexa access Tonvexa's data folder. "
                                  "Please give Tonvexa access to continue.");
}

// The expected rows agree with 80 columns of cells 0.35 times as wide as high, which gives 28 /
// aspect: 10 at 2.8, 14 at 2.0, and 12.6 taken up to 13 at 2.22. At 4.0 that would be only 7, yet
// 10 is expected. The small slack on the width allows for float rounding.
TEST (TermsLayout, RowsAndGlyphWidthsByAspect)
{
    struct Case
    {
        float aspect;
        int rows;
    } cases[] = { { 2.8f, 10 }, { 4.0f, 10 }, { 2.22f, 13 }, { 2.0f, 14 } };
    for (const auto& c : cases)
    {
        int rows = 0;
        float b = 0.0f, w = 0.0f;
        EULAView::GridOf (c.aspect, rows, b, w);
        EXPECT_EQ (rows, c.rows) << c.aspect;
        EXPECT_LE (80.0f * w, 1.0f + 1e-6f) << c.aspect;
    }
}

TEST (TermsLayout, TermsTextStaysInTheDrawnRange)
{
    const std::string text = EULAView::kTermsText;
    EXPECT_GT (text.size(), 2500u);
    // A byte outside ASCII fails whether char is signed or not: it is either negative or above
    // 122.
    for (const char c : text)
        EXPECT_TRUE (c == '\n' || (c >= 32 && c <= 122)) << (int) c;
}

TEST (TermsLayout, MarkerTextUnderTwoTimeZones)
{
    // Day and hour carry no leading zero, while minutes and seconds have two digits. The hour runs
    // from 1 to 12 with am or pm.
    const std::regex pattern (R"(EULA accepted ([1-9]|[12][0-9]|3[01]) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                              R"(\d{4} ([1-9]|1[0-2]):[0-5]\d:[0-5]\d(am|pm))");
    const char* old = std::getenv ("TZ");
    // Copied at once, because the setenv calls below may invalidate the pointer that getenv
    // returned.
    const std::string saved = old != nullptr ? old : "";
    // 2025-03-05 21:07:03 UTC.
    const juce::Time moment ((juce::int64) 1741208823000);
    std::vector<std::string> texts;
    // POSIX zone strings count the offset westwards, so "JST-9" is nine hours ahead of UTC:
    // 21:07:03 on 5 March becomes 6:07:03am on the 6th.
    for (const char* zone : { "UTC0", "JST-9" })
    {
        setenv ("TZ", zone, 1);
        tzset();
        texts.push_back (EULAView::MarkerText (moment));
        EXPECT_TRUE (std::regex_match (texts.back(), pattern)) << texts.back();
    }
    // The zone belongs to the whole process, so later tests would see the change. A variable that
    // was absent is removed again, and tzset makes the C library read the restored state.
    if (old != nullptr)
        setenv ("TZ", saved.c_str(), 1);
    else
        unsetenv ("TZ");
    tzset();
    EXPECT_EQ (texts[0], "EULA accepted 5 Mar 2025 9:07:03pm");
    EXPECT_EQ (texts[1], "EULA accepted 6 Mar 2025 6:07:03am");
}

TEST_F (FirstRun, TermsShowOnlyAfterAnInstrumentIsChosen)
{
    InPlaceTerms view (standIn.Api(), root);
    ASSERT_TRUE (Draw (view, frame, PointerAt (0, 0)));
    EXPECT_EQ (view.GetDrawnGlyphs(), 0);
    // One click frame both selects kind 20 and draws the terms; no further frame is needed.
    ASSERT_TRUE (Draw (view, frame, CentreOf (TermsCell (frame, 2, 6), true)));
    EXPECT_EQ (view.GetSelection(), 20);
    EXPECT_GT (view.GetDrawnGlyphs(), 100);
    EXPECT_EQ (view.GetLastRows(), 13) << "the text area of this view";

    // A reported kind preselects: the terms show at once.
    standIn.Api().SetInstrumentKind (50);
    InPlaceTerms preset (standIn.Api(), root);
    ASSERT_TRUE (Draw (preset, frame, PointerAt (0, 0)));
    EXPECT_GT (preset.GetDrawnGlyphs(), 100);
}

TEST_F (FirstRun, TermsScrollByHoverAndWheelWithinLimits)
{
    standIn.Api().SetInstrumentKind (10);
    InPlaceTerms view (standIn.Api(), root);
    const auto area = EULAView::TermsAreaOf (frame);
    const auto top = PointerAt (area.x + area.w * 0.5f, area.y + 2);
    const auto bottom = PointerAt (area.x + 5, area.y + area.h - 2);
    // Rests in neither scrolling zone, so the wheel frame below shows the wheel's effect alone:
    // from -2 to -6.
    const auto middle = PointerAt (area.x + area.w * 0.5f, area.y + area.h * 0.5f);
    ASSERT_TRUE (Draw (view, frame, top));
    EXPECT_EQ (view.GetScroll(), 0.0f) << "stops at 0";
    // Each frame near the bottom edge moves the text by one line, so two frames give -2.
    ASSERT_TRUE (Draw (view, frame, bottom));
    ASSERT_TRUE (Draw (view, frame, bottom));
    EXPECT_EQ (view.GetScroll(), -2.0f);
    auto wheel = middle;
    wheel.wheelY = -1.0f;
    ASSERT_TRUE (Draw (view, frame, wheel));
    EXPECT_EQ (view.GetScroll(), -6.0f) << "one wheel unit is four lines";
    // A hundred more lines from -6 would reach -106, so the loop is sure to run into the limit at
    // -73.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (Draw (view, frame, bottom));
    EXPECT_EQ (view.GetScroll(), -73.0f);
    EXPECT_GT (view.GetDrawnGlyphs(), 0) << "the end of the text is still on screen";
    // The accept button lies in the bottom third: resting on it scrolls towards the end.
    ASSERT_TRUE (Draw (view, frame, top));
    ASSERT_TRUE (Draw (view, frame, CentreOf (EULAView::AcceptRectOf (area))));
    EXPECT_EQ (view.GetScroll(), -73.0f);
}

TEST_F (FirstRun, SkippedBytesAndWordWrap)
{
    // Bytes outside 32..122 give neither a glyph nor a column; a blank at column 71 or more ends
    // the line, so a word crossing column 71 is not broken.
    struct Probe final : EULAView
    {
        using EULAView::EULAView;
    };
    standIn.Api().SetInstrumentKind (10);
    InPlaceTerms view (standIn.Api(), root);
    ASSERT_TRUE (Draw (view, frame, PointerAt (0, 0)));
    const auto& sprites = view.GetSprites();
    int widest = 0;
    float rowY = -1.0f;
    int inRow = 0;
    for (const auto& s : sprites)
    {
        bool glyph = false;
        // Goes past 122 on purpose, so that a sprite drawn for one of "{" to "~" would count as a
        // glyph and reach the check below.
        for (int k = 32; k < 127; ++k)
            glyph = glyph || s.texture == view.GetGlyph (k);
        if (! glyph)
            continue;
        // A change of y starts a new row, so the count relies on the glyphs of one row following
        // each other in the sprite list.
        if (s.y != rowY)
        {
            rowY = s.y;
            inRow = 0;
        }
        widest = std::max (widest, ++inRow);
        for (const char* skipped : { "{", "|", "}", "~" })
            EXPECT_NE (s.texture, view.GetGlyph (skipped[0]));
    }
    EXPECT_GE (widest, 60);
    EXPECT_LE (widest, 80);
}

TEST_F (FirstRun, AcceptWritesTheMarkerAndLoadsTheTracker)
{
    standIn.Api().SetInstrumentKind (30);
    InPlaceTerms view (standIn.Api(), root);
    const auto accept = CentreOf (EULAView::AcceptRectOf (EULAView::TermsAreaOf (frame)), true);
    EXPECT_FALSE (Draw (view, frame, accept));
    // The marker goes to the "Tonvexa 3" folder even though kind 30 loads "Cordaro 3"; the folder
    // does not follow the chosen instrument.
    const auto marker = EULAView::MarkerFile (appDataFile ("EULA/Tonvexa 3"));
    EXPECT_EQ (marker.getFileName(), "3.0.75.txt");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (marker.loadFileAsData (bytes));
    const std::string text ((const char*) bytes.getData(), bytes.getSize());
    // regex_match must cover the whole file, so even a line break at the end would fail. The
    // moment is the current time, so only its form can be checked.
    EXPECT_TRUE (std::regex_match (text, std::regex (R"(EULA accepted \d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d\d:\d\d(am|pm))")))
        << text;
    const auto commands = standIn.TakeCommands();
    ASSERT_EQ (commands.size(), 1u);
    EXPECT_NE (commands[0].find ("'Cordaro 3'"), std::string::npos) << commands[0];
}

TEST_F (FirstRun, AMarkerThatCannotBeWrittenIsShownAndKeepsTheTerms)
{
    standIn.Api().SetInstrumentKind (10);
    const auto folder = appDataFile ("EULA/Tonvexa 3");
    ASSERT_TRUE (folder.setReadOnly (true, false));
    // Tries the folder out first: a user such as root can write despite the read-only flag, and
    // the failure could not be provoked then.
    if (EULAView::MarkerFile (folder).create().wasOk())
    {
        folder.setReadOnly (false, false);
        GTEST_SKIP() << "running with rights that ignore a read-only folder";
    }
    InPlaceTerms view (standIn.Api(), root);
    const auto accept = CentreOf (EULAView::AcceptRectOf (EULAView::TermsAreaOf (frame)), true);
    EXPECT_TRUE (Draw (view, frame, accept)) << "the terms stay";
    // Write access returns before the remaining checks, so a failure there cannot leave the folder
    // locked. The frame above uses EXPECT for the same reason: ASSERT would return before this
    // line.
    folder.setReadOnly (false, false);
    EXPECT_FALSE (view.GetWriteError().empty());
    EXPECT_EQ (root.GetPendingOpenCount(), 1) << "a warning names the failure";
    EXPECT_TRUE (standIn.TakeCommands().empty()) << "nothing loaded";
}

TEST_F (FirstRun, HundredFramesOfTheTermsAllocateNothing)
{
    // With a kind preset the terms show from the first frame, so the counted frames include
    // drawing the glyphs.
    standIn.Api().SetInstrumentKind (10);
    InPlaceTerms view (standIn.Api(), root);
    EXPECT_EQ (tonvexa::test::AllocationsOverHundredFrames (view, frame), 0u);
}
} // namespace first_run_views_tests

// Each glyph texture of the terms, played as the atlas plays it into a square cell or one of the
// shape the terms grid shows it in (0.35 times as wide as high), keeps its ink off the cell's
// left and right edges: a letter cut there reads as another ("M" as "N", "W" as "V").
TEST (TermsLayout, EveryGlyphFitsItsTexture)
{
    FontCache fonts;
    const std::pair<int, int> cells[] = { { 32, 32 }, { 64, 64 }, { 10, 28 }, { 14, 40 }, { 21, 60 } };
    for (const auto& [w, h] : cells)
        for (int code = EULAView::kFirstGlyph; code <= EULAView::kLastDrawnByte; ++code)
        {
            // A new texture for each character and cell size, so nothing drawn earlier adds to the
            // ink counted here.
            SecretTexture glyph;
            EULAView::DrawGlyph (glyph, code);
            const auto image = tonvexa::test::Render (glyph.GetLayer (0), juce::Image::ARGB, fonts, w, h);
            int lit = 0;
            bool atEdge = false;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (image.getPixelAt (x, y).getBrightness() > 0.1f)
                    {
                        ++lit;
                        atEdge = atEdge || x == 0 || x == w - 1;
                    }
            EXPECT_FALSE (atEdge) << "'" << (char) code << "' in " << w << " x " << h;
            // A blank must stay off the edges too but has no ink to find, so it alone is exempt
            // from this check.
            if (code != ' ')
                EXPECT_GT (lit, 0) << "'" << (char) code << "' in " << w << " x " << h;
        }
}
