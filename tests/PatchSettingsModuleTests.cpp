/*
 * Runs the patch settings module in slot 34 of a host fixture and checks what it loads, saves and
 * passes to the transport. The Settings fixture builds the module from settings text or from none;
 * the tests then change parameter nodes, transport atomics or mouse state, call Save,
 * ProcessAudio, ObserveFrame or Render themselves, and read the outcome. Tempo appears here as the
 * transport's tempo and ownTempo, as a selector index in BPM, and as a parameter value scaled by
 * 300, and the tests tie these together. The last test also installs a popup maker that is shared
 * beyond the fixture, so it has to put it back.
 */
#include "framework/PatchSettingsModule.h"

#include "engine/DedoridEngine.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/HostApiFixture.h"
#include "tests/PatchText.h"
#include "tests/TestSupport.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "framework/SelectorPopup.h"
#include "render/KeyState.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

namespace patch_settings_module_tests
{
using tonvexa::test::HostApiFixture;

// Members are destroyed in reverse order, so the processor goes before the host whose api and
// engine it was built on. Keep host first.
struct Settings
{
    static constexpr int kSlot = 34;
    HostApiFixture host;
    std::unique_ptr<ModuleHostProcessor> processor = std::make_unique<ModuleHostProcessor> (*host.api, "Patch Settings", kSlot);
    // Handed to the processor by AttachModule; the fixture never deletes it itself.
    PatchSettingsModule* module = nullptr;
    // Owns the parsed block, because LoadData carries a bare pointer to it. It has to be filled
    // before the module is constructed.
    std::unique_ptr<PatchNode> settings;

    explicit Settings (const std::string& text = {})
    {
        LoadData data;
        // Empty text leaves data.settings as LoadData sets it, which is a different case from an
        // empty block such as "{ }".
        if (! text.empty())
        {
            settings = tonvexa::test::ParseBlockText (text);
            data.settings = settings.get();
        }
        module = new PatchSettingsModule (*host.engine, processor->api, data);
        processor->AttachModule (module);
    }
    TransportState& Transport() { return host.engine->GetTransport(); }
    // Links live node `index` of slot 34 to a plain node of slot 40, whose value the test drives.
    ModulationNode& Link (int index)
    {
        // The same index is used in both slots: linking parameter 3 of slot 34 reads node 3 of
        // slot 40. The returned node is the source, so storing into it changes what the linked
        // parameter sees.
        auto& node = host.Live()[kSlot][index];
        node.type = ModulationNode::Link;
        node.linkTarget = &host.Live()[40][index];
        return host.Live()[40][index];
    }
};
} // namespace patch_settings_module_tests

using namespace patch_settings_module_tests;

TEST (PatchSettingsModule, LoadsTempoRowsAndCables)
{
    struct Case
    {
        const char* text;
        int tempo;
        int rows;
    };
    // BPM is held to 0..300 (400 gives 300, -5 gives 0), while rows are kept as given, even 7.
    // Text that is no number counts as 0, and a key that is missing or has no value takes the
    // default.
    const Case cases[] = {
        { "{ BPM : 400\nRows : 7\n}", 300, 7 }, { "{ BPM : -5\n}", 0, 2 }, { "{ BPM : abc\nRows : x\n}", 0, 0 },
        { "{ BPM : 97\nRows : 1\n}", 97, 1 },   { "{ Rows\n}", 120, 2 },
        // A number too large for 32 bits is no value: the line takes the setting's default
        // (120 BPM, 2 rows), and the patch is written back with it.
        { "{ BPM : 99999999999\nRows : 99999999999\n}", 120, 2 },
        { "{ BPM : -99999999999\nRows : -99999999999\n}", 120, 2 },
        { "{ BPM : 2147483648\nRows : -2147483649\n}", 120, 2 },
        { "{ BPM : 99999999999999999999999\nRows : 3\n}", 120, 3 },
        { "{ BPM : 2147483647\nRows : -2147483648\n}", 300, -2147483647 - 1 }, // the edges still fit
    };
    for (const auto& c : cases)
    {
        Settings s (c.text);
        EXPECT_EQ (s.Transport().ownTempo.load(), c.tempo) << c.text;
        EXPECT_EQ (s.module->bpmSelector.Get(), c.tempo) << c.text;
        // The stored parameter is the tempo as a fraction of 300, so 97 BPM is stored as about
        // 0.323.
        EXPECT_FLOAT_EQ (s.host.Stored()[34][PatchSettingsModule::kBpm].Evaluate (0.0f), (float) c.tempo / 300.0f) << c.text;
        EXPECT_EQ (s.host.api->GetPatchInfo()->rows, c.rows) << c.text;

        // Save writes the transport's tempo, not ownTempo, so the loaded value is copied across
        // before saving.
        s.Transport().tempo.store (s.Transport().ownTempo.load());
        ByteBuffer out;
        EXPECT_TRUE (s.module->Save (out));
        int level = 0;
        EXPECT_EQ (out.FormatIndented (level), "BPM : " + std::to_string (c.tempo) + "\nRows : " + std::to_string (c.rows) + "\n")
            << c.text;
    }

    // Cables land on the nodes of their parameters, BPM on 0 and Play on 10. A cable carries no
    // number, so the transport's own tempo stays at 120.
    Settings linked ("{ BPM : Cable {\nhost : 3\nparameter : 5\n}\nPlay : Cable {\nhost : 4\nparameter : 1\n}\n}");
    EXPECT_EQ (linked.host.Stored()[34][0].type, ModulationNode::Link);
    EXPECT_EQ (linked.host.Stored()[34][10].type, ModulationNode::Link);
    EXPECT_EQ (linked.Transport().ownTempo.load(), 120);

    Settings none;
    // A null block is refused with false, and slot setting 19 still reads 3 afterwards.
    EXPECT_FALSE (none.module->LoadSettings (nullptr));
    EXPECT_EQ (none.host.player->SlotSetting (34, 19), 3);
}

