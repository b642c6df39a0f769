#pragma once

#include "ui/RackAudioStatus.h"
#include "ui/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ConsoleView;
class RenderComponent;
class Texture;

// The content views the rack shows inside itself that other views provide, one row each; a row
// left empty makes no view (the rack then shows its background only). The program's rows are
// filled in ui/RackContent.cpp; tests fill their own.
struct RackContentMakers
{
    // The modules view (host API, root, flag, panel scale): the patch's chain of panels.
    std::function<View* (ModuleAPI&, RenderComponent&, int, float)> modulesView;
    // The graph view (host API, root, 0, panel scale).
    std::function<View* (ModuleAPI&, RenderComponent&, int, float)> graphView;
    // Whether the root's graph-view flag is set; an empty row reads it as cleared.
    std::function<bool (RenderComponent&)> graphViewFlag;
};
const RackContentMakers& ProgramRackContentMakers();

// The main screen: the base view the UI root opens once the first-run checks have passed, and
// makes again whenever no view is left. It draws no module itself: it owns one content view,
// chosen on its first frame (modules view, graph view or one module on its own), and around it
//   - draws a background and a light for the lit renderer, and the message panel that shows
//     when the screen is pulled down;
//   - checks the audio path every frame (RackAudioStatus) and posts a warning into the hint
//     line;
//   - opens overlays: the patch stepper while a patch step is pending, a warning box for each
//     new notification (download boxes for three outside free products), the patch selector on
//     Return, the preferences on 'p' (in the next frame);
//   - answers a shortage of graphics memory by showing more rows of smaller panels;
//   - draws a resize grip in the bottom-right corner in plug-in builds.
//
// GL thread. A frame reads atomics and a fixed history and draws sprites of textures made at
// construction; the status text is copied into a string reserved once. [gl]
class Rack : public View
{
public:
    static constexpr float kPanelScale = 0.85f;
    static constexpr float kBackgroundGrey = 0.05f;
    static constexpr float kGripHeight = 0.05f;
    static constexpr int kConsoleLines = 4;
    static constexpr std::uint32_t kMessagePanelColour = 0xff507060;
    static constexpr float kPanelPull = 0.25f; // of the view height, per frame
    static constexpr int kMaxRowsMode = 4;
    static constexpr int kPreferencesView = 1;
    static constexpr int kPluginView = 3;
    static constexpr int kRemoteSlot = 5;
    static constexpr int kPluginHostKindWithoutGrip = 5;
    static constexpr int kLoadPatchCommand = 3;
    static constexpr const char* kGraphicsMemoryLog = "Not Enough GPU memory allocated";
    // The beta page the message lines lead to: a setting, a reserved example address until
    // one is set.
    static constexpr const char* kBetaPageKey = "beta page";
    static constexpr const char* kBetaPage = "https://www.example.com/beta";

    // [gl] The product name is accepted and not used; `standalone` selects the audio
    // warnings' wording.
    Rack (ModuleAPI& hostApi, RenderComponent& root, const std::string& productName, bool standalone,
          RackContentMakers contentMakers = ProgramRackContentMakers());
    ~Rack() override;

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    // One key press: 'r' rebuilds the views, 'p' opens the preferences next frame, Return the
    // patch selector, Backspace removes the hovered parameter's link. Answers whether it was
    // used; with modifiers only 'r' and 'p' are.
    bool Key (const Keys::KeyPress& key);
    // The message panel, while the chain scroll is pulled down past half a row.
    void DrawMessagePanel (const Sprite& rectangle, MouseState mouse);
    // The console (made on first use) drawn into the sprite; its sprites join the rack's.
    // Nothing in the rack's own frame calls it.
    void DrawConsole (const Sprite& sprite, const MouseState& mouse, const KeyState& keys);
    // The transport display; answers whether the pointer is over the metre label. Nothing in
    // the rack's own frame calls it.
    bool DrawTransport (const Sprite& sprite, const MouseState& mouse);

    View* GetContentView() const noexcept { return content.get(); }
    ConsoleView* GetConsoleView() const noexcept;
    bool HasPendingAction() const noexcept { return (bool) pendingAction; }
    const RackAudioStatus& GetAudioStatus() const noexcept { return audioStatus; }
    bool HasResizeGrip() const noexcept { return resizeGrip != nullptr; }

    // The message lines the panel shows (at most four are read); empty unless something fills
    // them. One list for the program run. [gl]
    static std::vector<std::string>& MessageLines();
    // Whether the panel has opened by itself in this program run. [gl]
    static bool& MessagePanelShown();

private:
    struct ViewRelease
    {
        void operator() (View* view) const noexcept;
    };

    void MakeTextures();
    void PostAudioStatus();
    void OpenOverlays();
    void HandleNotification (const std::string& notification);
    View* ChooseContent();
    bool WarningOpen();

    RenderComponent& root;
    bool standalone;
    RackContentMakers makers;
    std::unique_ptr<View, ViewRelease> content;
    std::unique_ptr<View, ViewRelease> console;
    bool contentChosen = false;
    Texture* messageLines[4] {};
    Texture* okButton = nullptr;
    Texture* resizeGrip = nullptr;
    Texture* playTexture = nullptr;
    Texture* tempoLabel = nullptr;
    Texture* metreLabel = nullptr;
    Texture* background = nullptr;
    RackAudioStatus audioStatus;
    std::string statusText;
    std::function<void()> pendingAction;
    bool atlasFull = false;
};
