/*
 * Draws two pages shown before normal use: one reports a data folder that cannot be used, the
 * other shows the terms and records that they were accepted. In EULAView, _Draw runs every frame
 * and calls DrawTerms once an instrument is selected; that updates the scroll position, resets
 * line and column, and has DrawTermsText lay out the glyph textures made in the constructor. A
 * click on the button runs WriteMarker, and success makes DrawTerms return false, on which _Draw
 * loads the chosen tracker and ends too.
 */
#include "ui/FirstRunViews.h"

#include "app/TonvexaInterface.h"
#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "render/Colour.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/WarningView.h"
#include "ui/ViewLight.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace first_run_detail
{
constexpr float kLightSize = 0.25f;
constexpr float kTextGrey = 0.8f;
// Grey 0.5 packed: 0.5 x 255 rounds to 0x80.
constexpr std::uint32_t kGreyHalf = 0xff808080;

void AddLight (ModuleAPI& api, const MouseState& mouse) { AddPointerLight (api, mouse, kLightSize, kLightSize); }
} // namespace first_run_detail

// --- WriteAccessWarningView ----------------------------------------------------------------------

WriteAccessWarningView::WriteAccessWarningView (TonvexaInterface& controllerToUse, ModuleAPI& hostApi,
                                                RenderLoop& ownerRoot, const std::string& dataFolder)
    : View (hostApi, 0), controller (controllerToUse), owner (ownerRoot)
{
    using namespace first_run_detail;
    const Rect whole { 0.0f, 0.0f, 1.0f, 1.0f };
    // The textures are painted once here and drawn every frame, as neither the message nor the
    // folder line changes later. Each one can come back null and is then left unpainted.
    background = api->CreateTexture (1);
    if (background != nullptr)
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kVeilColour));
    message = std::string (api->IsStandalone() ? kStandaloneMessage : kPluginMessage) + kPlease;
    messageTexture = api->CreateTexture (1);
    if (messageTexture != nullptr)
        messageTexture->Text (message.c_str(), whole, kTextGrey, 5, 1);
    folderLine = api->CreateTexture (1);
    if (folderLine != nullptr)
        folderLine->TextString (kDataFolderLine + dataFolder, whole, kTextGrey, 5, 1);
}

Sprite WriteAccessWarningView::PanelOf (const Sprite& sprite) noexcept
{
    // A sprite of 1600 by 900 pixels gives a square of 900 and then a panel of 900 by 540.
    return sprite.FitAspect (1.0f).FitAspect (5.0f / 3.0f);
}

bool WriteAccessWarningView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&)
{
    SetSpriteColour (kPaletteColour);
    first_run_detail::AddLight (*api, mouse);
    Sprite added;
    // The veil goes first so that the text lies over it. The two text boxes take 0.1 to 0.35 and
    // 0.4 to 0.5 of the panel's height and do not overlap.
    DrawTextureSprite (added, sprite, background);
    const Sprite panel = PanelOf (sprite);
    DrawTextureSprite (added, panel.Sub (0.05f, 0.1f, 0.8f, 0.25f), messageTexture);
    DrawTextureSprite (added, panel.Sub (0.05f, 0.4f, 0.8f, 0.1f), folderLine);
    return true;
}

// --- EULAView -------------------------------------------------------------------------------------

const char* const EULAView::kTermsText =
    "TONVEXA 3 - TERMS OF USE\n"
    "\n"
    "Please read these terms before you use the program.\n"
    "\n"
    "1. The program\n"
    "Tonvexa 3 listens to an instrument and turns what is played into MIDI notes.\n"
    "The program, its modules, its patches and its documentation are licensed to you, not sold.\n"
    "\n"
    "2. What you may do\n"
    "You may install the program on the computers you use yourself.\n"
    "You may use it on stage, in the studio, in teaching and at home.\n"
    "You may use the music you make with it in any way you like: it is yours.\n"
    "You may share the patches you make, as long as you do not sell the program with them.\n"
    "\n"
    "3. What you may not do\n"
    "You may not sell, rent or lend the program or a copy of it.\n"
    "You may not remove notices of authorship from the program or its files.\n"
    "You may not use the program to harm others or to break the law.\n"
    "\n"
    "4. Patch repositories\n"
    "Patch repositories are run by their creators, not by us.\n"
    "Each repository comes with its own licence file; read it before you use its patches.\n"
    "We do not check the content of repositories and are not responsible for it.\n"
    "\n"
    "5. Plug-ins\n"
    "The program can host plug-ins made by others.\n"
    "Those plug-ins are covered by their own licences and by the terms of their makers.\n"
    "A plug-in may behave in ways we cannot foresee: keep backups of your work.\n"
    "\n"
    "6. Your data\n"
    "The program keeps its settings, patches and recordings in its data folder on your computer.\n"
    "It sends nothing about you anywhere.\n"
    "It only connects to the network when you ask it to: to download a repository, to open a web\n"
    "page or to play over the network.\n"
    "\n"
    "7. Network play\n"
    "When you play over the network, your notes and sound are sent to the address you give.\n"
    "Only play over networks you trust.\n"
    "\n"
    "8. No warranty\n"
    "The program is provided as it is, without a warranty of any kind.\n"
    "Tracking an instrument is hard, and the program will sometimes hear notes that were not played\n"
    "or miss notes that were.\n"
    "Check the result before you rely on it on stage or in a recording.\n"
    "\n"
    "9. Limits of liability\n"
    "To the extent the law allows, we are not liable for lost data, lost time, lost income or any\n"
    "other loss that comes from the use of the program or from being unable to use it.\n"
    "Where the law does not allow such a limit, our liability is limited to what you paid for the\n"
    "program.\n"
    "\n"
    "10. Updates\n"
    "New versions may change these terms.\n"
    "Each new version asks you to accept its terms before it starts.\n"
    "If you do not accept them, keep using the version you have.\n"
    "\n"
    "11. Ending\n"
    "These terms end when you stop using the program and remove it.\n"
    "They also end if you break them; you must then remove every copy you hold.\n"
    "\n"
    "12. The law that applies\n"
    "These terms follow the law of the place where you live, unless that law lets you choose another.\n"
    "Nothing in these terms takes away rights that the law of your country gives you as a consumer.\n"
    "\n"
    "13. Contact\n"
    "Questions about these terms go to the address given in the documentation of the program.\n"
    "\n"
    "By clicking the button below you say that you have read these terms and that you accept them.\n"
    "Thank you for playing.";

