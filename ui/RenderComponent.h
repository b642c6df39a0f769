#pragma once

#include "render/Colour.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/RenderLoop.h"
#include "render/SmoothValue.h"

#include <atomic>
#include <string>
#include <vector>

class MotherModuleAPI;
class TonvexaInterface;

// The part of the UI root that every root shares: the stack of active views with its pending
// opens and closes, the key ring and the frame's keys, the three pointer records and their
// guard, the frame and activity counters, the default look record and the fragment programs
// of textures with code of their own. The editor's root derives from it and implements the
// operations left open here.
//
// Threads: the view lists, the frame snapshot and the frame counter belong to the GL thread
// (views open and close views while they are drawn, on that thread, so the lists need no
// lock). Keys cross from the message thread through the key ring; the live pointer record is
// written on the message thread under a short spin lock, which the GL thread takes for its
// per-frame copy. The activity counter is changed only atomically.
//
// Memory is fixed after construction: the ring, three pointer records, the frame's keys and
// the view lists are reserved; an idle ApplyViewChanges allocates nothing.
class RenderComponent : public RenderLoop
{
public:
    static constexpr int kThemeColourCount = 13;
    static constexpr int kMaxActiveViews = 2;
    // Activity counter at construction (ticks of the editor's timer).
    static constexpr int kActivityAtStart = 1000;

    // [message] All colours opaque black, counters at 0 and 1000, records zeroed.
    explicit RenderComponent (TonvexaInterface& controller);
    // [message, after the sprite server has stopped] Releases every view still held: the
    // active ones and those waiting to be opened.
    ~RenderComponent() override;

    // --- The view stack ------------------------------------------------------------------------
    int GetViewCount() override { return (int) activeViews.size(); }
    int GetPendingOpenCount() override { return (int) pendingOpens.size(); }
    int GetPendingCloseCount() override { return (int) pendingCloses.size(); }
    View* GetView (int index) override;
    View* GetView (int index) const override;
    // [gl] A null view is ignored, and so is a view already active or waiting to be opened:
    // the replacement rule would otherwise release it while it is queued again.
    void OpenView (View* view) override;
    // [gl] The top view is told to close (once) and queued; any other view (or none active)
    // closes every view through CloseAllViews.
    void CloseView (View* view) override;
    void CloseAllViews() override;
    // [gl] Once per frame after the views were drawn: closed views are released, pending ones
    // enter, so that at most two remain (a new view replaces the overlay, two replace both,
    // of three or more only the last two stay).
    void ApplyViewChanges();
    // [gl] True when the view is active or waiting to be opened.
    bool IsViewKnown (const View* view) const;

    // --- Counters ------------------------------------------------------------------------------
    int GetFrameCounter() override { return frameCounter; }
    // [gl] The sprite server counts each drawn frame.
    void IncrementFrameCounter() noexcept { ++frameCounter; }
    // [any] The activity counter: the editor's timer creates the renderer while it is above 0
    // and deletes it at 0 or below.
    int GetActivityCounter() const noexcept { return activityCounter.load (std::memory_order_relaxed); }
    // [message] Pointer movement sets it (atomic exchange).
    void SetActivityCounter (int value) noexcept { activityCounter.exchange (value, std::memory_order_relaxed); }
    // [message] One idle tick (atomic decrement); answers the new value.
    int DecrementActivityCounter() noexcept { return activityCounter.fetch_sub (1, std::memory_order_relaxed) - 1; }
    // [any] The idle flag: whether the panels drawn permit power saving (one flag for the
    // process, see framework/PowerSaving.h).
    static bool IsIdleFlagSet() noexcept;
    static void SetIdleFlag (bool idle) noexcept;

    // --- Keys ----------------------------------------------------------------------------------
    // [message] Queues a press for the GL thread; false (dropped) when 99 presses wait.
    bool PushKey (const Keys::KeyPress& key) noexcept { return keyRing.Push (key); }
    KeyRing& GetKeyRing() noexcept { return keyRing; }
    // [gl] This frame's keys, which the sprite server fills from the ring.
    KeyState& GetFrameKeys() noexcept { return frameKeys; }

