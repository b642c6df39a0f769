#pragma once

// What the settings pages' tests share: a root that keeps the views handed to it, a host API
// whose edition and build kind a test chooses, and frames drawn in place.

#include "framework/ModuleAPI.h"
#include "tests/ControllerStandIn.h"
#include "tests/ForwardingHostApi.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "ui/View.h"

#include <memory>
#include <vector>

namespace tonvexa::test
{
// A root that keeps every view opened on it, newest last, and releases them at the end.
struct KeepingRoot final : TestRenderLoop
{
    ~KeepingRoot() override
    {
        for (auto* view : opened)
            view->Release();
    }
    void OpenView (View* view) override { opened.push_back (view); }
    template <typename T>
    T* Last() const
    {
        return opened.empty() ? nullptr : dynamic_cast<T*> (opened.back());
    }
    std::vector<View*> opened;
};

// A host API over the controller's with a chosen product name and host kind (1 standalone).
struct EditionHost final : ForwardingHostApi
{
    using ForwardingHostApi::ForwardingHostApi;
    bool IsStandalone() override { return host.hostKind == 1; }
    const HostInfo* GetHostInfo() noexcept override { return &host; }
    HostInfo host { "Tonvexa 3", "3.0.75", 1 };
};

// A view that starts in place (no slide-in), so a test's first frame is where it clicks.
template <typename ViewType>
struct InPlace final : ViewType
{
    template <typename... Args>
    explicit InPlace (Args&&... args) : ViewType (std::forward<Args> (args)...)
    {
        this->slideOffset = 0.0f;
    }
};

inline MouseState PointerAt (float x, float y, bool click = false, bool consumed = false)
{
    MouseState mouse;
    mouse.x = (int) x;
    mouse.y = (int) y;
    mouse.clicked = click ? 1 : 0;
    mouse.consumed = consumed ? 1 : 0;
    return mouse;
}

inline MouseState ClickAt (const Rect& r) { return PointerAt (r.x + r.w * 0.5f, r.y + r.h * 0.5f, true); }

inline bool DrawFrame (View& view, const Sprite& sprite, const MouseState& mouse)
{
    KeyState keys;
    return view.Frame (sprite, Sprite(), mouse, keys);
}

// The allocations on this thread while the page draws 100 frames with the pointer passing over
// it (no clicks), after the same 100 frames have been drawn once.
inline std::size_t AllocationsOverHundredFrames (View& view, const Sprite& sprite)
{
    KeyState keys;
    auto pass = [&] {
        for (int i = 0; i < 100; ++i)
            (void) view.Frame (sprite, Sprite(), PointerAt ((float) ((i * 37) % (int) sprite.w), (float) ((i * 23) % (int) sprite.h)),
                               keys);
    };
    pass();
    const AllocationCounter counter;
    pass();
    return counter.count();
}
} // namespace tonvexa::test
