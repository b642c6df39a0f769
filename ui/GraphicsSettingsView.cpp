/*
 * Draws the settings page and turns its choices into a small style file. The constructor fills the
 * selectors from the shared style; after that _Draw runs the drums with the frame's mouse state.
 * Most picks stay in the selectors until Apply, while the tooltips pick, and the text size once
 * the row height changes, go straight into the shared style. Apply passes through CurrentChoices,
 * MakeStyleText and Finish, which writes the file and opens a message; Restore hands Finish an
 * empty string instead.
 */
#include "ui/GraphicsSettingsView.h"

#include "app/TonvexaInterface.h"
#include "app/MotherModuleAPI.h"
#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/WarningView.h"
#include "ui/ViewLight.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>

namespace graphics_settings_detail
{
constexpr float kLightX = 0.5f;
constexpr float kLightY = -0.01f;
constexpr float kLightSize = 0.75f;

bool ContainsIgnoringCase (const std::string& text, const char* part)
{
    return juce::String (text).containsIgnoreCase (part);
}

// Typefaces named after scripts the program's texts are not written in, and symbol fonts.
constexpr const char* kAnyCaseA[] = { "hebrew", "bagdad", "beirut" };
// Matched with case and as a part of the name, so "Geeza Pro" is dropped. The trailing spaces
// matter: "Noto " drops "Noto Sans" but keeps a name that merely ends in "Noto".
constexpr const char* kExactCase[] = { "Naskh", "Devanagari", "Diwan",   "Farah",  "Geeza",  "Gujarati", "Kailasa",
                                       "Kokonor", "Mishafi", "Mshtakan", "Nadeem", "Peninim", "Urdu",   "Raanana",
                                       "Noto ", "Sana",     "Tamil ",   "Webdings", "Wingdings" };
constexpr const char* kAnyCaseB[] = { "dingbats", "damascus", "Ornaments" };

// A number as "%f" with a full stop whatever the process's numeric locale says: the style
// file's reader expects the C form.
std::string FixedC (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%f", value);
    // snprintf follows the numeric locale, so 0.25 may come out as "0,250000". The locale's own
    // point string is looked up and replaced once, since "%f" writes no grouping. The point may be
    // longer than one byte, hence the use of its size.
    const auto* locale = std::localeconv();
    const std::string point = locale != nullptr && locale->decimal_point != nullptr ? locale->decimal_point : ".";
    std::string result (text);
    if (point != ".")
    {
        const auto at = result.find (point);
        if (at != std::string::npos)
            result.replace (at, point.size(), ".");
    }
    return result;
}

std::vector<std::string> InstalledTypefaces()
{
    std::vector<std::string> names;
    for (const auto& name : juce::Font::findAllTypefaceNames())
        names.push_back (name.toStdString());
    return names;
}
} // namespace graphics_settings_detail

// --- selectors -----------------------------------------------------------------------------------

std::string GraphicsSettingsView::ValueSelector::GetItemText (int index)
{
    // The bounds check matters because value is set without a range check; an index outside the
    // list gives "?" rather than a read past the end.
    return index >= 0 && index < (int) items.size() ? items[(size_t) index] : "?";
}

std::string GraphicsSettingsView::TooltipsSelector::GetItemText (int index)
{
    return index == 0 ? "Tooltips disabled" : index == 1 ? "Tooltips enabled" : "?";
}

// The style holds the flag as an integer, and this keeps it at 0 or 1. CurrentChoices reads the
// flag back from the style, so there is no second copy in the selector to keep in step.
void GraphicsSettingsView::TooltipsSelector::Set (int v) { owner.Style().tooltips = v > 0 ? 1 : 0; }

int GraphicsSettingsView::TooltipsSelector::Get() { return owner.Style().tooltips != 0 ? 1 : 0; }

