/*
 * Drives the preferences menu one frame at a time with a made-up pointer and checks what it draws,
 * which page a click opens and when it closes. Most tests build the menu with page makers that
 * only note a name, so a click can be read back from a list; the others use the menu's default
 * makers and look at the views the root has kept. The row a page sits on depends on the host's
 * product name, which a test therefore sets before it builds the menu. DrawFrame answers whether
 * the menu stays open.
 */
#include "ui/PreferencesView.h"

#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "patch/AppDataFolder.h"
#include "tests/FakeInputDevices.h"
#include "tests/SettingsViewsSupport.h"
#include "ui/DirectoriesView.h"
#include "ui/FactoriesView.h"
#include "ui/ProductSelectorView.h"

#include <gtest/gtest.h>

namespace preferences_view_tests
{
using namespace tonvexa::test;

// The members are built in this order: the host needs the API of standIn, and each menu gets
// references to host and root. Menus are locals of the test bodies, so they are gone before the
// fixture is.
struct Menu : ::testing::Test
{
    ControllerStandIn standIn;
    EditionHost host { standIn.Api() };
    KeepingRoot root;
    std::vector<std::string> made;
    const Sprite frame = Sprite::FromSize (1000, 1000);

    Menu() { standIn.SetDisplay (1000, 1000, 96.0f, 60); }

    PreferencesPages RecordingPages()
    {
        // The makers capture the fixture and append to its list. The audio maker also writes the
        // dedicated flag into the name, as that is the one argument a test has to see.
        PreferencesPages pages;
        pages.trackerSelector = [this] (ModuleAPI&, RenderLoop&) -> View* { return Made ("tracker"); };
        pages.audioDevices = [this] (RenderLoop&, TonvexaInterface&, bool dedicated) -> View* {
            return Made (dedicated ? "audio dedicated" : "audio");
        };
        pages.folders = [this] (RenderLoop&, TonvexaInterface&) -> View* { return Made ("folders"); };
        pages.repositories = [this] (ModuleAPI&, RenderLoop&, TonvexaInterface&) -> View* { return Made ("repositories"); };
        pages.graphics = [this] (RenderLoop&, TonvexaInterface&) -> View* { return Made ("graphics"); };
        return pages;
    }
    View* Made (const std::string& name)
    {
        // The page itself is just a placeholder, a second menu without makers; the tests look at
        // the name and the fixture keeps no pointer to the view.
        made.push_back (name);
        return new InPlace<PreferencesView> (host, root, standIn.Controller(), PreferencesPages());
    }
    std::unique_ptr<PreferencesView> MakeMenu()
    {
        return std::make_unique<InPlace<PreferencesView>> (host, root, standIn.Controller(), RecordingPages());
    }
};

TEST_F (Menu, SixBandsInTheCentreHalfOverTheVeil)
{
    auto menu = MakeMenu();
    // Row 0 spans y 250 .. 333.3, so a pointer at y 290 shades the first button and no other.
    ASSERT_TRUE (DrawFrame (*menu, frame, PointerAt (500, 290)));
    const auto& sprites = menu->GetSprites();
    ASSERT_EQ (sprites.size(), 8u) << "light, veil and six buttons";
    EXPECT_EQ (sprites[0].kind, Sprite::light);
    EXPECT_EQ (sprites[1].w, 1000.0f);
    for (int row = 0; row < 6; ++row)
    {
        // The light and the veil come first, hence the offset of 2. Bands are 500 / 6 = 83.33 high
        // and each button is inset by 1 percent: row 1 starts at 250 + 83.33 + 0.83 = 334.17.
        const Sprite& button = sprites[(size_t) row + 2];
        EXPECT_NEAR (button.x, 250.0f + 500.0f * 0.01f, 0.01f);
        EXPECT_NEAR (button.w, 490.0f, 0.01f);
        EXPECT_NEAR (button.y, 250.0f + row * 500.0f / 6.0f + 500.0f / 6.0f * 0.01f, 0.01f);
        EXPECT_EQ (button.depth, row == 0 ? 1.0f : 0.0f) << "hover shade only under the pointer";
    }
}

struct RowCase
{
    const char* product;
    int row;
    const char* page; // "" when nothing opens
};

TEST_F (Menu, EachRowOpensItsPageByEdition)
{
    // Velmora has no tracker entry, so its pages sit one row higher than in Tonvexa 3. An empty
    // page name covers two cases: an entry that makes no page (row 5 of Tonvexa 3, row 4 of
    // Velmora) and Velmora's row 5, which holds no entry at all.
    const RowCase cases[] = {
        { "Tonvexa 3", 0, "tracker" }, { "Tonvexa 3", 1, "audio" },       { "Tonvexa 3", 2, "folders" },
        { "Tonvexa 3", 3, "repositories" }, { "Tonvexa 3", 4, "graphics" }, { "Tonvexa 3", 5, "" },
        { "Velmora", 0, "audio" },     { "Velmora", 1, "folders" },       { "Velmora", 2, "repositories" },
        { "Velmora", 3, "graphics" },  { "Velmora", 4, "" },              { "Velmora", 5, "" },
    };
    for (const auto& c : cases)
    {
        host.host.productName = c.product;
        // The list lives in the fixture and would otherwise carry the names of earlier cases
        // along.
        made.clear();
        auto menu = MakeMenu();
        EXPECT_TRUE (DrawFrame (*menu, frame, ClickAt (PreferencesView::ButtonOf (frame, c.row))))
            << "an entry leaves the menu open; its page takes the menu's place";
        EXPECT_EQ (made, c.page[0] != 0 ? std::vector<std::string> { c.page } : std::vector<std::string>())
            << c.product << " row " << c.row;
    }
    host.host.productName = "Velmora";
    auto menu = MakeMenu();
    EXPECT_EQ (menu->EntryOfRow (5), PreferencesView::Entry::none);
    // Seven sprites are the light, the veil and five buttons.
    DrawFrame (*menu, frame, PointerAt (500, 900));
    EXPECT_EQ (menu->GetSprites().size(), 7u) << "the sixth row stays empty";
}

TEST_F (Menu, DataFolderOpensTheDataFolderAndKeepsTheMenu)
{
    // Addresses collected before the click are thrown away, so the single one found afterwards
    // belongs to the click.
    auto menu = MakeMenu();
    (void) standIn.TakeOpenedAddresses();
    EXPECT_TRUE (DrawFrame (*menu, frame, ClickAt (PreferencesView::ButtonOf (frame, 5))));
    const auto opened = standIn.TakeOpenedAddresses();
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], "file://" + appDataFile ("").getFullPathName().toStdString());
    EXPECT_TRUE (made.empty());
    EXPECT_TRUE (root.opened.empty());
}

