#include "ui/FactoriesView.h"

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "framework/SystemShell.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/PatchParser.h"
#include "render/Colour.h"
#include "render/KeyState.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"
#include "ui/BackgroundJob.h"
#include "ui/GraphicsSettingsView.h"
#include "ui/ViewLight.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>

// One index fetch: made on the GL thread, filled by the background job, read back by the
// frames after it. The view may close meanwhile; the job then fills a record nobody reads.
struct FactoriesView::Fetch
{
    int row = 0;
    std::string location;
    std::atomic<bool> done { false };
    // Written by the job before `done`, read after it.
    bool ok = false;
    std::string name;
    std::string error;
};

namespace factories_view_detail
{
constexpr float kRowGrey = 0.1f;
constexpr float kTextGrey = 0.7f;
constexpr float kNewRowGrey = 0.3f;
constexpr float kLightSize = 0.25f;
constexpr int kFetchTimeoutMs = 10000;
constexpr int kControlKey = 2;
constexpr int kPasteKey = 86;
constexpr int kBackspaceKey = 8;

bool StartsWith (const std::string& text, const char* start)
{
    return text.rfind (start, 0) == 0;
}

// A location that can stand between the list file's quotes.
bool IsWritableLocation (const std::string& location)
{
    for (const unsigned char c : location)
        if (c < 32 || c == 127 || c == '"' || c == '{' || c == '}' || c == '\\')
            return false;
    return ! location.empty();
}

bool IsLocationCharacter (char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '/' || c == ':' || c == '_';
}

std::string UpperAscii (std::string text)
{
    for (auto& c : text)
        if (c >= 'a' && c <= 'z')
            c = (char) (c - 'a' + 'A');
    return text;
}

// The index of a location: read from disk for an absolute path, fetched otherwise (https only).
std::string ReadIndexText (const std::string& location, std::string& error)
{
    const juce::String where = utf8Text (location);
    if (juce::File::isAbsolutePath (where))
    {
        const auto file = juce::File (where).getChildFile (juce::String (FactoriesView::kIndexName).substring (1));
        if (! file.existsAsFile() || file.getSize() > FactoriesView::kMaxIndexBytes)
        {
            error = "No repository index at " + file.getFullPathName().toStdString();
            return {};
        }
        return file.loadFileAsString().toStdString();
    }
    const auto address = FactoriesView::IndexAddress (location);
    if (address.empty())
    {
        error = "Repository locations must use https: " + location;
        return {};
    }
    auto text = SystemShell::Get().fetchText (juce::URL (juce::String (address)), kFetchTimeoutMs).toStdString();
    if (text.size() > (size_t) FactoriesView::kMaxIndexBytes)
        text.clear();
    if (text.empty())
        error = "No repository index at " + address;
    return text;
}
} // namespace factories_view_detail

// --- the list file and the index --------------------------------------------------------------------

std::string FactoriesView::ListText (const std::vector<ResourceListEntry>& list)
{
    using namespace factories_view_detail;
    std::string text = "repositories : Repositories\n{\n";
    for (const auto& entry : list)
    {
        const auto& name = entry.texts[0];
        const auto& location = entry.texts[2];
        if (name.empty() || location.empty())
            continue;
        if (std::find (kReservedLocations.begin(), kReservedLocations.end(), location) != kReservedLocations.end())
            continue;
        // A name or location that would break the file's syntax or leave the patches folder is
        // not written.
        if (! IsSafeName (name) || ! IsWritableLocation (location))
            continue;
        text += "   " + name + " : \"" + location + "\"\n";
    }
    text += "\n}\n";
    return text;
}

std::string FactoriesView::IndexAddress (const std::string& location)
{
    using namespace factories_view_detail;
    if (location.empty())
        return {};
    if (juce::File::isAbsolutePath (utf8Text (location)))
        return location + kIndexName;
    if (StartsWith (location, "https://"))
        return location + kIndexName;
    // Any other scheme ("http://", "ftp://", "file://") is refused; no scheme means https.
    if (location.find ("://") != std::string::npos)
        return {};
    return "https://" + location + kIndexName;
}

void FactoriesView::TypeKey (std::string& location, const Keys::KeyPress& key, const std::function<std::string()>& clipboard)
{
    using namespace factories_view_detail;
    if (key.keyCode == kPasteKey && key.modifiers == kControlKey)
    {
        // A pasted location is held to the characters a typed one may have.
        const auto pasted = clipboard != nullptr ? clipboard() : std::string();
        std::string kept;
        for (const char c : pasted)
            if (IsLocationCharacter (c))
                kept += c;
        if (kept.size() < (size_t) kMaxLocation)
            location = kept;
        return;
    }
    if (key.keyCode == kBackspaceKey)
    {
        if (! location.empty())
            location.pop_back();
        return;
    }
    if (location.size() < (size_t) kMaxLocation && key.character < 128 && IsLocationCharacter ((char) key.character))
        location += (char) key.character;
}

