#include "ui/RenderComponent.h"

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "framework/PowerSaving.h"
#include "render/ModuleStyle.h"
#include "render/ShaderVisualSources.h"
#include "ui/View.h"

#include <algorithm>
#include <thread>

namespace render_component_detail
{
// Room for the usual traffic of one frame; more only grows the lists once.
constexpr size_t kReservedViews = 8;

// A kept scroll as it starts: limits -10 and 10, one row, snapping on.
void StartScroll (SmoothValue& scroll)
{
    scroll.SetRange (-10.0, 10.0);
    scroll.rows = 1;
    scroll.snap = 1;
}

bool Contains (const std::vector<View*>& list, const View* view)
{
    return std::find (list.begin(), list.end(), view) != list.end();
}
} // namespace render_component_detail

RenderComponent::RenderComponent (TonvexaInterface& controllerToUse)
    : moduleApi (controllerToUse.GetModuleAPI()), controller (controllerToUse)
{
    using namespace render_component_detail;
    for (auto& colour : themeColours)
        colour = ColourRGBA { 0, 0, 0, 255 };
    StartScroll (rackScroll);
    StartScroll (chainScroll);
    activeViews.reserve (kReservedViews);
    pendingOpens.reserve (kReservedViews);
    pendingCloses.reserve (kReservedViews);
}

RenderComponent::~RenderComponent()
{
    // Every view handed to the root is owned by it: the active ones (closing ones included)
    // and those still waiting to be opened. The lists are disjoint (OpenView refuses a view
    // that is active or waiting), so each view is released once.
    for (auto* view : activeViews)
        ReleaseView (view);
    activeViews.clear();
    for (auto* view : pendingOpens)
        ReleaseView (view);
    pendingOpens.clear();
    pendingCloses.clear();
}

void RenderComponent::ReleaseView (View* view)
{
    if (view != nullptr)
        view->Release();
}

View* RenderComponent::GetView (int index)
{
    return std::as_const (*this).GetView (index);
}

View* RenderComponent::GetView (int index) const
{
    if (index < 0 || index >= (int) activeViews.size())
        return nullptr;
    return activeViews[(size_t) index];
}

void RenderComponent::OpenView (View* view)
{
    using namespace render_component_detail;
    if (view == nullptr || Contains (pendingOpens, view) || Contains (activeViews, view))
        return;
    pendingOpens.push_back (view);
}

void RenderComponent::CloseView (View* view)
{
    using namespace render_component_detail;
    if (view == nullptr)
        return;
    if (! activeViews.empty() && activeViews.back() == view)
    {
        if (! Contains (pendingCloses, view))
        {
            view->OnClose();
            pendingCloses.push_back (view);
        }
        return;
    }
    // Through the interface, so that a deriving root's version runs.
    CloseAllViews();
}

void RenderComponent::CloseAllViews()
{
    using namespace render_component_detail;
    for (auto* view : activeViews)
        if (! Contains (pendingCloses, view))
        {
            view->OnClose();
            pendingCloses.push_back (view);
        }
}

void RenderComponent::ApplyViewChanges()
{
    for (auto* view : pendingCloses)
    {
        activeViews.erase (std::remove (activeViews.begin(), activeViews.end(), view), activeViews.end());
        ReleaseView (view);
    }
    pendingCloses.clear();

    if (pendingOpens.empty())
        return;

    while (activeViews.size() + pendingOpens.size() > (size_t) kMaxActiveViews)
    {
        if (! activeViews.empty())
        {
            auto* top = activeViews.back();
            activeViews.pop_back();
            ReleaseView (top);
        }
        else
        {
            auto* first = pendingOpens.front();
            pendingOpens.erase (pendingOpens.begin());
            ReleaseView (first);
        }
    }
    activeViews.insert (activeViews.end(), pendingOpens.begin(), pendingOpens.end());
    pendingOpens.clear();
}

bool RenderComponent::IsViewKnown (const View* view) const
{
    using namespace render_component_detail;
    return Contains (activeViews, view) || Contains (pendingOpens, view);
}

bool RenderComponent::IsIdleFlagSet() noexcept { return PowerSaving::IsAllowed(); }

void RenderComponent::SetIdleFlag (bool idle) noexcept { PowerSaving::SetAllowed (idle); }

// --- Pointer ------------------------------------------------------------------------------------

RenderComponent::MouseLock::MouseLock (RenderComponent& owner) noexcept : root (owner)
{
    // Acquire: what the last holder wrote is visible here. Holders keep it for a few field
    // writes or one record copy, so a short spin with an occasional yield suffices.
    for (int spins = 0; root.mouseGuard.test_and_set (std::memory_order_acquire); ++spins)
        if ((spins & 63) == 63)
            std::this_thread::yield();
}

RenderComponent::MouseLock::~MouseLock()
{
    // Release: the record changes made under the lock are published with it.
    root.mouseGuard.clear (std::memory_order_release);
}

MouseState RenderComponent::GetMouseState()
{
    MouseLock lock (*this);
    return lock.Live();
}

void RenderComponent::RecordPointerMove (int x, int y) noexcept
{
    MouseLock lock (*this);
    auto& live = lock.Live();
    if (live.dragging != 0)
        return;
    live.x = x;
    live.y = y;
}

void RenderComponent::RecordButtonDown (bool rightButton) noexcept
{
    MouseLock lock (*this);
    auto& live = lock.Live();
    live.buttonDown = 1;
    live.pressed = 1;
    if (rightButton)
        live.rightButtonDown = 1;
}

void RenderComponent::RecordDrag (int distanceX, int distanceY) noexcept
{
    MouseLock lock (*this);
    auto& live = lock.Live();
    live.dragging = 1;
    live.dragX = distanceX;
    live.dragY = distanceY;
}

void RenderComponent::RecordButtonUp (bool rightButton) noexcept
{
    MouseLock lock (*this);
    auto& live = lock.Live();
    if (live.dragging != 0)
    {
        live.dragEnded = 1;
    }
    else
    {
        live.clicked = 1;
        live.rightClick = live.rightButtonDown != 0 ? 1 : 0;
    }
    live.buttonDown = 0;
    if (rightButton)
        live.rightButtonDown = 0;
}

void RenderComponent::RecordWheel (float deltaX, float deltaY) noexcept
{
    MouseLock lock (*this);
    auto& live = lock.Live();
    live.wheelX += deltaX;
    live.wheelY += deltaY;
}

// --- Look ---------------------------------------------------------------------------------------

ModuleStyle& RenderComponent::GetStyle()
{
    // Made on first use, destroyed at exit.
    static ModuleStyle defaultStyle;
    return defaultStyle;
}

ModuleStyle& RenderComponent::SetStyle (const ModuleStyle&)
{
    return RenderComponent::GetStyle();
}

ColourRGBA RenderComponent::GetThemeColour (int index) const noexcept
{
    if (index < 0 || index >= kThemeColourCount)
        return ColourRGBA { 0, 0, 0, 255 };
    return themeColours[index];
}

void RenderComponent::SetThemeColour (int index, ColourRGBA colour) noexcept
{
    if (index >= 0 && index < kThemeColourCount)
        themeColours[index] = colour;
}

void RenderComponent::GetShaderSource (std::string& out, int textureId, const float*& parameters)
{
    ShaderSource record;
    if (moduleApi.GetShader (textureId, record))
    {
        // A shader record's owner is the block of four parameter floats given with its code.
        parameters = static_cast<const float*> (record.owner);
        if (! record.source.empty())
        {
            out = ShaderProgramHeader;
            out += record.source;
            out += '\n';
            return;
        }
    }
    out = DefaultFragmentShader;
}
