/*
 * Tests the graphics settings page from the user's choices to the style file. The page takes its
 * starting values from the style object shared through the Api, turns the choices into text,
 * writes that text on Apply and opens a warning in the root. Tests therefore change the style
 * before Make, draw one frame with the pointer at rest, and then click or turn a selector. A draw
 * that returns false means the page is done. The fixture puts the shared style back and deletes
 * the file, so tests do not affect each other.
 */
#include "ui/GraphicsSettingsView.h"

#include "patch/AppDataFolder.h"
#include "render/ModuleStyle.h"
#include "tests/SettingsViewsSupport.h"
#include "ui/WarningView.h"

#include <gtest/gtest.h>

#include <clocale>
#include <unistd.h>

namespace graphics_settings_tests
{
using namespace tonvexa::test;
using Names = std::vector<std::string>;

// The file ends with one zero byte. It is appended by count because a plain string literal
// converted to std::string would stop at it.
const std::string kDefaultFile = std::string ("style : Style\n{\n   depth : default\n   brightness : 0.200000\n"
                                              "   lineheight : 1.000000\n}\n")
                                 + std::string (1, '\0');

// Gives a test a 1000 x 1000 display at density 96 and no style file. A test that needs an
// existing file has to write it itself.
struct Graphics : ::testing::Test
{
    ControllerStandIn standIn;
    KeepingRoot root;
    ModuleStyle savedStyle;
    const Sprite frame = Sprite::FromSize (1000, 1000);
    const juce::File styleFile = appDataFile ("Preferences").getChildFile ("style.txt");

