#pragma once

#include "render/Sprite.h"
#include "ui/BackgroundJob.h"
#include "ui/RenderComponent.h"
#include "ui/ViewTable.h"

#include <cstdint>
#include <string>
#include <vector>

class RenderSwitchComponent;
class SpriteServer;

// The root of the program's own user interface: the view stack and input records of
// RenderComponent plus the theme colours, the first-view choice, the view factory, the frame's
// input snapshot (BeginFrame), one view's frame (DrawView) and the editor's services (shortcuts,
// text entry, the sprite server's state, the audio settings dialog).
//
// The editor's content component makes one for its life and feeds it mouse and key events on
// the message thread; the sprite server drives it once per frame on the GL thread (see
// RunRootFrame). Views are made by the table of view makers (ProgramViewMakers in the program).
//
// Without an editor (tools, tests) the editor's services answer their defaults.
class MainComponent final : public RenderComponent
{
public:
    // Theme colours by index, 0xAARRGGBB. Index 5 is (0.7, 0.5, 0.4, 1.0) in bytes rounded
    // halves away from zero.
    static constexpr std::uint32_t kTheme[kThemeColourCount] = {
        0xff242424, 0xccffffff, 0xff222222, 0xff868686, 0xff333333, 0xffb38066, 0xffee8434,
        0xffc95d63, 0xff266dd3, 0xff704890, 0xff8063ca, 0xff2e8b57, 0xff808080,
    };
    static constexpr const char* kNoDataFolderAccess = "Error: No access to data folder ";
    // The product's full name: the rack's title and the folder of the accepted terms, whose
    // marker file is named after the program's version (the host API's "3.0.75") plus ".txt".
    static constexpr const char* kProductTitle = "Tonvexa 3";
    // The terms folder of the data folder and the index file every patch repository offers.
    static constexpr const char* kTermsFolder = "EULA";
    static constexpr const char* kRepositoryIndex = "/korvane.txt";
    // View factory kinds.
    static constexpr int kPreferencesView = 1;
    static constexpr int kPluginView = 3;
    static constexpr int kAudioDevicesView = 4;

    // [message] `editor` may be null. The views come from `makers`.
    MainComponent (TonvexaInterface& controller, RenderSwitchComponent* editor,
                   ViewMakers makers = ProgramViewMakers());
    // [message, after the sprite server stopped] Waits for a running background job, then
    // releases the views.
    ~MainComponent() override;

    // --- The sprite server's state (defaults without a server) ------------------------------
    float GetDisplayScale() override;
    HostViewState& GetRenderStats() override;
    bool IsAtlasFull (int atlas) override;
    bool WasAtlasUploaded() override;
    bool GetFrameStatistics (int& renderRate, int& frameRate, int& drawCalls) override;
    bool RequestScreenshot() override;

    // --- The editor's services -------------------------------------------------------------
    // [any] Posts the opening of the standalone's audio settings dialog to the message thread;
    // nothing happens in the plug-ins.
    void OpenAudioSettings() override;
    // [any] Hands a copy of the text to the editor's text field; from any other thread than
    // the message thread it is posted and does not wait.
    void ShowKeyboard (const std::string& text) override;
    // [gl] The oldest typed line; false without one (or without an editor).
    bool PopTextMessage (std::string& text) override;
    // [message] The editor's shortcuts first, then the key ring (a press finding 99 waiting is
    // dropped); the press is remembered. True.
    bool KeyPressed (const Keys::KeyPress& key) override;
    // [message] True, and the remembered press forgotten, only for the remembered press.
    bool KeyReleased (const Keys::KeyPress& key) override;

    // --- The frame ------------------------------------------------------------------------------
    // [gl] With updateInput: the frame's pointer snapshot from the live record (drag steps, the
    // previous wheel, one-shot events cleared in the live record, a finished drag folded into
    // the position, the hold count). With allowFirstView and no view active or waiting: the
    // first view. Width and height are not used.
    void BeginFrame (int width, int height, bool updateInput, bool allowFirstView) override;
    // [gl] One view's frame: the hover and hint are cleared, the power-saving permission is
    // withdrawn (panels that permit it set it again while drawn), the view draws (and is
    // closed when it answers false), and the stored parameters of player 0 go to the audio
    // thread. Answers the view's sprites.
    const std::vector<Sprite>& DrawView (const Sprite& frame, View* view, const KeyState& keys) override;
    // [gl] The view factory: kind 1 preferences, 3 the plug-in view of `slot`, 4 audio devices;
    // null for any other kind or a missing view.
    View* CreateView (int kind, int slot) override;

    // --- Look -------------------------------------------------------------------------------------
    // [gl] The controller's shared look record, the one the host API hands out.
    ModuleStyle& GetStyle() override;
    // [gl] Copies the record into the shared one and answers the shared one.
    ModuleStyle& SetStyle (const ModuleStyle& style) override;

    // --- The views the root makes ------------------------------------------------------------
    // [gl] The first view of a start: null while checkIdle is set and the controller has work
    // pending or queued; the data-folder warning (after logging "Error: No access to data
    // folder " and the path) when the terms folder cannot be made or written; the rack when
    // this version's terms were accepted; otherwise the terms page, while the background job
    // asks every patch repository for its index.
    View* CreateFirstView (bool checkIdle);
    // [gl] The plug-in view of a slot's processor: a module host's panel view when the module
    // shows one, the parameter view of any other processor; null for an empty slot.
    View* CreatePluginView (ModuleAPI& hostApi, int slot);

    // [message] Replaces the table of view makers (tests and tools).
    void SetViewMakers (ViewMakers makers) { viewMakers = std::move (makers); }
    // [any] The worker for requests that may block (repository indexes).
    BackgroundJob& GetBackgroundJob() noexcept { return backgroundJob; }
    RenderSwitchComponent* GetEditor() const noexcept { return editor; }

    // [gl] The graph-view flag byte: while it is set the rack makes the graph view as its
    // content view in place of the modules view. Cleared at construction; nothing in the
    // program sets it (tests and tools may).
    std::uint8_t GetGraphViewFlag() const noexcept { return graphViewFlag; }
    void SetGraphViewFlag (std::uint8_t flag) noexcept { graphViewFlag = flag; }

private:
    SpriteServer* Server() const;
    // Takes the frame's pointer snapshot (steps under the pointer lock).
    void TakePointerSnapshot() noexcept;

    RenderSwitchComponent* editor;
    ViewMakers viewMakers;
    Keys::KeyPress rememberedKey;
    std::uint8_t graphViewFlag = 0;
    std::vector<Sprite> noSprites;
    // Last member: its thread ends before anything it may use goes.
    BackgroundJob backgroundJob;
};