// --- the view -------------------------------------------------------------------------------------------

FactoriesView::FactoriesView (ModuleAPI& hostApi, TonvexaInterface& controllerToUse, BackgroundJob* jobToUse)
    : View (hostApi, 1), controller (controllerToUse), job (jobToUse)
{
    // The panel slides down by itself; the view stands in place.
    slideOffset = 0.0f;
    readClipboard = [] { return juce::SystemClipboard::getTextFromClipboard().toStdString(); };
    if (job == nullptr)
    {
        ownJob = std::make_unique<BackgroundJob>();
        job = ownJob.get();
    }

    background = api->CreateTexture (1);
    if (background != nullptr)
    {
        background->SetGrid (16, 16);
        auto& layer = background->GetLayer (0);
        DrawGradient gradient;
        gradient.count = 3;
        gradient.x1 = 0.5f;
        gradient.y1 = 0.0f;
        gradient.x2 = 0.5f;
        gradient.y2 = 1.0f;
        gradient.colours[0] = ColourFromARGB (0xff000000);
        gradient.colours[1] = ColourFromARGB (0xdd000000);
        gradient.colours[2] = ColourFromARGB (0x00000000);
        gradient.positions[0] = 0;
        gradient.positions[1] = 50;
        gradient.positions[2] = 100;
        layer.SetGradient (gradient);
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        layer.uniform = 0;
    }
    title = api->NewCaptionTexture (kTitle, api->GetStyle());
    helpButton = api->NewButtonTexture ("?", api->GetStyle());

    api->ListRepositories (entries);
    entries.emplace_back();
    rowKeys.resize (entries.size());
    flags.assign (entries.size(), notDownloaded);
    writtenNames.resize (entries.size());
    rowErrors.resize (entries.size());
    rowTextures.assign (entries.size(), nullptr);
}

FactoriesView::~FactoriesView()
{
    // The job's records are shared: a fetch still running finishes into a record nobody reads.
    // A job of the view's own is joined here (tests only; the program hands the root's).
    ownJob.reset();
}

bool FactoriesView::IsFetching() const noexcept
{
    return ! fetches.empty();
}

int FactoriesView::RowPixels()
{
    const auto* style = api->GetStyle();
    return GraphicsSettingsView::RowPixels (api->GetPixelsPerInch(), style != nullptr ? style->lineHeight : 1.0f);
}

Sprite FactoriesView::PanelOf (const Sprite& sprite, int rowPixels, float slideAmount) noexcept
{
    Sprite panel = sprite;
    panel.h = std::min (panel.h, (float) (kPanelRows * rowPixels));
    panel.y -= slideAmount * panel.h;
    return panel;
}

Sprite FactoriesView::RowOf (const Sprite& panel, int rowPixels, int i) noexcept
{
    const double u = (double) rowPixels / (double) panel.h;
    const double y = 2.0 * 1.1 * u + u + 1.1 * u * (double) i;
    return panel.Sub (0.01f, (float) y, 0.98f, (float) u);
}

void FactoriesView::RefreshRowTexture (int i)
{
    using namespace factories_view_detail;
    if (i < 0 || i >= (int) entries.size())
        return;
    auto& entry = entries[(size_t) i];
    const int flag = flags[(size_t) i];
    auto& key = rowKeys[(size_t) i];
    const auto& error = rowErrors[(size_t) i];
    if (key.flag == flag && key.name == entry.texts[0] && key.location == entry.texts[2] && key.error == error)
        return;
    if (rowTextures[(size_t) i] == nullptr)
        rowTextures[(size_t) i] = api->CreateTexture (1);
    auto* texture = rowTextures[(size_t) i];
    if (texture == nullptr)
        return; // no texture left: the row is drawn plain and still reacts
    key.name = entry.texts[0];
    key.location = entry.texts[2];
    key.flag = flag;
    key.error = error;
    texture->Clear();
    const Rect locationCell { 0.31f, 0.0f, 0.38f, 1.0f };
    texture->DrawRect (locationCell, 0.0f, 0.0f, kRowGrey);
    texture->GetLayer (0).uniform = 0;
    if (! entry.texts[2].empty())
    {
        texture->TextString (error.empty() ? entry.texts[2] : error, locationCell, kTextGrey, 1, 1);
        const Rect statusCell { 0.71f, 0.0f, 0.13f, 1.0f };
        texture->DrawRect (statusCell, 0.0f, 0.0f, kRowGrey);
        texture->Text (flag == upToDate && ! entry.texts[0].empty() ? "Up to date" : "Download", statusCell, kTextGrey, 1, 1);
        if (! entry.texts[0].empty())
        {
            const Rect nameCell { 0.0f, 0.0f, 0.29f, 1.0f };
            texture->DrawRect (nameCell, 0.0f, 0.0f, kRowGrey);
            texture->TextString (entry.texts[0], nameCell, kTextGrey, 1, 1);
            const Rect licenceCell { 0.86f, 0.0f, 0.13f, 1.0f };
            texture->DrawRect (licenceCell, 0.0f, 0.0f, kRowGrey);
            texture->Text ("License", licenceCell, kTextGrey, 1, 1);
        }
    }
    else
    {
        texture->Text (kNewRowText, locationCell, kNewRowGrey, 1, 1);
    }
    texture->LevelRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.5f);
}