    Graphics()
    {
        standIn.SetDisplay (1000, 1000, 96.0f, 60);
        // Copied by value, since tests write straight into the shared object.
        savedStyle = *standIn.Api().GetStyle();
        (void) styleFile.deleteFile();
    }
    // The body runs before the members are destroyed, so standIn can still be reached to restore
    // the style.
    ~Graphics() override
    {
        *standIn.Api().GetStyle() = savedStyle;
        (void) styleFile.deleteFile();
    }
    ModuleStyle& Style() { return *standIn.Api().GetStyle(); }
    std::unique_ptr<GraphicsSettingsView> Make (const Names& typefaces = { "DejaVu Sans" })
    {
        return std::make_unique<InPlace<GraphicsSettingsView>> (standIn.Api(), root, standIn.Controller(), typefaces);
    }
    std::string FileBytes() const
    {
        // Conversion to text can end at the closing zero byte. If the sizes differ, the raw bytes
        // are returned, so the comparison covers that byte as well. A missing file gives an empty
        // string.
        juce::MemoryBlock block;
        (void) styleFile.loadFileAsData (block);
        return block.toString().toStdString().size() == block.getSize()
                   ? block.toString().toStdString()
                   : std::string ((const char*) block.getData(), block.getSize());
    }
    // The Apply and Restore buttons at the page's current row height.
    static Rect ButtonAt (const Sprite& frame, int rowPx, float x)
    {
        // k is one row as a fraction of the frame: 38 px of 1000 gives 0.038, which puts the
        // buttons at 12 * 0.038 = 0.456. The tests pass x = 0.3 for Apply and 0.5 for Restore.
        const float k = (float) rowPx / frame.h;
        return frame.FitAspect (1.0f).Sub (x, 12.0f * k, 0.2f, k);
    }
};

TEST_F (Graphics, StyleTextBytes)
{
    GraphicsSettingsView::Choices defaults;
    EXPECT_EQ (GraphicsSettingsView::MakeStyleText (defaults), kDefaultFile);

    GraphicsSettingsView::Choices changed;
    // Lines for fonts, arrow keys, thumbs and tooltips appear once their choice leaves the
    // default; the default text above has none of them. Their order in the file is fixed, whatever
    // the order of assignment here.
    changed.depth = 0;
    changed.flat = true;
    changed.brightness = 2;
    changed.lineHeight = 2;
    changed.arrowKeys = 1;
    changed.moduleFont = "DejaVu Serif";
    changed.defaultFont = "DejaVu Sans";
    changed.thumbs = true;
    changed.tooltips = false;
    EXPECT_EQ (GraphicsSettingsView::MakeStyleText (changed),
               std::string ("style : Style\n{\n   depth : flat\n   brightness : 0.350000\n   lineheight : 1.500000\n"
                            "   font default : \"DejaVu Sans\"\n   font module : \"DejaVu Serif\"\n"
                            "   keys arrows : navigation\n   thumbs : enabled\n   tooltips : disabled\n}\n")
                   + std::string (1, '\0'));

    // Bracketed or empty font names write no font line; brightness counts only in the flat look.
    GraphicsSettingsView::Choices bracketed;
    bracketed.moduleFont = "[Module Font]";
    bracketed.defaultFont = "";
    bracketed.brightness = 2;
    // Item 0 is the smallest text, 0.7; items 1 and 2 stand for 1.0 and 1.5.
    bracketed.lineHeight = 0;
    const auto text = GraphicsSettingsView::MakeStyleText (bracketed);
    EXPECT_EQ (text.find ("font"), std::string::npos);
    EXPECT_NE (text.find ("brightness : 0.200000"), std::string::npos);
    EXPECT_NE (text.find ("lineheight : 0.700000"), std::string::npos);
    EXPECT_EQ (text.find ("scale"), std::string::npos);
}

TEST_F (Graphics, StyleNumbersUnderADecimalCommaLocale)
{
    // Copied into a string because a later setlocale call may overwrite the buffer it returns.
    const std::string previous = std::setlocale (LC_NUMERIC, nullptr);
    const char* chosen = nullptr;
    // Systems spell and install locales differently. A failed setlocale returns null and changes
    // nothing, so the loop can simply try the next name.
    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8" })
        if (std::setlocale (LC_NUMERIC, name) != nullptr)
        {
            chosen = name;
            break;
        }
    if (chosen == nullptr)
        GTEST_SKIP() << "no decimal-comma locale installed";
    const auto text = GraphicsSettingsView::MakeStyleText ({});
    // The locale is restored before the check, so a failure cannot leave the decimal comma to
    // later tests.
    std::setlocale (LC_NUMERIC, previous.c_str());
    EXPECT_EQ (text, kDefaultFile) << chosen;
}

TEST_F (Graphics, ApplyWritesTheFileAndOpensTheRestartWarning)
{
    // Set before Make, because the page reads it when it is built; it accounts for the "keys
    // arrows" line in the file below.
    Style().arrowKeys = "navigation";
    auto view = Make();
    const int rowPx = GraphicsSettingsView::RowPixels (96.0f, 1.0f);
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    EXPECT_FALSE (DrawFrame (*view, frame, ClickAt (ButtonAt (frame, rowPx, 0.3f))));
    EXPECT_EQ (FileBytes(), std::string ("style : Style\n{\n   depth : default\n   brightness : 0.200000\n"
                                         "   lineheight : 1.000000\n   keys arrows : navigation\n}\n")
                                + std::string (1, '\0'));
    auto* warning = root.Last<WarningView>();
    ASSERT_NE (warning, nullptr);
    EXPECT_EQ (warning->GetMessage(), GraphicsSettingsView::kRestartMessage);

    // Restore empties the file.
    auto second = Make();
    ASSERT_TRUE (DrawFrame (*second, frame, PointerAt (0, 0)));
    EXPECT_FALSE (DrawFrame (*second, frame, ClickAt (ButtonAt (frame, rowPx, 0.5f))));
    // The file must still exist with length 0; deleting it would not pass.
    EXPECT_TRUE (styleFile.existsAsFile());
    EXPECT_EQ (styleFile.getSize(), 0);
    EXPECT_EQ (root.Last<WarningView>()->GetMessage(), GraphicsSettingsView::kRestartMessage);
}

TEST_F (Graphics, AFailedWriteShowsTheErrorAndKeepsTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: a read-only folder stays writable";
    const juce::File folder = appDataFile ("Preferences");
    ASSERT_TRUE (styleFile.replaceWithText ("old"));
    // The folder alone becomes read-only, not the file in it. Overwriting the file in place would
    // still succeed and lose "old", so the write has to go through a new file in the folder to
    // pass.
    ASSERT_TRUE (folder.setReadOnly (true, false));
    const auto error = GraphicsSettingsView::WriteStyleFile (kDefaultFile);
    (void) folder.setReadOnly (false, false);
    // The folder is writable again before the checks, so a failed one leaves nothing locked and
    // the destructor can delete the file.
    EXPECT_NE (error.find (styleFile.getFullPathName().toStdString()), std::string::npos) << error;
    EXPECT_EQ (styleFile.loadFileAsString(), "old");

    // Through the page: the warning tells the error, not the restart.
    ASSERT_TRUE (folder.setReadOnly (true, false));
    auto view = Make();
    DrawFrame (*view, frame, PointerAt (0, 0));
    DrawFrame (*view, frame, ClickAt (ButtonAt (frame, GraphicsSettingsView::RowPixels (96.0f, 1.0f), 0.3f)));
    (void) folder.setReadOnly (false, false);
    ASSERT_NE (root.Last<WarningView>(), nullptr);
    EXPECT_NE (root.Last<WarningView>()->GetMessage(), GraphicsSettingsView::kRestartMessage);
    EXPECT_EQ (styleFile.loadFileAsString(), "old");
}

TEST_F (Graphics, FontFilter)
{
    // Near pairs pin down the matching. Case counts: "Sana" goes and "sana" stays. Whole words
    // count: "Noto Sans" and "Tamil Sangam" go, while "NotoSerif", "Notos" and "Tamilx" stay.
    // Spelling counts: "Bagdad" goes, "Baghdad" stays. The kept names hold their order.
    const Names names = { "Arial Hebrew", "ARIAL HEBREW", "Baghdad", "Bagdad", "Al Bayan Beirut", "Noto Sans",
                          "NotoSerif", "Notos", "Tamil Sangam", "Tamilx", "Webdings", "wingdings", "Zapf Dingbats",
                          "DamasCus", "Some ornaments", "text naskh", "Naskh Arabic", "Sana", "sana", "DejaVu Sans",
                          "Kokonor", "Urdu Typesetting", "Arial" };
    const Names kept = { "Baghdad", "NotoSerif", "Notos", "Tamilx", "wingdings", "text naskh", "sana", "DejaVu Sans",
                         "Arial" };
    EXPECT_EQ (GraphicsSettingsView::FilterTypefaceNames (names), kept);
}

TEST_F (Graphics, SelectorsTextsAndSharedFlags)
{
    // "Noto Sans" is passed in to show that the page filters its list: both font drums below lack
    // it.
    auto view = Make ({ "DejaVu Sans", "Noto Sans" });
    for (DedoridModule::SlotMachineSelector* s : std::initializer_list<DedoridModule::SlotMachineSelector*> {
             &view->depth, &view->shader, &view->arrowKeys, &view->tooltips, &view->thumbs })
    {
        EXPECT_EQ (s->GetCount(), 2);
        // Index 2 is one past the last of two items and gives "?" instead of reading beyond the
        // list; brightness has a third item there.
        EXPECT_EQ (s->GetItemText (2), "?");
    }
    EXPECT_EQ (view->brightness.GetItemText (2), "Brighter");
    EXPECT_EQ (view->lineHeight.GetItemText (0), "Small Text");

    // Default font names match no entry: the drums show the bracketed entries.
    EXPECT_EQ (view->moduleFont.fontList, (Names { "[Module Font]", "DejaVu Sans" }));
    EXPECT_EQ (view->defaultFont.fontList, (Names { "[Default Font]", "DejaVu Sans" }));
    EXPECT_EQ (view->moduleFont.Get(), 0);
    // Entry 0 is the bracketed one, so 1 is the first real typeface, and CurrentChoices reports it
    // by name.
    view->defaultFont.Set (1);
    EXPECT_EQ (view->defaultFont.Get(), 1);
    EXPECT_EQ (view->CurrentChoices().defaultFont, "DejaVu Sans");

    // Tooltips off acts at once on the shared style.
    view->tooltips.Set (0);
    EXPECT_EQ (Style().tooltips, 0);
    EXPECT_EQ (view->tooltips.Get(), 0);
    view->thumbs.Set (1);
    EXPECT_EQ (Style().thumbs, 1);
}

TEST_F (Graphics, InitialValuesFromTheStyle)
{
    // The first four fields go into the shared style, the last four are the selector items
    // expected from them.
    struct Case
    {
        std::uint8_t flat;
        float grey, lineHeight;
        const char* arrows;
        int depth, brightness, line, arrowItem;
    };
    // Flat look gives depth 0, otherwise 1. Grey 0.2, 0.25 and 0.35 select brightness 0, 1 and 2
    // in the flat look; in the other look 0.2 selects 1. Line height 1.3 matches no item exactly
    // and selects the middle one. An empty arrow setting counts as "patchchange", an unknown word
    // as navigation.
    const Case cases[] = {
        { 0, 0.2f, 1.0f, "patchchange", 1, 1, 1, 0 }, { 1, 0.35f, 0.7f, "navigation", 0, 2, 0, 1 },
        { 1, 0.25f, 1.5f, "", 0, 1, 2, 0 },            { 1, 0.2f, 1.3f, "other", 0, 0, 1, 1 },
    };
    for (const auto& c : cases)
    {
        Style().flat = c.flat;
        Style().backgroundGrey = c.grey;
        Style().lineHeight = c.lineHeight;
        Style().arrowKeys = c.arrows;
        auto view = Make();
        EXPECT_EQ (view->depth.value, c.depth);
        EXPECT_EQ (view->brightness.value, c.brightness);
        EXPECT_EQ (view->lineHeight.value, c.line);
        EXPECT_EQ (view->arrowKeys.value, c.arrowItem);
    }
}

TEST_F (Graphics, RowHeightChangeReopensThePageNextFrame)
{
    // The results fit 0.4 * density * line height with the fraction dropped: 96 * 0.4 * 1.5 = 57.6
    // gives 57. At density 1 this would be 0, so a minimum of 1 px applies.
    EXPECT_EQ (GraphicsSettingsView::RowPixels (96.0f, 0.7f), 26);
    EXPECT_EQ (GraphicsSettingsView::RowPixels (96.0f, 1.0f), 38);
    EXPECT_EQ (GraphicsSettingsView::RowPixels (96.0f, 1.5f), 57);
    EXPECT_EQ (GraphicsSettingsView::RowPixels (1.0f, 1.0f), 1);

    auto view = Make();
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    // A second frame at the same row height must not reopen the page either.
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    EXPECT_TRUE (root.opened.empty()) << "the first frame never reopens";
    // Item 2 raises the line height to 1.5 and the row from 38 to 57 px; the next draw notices the
    // difference and opens a new page, while the old one still returns true.
    view->lineHeight.Set (2);
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    ASSERT_EQ (root.opened.size(), 1u);
    EXPECT_NE (root.Last<GraphicsSettingsView>(), nullptr);
    EXPECT_FLOAT_EQ (Style().lineHeight, 1.5f);

    // A density change reopens it too, and snaps the line height.
    Style().lineHeight = 1.2f;
    standIn.SetDisplay (1000, 1000, 192.0f, 60);
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    EXPECT_EQ (root.opened.size(), 2u);
    EXPECT_FLOAT_EQ (Style().lineHeight, 1.5f);
}

TEST_F (Graphics, HundredFramesOfThePageAllocateNothing)
{
    auto view = Make();
    // Building the page comes before the count, so only drawing is held to zero allocations.
    EXPECT_EQ (AllocationsOverHundredFrames (*view, frame), 0u);
}
} // namespace graphics_settings_tests