std::string GraphicsSettingsView::ThumbsSelector::GetItemText (int index)
{
    return index == 0 ? "Don't show plugin thumbnails" : index == 1 ? "Show plugin thumbnails" : "?";
}

void GraphicsSettingsView::ThumbsSelector::Set (int v) { owner.Style().thumbs = v > 0 ? 1 : 0; }

int GraphicsSettingsView::ThumbsSelector::Get() { return owner.Style().thumbs != 0 ? 1 : 0; }

GraphicsSettingsView::FontSelector::FontSelector (GraphicsSettingsView& ownerView, int index,
                                                  const std::vector<std::string>& typefaces)
    : Selector (ownerView), fontIndex (index)
{
    fontList.reserve (typefaces.size() + 1);
    // Entry 0 stands for "no typeface chosen". Its leading bracket is what MakeStyleText tests to
    // leave the font line out, so a new label here must keep it. Real typefaces start at index 1,
    // which _Draw relies on when it passes the list to a new page.
    fontList.push_back (index == 0 ? "[Module Font]" : "[Default Font]");
    for (const auto& name : typefaces)
        fontList.push_back (name);
    const auto& style = owner.Style();
    // The name comes from the style even if the list lacks it, for example when that typeface is
    // not installed or was filtered out.
    selectedName = index == 0 ? style.moduleFont : style.defaultFont;
}

std::string GraphicsSettingsView::FontSelector::GetItemText (int index)
{
    return index >= 0 && index < (int) fontList.size() ? fontList[(size_t) index] : std::string();
}

void GraphicsSettingsView::FontSelector::Set (int v)
{
    // An index outside the list leaves the current choice as it was.
    if (v >= 0 && v < (int) fontList.size())
        selectedName = fontList[(size_t) v];
}

int GraphicsSettingsView::FontSelector::Get()
{
    const auto found = std::find (fontList.begin(), fontList.end(), selectedName);
    // An empty or unlisted name shows as entry 0. Only the answer changes: selectedName keeps its
    // text until Set is called.
    return found == fontList.end() ? 0 : (int) (found - fontList.begin());
}

void GraphicsSettingsView::FontSelector::DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style)
{
    if (texture == nullptr || rows <= 0 || row < 0 || row >= (int) fontList.size())
        return;
    const int shift = (int) std::lround (offset); // halves away from zero
    // The row nearest the middle of the window is the highlighted one. With 3 visible rows the
    // middle is 1, so at offset -2.6, rounded to -3, row 4 is bright, while it is drawn at (4 -
    // 2.6) / 3, about 0.47 of the height.
    const bool middle = shift + row == rows / 2;
    float grey = 0.0f;
    if (style.flat != 0)
        grey = middle ? style.foregroundGrey : 0.5f * (style.backgroundGrey + style.foregroundGrey);
    else
        grey = middle ? style.captionGrey : 0.5f * style.captionGrey;
    const float height = 1.0f / (float) rows;
    const auto& name = fontList[(size_t) row];
    // The name is passed both as the text and as the typeface, which makes the entry its own
    // sample.
    texture->TextWithFont (name.c_str(), { 0.05f, ((float) row + offset) / (float) rows, 0.9f, height }, grey, 3,
                           name.c_str());
}

// --- the page ------------------------------------------------------------------------------------

std::vector<std::string> GraphicsSettingsView::FilterTypefaceNames (const std::vector<std::string>& names)
{
    using namespace graphics_settings_detail;
    std::vector<std::string> kept;
    kept.reserve (names.size());
    for (const auto& name : names)
    {
        const auto anyCase = [&name] (const auto& list) {
            return std::any_of (std::begin (list), std::end (list),
                                [&name] (const char* part) { return ContainsIgnoringCase (name, part); });
        };
        const bool exact = std::any_of (std::begin (kExactCase), std::end (kExactCase),
                                        [&name] (const char* part) { return name.find (part) != std::string::npos; });
        // One match in any of the three lists is enough to drop a name. Names that pass keep their
        // order, and filtering an already filtered list changes nothing, so a reopened page can
        // pass its list through here again.
        if (anyCase (kAnyCaseA) || exact || anyCase (kAnyCaseB))
            continue;
        kept.push_back (name);
    }
    return kept;
}