void FactoriesView::StartDownload (int i)
{
    auto fetch = std::make_shared<Fetch>();
    fetch->row = i;
    fetch->location = entries[(size_t) i].texts[2];
    flags[(size_t) i] = fetching;
    rowErrors[(size_t) i].clear();
    fetches.push_back (fetch);
    // The controller and its host API outlive the job; this view's own API may not.
    auto& owner = controller;
    job->Post ([fetch, &owner] {
        fetch->ok = FetchRepository (owner.GetModuleAPI(), fetch->location, fetch->name, fetch->error);
        // The log file too, not only the console's ring: a failed download is found there later.
        if (! fetch->ok)
            owner.Log (FailureLine (fetch->location, fetch->error), true);
        fetch->done.store (true, std::memory_order_release);
    });
}

juce::String FactoriesView::FailureLine (const std::string& location, const std::string& error)
{
    return juce::String::fromUTF8 (("Patch repository " + location + ": " + error).c_str());
}

const std::string& FactoriesView::GetRowError (int i) const noexcept
{
    static const std::string none;
    return i >= 0 && i < (int) rowErrors.size() ? rowErrors[(size_t) i] : none;
}

bool FactoriesView::FetchRepository (ModuleAPI& hostApi, const std::string& location, std::string& name, std::string& error)
{
    error.clear();
    const auto text = factories_view_detail::ReadIndexText (location, error);
    const auto index = error.empty() ? ReadIndex (text) : Index {};
    if (error.empty())
        error = index.error;
    bool ok = false;
    if (error.empty())
    {
        // The download reads exactly the bytes checked here: a copy on disk, so that a server
        // cannot answer a second request differently.
        const auto copy = appDataFile ("Temp").getNonexistentChildFile ("repository-index", ".txt");
        if (copy.replaceWithData (text.data(), text.size()))
        {
            ResourceListEntry found;
            ok = hostApi.DownloadPatchRepository (copy.getFullPathName().toStdString(), found);
            name = found.texts[0];
            if (! ok)
                error = "The repository index could not be read";
        }
        else
        {
            error = "Could not write " + copy.getFullPathName().toStdString();
        }
        copy.deleteFile();
    }
    return ok;
}

void FactoriesView::CollectFetches()
{
    for (auto it = fetches.begin(); it != fetches.end();)
    {
        auto& fetch = **it;
        if (! fetch.done.load (std::memory_order_acquire))
        {
            ++it;
            continue;
        }
        const auto row = (size_t) fetch.row;
        if (fetch.ok && IsSafeName (fetch.name))
        {
            writtenNames[row] = fetch.name;
            // Capitals before the list is saved, so the file holds the name as shown.
            entries[row].texts[0] = factories_view_detail::UpperAscii (fetch.name);
            flags[row] = downloading;
        }
        else
        {
            flags[row] = notDownloaded;
            rowErrors[row] = fetch.ok ? "Repository name refused: " + fetch.name : fetch.error;
        }
        it = fetches.erase (it);
        SaveList();
    }
    // The row is up to date once the downloads it queued have finished, not when they leave
    // the queue (the last one may still be downloading then).
    if (! controller.HasPendingDownloads())
        for (auto& flag : flags)
            if (flag == downloading)
                flag = upToDate;
}

void FactoriesView::SaveList()
{
    const auto text = ListText (entries);
    const auto folder = appDataFile ("Preferences");
    // A failed write keeps the old file; the list stays in the view.
    if (! folder.getChildFile (kListFile).replaceWithData (text.data(), text.size()))
        api->Log ("Could not write " + folder.getChildFile (kListFile).getFullPathName().toStdString(), true);
}

void FactoriesView::OpenLocation (int i)
{
    using namespace factories_view_detail;
    const auto& location = entries[(size_t) i].texts[2];
    if (juce::File::isAbsolutePath (utf8Text (location)))
        return; // a folder on disk is no web address
    api->OpenInBrowser (StartsWith (location, "https://") || StartsWith (location, "http://") ? location
                                                                                               : "https://" + location);
}

