#pragma once

// Views and frame helpers for the user interface's tests: a view that journals its close
// notification and release and records what each frame handed it, a table of view makers whose
// rows make such views, and the frame road as the sprite server runs it.

#include "ui/RenderComponent.h"
#include "ui/RootFrame.h"
#include "ui/View.h"
#include "ui/ViewTable.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
using ViewJournal = std::vector<std::string>;

// A view for tests: journals "close <name>" and "release <name>", answers CapturesMouse as set,
// records each frame's sprite, pointer snapshot and keys, and draws with `draw` (by default one
// plain sprite over the frame, answering true).
class TestView : public View
{
public:
    struct FrameSeen
    {
        Sprite sprite;
        MouseState mouse;
        std::vector<Keys::KeyPress> keys;
    };

    TestView (ModuleAPI& api, int layer, std::string name, std::shared_ptr<ViewJournal> journal);

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    void OnClose() override;
    void Release() override;
    bool CapturesMouse() override { return captures; }

    // Lets the view start in place or from the right.
    void SetSlide (float offset, bool fromRight)
    {
        slideOffset = offset;
        slideFromRight = fromRight ? 1 : 0;
    }
    using View::DrawTextureAndLines;
    using View::DrawTextureSprite;

    std::string name;
    bool captures = true;
    bool record = true; // frames are recorded (which allocates)
    std::function<bool (TestView&, const Sprite&, const MouseState&, const KeyState&)> draw;
    std::vector<FrameSeen> frames;

private:
    std::shared_ptr<ViewJournal> journal;
};

// Makers whose rows make test views named after the row ("warning", "terms", "rack",
// "preferences", "audio devices", "panel", "parameters"; all of layer 0 but "preferences" and
// "audio devices", which are overlays) and journal each call with its arguments, such as
// "make rack 'Tonvexa 3' standalone".
ViewMakers TestViewMakers (std::shared_ptr<ViewJournal> journal);

// Frames as the sprite server runs them at the given size, each counted.
void RunFrames (RenderComponent& root, int count, int width = 1320, int height = 900,
                RootFrameObserver* observer = nullptr);

// The names of the active views, bottom first ("rack+preferences"); "-" when none.
std::string ActiveViews (RenderComponent& root);
} // namespace tonvexa::test