// Only this constructor asks the framework for the typefaces; the other takes a list, which lets
// _Draw reopen the page without listing them again.
GraphicsSettingsView::GraphicsSettingsView (RenderLoop& rootToUse, TonvexaInterface& controllerToUse)
    : GraphicsSettingsView (controllerToUse.GetModuleAPI(), rootToUse, controllerToUse,
                            graphics_settings_detail::InstalledTypefaces())
{
}

GraphicsSettingsView::GraphicsSettingsView (ModuleAPI& hostApi, RenderLoop& rootToUse, TonvexaInterface& controllerToUse,
                                            const std::vector<std::string>& typefaces)
    : View (hostApi, 1),
      moduleFont (*this, 0, FilterTypefaceNames (typefaces)),
      defaultFont (*this, 1, FilterTypefaceNames (typefaces)),
      root (rootToUse),
      controller (controllerToUse)
{
    background = api->CreateTexture (1);
    if (background != nullptr)
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (0.0f));
    // The veil covers the whole view and its alpha of 0xd0, 208 of 255, lets a little of what lies
    // behind show through. The black background is drawn over it in a square only.
    veil = api->CreateTexture (1);
    if (veil != nullptr)
        veil->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kVeilColour));
    for (auto& drum : drums)
        drum = api->NewTexture (1);
    moduleCaption = api->NewLabelTexture ("Module font", nullptr);
    defaultCaption = api->NewLabelTexture ("Default font", nullptr);
    applyButton = api->NewButtonTexture ("Apply Settings", api->GetStyle());
    restoreButton = api->NewButtonTexture ("Restore Defaults", api->GetStyle());

    const auto& style = Style();
    const bool flat = style.flat != 0;
    // Depth and brightness get no drum in _Draw, so the values derived here are what Apply writes
    // back.
    depth.value = flat ? 0 : 1;
    shader.value = 1;
    brightness.value = 1;
    if (flat)
    {
        const double grey = style.backgroundGrey;
        // The limits lie between the greys that MakeStyleText writes for a flat look: 0.2 gives
        // item 0, 0.25 gives 1 and 0.35 gives 2. A change to those greys must keep them on the
        // right side of the limits.
        brightness.value = grey > 0.27 ? 2 : grey > 0.22 ? 1 : 0;
    }
    const double height = style.lineHeight;
    // Likewise sorts any stored height into the three items: 0.7 gives 0, 1.0 gives 1 and 1.5
    // gives 2.
    lineHeight.value = height < 0.9 ? 0 : height > 1.3 ? 2 : 1;
    arrowKeys.value = ! style.arrowKeys.empty() && style.arrowKeys != "patchchange" ? 1 : 0;
}

ModuleStyle& GraphicsSettingsView::Style() { return *api->GetStyle(); }

int GraphicsSettingsView::RowPixels (float dpi, float centimetres) noexcept
{
    // Centimetres become inches, then pixels: 96 dpi and 1.0 cm give 37.8, rounded to 38. The
    // result is at least 1, even for a zero density, so a row never has zero or negative height.
    const int pixels = (int) std::lround ((double) dpi * (double) centimetres / 2.54);
    return pixels < 2 ? 1 : pixels;
}

GraphicsSettingsView::Choices GraphicsSettingsView::CurrentChoices()
{
    Choices choices;
    choices.depth = depth.value;
    choices.brightness = brightness.value;
    choices.lineHeight = lineHeight.value;
    choices.arrowKeys = arrowKeys.value;
    // The fonts are taken by name, not by drum index, so a style font missing from the list is
    // still passed on.
    choices.moduleFont = moduleFont.selectedName;
    choices.defaultFont = defaultFont.selectedName;
    const auto& style = Style();
    choices.flat = style.flat != 0;
    choices.thumbs = style.thumbs != 0;
    choices.tooltips = style.tooltips != 0;
    return choices;
}