EULAView::EULAView (ModuleAPI& hostApi, RenderLoop& ownerRoot)
    : ProductSelectorView (hostApi, ownerRoot, 0), terms (kTermsText)
{
    // One texture per printable character, made once: the text is laid out from them each frame.
    for (int k = 0; k < kGlyphCount; ++k)
    {
        // Slot k holds character 32 + k, so "A" (65) is in slot 33; DrawTermsText and GetGlyph
        // count on this order. A texture that could not be made leaves null in its slot.
        auto* glyph = api->NewTexture (1);
        glyphs[(size_t) k] = glyph;
        if (glyph == nullptr)
            continue;
        DrawGlyph (*glyph, kFirstGlyph + k);
    }
    acceptButton = api->NewButtonTexture (kAcceptCaption, api->GetStyle());
    scrollMark = api->CreateTexture (1);
    if (scrollMark != nullptr)
        scrollMark->GetLayer (0).FrameRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f, GreyColour (0.7f));
}

void EULAView::DrawGlyph (Texture& glyph, int code) noexcept
{
    // The texture is shown at the grid's shape, 0.35 rows wide and a row high, and rasterised
    // at that shape. The text's box keeps inside the texture's width with a margin: a box
    // reaching past the left edge (as a 1.6 wide box from -0.4 does) centres the glyph left of
    // the middle and cuts wide letters such as "M" and "W". Its height, 0.7 of the texture,
    // gives a font whose letters fit that width at full size, so they stand about 0.4 rows high;
    // a box a row high would make the fitting shrink every letter to a few pixels.
    const char text[2] = { (char) code, 0 };
    glyph.DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.0f);
    glyph.Text (text, Rect { 0.1f, 0.15f, 0.8f, 0.7f }, 0.9f, 1, 0);
}

juce::File EULAView::MarkerFile (const juce::File& folder)
{
    // The version is the file name, so a marker written by another version does not match.
    return folder.getChildFile (juce::String (kVersion) + ".txt");
}

std::string EULAView::MarkerText (const juce::Time& t)
{
    const int hours = t.getHours();
    // Hours 0 and 12 both show as 12: 00:05 gives 12:05:00am, 12:05 gives 12:05:00pm and 21:07
    // gives 9:07:00pm.
    const int hours12 = hours % 12 == 0 ? 12 : hours % 12;
    return juce::String::formatted ("EULA accepted %d %s %d %d:%02d:%02d%s", t.getDayOfMonth(),
                                    t.getMonthName (true).toRawUTF8(), t.getYear(), hours12, t.getMinutes(),
                                    t.getSeconds(), hours < 12 ? "am" : "pm")
        .toStdString();
}

void EULAView::GridOf (float aspect, int& rows, float& rowHeight, float& glyphWidth) noexcept
{
    // Aspect 3 keeps these ten rows, since 80 glyphs take 80 x 0.035 / 3 = 0.93 of the width.
    // Aspect 1.5 ends at 19 rows: 80 x 0.35 / 19 / 1.5 = 0.98, where 18 rows would still give
    // 1.04. The cap of 1000 ends the loop for a very narrow area.
    rows = 10;
    rowHeight = 0.1f;
    glyphWidth = 0.035f / aspect;
    // Rows are added until 80 glyphs fit across; a glyph is 0.35 row heights wide in pixels.
    while (80.0f * glyphWidth > 1.0f && rows < 1000)
    {
        ++rows;
        rowHeight = 1.0f / (float) rows;
        glyphWidth = 0.35f * rowHeight / aspect;
    }
}