TEST (PatchSettingsModule, SavesTempoRowsAndLinkedParameters)
{
    Settings s;
    // Only tempo is set here, past the limit: Save itself holds 450 to 300.
    s.Transport().tempo.store (450);
    s.host.api->SetPatchRows (3);
    ByteBuffer out;
    EXPECT_TRUE (s.module->Save (out));
    int level = 0;
    EXPECT_EQ (out.FormatIndented (level), "BPM : 300\nRows : 3\n");

    // A linked parameter is written back as its cable; a parameter without a link, here PatchUp,
    // gets no line at all.
    Settings linked ("{ BPM : 80\nPatchDown : Cable {\nhost : 3\nparameter : 5\n}\n}");
    ByteBuffer cables;
    linked.module->Save (cables);
    const auto text = cables.FormatIndented (level);
    EXPECT_NE (text.find ("PatchDown : Cable"), std::string::npos) << text;
    EXPECT_EQ (text.find ("PatchUp"), std::string::npos);
}

TEST (PatchSettingsModule, StepsOncePerRisingEdgeOfALinkedParameter)
{
    Settings s;
    auto& down = s.Link (PatchSettingsModule::kPatchDown);
    // The count rises on 0.2 to 0.8, stays while the value is held at 0.8, and rises again on 0.9
    // because the dip to 0.3 came between. Without that dip the second step would not be counted.
    const float values[] = { 0.2f, 0.8f, 0.8f, 0.3f, 0.9f };
    const int expected[] = { 0, 1, 1, 1, 2 };
    for (size_t i = 0; i < std::size (values); ++i)
    {
        down.StoreValue (values[i]);
        s.module->ProcessAudio (nullptr, nullptr);
        EXPECT_EQ (s.module->stepsForward.load(), expected[i]) << i;
    }
    EXPECT_EQ (s.module->stepsBack.load(), 0);

    // Not a link: never a step, whatever its value.
    s.host.Live()[34][PatchSettingsModule::kPatchUp].StoreValue (1.0f);
    s.module->ProcessAudio (nullptr, nullptr);
    EXPECT_EQ (s.module->stepsBack.load(), 0);
}

TEST (PatchSettingsModule, PlayAndLinkedTempoDriveTheTransport)
{
    Settings s;
    s.host.Live()[34][PatchSettingsModule::kPlay].StoreValue (1.0f);
    s.module->ProcessAudio (nullptr, nullptr);
    EXPECT_EQ (s.Transport().request.load(), 1);
    s.Transport().playing.store (1);
    // Cleared by hand, so that the 2 expected below can only come from the next block. Play at 0.5
    // while playing posts request 2, so exactly half does not count as on.
    s.Transport().request.store (0);
    s.host.Live()[34][PatchSettingsModule::kPlay].StoreValue (0.5f);
    s.module->ProcessAudio (nullptr, nullptr);
    EXPECT_EQ (s.Transport().request.load(), 2);

    // A linked tempo uses the same scale as a stored one: 0.4 * 300 = 120 BPM.
    s.Link (PatchSettingsModule::kBpm).StoreValue (0.4f);
    s.module->ProcessAudio (nullptr, nullptr);
    EXPECT_EQ (s.Transport().ownTempo.load(), 120);

    s.Transport().beatClock.store (9.5);
    // ObserveFrame copies the transport's playing flag and beat clock into the module's own
    // atomics; playing was set to 1 further up.
    s.module->ObserveFrame (nullptr);
    EXPECT_EQ (s.module->playing.load(), 1);
    EXPECT_DOUBLE_EQ (s.module->beatPosition.load(), 9.5);

    // Steady processing allocates nothing.
    s.Link (PatchSettingsModule::kPatchUp).StoreValue (0.0f);
    // One block runs before the counter exists, so work done on the first block with the new link
    // is not counted.
    s.module->ProcessAudio (nullptr, nullptr);
    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        s.module->ProcessAudio (nullptr, nullptr);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (PatchSettingsModule, SelectorsPanelAndGlobalTable)
{
    Settings s;
    EXPECT_EQ (s.module->rowsSelector.GetItemText (0), "Zoom");
    EXPECT_EQ (s.module->rowsSelector.GetItemText (3), "3 Rows");
    EXPECT_EQ (s.module->rowsSelector.GetItemText (4), "");
    s.module->rowsSelector.Set (1);
    EXPECT_EQ (s.module->rowsSelector.Get(), 1);
    // Indices are the tempos themselves, 0 to 300, hence 301 items; index 95 reads "95 BPM".
    // Setting 500 is held to 300 and goes on to the transport.
    EXPECT_EQ (s.module->bpmSelector.GetCount(), 301);
    EXPECT_EQ (s.module->bpmSelector.GetItemText (95), "95 BPM");
    s.module->bpmSelector.Set (500);
    EXPECT_EQ (s.module->bpmSelector.Get(), 300);
    EXPECT_EQ (s.Transport().ownTempo.load(), 300);
    // The click is consumed and raises a flag; no list is opened here, since that happens in
    // Render.
    EXPECT_TRUE (s.module->bpmSelector.OnClick ({}, {}));
    EXPECT_TRUE (s.module->listRequested.load());

    PanelLayout layout;
    s.module->GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 9.0f);
    EXPECT_EQ (layout.colourWord, 0xFF000000u);

    int count = 0;
    const auto* table = GetGlobalSettings (count);
    EXPECT_EQ (count, 17);
    // Table position and id differ: the third entry has id 15. FindGlobalSetting searches by id
    // and gives null for an unknown one, so its result must be checked before use.
    EXPECT_EQ (table[2].id, 15);
    ASSERT_NE (FindGlobalSetting (5), nullptr);
    EXPECT_EQ (FindGlobalSetting (5)->minimum, -2);
    EXPECT_FLOAT_EQ (FindGlobalSetting (4)->defaultValue, 0.66f);
    EXPECT_EQ (FindGlobalSetting (99), nullptr);
}