std::string GraphicsSettingsView::MakeStyleText (const Choices& choices)
{
    using namespace graphics_settings_detail;
    std::string text = "style : Style\n{";
    text += "\n   depth : ";
    text += choices.depth != 0 ? "default" : "flat";
    double grey = 0.2;
    // Brightness counts only for a flat look; otherwise 0.2 is written whatever the item is.
    if (choices.flat)
        grey = choices.brightness == 2 ? 0.35 : choices.brightness == 1 ? 0.25 : 0.2;
    text += "\n   brightness : " + FixedC (grey);
    const double height = choices.lineHeight == 0 ? 0.7 : choices.lineHeight == 1 ? 1.0 : 1.5;
    text += "\n   lineheight : " + FixedC (height);
    // Empty names and the bracketed entry 0 yield no font line at all.
    const auto chosen = [] (const std::string& name) { return ! name.empty() && name[0] != '['; };
    if (chosen (choices.defaultFont))
        text += "\n   font default : \"" + choices.defaultFont + "\"";
    if (chosen (choices.moduleFont))
        text += "\n   font module : \"" + choices.moduleFont + "\"";
    if (choices.arrowKeys == 1)
        text += "\n   keys arrows : navigation";
    if (choices.thumbs)
        text += "\n   thumbs : enabled";
    if (! choices.tooltips)
        text += "\n   tooltips : disabled";
    text += "\n}\n";
    text.push_back ('\0'); // the file ends with the text's terminating zero byte
    return text;
}

std::string GraphicsSettingsView::WriteStyleFile (const std::string& bytes)
{
    const juce::File folder = appDataFile ("Preferences");
    if (! folder.isDirectory())
    {
        const auto made = folder.createDirectory();
        if (made.failed())
            return "Could not open " + folder.getFullPathName().toStdString() + ": " + made.getErrorMessage().toStdString();
    }
    const juce::File target = folder.getChildFile ("style.txt");
    const juce::File temporary = folder.getChildFile ("style.txt.tmp");
    {
        // The inner block closes the stream before the move below. A JUCE output stream opens an
        // existing file at its end, so the rewind and truncate are needed to clear leftovers of an
        // earlier temporary file.
        juce::FileOutputStream out (temporary);
        if (out.failedToOpen())
            return "Could not write " + target.getFullPathName().toStdString() + ": "
                   + out.getStatus().getErrorMessage().toStdString();
        (void) out.setPosition (0);
        (void) out.truncate();
        const bool written = out.write (bytes.data(), bytes.size());
        // The stream buffers its writes, so a disk error may show only at the flush; that is why
        // the status is tested as well as the result of write.
        out.flush();
        if (! written || out.getStatus().failed())
        {
            const auto reason = out.getStatus().getErrorMessage().toStdString();
            (void) temporary.deleteFile();
            return "Could not write " + target.getFullPathName().toStdString() + ": "
                   + (reason.empty() ? std::string ("write failed") : reason);
        }
    }
    if (! temporary.moveFileTo (target))
    {
        (void) temporary.deleteFile();
        return "Could not replace " + target.getFullPathName().toStdString();
    }
    return {};
}

void GraphicsSettingsView::Finish (const std::string& bytes)
{
    const auto error = WriteStyleFile (bytes);
    lastMessage = error.empty() ? std::string (kRestartMessage) : error;
    root.OpenView (new WarningView (*api, &root, lastMessage));
}

