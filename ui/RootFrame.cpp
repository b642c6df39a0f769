/*
 * Draws the root's views from the top down for one UI frame, passing the keys and the pointer's
 * consumed mark downwards. Opening and closing wait until the end, so the loop works on a stable
 * list.
 */
#include "ui/RootFrame.h"

#include "app/MotherModuleAPI.h"
#include "ui/RenderComponent.h"
#include "ui/View.h"

void RunRootFrame (RenderComponent& root, int width, int height, bool displayChanged, RootFrameObserver* observer)
{
    root.GetModuleAPI().SetDragState (0, Sprite::FromSize (1, 1));
    if (displayChanged)
        root.CloseAllViews();
    root.BeginFrame (width, height, true, ! displayChanged);

    auto& keys = root.GetFrameKeys();
    keys.BeginFrame();
    keys.Clear();
    Keys::KeyPress key;
    while (root.GetKeyRing().Pop (key))
        keys.Add (key);

    const Sprite frame = Sprite::FromSize (width, height);
    // Views opened or closed while drawing change the active list only at ApplyViewChanges.
    const int count = root.GetViewCount();
    // With two views the loop visits index 1, then 0.
    for (int index = count - 1; index >= 0; --index)
    {
        View* view = root.GetView (index);
        if (view == nullptr)
            continue;
        const auto& sprites = root.DrawView (frame, view, keys);
        keys.Clear(); // only the top view receives the keys
        const bool changed = view->TakeChanged();
        if (observer != nullptr)
            observer->ViewDrawn (*view, index, sprites, changed);
        // With two views, index 1 must have layer 1 and index 0 layer 0; with any other count
        // every index expects layer 0.
        const int expectedLayer = (count == 2 && index == 1) ? 1 : 0;
        if (view->GetLayer() != expectedLayer)
            root.CloseAllViews();
        if (view->CapturesMouse())
            root.GetFrameMouse().consumed = 1;
    }
    root.ApplyViewChanges();
}