Sprite EULAView::TermsAreaOf (const Sprite& sprite) noexcept
{
    // Fitting the square first gives the area the same shape whatever the window's proportions, so
    // the text grid keeps its row count.
    return sprite.FitAspect (1.0f).ScaleCentred (0.95f).BottomPart (0.5f);
}

// Lays the text out from the members line and column, which DrawTerms sets just before; without
// that it would go on from where the last layout stopped. Lines outside the area are counted but
// not drawn, so the breaks stay the same at every scroll position.
void EULAView::DrawTermsText (const Sprite& area)
{
    int rows = 0;
    float b = 0.0f;
    float c = 0.0f;
    GridOf (area.Aspect(), rows, b, c);
    lastRows = rows;
    drawnGlyphs = 0;
    Sprite added;
    for (const char ch : terms)
    {
        const int byte = (unsigned char) ch;
        // This also keeps the glyph index in range: bytes 32 to 122 give slots 0 to 90. Read as
        // unsigned, the bytes of multi-byte characters lie above 122 and are dropped.
        if (byte != '\n' && (byte < 32 || byte > kLastDrawnByte))
            continue; // neither a glyph nor a column
        // A line breaks at the first space from column 71 on, and that space is dropped. A word
        // already begun runs on, with nine columns left of the 80 that GridOf makes room for.
        if (byte == '\n' || (byte == ' ' && column >= kWrapColumn))
        {
            ++line;
            column = 0;
            continue;
        }
        if (line >= 0 && line < rows)
        {
            // Rows advance by 0.9 of their height, so with 13 rows the last one ends at (12 x 0.9
            // + 1) / 13 = 0.91 of the area.
            DrawTextureSprite (added, area.Sub ((float) column * c, (float) line * b * 0.9f, c, b),
                               glyphs[(size_t) (byte - kFirstGlyph)]);
            ++drawnGlyphs;
        }
        ++column;
    }
}

std::string EULAView::WriteMarker()
{
    const auto folder = appDataFile (kMarkerFolder);
    const auto text = MarkerText (juce::Time::getCurrentTime());
    const auto marker = MarkerFile (folder);
    // Eight-bit text, no byte-order mark, no line end of its own.
    juce::FileOutputStream out (marker);
    if (! out.openedOk() || ! out.write (text.data(), text.size()))
        return "Could not write " + marker.getFullPathName().toStdString() + ": "
               + out.getStatus().getErrorMessage().toStdString();
    // The stream buffers its output, so a disk error may first show at the flush; the status is
    // read again before success is reported.
    out.flush();
    if (out.getStatus().failed())
        return "Could not write " + marker.getFullPathName().toStdString() + ": "
               + out.getStatus().getErrorMessage().toStdString();
    return {};
}

bool EULAView::DrawTerms (const Sprite& area, const MouseState& mouse)
{
    // Scroll is 0 at the start of the text and falls to -73. Hovering moves one line per frame, so
    // its speed follows the frame rate; a wheel value of 1 moves four lines.
    if (mouse.IsOver (area.TopPartOf (0.33f)))
        scroll += 1.0f;
    if (mouse.IsOver (area.BottomPart (0.33f)))
        scroll -= 1.0f;
    scroll += 4.0f * mouse.wheelY;
    scroll = std::fmax (kScrollLimit, std::fmin (0.0f, scroll));
    column = 0;
    // Rounds to the nearest whole line: a scroll of -3.25 gives -3, which puts three lines above
    // the area and the fourth on row 0.
    line = (int) std::floor (scroll + 0.5f);

    DrawTermsText (area.TopPartOf (0.9f));

    Sprite added;
    // Scroll 0 puts the mark at the top. The limit of -73 puts it at 73 / 77 = 0.948, where its
    // height of 0.05 still ends inside the area.
    DrawTextureSprite (added, area.Sub (0.9f, scroll / -77.0f, 0.05f, 0.05f), scrollMark);
    Sprite button = AcceptRectOf (area);
    const bool over = mouse.IsOver (button);
    button.depth = over ? 1.0f : 0.0f;
    DrawTextureSprite (added, button, acceptButton);
    if (! over || mouse.clicked <= 0 || mouse.consumed != 0)
        return true;

    // The marker is written before false is returned, because false makes _Draw load the tracker
    // and end the page. After a failure the next click tries again.
    writeError = WriteMarker();
    if (! writeError.empty())
    {
        // Without the marker the terms would come back at every start: say why, keep the page.
        api->Log (writeError, true);
        owner.OpenView (new WarningView (*api, &owner, writeError));
        return true;
    }
    return false;
}

bool EULAView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    SetSpriteColour (first_run_detail::kGreyHalf);
    first_run_detail::AddLight (*api, mouse);
    Sprite added;
    DrawTextureSprite (added, sprite, background);
    DrawInstrumentRow (sprite.SliceY (0.05f, 0.4f).FitAspect (2.0f), mouse, keys);
    // Without a chosen instrument the accept button is not reached, so LoadChosenTracker below
    // runs with a choice made.
    if (selected == 0)
        return true;
    if (DrawTerms (TermsAreaOf (sprite), mouse))
        return true;
    LoadChosenTracker();
    return false;
}
