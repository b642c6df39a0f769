/*
 * Draws the base layer of the window and routes keys, notifications and overlays through the
 * render root. A frame either runs one deferred action and nothing else, or draws the light,
 * background and message panel, posts the audio status, opens due overlays, draws the content view
 * and lastly handles the keys. The content view is chosen once, in the first full frame, and
 * records into its own module API, from which the results are copied. The message lines and their
 * shown flag are static, so racks in one process share them.
 */
#include "ui/Rack.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterSpot.h"
#include "framework/TransportState.h"
#include "render/Colour.h"
#include "render/Texture.h"
#include "ui/ConsoleView.h"
#include "ui/ModuleView.h"
#include "ui/PatchSelectorView.h"
#include "ui/PatchStepperView.h"
#include "ui/RackWarningViews.h"
#include "ui/RenderComponent.h"
#include "ui/WarningView.h"

#include <atomic>

namespace rack_detail
{
constexpr float kLightX = 0.5f;
constexpr float kLightY = 3.0f;
constexpr float kLightIntensity = 0.5f;
constexpr float kLightDistance = 1.0f;
constexpr float kPanelAspect = 8.0f;
constexpr float kLineFillGrey = 0.1f;
constexpr float kLineTextGrey = 0.5f;
constexpr float kAddressLevel = 0.5f;
constexpr float kGripLine = 0.1f;
constexpr float kGripLightGrey = 1.0f;
constexpr float kGripDarkGrey = 0.4f;
constexpr int kKeyReturn = 13;
constexpr int kKeyBackspace = 8;

// Alpha goes in the top byte, then red, green and blue: a = 0xff, r = 0x48, g = 0x5d, b = 0x48
// gives 0xff485d48. The casts come before the shifts because 0xff shifted by 24 does not fit a
// signed 32-bit int.
std::uint32_t Packed (ColourRGBA c) noexcept
{
    return ((std::uint32_t) c.a << 24) | ((std::uint32_t) c.r << 16) | ((std::uint32_t) c.g << 8) | c.b;
}

// A plain, case-sensitive search anywhere in the line. DrawMessagePanel uses the answer only to
// choose a line's relief, not to decide where a click leads.
bool HasWebAddress (const std::string& line)
{
    return line.find ("https://") != std::string::npos || line.find ("http://") != std::string::npos
           || line.find ("www.") != std::string::npos;
}

// The grip's four diagonal lines, from the left or bottom edge to the right or top one.
void GripLines (DrawList& layer)
{
    layer.Line (0.0f, 1.0f, 1.0f, 0.0f, kGripLine);
    layer.Line (0.3f, 1.0f, 1.0f, 0.3f, kGripLine);
    layer.Line (0.6f, 1.0f, 1.0f, 0.6f, kGripLine);
    layer.Line (0.9f, 1.0f, 1.0f, 0.9f, kGripLine);
}
} // namespace rack_detail


// Deleter of the owned console and content views: they are given up through Release, not through
// delete.
void Rack::ViewRelease::operator() (View* view) const noexcept
{
    if (view != nullptr)
        view->Release();
}

std::vector<std::string>& Rack::MessageLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Set when the panel is first pulled in and not cleared by the rack, so a rack made later in the
// same process does not pull the panel in again.
bool& Rack::MessagePanelShown()
{
    static bool shown = false;
    return shown;
}

Rack::Rack (ModuleAPI& hostApi, RenderComponent& rootToUse, const std::string&, bool standaloneProgram,
            RackContentMakers contentMakers)
    : View (hostApi, 0), root (rootToUse), standalone (standaloneProgram), makers (std::move (contentMakers)),
      audioStatus (standaloneProgram)
{
    MakeTextures();
    auto& rackScroll = root.GetRackScroll();
    rackScroll.SetRange (-1.0, 1.0);
    rackScroll.Reset (0.0);
    // Big enough for the longest status text: posting it never allocates after this.
    statusText.reserve (256);
}