namespace patch_settings_module_tests
{
// RecordList is installed by address and captures nothing, so it leaves its finding here. The test
// clears it before use.
DedoridModule::SlotMachineSelector* listOpenedFor = nullptr;
// Stands in for the real popup maker: it notes which selector asked and returns no view.
View* RecordList (ModuleAPI&, DedoridModule::SlotMachineSelector& selector, bool)
{
    listOpenedFor = &selector;
    return nullptr;
}

// Aims at the middle of the sprite, cut to whole pixels: x 10 with width 5 gives 12.
MouseState ClickOn (const Sprite& s)
{
    MouseState m;
    m.x = (int) (s.x + 0.5f * s.w);
    m.y = (int) (s.y + 0.5f * s.h);
    m.clicked = 1;
    return m;
}
} // namespace patch_settings_module_tests

TEST (PatchSettingsModule, PatchBarDrumsStepFollowTheTempoAndOpenTheTempoList)
{
    Settings s;
    tonvexa::test::TestRenderLoop loop;
    const KeyState keys;
    const Sprite panel = Sprite::FromSize (1000, 100);
    // The click areas come from the module's own layout functions, so the clicks still hit the
    // drums if the layout moves.
    const Sprite bar = PatchSettingsModule::BarOf (panel);
    SetSelectorPopupMaker (&RecordList);
    listOpenedFor = nullptr;

    s.module->rowsSelector.Set (1);
    s.module->Render (panel, MouseState(), keys, loop);
    s.module->Render (panel, ClickOn (PatchSettingsModule::RowsDrumOf (bar)), keys, loop);
    EXPECT_EQ (s.module->rowsSelector.Get(), 2) << "a click shows the next rows choice";

    // The tempo drum follows the transport, and a click on it asks for the list, which opens
    // on the next frame.
    s.Transport().tempo.store (133.0f);
    s.module->Render (panel, MouseState(), keys, loop);
    EXPECT_EQ (s.module->bpmSelector.Get(), 133);
    EXPECT_EQ (s.module->bpmSelector.currentItem, 133);
    const Sprite tempo = PatchSettingsModule::TempoDrumOf (bar);
    // When this one call returns, the list request has been both carried out and cleared.
    s.module->Render (panel, ClickOn (tempo), keys, loop);
    EXPECT_EQ (listOpenedFor, &s.module->bpmSelector);
    EXPECT_FALSE (s.module->listRequested.load());
    EXPECT_EQ (s.module->bpmSelector.Get(), 133) << "the click opened the list instead of stepping";

    // Dragging across the tempo drum gives up the link feeding parameter 0.
    auto& stored = s.host.Stored()[Settings::kSlot][0];
    s.host.Remembered()[Settings::kSlot][0] = ModulationNode {};
    stored.type = ModulationNode::Link;
    stored.linkSlot = 40;
    // A held drag rather than a click: clicked is taken back to 0, while buttonDown and dragging
    // are set together, with a vertical movement of 10.
    MouseState drag = ClickOn (tempo);
    drag.clicked = 0;
    drag.buttonDown = drag.dragging = 1;
    drag.dragY = 10;
    s.module->Render (panel, drag, keys, loop);
    EXPECT_NE (stored.type, (std::uint32_t) ModulationNode::Link);
    // The maker outlives the fixture; left in place, it would also serve selectors of later tests.
    SetSelectorPopupMaker (nullptr);
}
