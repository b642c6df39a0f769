#include "tests/UiTestViews.h"

#include "app/MotherModuleAPI.h"
#include "framework/ModuleAPI.h"

namespace tonvexa::test
{
TestView::TestView (ModuleAPI& api, int layer, std::string viewName, std::shared_ptr<ViewJournal> journalToUse)
    : View (api, layer), name (std::move (viewName)), journal (std::move (journalToUse))
{
}

bool TestView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    // Recorded before drawing and by copy, so a test can inspect the frame later, whatever the
    // draw function does.
    if (record)
        frames.push_back ({ sprite, mouse, { keys.begin(), keys.end() } });
    if (draw != nullptr)
        return draw (*this, sprite, mouse, keys);
    api->AddSprite (sprite);
    return true;
}

void TestView::OnClose() { journal->push_back ("close " + name); }

// The journal line comes first because name and journal are members that end with the object.
// Views must therefore be created with new, and nothing may touch them after this call.
void TestView::Release()
{
    journal->push_back ("release " + name);
    delete this;
}

// Each maker holds its own share of the journal, so the journal outlives the makers and the views.
ViewMakers TestViewMakers (std::shared_ptr<ViewJournal> journal)
{
    ViewMakers makers;
    makers.writeAccessWarning = [journal] (TonvexaInterface&, ModuleAPI& api, RenderLoop&, const std::string& path) {
        journal->push_back ("make warning '" + path + "'");
        return new TestView (api, 0, "warning", journal);
    };
    makers.terms = [journal] (ModuleAPI& api, RenderLoop&) {
        journal->push_back ("make terms");
        return new TestView (api, 0, "terms", journal);
    };
    makers.rack = [journal] (ModuleAPI& api, RenderLoop&, const std::string& title, bool standalone) {
        journal->push_back ("make rack '" + title + "'" + (standalone ? " standalone" : " plug-in"));
        return new TestView (api, 0, "rack", journal);
    };
    makers.preferences = [journal] (ModuleAPI& api, RenderLoop&, TonvexaInterface&) {
        journal->push_back ("make preferences");
        return new TestView (api, 1, "preferences", journal);
    };
    // This row gets no ModuleAPI, so it is fetched from the root. If the root is not a
    // RenderComponent, the call is still journalled but yields no view.
    makers.audioDevices = [journal] (RenderLoop& root, TonvexaInterface&, bool dedicatedMounted) {
        journal->push_back (std::string ("make audio devices") + (dedicatedMounted ? " with dedicated input" : ""));
        auto* component = dynamic_cast<RenderComponent*> (&root);
        return component != nullptr ? new TestView (component->GetModuleAPI(), 1, "audio devices", journal) : nullptr;
    };
    makers.modulePanel = [journal] (ModuleAPI& api, RenderLoop&, TonvexaInterface&, std::shared_ptr<VSTHostProcessor>,
                                    int slot) {
        journal->push_back ("make panel " + std::to_string (slot));
        return new TestView (api, 0, "panel", journal);
    };
    makers.pluginParameters = [journal] (ModuleAPI& api, std::shared_ptr<VSTHostProcessor>, int slot) {
        journal->push_back ("make parameters " + std::to_string (slot));
        return new TestView (api, 0, "parameters", journal);
    };
    return makers;
}

// The frame counter moves on after each frame, and the display is reported as unchanged
// throughout.
void RunFrames (RenderComponent& root, int count, int width, int height, RootFrameObserver* observer)
{
    for (int i = 0; i < count; ++i)
    {
        RunRootFrame (root, width, height, false, observer);
        root.IncrementFrameCounter();
    }
}

std::string ActiveViews (RenderComponent& root)
{
    std::string names;
    for (int i = 0; i < root.GetViewCount(); ++i)
    {
        // A view of another class shows as "?", so a rack under a real warning reads "rack+?".
        auto* view = dynamic_cast<TestView*> (root.GetView (i));
        names += (names.empty() ? "" : "+") + (view != nullptr ? view->name : std::string ("?"));
    }
    return names.empty() ? "-" : names;
}
} // namespace tonvexa::test