TEST_F (Menu, OnlyAFreeClickOutsideTheMenuCloses)
{
    struct Case
    {
        MouseState mouse;
        bool open;
    };
    // The menu covers 250 .. 750 both ways. At y 333 the pointer is still above row 1's button,
    // which starts at 334.17; x 251 is left of the buttons, which start at 255; y 760 is 10 pixels
    // past the lower edge.
    const Case cases[] = {
        { PointerAt (100, 100), true },                   // no click
        { PointerAt (100, 100, true, true), true },       // a click a view above took
        { PointerAt (500, 333, true), true },             // between two buttons, inside the menu
        { PointerAt (251, 251, true), true },             // inside the menu's corner, outside the buttons
        { PointerAt (100, 100, true), false },            // outside
        { PointerAt (500, 760, true), false },            // just below the menu
    };
    for (const auto& c : cases)
    {
        // A fresh menu for each case, since a closing click ends the one it was drawn with.
        auto menu = MakeMenu();
        EXPECT_EQ (DrawFrame (*menu, frame, c.mouse), c.open) << c.mouse.x << "," << c.mouse.y;
        EXPECT_TRUE (made.empty());
    }
}

TEST_F (Menu, AudioDevicesOpenInDedicatedModeWhileADedicatedInputIsMounted)
{
    Behaviour behaviour;
    auto* engine = standIn.Controller().GetEngine();
    ASSERT_NE (engine, nullptr);
    // The engine takes ownership of the device; the menu has to notice it when the row is clicked.
    engine->AdoptDedicatedInputDevice (std::make_unique<FakeInput> ("Hex Box", "ALSA", behaviour));
    auto menu = MakeMenu();
    DrawFrame (*menu, frame, ClickAt (PreferencesView::ButtonOf (frame, 1)));
    // The engine lives in the fixture and outlasts behaviour, a local here, so the device made
    // with it is replaced before the test ends. The name was already noted during the click.
    engine->AdoptDedicatedInputDevice (nullptr);
    EXPECT_EQ (made, std::vector<std::string> { "audio dedicated" });
}

TEST_F (Menu, TheProgramsPagesOpenTheSettingsViews)
{
    // Without a pages argument the menu uses its default makers, and the page lands in root.opened
    // instead of in the list of names.
    auto menu = std::make_unique<InPlace<PreferencesView>> (host, root, standIn.Controller());
    DrawFrame (*menu, frame, ClickAt (PreferencesView::ButtonOf (frame, 4)));
    ASSERT_EQ (root.opened.size(), 1u);
    EXPECT_NE (root.Last<View>(), nullptr);
    EXPECT_EQ (root.opened[0]->GetLayer(), 1);
}

TEST_F (Menu, SelectTrackerPluginsAndPatchesOpenTheirPages)
{
    // Row 0 "SELECT TRACKER", row 2 "PLUGINS", row 3 "PATCHES".
    auto menu = std::make_unique<InPlace<PreferencesView>> (host, root, standIn.Controller());
    DrawFrame (*menu, frame, ClickAt (PreferencesView::ButtonOf (frame, 0)));
    ASSERT_NE (root.Last<ProductSelectorView>(), nullptr);
    EXPECT_EQ (root.Last<View>()->GetLayer(), 1);
    // Each click gets a new menu, while the root goes on collecting views; that is why the newest
    // one is checked by its type.
    menu = std::make_unique<InPlace<PreferencesView>> (host, root, standIn.Controller());
    DrawFrame (*menu, frame, ClickAt (PreferencesView::ButtonOf (frame, 3)));
    ASSERT_NE (root.Last<FactoriesView>(), nullptr);
    EXPECT_EQ (root.Last<View>()->GetLayer(), 1);
    menu = std::make_unique<InPlace<PreferencesView>> (host, root, standIn.Controller());
    DrawFrame (*menu, frame, ClickAt (PreferencesView::ButtonOf (frame, 2)));
    ASSERT_NE (root.Last<DirectoriesView>(), nullptr);
    EXPECT_EQ (root.Last<View>()->GetLayer(), 1);
}

TEST_F (Menu, HundredFramesOfThePageAllocateNothing)
{
    // The menu is built before the counting starts, so the zero applies to drawing and not to
    // construction.
    auto view = MakeMenu();
    EXPECT_EQ (AllocationsOverHundredFrames (*view, frame), 0u);
}
} // namespace preferences_view_tests