Rack::~Rack()
{
    // The action may hold a pointer to this rack, so it is dropped unrun first. The views follow
    // here in the body, while the rack's other members still exist.
    pendingAction = nullptr;
    console.reset();
    content.reset();
}

void Rack::MakeTextures()
{
    using namespace rack_detail;
    for (auto*& line : messageLines)
        line = api->CreateTexture (1);
    okButton = api->NewButtonTexture ("OK", api->GetStyle());
    background = api->CreateTexture (1);
    tempoLabel = api->CreateTexture (1);
    metreLabel = api->CreateTexture (1);
    playTexture = api->CreateTexture (1);

    const HostInfo* host = api->GetHostInfo();
    // The grip is for plug-in windows only. A host without info still gets one; only the one
    // excluded host kind does not. Where it is not made, the pointer stays null and _Draw leaves
    // the grip out.
    if (! api->IsStandalone() && (host == nullptr || host->hostKind != kPluginHostKindWithoutGrip))
    {
        resizeGrip = api->CreateTexture (1);
        if (resizeGrip != nullptr)
        {
            // The surface is levelled to 0 before the lines go into the relief layer. The same
            // lines are then repeated in the colour layer so that relief and colour coincide.
            resizeGrip->LevelRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f);
            auto& relief = resizeGrip->GetLayer (1);
            relief.SetColour (GreyColour (kGripLightGrey));
            GripLines (relief);
            auto& colour = resizeGrip->GetLayer (0);
            colour.SetColour (GreyColour (kGripDarkGrey));
            GripLines (colour);
            colour.uniform = 0;
        }
    }

    if (background != nullptr)
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (kBackgroundGrey));

    // Drawn only while empty, so content already there does not get a second copy. The triangle
    // has the same corners in all three layers; a change to one has to be made in each.
    if (playTexture != nullptr && playTexture->IsEmpty())
    {
        auto& relief = playTexture->GetLayer (1);
        relief.BevelFrame (0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.2f, 0.0f, 1.0f);
        relief.FillTriangle (0.4f, 0.3f, 0.7f, 0.5f, 0.4f, 0.7f, GreyColour (0.9f));
        auto& colour = playTexture->GetLayer (0);
        colour.FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (0.5f));
        colour.FillTriangle (0.4f, 0.3f, 0.7f, 0.5f, 0.4f, 0.7f, GreyColour (0.3f));
        playTexture->GetLayer (2).FillTriangle (0.4f, 0.3f, 0.7f, 0.5f, 0.4f, 0.7f, GreyColour (0.5f));
    }
    // Writes the same text to layers 0 and 2 and leaves the relief layer alone. A null or already
    // filled texture is skipped.
    const auto label = [] (Texture* texture, const char* text, int flags) {
        if (texture == nullptr || ! texture->IsEmpty())
            return;
        for (int layer : { 0, 2 })
        {
            auto& list = texture->GetLayer (layer);
            list.SetColour (ColourFromARGB (0xffffffffu));
            list.Text (text, 0.0f, 0.0f, 1.0f, 1.0f, flags, 0);
        }
    };
    label (metreLabel, "4/4", 1);
    label (tempoLabel, "120 BPM", 2);
}

// The static cast holds because DrawConsole is where the console is made, and it makes a
// ConsoleView. The result is null until DrawConsole has run once.
ConsoleView* Rack::GetConsoleView() const noexcept { return static_cast<ConsoleView*> (console.get()); }

