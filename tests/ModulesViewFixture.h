#pragma once

// A patch of test modules on the tests' controller stand-in for the rack's content views: module
// id n lives in slot n; the root's view of a slot is a test view named after the slot that draws
// one plain sprite over its rectangle and registers the parameter spots given for its slot
// (parameter, fractions of its rectangle) with the port kinds set as slot settings.

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/ModuleAPI.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "tests/ControllerStandIn.h"
#include "tests/SlotTestProcessors.h"
#include "tests/UiTestViews.h"
#include "ui/MainComponent.h"
#include "ui/ViewTable.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
struct RackNode
{
    int id = 0;
    std::vector<RackNode> children;
};
inline RackNode M (int id) { return { id, {} }; }
inline RackNode C (std::vector<RackNode> children) { return { 0, std::move (children) }; }

inline void BuildLayout (ChainLayout& into, const RackNode& node)
{
    into.moduleId = node.id;
    for (int i = 0; i < (int) node.children.size(); ++i)
    {
        into.EnsureChild (i);
        BuildLayout (into.GetChild (i), node.children[(size_t) i]);
    }
}

struct SpotSpec
{
    int parameter = 0;
    int kind = 0;
    Rect place; // fractions of the view's rectangle
};

struct RackFixture
{
    std::shared_ptr<ViewJournal> journal = std::make_shared<ViewJournal>();
    ControllerStandIn standIn;
    std::unique_ptr<MainComponent> root;
    std::map<int, std::vector<SpotSpec>> spotsOf;
    std::map<int, TestView*> views; // the last view made for each slot
    bool recordFrames = false;

    RackFixture()
    {
        standIn.SetDisplay (1320, 900, 96.0f, 60);
        ViewMakers makers;
        makers.pluginParameters = [this] (ModuleAPI& api, std::shared_ptr<VSTHostProcessor>, int slot) -> View* {
            auto* view = new TestView (api, 1, std::to_string (slot), journal);
            view->SetSlide (0.0f, false);
            view->record = recordFrames;
            view->draw = [this, slot] (TestView& v, const Sprite& sprite, const MouseState&, const KeyState&) {
                v.GetAPI().AddSprite (sprite);
                for (const auto& spec : spotsOf[slot])
                    v.GetAPI().AddParameterSpot (slot, spec.parameter,
                                                 Sprite::At (sprite, spec.place.x, spec.place.y, spec.place.w, spec.place.h));
                return true;
            };
            views[slot] = view;
            journal->push_back ("make " + std::to_string (slot));
            return view;
        };
        root = std::make_unique<MainComponent> (standIn.Controller(), nullptr, makers);
        SetPatch ("Test Patch", 1);
    }
    ~RackFixture()
    {
        for (int s = 1; s < 40; ++s)
            if (Player().GetSlot (s).GetProcessor() != nullptr)
                Remove (s);
    }

    DedoridPlayer& Player() { return *standIn.Controller().GetPlayer(); }
    MotherModuleAPI& Api() { return standIn.Api(); }
    PatchInfo& Patch() { return *Api().GetPatchInfo(); }

    void SetPatch (const std::string& name, int rows)
    {
        Patch().name = name;
        Patch().rows = rows;
    }

    SlotRecord& Add (int id, const std::string& name = "Module", float width = 2.0f)
    {
        Player().GetSlot (id).SetProcessor (std::make_shared<TestProcessor>());
        auto& record = Player().GetSlotRecord (id);
        record.slot = id;
        record.moduleId = id;
        record.loadName = name;
        record.panelLayout.width = width;
        record.generation.fetch_add (1);
        return record;
    }
    void Remove (int id)
    {
        Player().GetSlot (id).SetProcessor (nullptr);
        Player().GetSlotRecord (id).Reset();
        Player().CollectGarbage();
    }
    void Spots (int slot, std::vector<SpotSpec> specs)
    {
        for (const auto& spec : specs)
            Api().SetSlotSetting (slot, spec.parameter, spec.kind);
        spotsOf[slot] = std::move (specs);
    }
    void Layout (const RackNode& tree)
    {
        ChainLayout layout;
        BuildLayout (layout, tree);
        Player().SetChainLayout (layout);
    }
    // Modules 1 to 5 in one chain after the tracker (2 is its header) and the three header
    // modules.
    void StandardPatch()
    {
        Add (1, "Tracker");
        Add (2, "Chain");
        Add (3);
        Add (4);
        Add (5);
        Add (32, "MIDI Control");
        Add (33, "Keyboard");
        Add (34, "Patch Settings");
        Layout (C ({ M (1), C ({ M (2), M (3), M (4) }), M (5) }));
    }
};
} // namespace tonvexa::test
