#include "ui/UIRoot.h"

#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/StandaloneShell.h"
#include "app/TonvexaInterface.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/SpriteServer.h"
#include "ui/RenderComponent.h"

namespace ui_root_detail
{
// The root of the editor: the view stack of RenderComponent, the editor's services and the
// sprite server's queries. It makes no views yet, so nothing is drawn into the frame.
class EditorRoot final : public RenderComponent
{
public:
    EditorRoot (TonvexaInterface& controllerToUse, RenderSwitchComponent* editorToServe)
        : RenderComponent (controllerToUse), editor (editorToServe)
    {
    }

    float GetDisplayScale() override
    {
        auto* server = Server();
        return server != nullptr ? server->GetDisplayScale() : 1.0f;
    }
    HostViewState& GetRenderStats() override { return GetModuleAPI().GetViewState(); }
    bool IsAtlasFull (int atlas) override
    {
        auto* server = Server();
        return server != nullptr && server->IsAtlasFull (atlas);
    }
    bool WasAtlasUploaded() override
    {
        auto* server = Server();
        return server != nullptr && server->WasAtlasUploaded();
    }
    bool GetFrameStatistics (int& renderRate, int& frameRate, int& drawCalls) override
    {
        auto* server = Server();
        return server != nullptr && server->GetStatistics (renderRate, frameRate, drawCalls);
    }
    bool RequestScreenshot() override
    {
        auto* server = Server();
        return server != nullptr && server->RequestScreenshot();
    }

    // Posted, so that the dialog opens from the message loop whatever thread asks; only the
    // standalone program has the dialog.
    void OpenAudioSettings() override
    {
        juce::MessageManager::callAsync ([] { StandaloneShell::ShowAudioSettingsDialog(); });
    }

    void ShowKeyboard (const std::string& text) override
    {
        if (editor != nullptr)
            editor->ShowKeyboard (text);
    }
    bool PopTextMessage (std::string& text) override { return editor != nullptr && editor->PopTypedText (text); }

    bool KeyPressed (const Keys::KeyPress& key) override
    {
        if (editor != nullptr)
            editor->HandleKey (key);
        PushKey (key);
        rememberedKey = key;
        return true;
    }
    bool KeyReleased (const Keys::KeyPress& key) override
    {
        if (! (key == rememberedKey))
            return false;
        rememberedKey = {};
        return true;
    }

    View* CreateView (int, int) override { return nullptr; }

    ModuleStyle& GetStyle() override { return *GetModuleAPI().GetStyle(); }
    ModuleStyle& SetStyle (const ModuleStyle& style) override
    {
        auto& shared = *GetModuleAPI().GetStyle();
        shared = style;
        return shared;
    }
    const std::vector<Sprite>& DrawView (const Sprite&, View*, const KeyState&) override { return noSprites; }

private:
    SpriteServer* Server() const { return editor != nullptr ? editor->GetSpriteServer() : nullptr; }

    RenderSwitchComponent* editor;
    Keys::KeyPress rememberedKey;
    std::vector<Sprite> noSprites;
};
} // namespace ui_root_detail

std::unique_ptr<RenderComponent> MakeUIRoot (TonvexaInterface& controller, RenderSwitchComponent* editor)
{
    return std::make_unique<ui_root_detail::EditorRoot> (controller, editor);
}