bool Rack::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    using namespace rack_detail;
    // A pending action runs alone in its frame.
    if (pendingAction)
    {
        // Moved out and cleared before the call: a moved-from std::function has an unspecified
        // state, and the action itself may set a new pending one, which clearing afterwards would
        // lose.
        auto action = std::move (pendingAction);
        pendingAction = nullptr;
        action();
        return true;
    }

    Sprite view;
    api->GetViewSprite (&view);
    // Waits until there are lines to show, then pulls the chain scroll once by a distance
    // proportional to the view height. DrawMessagePanel starts drawing when the scroll has passed
    // 0.5.
    if (! MessagePanelShown() && ! MessageLines().empty())
    {
        MessagePanelShown() = true;
        root.GetChainScroll().Fling (kPanelPull * view.h);
    }

    Sprite light;
    light.kind = Sprite::light;
    light.x = kLightX;
    light.y = kLightY;
    // A light sprite reuses the size fields: w carries the intensity and h the distance.
    light.w = kLightIntensity;
    light.h = kLightDistance;
    api->AddSprite (light);

    Sprite added;
    DrawTextureSprite (added, sprite, background);
    DrawMessagePanel (view, mouse);
    PostAudioStatus();
    OpenOverlays();

    // A flag of its own is needed because ChooseContent may return null. Testing the content
    // pointer instead would repeat the choice in each frame.
    if (! contentChosen)
    {
        contentChosen = true;
        content.reset (ChooseContent());
    }

    // Logged when the base layer's atlas runs full, not in every frame while it stays full.
    const bool full = root.IsAtlasFull (0);
    if (full && ! atlasFull)
        api->Log (kGraphicsMemoryLog, true);
    atlasFull = full;

    if (content != nullptr)
    {
        // A false answer (a stale content view after a patch change) closes the rack; the
        // root makes a new one.
        if (! content->Frame (sprite, Sprite(), mouse, keys))
            return false;
        // The content has filled its own API during Frame, so its sprites and parameter spots are
        // copied only after that call. A frame answered with false copies nothing.
        auto& contentApi = content->GetAPI();
        for (const auto& drawn : contentApi.GetSprites())
            api->AddSpriteAsIs (drawn);
        for (const auto& spot : contentApi.GetParameterSpots())
            api->AddParameterSpotAsIs (spot);
    }

    if (resizeGrip != nullptr)
        DrawTextureSprite (added, sprite.BottomPart (kGripHeight).FitAspectRight (1.0f), resizeGrip);

    // The content view has been given these same keys above, so a key can act in both places; the
    // answer of Key is not used here.
    for (const auto& key : keys)
        Key (key);
    return true;
}

void Rack::PostAudioStatus()
{
    const auto text = audioStatus.Update (*api);
    // An empty text means there is nothing new to post, and the hint set earlier is left as it is.
    if (text.empty())
        return;
    statusText.assign (text.data(), text.size());
    api->SetHintText (statusText, 1);
}

// Warning boxes live in layer 1. An empty layer or another kind of view there gives false, since
// dynamic_cast turns both into null.
bool Rack::WarningOpen() { return dynamic_cast<WarningView*> (root.GetView (1)) != nullptr; }

// Runs in each full frame. While a patch step is pending, the stepper is opened only if layer 1
// does not already show one, and the early return leaves notifications untaken until the step is
// over.
void Rack::OpenOverlays()
{
    // The pending patch step is the engine word after the transport record.
    if (api->GetEngineWord() != 0)
    {
        if (dynamic_cast<PatchStepperView*> (root.GetView (1)) == nullptr)
            root.OpenView (new PatchStepperView (*api));
        return;
    }
    const std::string notification = api->TakeNotification();
    if (! notification.empty())
        HandleNotification (notification);
}