void FactoriesView::OpenLicences (int i)
{
    // The downloads went to "Patches/<product>/<repository name as the index wrote it>".
    const auto* host = api->GetHostInfo();
    if (host == nullptr)
        return;
    const auto& written = writtenNames[(size_t) i];
    const auto& name = written.empty() ? entries[(size_t) i].texts[0] : written;
    if (! IsSafeName (name) || ! IsSafeName (host->productName))
        return;
    const auto product = appDataFile ("Patches").getChildFile (utf8Text (host->productName));
    // The folder's names come from downloads and from the user: our own listing passes over a
    // name that is not UTF-8 rather than handing it to the framework's strings.
    const auto wanted = utf8Text (name);
    juce::File folder;
    WalkFolder (product, false, [&] (const FolderEntry& child) {
        if (child.isFolder && child.name.equalsIgnoreCase (wanted))
            folder = child.file;
        return false;
    });
    if (folder == juce::File())
        return;
    for (const auto& licence : ListFolder (folder, FolderListing::files, true, "license.txt"))
        SystemShell::Get().openUrl (juce::URL (licence));
}

void FactoriesView::DrawRow (int i, const Sprite& row, Texture* texture, const MouseState& mouse, const KeyState& keys)
{
    auto& entry = entries[(size_t) i];
    const bool busy = flags[(size_t) i] == fetching;
    const bool upToDateRow = flags[(size_t) i] == upToDate && ! entry.texts[0].empty();
    const bool over = mouse.IsOver (row);
    Sprite shown = row;
    shown.depth = over && ! upToDateRow ? 1.0f : 0.0f;
    Sprite added;
    DrawTextureSprite (added, shown, texture);
    if (over)
    {
        const bool click = mouse.clicked > 0 && mouse.consumed == 0;
        if (click && ! entry.texts[2].empty())
        {
            if (! upToDateRow && mouse.IsOver (row.SliceX (0.7f, 0.15f)))
            {
                if (! busy && flags[(size_t) i] != downloading)
                    StartDownload (i);
            }
            else if (mouse.IsOver (row.LeftPart (0.7f)))
            {
                OpenLocation (i);
            }
            else if (mouse.IsOver (row.SliceX (0.85f, 0.15f)))
            {
                OpenLicences (i);
            }
        }
        if (! upToDateRow && ! busy)
            for (const auto& key : keys)
                TypeKey (entry.texts[2], key, readClipboard);
    }
    RefreshRowTexture (i);
}

bool FactoriesView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    using namespace factories_view_detail;
    CollectFetches();

    AddViewLight (*api, 0.5f, -0.1f, kLightSize, kLightSize);
    SetSpriteColour (kSpriteColour);

    const int r = RowPixels();
    const Sprite panel = PanelOf (sprite, r, slide);
    slide *= slideDecay;
    if (slide < kSlideMinimumStep)
        slide = 0.0f;
    Sprite added;
    DrawTextureSprite (added, panel, background);
    const float u = (float) r / panel.h;
    DrawTextureSprite (added, panel.Sub (0.01f, u, 0.98f, u), title);
    Sprite help = panel.ScaleWidthCentred (0.9f).Sub (0.0f, u, 1.0f, u).FitAspectRight (1.0f);
    const bool overHelp = mouse.IsOver (help);
    help.depth = overHelp ? 1.0f : 0.0f;
    DrawTextureSprite (added, help, helpButton);
    const bool click = mouse.clicked > 0 && mouse.consumed == 0;
    if (overHelp && click)
    {
        const auto address = api->LookupString (kHelpSetting);
        api->OpenInBrowser (address.empty() ? kHelpAddress : address);
    }

    // Every entry has its row: as many as fit in the panel are shown, the wheel scrolls them.
    const int count = (int) entries.size();
    shownRows = std::max (1, (int) std::floor (((double) panel.h / r - 4.2) / 1.1) + 1);
    if (mouse.IsOver (panel) && mouse.wheelY != 0.0f)
        firstRow -= mouse.wheelY > 0.0f ? 1 : -1;
    firstRow = std::clamp (firstRow, 0, std::max (0, count - shownRows));
    for (int k = 0; k < shownRows && firstRow + k < count; ++k)
    {
        const int i = firstRow + k;
        RefreshRowTexture (i);
        DrawRow (i, RowOf (panel, r, k), rowTextures[(size_t) i], mouse, keys);
    }

    // The row's click has been handled; a click in the lower half closes the page.
    return ! (click && mouse.IsOver (sprite.BottomPart (0.5f)));
}
