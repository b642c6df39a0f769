#pragma once

// UI roots for tests: the root's own operations answered as when no editor and no sprite
// server exist, over any base (the bare interface for panels under test, RenderComponent for
// the view stack).

#include "app/MotherModuleAPI.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/RenderLoop.h"
#include "render/Sprite.h"

namespace tonvexa::test
{
template <typename Base>
struct RootOperationsStub : Base
{
    using Base::Base;

    float GetDisplayScale() override { return 1.0f; }
    HostViewState& GetRenderStats() override { return stats; }
    bool IsAtlasFull (int) override { return false; }
    bool WasAtlasUploaded() override { return false; }
    bool GetFrameStatistics (int&, int&, int&) override { return false; }
    void OpenAudioSettings() override {}
    bool RequestScreenshot() override { return false; }
    void ShowKeyboard (const std::string&) override {}
    bool PopTextMessage (std::string&) override { return false; }
    bool KeyPressed (const Keys::KeyPress&) override { return true; }
    bool KeyReleased (const Keys::KeyPress&) override { return false; }
    View* CreateView (int, int) override { return nullptr; }
    const std::vector<Sprite>& DrawView (const Sprite&, View*, const KeyState&) override { return sprites; }

    HostViewState stats;
    std::vector<Sprite> sprites;
};

// A root without views for module panels under test, with a settable redraw mode.
struct TestRenderLoop : RootOperationsStub<RenderLoop>
{
    int mode = 0;
    int GetRedrawMode() override { return mode; }

    int GetViewCount() override { return 0; }
    int GetPendingOpenCount() override { return 0; }
    int GetPendingCloseCount() override { return 0; }
    View* GetView (int) override { return nullptr; }
    View* GetView (int) const override { return nullptr; }
    int GetFrameCounter() override { return 0; }
    void OpenView (View*) override {}
    void CloseView (View*) override {}
    void CloseAllViews() override {}
    MouseState GetMouseState() override { return {}; }
    bool AcceptMouseEvent (const juce::MouseEvent&) override { return true; }
    void Reserved1() override {}
    void Reserved2() override {}
    void Reserved3() override {}
    void BeginFrame (int, int, bool, bool) override {}
    ModuleStyle& GetStyle() override { return style; }
    ModuleStyle& SetStyle (const ModuleStyle& other) override { return style = other; }

    ModuleStyle style;
};

// The pointer at the centre of a rectangle given in fractions of the panel, clicking or not.
inline MouseState PanelPointer (const Sprite& panel, float x, float y, float w, float h, bool click = false)
{
    const Sprite area = panel.SubF (x, y, w, h);
    MouseState m;
    m.x = (int) (area.x + 0.5f * area.w);
    m.y = (int) (area.y + 0.5f * area.h);
    m.clicked = click ? 1 : 0;
    return m;
}
} // namespace tonvexa::test