void Rack::HandleNotification (const std::string& notification)
{
    using namespace RackDownloads;
    const auto contains = [&notification] (const char* text) { return notification.find (text) != std::string::npos; };
    // Tested before the open-warning check, so an open box does not hold it back. The patch gets
    // one more row, for example from 1 to 2, as long as it is below the maximum; at the maximum,
    // or with no patch, the notification is dropped without a box.
    if (contains ("graphics memory"))
    {
        auto* patch = api->GetPatchInfo();
        if (patch != nullptr && patch->rows >= 1 && patch->rows < kMaxRowsMode)
        {
            api->SetPatchRows (patch->rows + 1);
            root.CloseAllViews();
        }
        return;
    }
    // Any open warning box takes the notification with it.
    if (WarningOpen())
        return;
    // The first match wins, so a text that contains two of these names gets the box of the earlier
    // test. A text with none of them falls to the plain warning.
    if (contains ("Surge XT"))
        root.OpenView (new DownloadPluginWarningView (*api, root, notification, kSurgeDescription, kSurgeButton,
                                                      Setting (*api, kSurgeAddressKey, kSurgeAddress)));
    else if (contains ("BYOD"))
        root.OpenView (new EffectsPackageWarningView (*api, root, notification));
    else if (contains ("Podolski"))
        root.OpenView (new DownloadPluginWarningView (
            *api, root, notification, Setting (*api, kPodolskiDescriptionKey, kPodolskiDescription), kPodolskiButton,
            Setting (*api, kPodolskiAddressKey, kPodolskiAddress)));
    else
        root.OpenView (new WarningView (*api, &root, notification));
}

// The tests go from strongest to weakest: the host's product name, the graph view flag, a
// maximised slot, then the modules view. A missing maker gives null rather than the next choice,
// and the rack then runs without content. The caller takes ownership of the view.
View* Rack::ChooseContent()
{
    const HostInfo* host = api->GetHostInfo();
    const std::string product = host != nullptr ? host->productName : std::string();
    if (product == "Tonvexa Remote")
        return root.CreateView (kPluginView, kRemoteSlot);
    if (product == "Fretlume")
        return makers.modulesView != nullptr ? makers.modulesView (*api, root, 1, kPanelScale) : nullptr;
    if (makers.graphViewFlag != nullptr && makers.graphViewFlag (root))
        return makers.graphView != nullptr ? makers.graphView (*api, root, 0, kPanelScale) : nullptr;
    const PatchInfo* patch = api->GetPatchInfo();
    // Slot 0 means that no module is maximised.
    if (patch != nullptr && patch->maximizedSlot != 0)
        return new ModuleView (*api, root, patch->maximizedSlot, kPanelScale);
    return makers.modulesView != nullptr ? makers.modulesView (*api, root, 0, kPanelScale) : nullptr;
}

// Returns true when the key was used. The two letter keys are tested before the modifiers and so
// work with any of them held, while Return and Backspace need none.
bool Rack::Key (const Keys::KeyPress& key)
{
    using namespace rack_detail;
    if (key.character == 'r')
    {
        root.CloseView (this);
        return true;
    }
    if (key.character == 'p' && ! pendingAction)
    {
        // Only stored here: the menu is created and opened at the start of the next frame, outside
        // the drawing of this one. While an action is waiting, a further press does not replace
        // it.
        pendingAction = [this] { root.OpenView (root.CreateView (kPreferencesView, 0)); };
        return true;
    }
    if (key.modifiers != 0)
        return false;
    if (key.keyCode == kKeyReturn)
    {
        root.OpenView (new PatchSelectorView (*api, root));
        return true;
    }
    if (key.keyCode == kKeyBackspace)
    {
        int slot = 0, parameter = 0;
        // The link is removed only if the mouse is over a parameter; the key counts as used either
        // way.
        if (api->GetHover (&slot, &parameter))
            api->RemoveLink (slot, parameter);
        return true;
    }
    return false;
}