bool GraphicsSettingsView::Button (const Sprite& rectangle, Texture* texture, const MouseState& mouse)
{
    const bool over = mouse.IsOver (rectangle);
    Sprite placed = rectangle;
    placed.depth = over ? 1.0f : 0.0f;
    Sprite added;
    DrawTextureSprite (added, placed, texture);
    // A click counts only over the button and while nothing else has consumed it. Drawing happens
    // first, so the button also appears in the frame of its click.
    return over && mouse.consumed == 0 && mouse.clicked > 0;
}

bool GraphicsSettingsView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&)
{
    using namespace graphics_settings_detail;
    AddViewLight (*api, kLightX, kLightY, kLightSize, kLightSize);

    SetSpriteColour (kSpriteColour);
    Sprite added;
    DrawTextureSprite (added, sprite, veil);
    const Sprite square = sprite.FitAspect (1.0f);
    DrawTextureSprite (added, square, background);

    auto& style = Style();
    // The clamp guards the index into the three heights.
    const int item = std::clamp (lineHeight.value, 0, 2);
    const float centimetres = lineHeight.heights[(size_t) item];
    const int rowPx = RowPixels (api->GetPixelsPerInch(), centimetres);
    // Zero marks the first frame, which has nothing to compare with. Later a new text size or
    // density triggers this: medium text going from 96 to 144 dpi changes the row from 38 to 57
    // pixels.
    if (previousRowHeight != 0 && previousRowHeight != rowPx)
    {
        // Must be stored before the new page is made, because its constructor picks the text size
        // item from the style.
        style.lineHeight = centimetres;
        root.OpenView (new GraphicsSettingsView (*api, root, controller, moduleFont.fontList.size() > 1
                                                                             ? std::vector<std::string> (moduleFont.fontList.begin() + 1, moduleFont.fontList.end())
                                                                             : std::vector<std::string>()));
    }
    // Updated even after a reopen, so a further frame of this page does not open another one for
    // the same change.
    previousRowHeight = rowPx;
    // One row as a fraction of the square's height, so the layout below counts in rows: 38 pixels
    // in a square of 760 give 0.05, and the buttons at row 12 start at 0.6. A zero height gives
    // zero-height rows instead of a division by zero.
    const float k = square.h != 0.0f ? (float) rowPx / square.h : 0.0f;

    lineHeight.Draw (*api, square.SubF (0.05f, 2.0f * k, 0.4f, k), drums[0], mouse, style);
    tooltips.Draw (*api, square.SubF (0.05f, 4.0f * k, 0.4f, k), drums[1], mouse, style);
    arrowKeys.Draw (*api, square.SubF (0.05f, 6.0f * k, 0.4f, k), drums[2], mouse, style);
    // Each font block is four rows high: the top quarter holds the caption and the other three
    // rows the drum.
    const Sprite moduleBlock = square.SubF (0.55f, 2.0f * k, 0.4f, 4.0f * k);
    DrawTextureSprite (added, moduleBlock.TopPartOf (0.25f), moduleCaption);
    moduleFont.Draw (*api, moduleBlock.BottomPart (0.75f), drums[3], mouse, style);
    const Sprite defaultBlock = square.SubF (0.55f, 7.0f * k, 0.4f, 4.0f * k);
    DrawTextureSprite (added, defaultBlock.TopPartOf (0.25f), defaultCaption);
    defaultFont.Draw (*api, defaultBlock.BottomPart (0.75f), drums[4], mouse, style);

    // The buttons come after the drums, so Apply collects choices that already include this
    // frame's input. A click ends the frame here, before Restore is drawn or tested.
    if (Button (square.SubF (0.3f, 12.0f * k, 0.2f, k), applyButton, mouse))
    {
        Finish (MakeStyleText (CurrentChoices()));
        return false;
    }
    if (Button (square.SubF (0.5f, 12.0f * k, 0.2f, k), restoreButton, mouse))
    {
        // An empty string makes an empty file, without even the zero byte that MakeStyleText
        // appends.
        Finish (std::string());
        return false;
    }
    return true;
}
