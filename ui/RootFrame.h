#pragma once

#include "render/Sprite.h"

#include <vector>

class RenderComponent;
class View;

// What the sprite server does with each view of a frame: it is told the view, its place in the
// stack (0 the base view), the sprites it added and whether its look changed, right after the
// view was drawn. The sprites are valid until the next view is drawn; a view closed in this
// frame is released at the end of RunRootFrame.
class RootFrameObserver
{
public:
    virtual ~RootFrameObserver() = default;
    // [gl]
    virtual void ViewDrawn (View& view, int index, const std::vector<Sprite>& sprites, bool changed) = 0;
};

// [gl] The UI root's part of one frame, in the order the sprite server runs it:
// 1. no module is dragged (module id 0 with a 1 x 1 sprite, until a panel says otherwise);
// 2. on a display change every view is closed and the first view is held back for this frame;
// 3. BeginFrame takes the pointer snapshot (and makes the first view when none is active);
// 4. the key ring is drained into the frame's keys;
// 5. each active view is drawn from the top down over the whole view size: only the top view
//    receives the keys; then its changed flag is taken, every view is closed when its layer
//    does not fit its place (1 for the upper of two views, 0 otherwise), and a view that
//    captures the pointer marks the input consumed for the views below it;
// 6. ApplyViewChanges releases closed views and admits opened ones.
// The caller then draws the sprites and counts the frame (IncrementFrameCounter). Allocates
// nothing once the views' sprite lists have grown.
void RunRootFrame (RenderComponent& root, int width, int height, bool displayChanged, RootFrameObserver* observer);