void Rack::DrawMessagePanel (const Sprite& rectangle, MouseState mouse)
{
    using namespace rack_detail;
    auto& chainScroll = root.GetChainScroll();
    if (chainScroll.GetPosition() <= 0.5)
        return;

    const auto& lines = MessageLines();
    // The lines are drawn once, with the first texture serving as the mark: when it is no longer
    // empty, later changes to the lines do not show. At most four lines are used; with fewer, the
    // remaining textures stay blank.
    if (messageLines[0] != nullptr && messageLines[0]->IsEmpty() && ! lines.empty())
    {
        for (size_t i = 0; i < lines.size() && i < 4; ++i)
        {
            Texture* texture = messageLines[i];
            if (texture == nullptr)
                continue;
            auto& colour = texture->GetLayer (0);
            colour.FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (kLineFillGrey));
            colour.SetColour (GreyColour (kLineTextGrey));
            colour.Text (lines[i].c_str(), 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
            if (i > 0 && HasWebAddress (lines[i]))
                texture->LevelRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, kAddressLevel);
        }
    }

    SetSpriteColour (kMessagePanelColour);
    const Sprite panel = rectangle.FitAspect (kPanelAspect).ScaleWidthCentred (0.5f);
    Sprite added;
    DrawTextureSprite (added, panel.TopPartOf (0.2f), messageLines[0]);
    // The panel has five bands of 0.2: the heading, these three at 0.2, 0.4 and 0.6, and the
    // button band from 0.8. Only these three and the button rise under the mouse.
    for (int i = 1; i < 4; ++i)
    {
        Sprite slice = panel.SliceY (0.2f * (float) i, 0.2f);
        slice.depth = mouse.IsOver (slice) ? 1.0f : 0.0f;
        DrawTextureSprite (added, slice, messageLines[i]);
    }
    const bool click = mouse.consumed == 0 && mouse.clicked > 0;
    // A click on any of the four text bands opens the same page, whatever the line says.
    if (click && mouse.IsOver (panel.TopPartOf (0.8f)))
        api->OpenInBrowser (RackDownloads::Setting (*api, kBetaPageKey, kBetaPage));

    Sprite ok = panel.SliceY (0.8f, 0.2f).FitAspect (2.0f);
    ok.depth = mouse.IsOver (ok) ? 1.0f : 0.0f;
    DrawTextureSprite (added, ok, okButton);

    // Tested against the whole panel, so a click on a text band opens the page and also closes the
    // panel. The push is the opening pull with its sign reversed.
    if (click && mouse.IsOver (panel))
    {
        Sprite view;
        api->GetViewSprite (&view);
        chainScroll.Fling (-kPanelPull * view.h);
    }
}

void Rack::DrawConsole (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    // Made at the first draw and then kept. The answer of its Frame is ignored, so unlike the
    // content view the console cannot close the rack.
    if (console == nullptr)
        console.reset (new ConsoleView (*api, kConsoleLines));
    (void) console->Frame (sprite, Sprite(), mouse, keys);
    auto& consoleApi = console->GetAPI();
    for (const auto& drawn : consoleApi.GetSprites())
        api->AddSpriteAsIs (drawn);
    for (const auto& spot : consoleApi.GetParameterSpots())
        api->AddParameterSpotAsIs (spot);
}

// Draws the play symbol with the tempo and metre labels below it, all raised while the transport
// plays; a missing transport counts as stopped. The result tells only whether the mouse is over
// the metre label.
bool Rack::DrawTransport (const Sprite& sprite, const MouseState& mouse)
{
    SetSpriteColour (rack_detail::Packed (root.GetThemeColour (1)));
    const auto* transport = api->GetTransport();
    // Relaxed order is enough because this one flag only picks a shade and no other data is read
    // on the strength of it.
    const float shade = transport != nullptr && transport->playing.load (std::memory_order_relaxed) != 0 ? 1.0f : 0.0f;
    const Sprite bottom = sprite.Row (2, 3.0f);
    Sprite play = sprite.TopPartOf (0.9f).FitAspect (1.0f);
    Sprite tempo = bottom.LeftPart (0.3f).FitAspect (1.0f);
    Sprite metre = bottom.RightPart (0.3f).FitAspect (1.0f);
    play.depth = tempo.depth = metre.depth = shade;
    Sprite added;
    DrawTextureSprite (added, play, playTexture);
    DrawTextureSprite (added, tempo, tempoLabel);
    DrawTextureSprite (added, metre, metreLabel);
    return mouse.IsOver (metre);
}