    // --- Pointer -------------------------------------------------------------------------------
    // Holds the pointer records' spin lock for its lifetime: one update of the live record, or
    // the per-frame copy with its changes to the live record. Keep it short; never nest.
    class MouseLock
    {
    public:
        explicit MouseLock (RenderComponent& owner) noexcept;
        ~MouseLock();
        MouseLock (const MouseLock&) = delete;
        MouseLock& operator= (const MouseLock&) = delete;

        MouseState& Live() noexcept { return root.liveMouse; }
        MouseState& Current() noexcept { return root.currentMouse; }
        MouseState& Previous() noexcept { return root.previousMouse; }

    private:
        RenderComponent& root;
    };
    // [gl] The frame snapshot that every view and panel of the frame reads (no lock: only the
    // GL thread writes it, under the lock while it copies).
    MouseState& GetFrameMouse() noexcept { return currentMouse; }
    // [any] A copy of the live record, taken under the lock.
    MouseState GetMouseState() override;
    bool AcceptMouseEvent (const juce::MouseEvent&) override { return true; }
    // [message] The editor's mouse events, each one update of the live record under the lock.
    // Positions and distances are view pixels (already scaled).
    void RecordPointerMove (int x, int y) noexcept;     // ignored while a drag runs
    void RecordButtonDown (bool rightButton) noexcept;
    void RecordDrag (int distanceX, int distanceY) noexcept;
    void RecordButtonUp (bool rightButton) noexcept;
    void RecordWheel (float deltaX, float deltaY) noexcept;

    // --- Scrolls kept across views ------------------------------------------------------------
    // [gl] The rack's and the chain views' momentum scrolls, kept here so that their positions
    // survive while those views are made again. Limits -10 and 10, one row, snapping.
    SmoothValue& GetRackScroll() noexcept { return rackScroll; }
    SmoothValue& GetChainScroll() noexcept { return chainScroll; }

    // --- Look ----------------------------------------------------------------------------------
    // [gl] A process-wide default look record, made on first use.
    ModuleStyle& GetStyle() override;
    // [gl] Keeps nothing here; answers the default record.
    ModuleStyle& SetStyle (const ModuleStyle& style) override;
    // [gl] Theme colour i (0..12); an index out of range reads opaque black and writes nothing.
    ColourRGBA GetThemeColour (int index) const noexcept;
    void SetThemeColour (int index, ColourRGBA colour) noexcept;

    // [gl] The fragment program of a texture id: with a registered shader record at that
    // index, `parameters` becomes the record's four parameter floats and a record with code
    // gives the program header, the code and a line feed; otherwise the default program, and
    // an id past the list leaves `parameters` untouched.
    void GetShaderSource (std::string& out, int textureId, const float*& parameters);

    // --- The rest of the interface ----------------------------------------------------------
    void Reserved1() override {}
    void Reserved2() override {}
    void Reserved3() override {}
    // [gl] Nothing here; the editor's root takes the input snapshot and makes the first view.
    void BeginFrame (int, int, bool, bool) override {}
    int GetRedrawMode() override { return 0; }

    TonvexaInterface& GetController() const noexcept { return controller; }
    MotherModuleAPI& GetModuleAPI() const noexcept { return moduleApi; }

private:
    void ReleaseView (View* view);

    ColourRGBA themeColours[kThemeColourCount];
    MotherModuleAPI& moduleApi;
    TonvexaInterface& controller;
    std::vector<View*> activeViews;  // bottom first
    std::vector<View*> pendingOpens;
    std::vector<View*> pendingCloses;
    SmoothValue rackScroll;
    SmoothValue chainScroll;
    int frameCounter = 0;
    std::atomic<int> activityCounter { kActivityAtStart };
    MouseState currentMouse;
    MouseState liveMouse;
    MouseState previousMouse;
    std::atomic_flag mouseGuard = ATOMIC_FLAG_INIT;
    KeyRing keyRing;
    KeyState frameKeys;
};
