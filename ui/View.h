#pragma once

// A screen of the program's own user interface. The UI root owns every view it was handed:
// it calls OnClose when the view is queued for closing and Release when it drops the view
// after the frame. [gl]
class View
{
public:
    View() = default;
    View (const View&) = delete;
    View& operator= (const View&) = delete;
    virtual ~View() = default;

    // [gl] Destroys the view; the root calls it exactly once, when it drops the view.
    virtual void Release() { delete this; }
    // [gl] Called by the root when the view is queued for closing; nothing here.
    virtual void OnClose() {}
};
