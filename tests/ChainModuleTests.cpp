/*
 * Tests the chain module from both sides: its panel, drawn frame by frame with a made-up pointer,
 * and its processing of voices and audio blocks. Panel tests put a recording host between the
 * module and the real one, so a frame's effects can be read from lists of drags, hints, spots and
 * commands. Slot records and the chain layout in the player decide what the rows show, so they are
 * filled in before the panel is set up. Stored and live slot values hold the on/off switch, and
 * the remaining tests cover captions, colours, labels and the colour wheel.
 */
#include "framework/ChainModule.h"

#include "patch/ChainLayout.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/ForwardingHostApi.h"
#include "tests/HostApiFixture.h"
#include "tests/PatchText.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "render/MouseState.h"
#include "render/Texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace chain_module_tests
{
using tonvexa::test::HostApiFixture;
using tonvexa::test::ParseBlockText;

// A chain module in its processor on a given slot of a real player.
struct Chain
{
    // The processor has to exist first, because the module is built on its api; only then is the
    // module attached to it. The pointer kept here is for looking into the module.
    explicit Chain (HostApiFixture& host, int slot, const LoadData& data = {})
        : processor (std::make_unique<ModuleHostProcessor> (*host.api, "Chain", slot))
    {
        module = new ChainModule (processor->api, data);
        processor->AttachModule (module);
    }
    std::unique_ptr<ModuleHostProcessor> processor;
    ChainModule* module = nullptr;
};

// What a chain panel asks of its host: patch commands, drags, status texts, parameter spots
// and slot colours recorded; the plug-in scan state as the test sets it.
struct PanelHost : tonvexa::test::ForwardingHostApi
{
    using ForwardingHostApi::ForwardingHostApi;

    struct Hint
    {
        std::string text;
        int sticky;
    };
    struct Drag
    {
        int moduleId;
        Sprite sprite;
    };
    struct Spot
    {
        int parameter;
        Sprite sprite;
    };

    bool scanning = false;
    // Any number but 0 lets a row click open the browser; with 0 the click starts a scan instead.
    int scanned = 3;
    int rescans = 0;
    std::vector<int> patchCommands;
    std::vector<Drag> drags;
    std::vector<Hint> hints;
    std::vector<Spot> spots;
    std::vector<uint32_t> colours;

    bool GetPluginScanStatus (std::string*, int* count) override
    {
        // The caller may pass no count. The text argument is left untouched.
        if (count != nullptr)
            *count = scanned;
        return scanning;
    }
    void RefreshPluginCatalogue() override { ++rescans; }
    // Keeps the kind alone; the tests ask which commands were sent and in what number.
    void PostPatchCommand (int, int kind, const std::string&) override { patchCommands.push_back (kind); }
    void SetDragState (int id, const Sprite& sprite) override { drags.push_back ({ id, sprite }); }
    void SetHintText (const std::string& text, int sticky) override { hints.push_back ({ text, sticky }); }
    void AddParameterSpot (int slot, int parameter, const Sprite& sprite) override
    {
        EXPECT_EQ (slot, 0) << "spots of the module's own slot";
        spots.push_back ({ parameter, sprite });
    }
    void SetSlotColour (int, uint32_t argb) noexcept override { colours.push_back (argb); }

    void Forget()
    {
        // Clears the recorded lists but leaves the scan state and the rescan count, so rescans
        // adds up over a whole test.
        patchCommands.clear();
        drags.clear();
        hints.clear();
        spots.clear();
        colours.clear();
    }
};

// The positions the module browser was opened for (the browser itself lives on a higher floor).
struct OpenedBrowser
{
    // Compared by address with the module's own chain node, so the layout must stay in place while
    // entries are checked.
    const ChainLayout* chain;
    // Index among the chain's children. Child 0 is the chain module itself, so the first member
    // row gives 1.
    int position;
};
// Global because the browser maker is a plain function and cannot carry a pointer to the running
// test. The fixture empties it for each test.
std::vector<OpenedBrowser> openedBrowsers;

View* RecordBrowser (ModuleAPI&, RenderLoop&, const ChainLayout* chain, int position)
{
    openedBrowsers.push_back ({ chain, position });
    return nullptr;
}

// Chain 1 (slot 5, six rows) whose members are Dynamics (slot 6), a module without a panel
// (slot 7) and an id without a slot record; rows 4 to 6 have no node yet. Its panel is a
// 200 x 400 sprite away from the origin.
struct ChainPanel : ::testing::Test
{
    // The declaration order counts: the processor is built on the host's api. Destruction runs
    // backwards, so the processor goes before the recording api its module was made with, and the
    // host goes last.
    HostApiFixture host;
    std::unique_ptr<PanelHost> api;
    std::unique_ptr<ModuleHostProcessor> processor = std::make_unique<ModuleHostProcessor> (*host.api, "Chain", 5);
    ChainModule* module = nullptr;
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (200, 400);

    ChainPanel()
    {
        // An offset in both directions reveals drawing or hit tests that forget to add the panel's
        // position.
        panel.x = 100.0f;
        panel.y = 50.0f;
        // Wraps the processor's api, so calls that PanelHost does not override go on to the real
        // player. The module gets the wrapper, not the original.
        api = std::make_unique<PanelHost> (processor->api);
        module = new ChainModule (*api, LoadData {});
        processor->AttachModule (module);
        // Ties slot 5 to the layout node with the same id; the module finds its own chain this
        // way.
        host.player->GetSlotRecord (5).moduleId = 5005;
        const std::tuple<int, const char*, float> members[] = { { 6, "Dynamics", 1.0f }, { 7, "Hidden", 0.0f } };
        for (const auto& [slot, name, width] : members)
        {
            auto& record = host.player->GetSlotRecord (slot);
            record.moduleId = 5000 + slot;
            record.slot = slot;
            record.loadName = name;
            // A panel width of 0 is what makes the second member one without a panel.
            record.panelLayout.width = width;
            // Switches the member on; a stored 0 would dim the label of Dynamics.
            host.Stored()[slot][0].StoreValue (1.0f);
        }
        // The layout root holds one branch, and the branch's child 0 is the chain itself. Member
        // row i is thus child i + 1: row 0 is 5006, row 1 is 5007, row 2 is the id 4242, and rows
        // 3 to 5 have no child.
        ChainLayout layout;
        auto& chain = layout.InsertChild (0);
        chain.SetChild (0, 5005);
        chain.SetChild (1, 5006);
        chain.SetChild (2, 5007);
        chain.SetChild (3, 4242);
        host.player->SetChainLayout (layout);
        // Runs after the records and the layout are in place, since the panel is built from them.
        module->SetupPanel ({});
        openedBrowsers.clear();
        SetModuleBrowserMaker (&RecordBrowser);
    }
    // The maker is shared by the whole program, so it is taken out again for tests that follow.
    ~ChainPanel() override { SetModuleBrowserMaker (nullptr); }

    // The pointer at fractions of a rectangle.
    static MouseState At (const Sprite& r, float fx = 0.5f, float fy = 0.5f)
    {
        MouseState mouse;
        // Pointer positions are whole pixels, so the fraction is cut off. The middle of the
        // fixture's panel is x = 100 + 100 = 200 and y = 50 + 200 = 250.
        mouse.x = (int) (r.x + fx * r.w);
        mouse.y = (int) (r.y + fy * r.h);
        return mouse;
    }
    static MouseState ClickAt (const Sprite& r, float fx = 0.5f, float fy = 0.5f)
    {
        auto mouse = At (r, fx, fy);
        // Sets the click flag alone. Holding uses buttonDown with dragging, and the colour wheel
        // listens to pressed, so a test for those sets them itself.
        mouse.clicked = 1;
        return mouse;
    }
    void Frame (const MouseState& mouse) { module->Render (panel, mouse, loop); }
};
} // namespace chain_module_tests

using namespace chain_module_tests;

TEST_F (ChainPanel, ARowClickOpensTheBrowserForItsPosition)
{
    // Without this check, a null chain recorded by the browser could equal a null result in the
    // loop below.
    ASSERT_NE (module->FindOwnChain(), nullptr);
    struct Case
    {
        const char* name;
        int row;
        bool consumed;
        std::optional<int> position; // none: nothing opens
    };
    // Where a browser opens, its position is the row plus 1, with or without a child at that
    // place. A member without a panel and a click already used elsewhere open nothing.
    const Case cases[] = {
        { "a member", 0, false, 1 },
        { "an id without a record", 2, false, 3 },
        { "a row without a node yet", 3, false, 4 },
        { "the last row", 5, false, 6 },
        { "a member without a panel", 1, false, std::nullopt },
        { "a consumed click", 0, true, std::nullopt },
    };
    for (const auto& c : cases)
    {
        openedBrowsers.clear();
        api->Forget();
        auto mouse = ClickAt (module->MemberHitArea (panel, c.row));
        mouse.consumed = c.consumed ? 1 : 0;
        Frame (mouse);
        if (c.position.has_value())
        {
            ASSERT_EQ (openedBrowsers.size(), 1u) << c.name;
            EXPECT_EQ (openedBrowsers[0].chain, module->FindOwnChain()) << c.name;
            EXPECT_EQ (openedBrowsers[0].position, *c.position) << c.name;
            // Exactly one command of kind 1 goes out with the opening; the cases that open nothing
            // send none.
            EXPECT_EQ (api->patchCommands, std::vector<int> { 1 }) << c.name << ": plug-in windows close first";
        }
        else
        {
            EXPECT_TRUE (openedBrowsers.empty()) << c.name;
            EXPECT_TRUE (api->patchCommands.empty()) << c.name;
        }
    }

    // While a plug-in scan runs the click opens nothing; with nothing scanned it starts a scan.
    openedBrowsers.clear();
    // The running scan wins: neither a browser nor a second scan starts, although entries are
    // already there.
    api->scanning = true;
    Frame (ClickAt (module->MemberHitArea (panel, 0)));
    EXPECT_TRUE (openedBrowsers.empty());
    EXPECT_EQ (api->rescans, 0);
    api->scanning = false;
    // An empty catalogue has nothing to offer, so the click asks for one scan and leaves the
    // browser closed.
    api->scanned = 0;
    Frame (ClickAt (module->MemberHitArea (panel, 0)));
    EXPECT_TRUE (openedBrowsers.empty());
    EXPECT_EQ (api->rescans, 1);
}

TEST_F (ChainPanel, HoldingARowDragsItsModule)
{
    // A first frame without a pointer action fills in the labels and row textures that the drags
    // below rely on.
    Frame (MouseState());
    ASSERT_EQ (module->labels[0], "Dynamics");
    struct Case
    {
        const char* name;
        int row;
        bool ended;
        int moduleId; // 0: no drag
    };
    // A drag needs a member with a slot record. The member without a panel can be dragged although
    // a click on it opens nothing, while the unknown id 4242 and an absent child give no drag.
    const Case cases[] = {
        { "a member", 0, false, 5006 },
        { "a member without a panel", 1, false, 5007 },
        { "an id without a record", 2, false, 0 },
        { "a row without a node", 3, false, 0 },
        { "the drag just ended", 0, true, 0 },
    };
    for (const auto& c : cases)
    {
        api->Forget();
        const Sprite hit = module->MemberHitArea (panel, c.row);
        auto mouse = At (hit);
        mouse.buttonDown = 1;
        mouse.dragging = 1;
        // Distance moved since the button went down. The dragged picture is centred on the pointer
        // plus this distance, here 30 to the right and 20 up.
        mouse.dragX = 30;
        mouse.dragY = -20;
        // On the frame that ends the drag the button may still read as down, yet no new drag state
        // may be sent.
        mouse.dragEnded = c.ended ? 1 : 0;
        Frame (mouse);
        if (c.moduleId == 0)
        {
            EXPECT_TRUE (api->drags.empty()) << c.name;
            continue;
        }
        ASSERT_EQ (api->drags.size(), 1u) << c.name;
        const auto& drag = api->drags[0];
        EXPECT_EQ (drag.moduleId, c.moduleId) << c.name;
        EXPECT_FLOAT_EQ (drag.sprite.w, hit.w) << c.name;
        EXPECT_FLOAT_EQ (drag.sprite.h, hit.h) << c.name;
        EXPECT_FLOAT_EQ (drag.sprite.x + drag.sprite.w * 0.5f, (float) (mouse.x + 30)) << c.name << ": centred on the pointer";
        EXPECT_FLOAT_EQ (drag.sprite.y + drag.sprite.h * 0.5f, (float) (mouse.y - 20)) << c.name;
        // The picture is the row's own label texture at the size of its hit area.
        EXPECT_EQ (drag.sprite.texture, module->memberTextures[c.row]) << c.name;
    }
    EXPECT_TRUE (openedBrowsers.empty()) << "holding is no click";
}

TEST_F (ChainPanel, SwitchSpotsAndStatusTexts)
{
    Frame (MouseState());
    // The switch, then one spot per member row on its cell.
    ASSERT_EQ (api->spots.size(), 7u);
    EXPECT_EQ (api->spots[0].parameter, 0);
    // The bottom 28 % of the panel: it starts at y = 50 + 0.72 * 400 = 338 and is 120 wide.
    const Sprite button = panel.Sub (0.2f, 0.72f, 0.6f, 0.28f);
    EXPECT_FLOAT_EQ (api->spots[0].sprite.y, button.y);
    EXPECT_FLOAT_EQ (api->spots[0].sprite.w, button.w);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (api->spots[(size_t) i + 1].parameter, i + 1);
        EXPECT_FLOAT_EQ (api->spots[(size_t) i + 1].sprite.y, module->MemberCell (panel, i).y);
    }
    // The member area in eight rows on a tall panel; two columns of three on a wide one.
    EXPECT_FLOAT_EQ (module->MemberCell (panel, 1).y - module->MemberCell (panel, 0).y, 400.0f * 0.82f / 8.0f);
    // Wider than tall, so rows 0 to 2 fill the left column and row 3 starts the right one at the
    // height of row 0.
    const Sprite wide = Sprite::FromSize (400, 200);
    EXPECT_FLOAT_EQ (module->MemberCell (wide, 3).y, module->MemberCell (wide, 0).y);
    EXPECT_GT (module->MemberCell (wide, 3).x, module->MemberCell (wide, 0).x);

    // A click on the switch turns the chain off.
    api->Forget();
    Frame (ClickAt (button));
    // Below 0.5 counts as off, the same threshold that processing uses.
    EXPECT_LT (host.Stored()[5][0].Evaluate (host.api->GetTime()), 0.5f);
    EXPECT_TRUE (openedBrowsers.empty());

    // Status texts: the colour corner always, the CPU corner only for a heavy chain.
    const Sprite cpuCorner = panel.Sub (0.05f, 0.01f, 0.1f, 0.06f);
    const Sprite colourCorner = panel.Sub (0.85f, 0.01f, 0.1f, 0.06f);
    api->Forget();
    Frame (At (cpuCorner));
    // The CPU flag is still 0, so its corner has no text yet.
    EXPECT_TRUE (api->hints.empty());
    Frame (At (colourCorner));
    ASSERT_EQ (api->hints.size(), 1u);
    EXPECT_EQ (api->hints[0].text, "Change the color of this chain.");
    EXPECT_EQ (api->hints[0].sticky, 0);

    // Set directly here in place of the audio side, which raises the flag from the chain context.
    module->cpuHeavy.store (1);
    api->Forget();
    Frame (At (cpuCorner));
    EXPECT_EQ (module->cpuHeavyShown, 1) << "the panel is set up again for the icon";
    ASSERT_EQ (api->hints.size(), 1u);
    EXPECT_EQ (api->hints[0].text, "This chain runs very CPU intensive.");
    // The CPU warning is posted as sticky, the colour hint above is not.
    EXPECT_EQ (api->hints[0].sticky, 1);
}

TEST_F (ChainPanel, TheCornerOpensTheColourPickerUntilThePointerLeaves)
{
    // Kept for comparison, because opening the picker already changes the colour before anything
    // is picked.
    const auto constructed = module->colour;
    // A click elsewhere in the top strip opens nothing.
    Frame (ClickAt (panel, 0.5f, 0.05f));
    EXPECT_FALSE (module->pickerOpen);

    Frame (ClickAt (panel, 0.9f, 0.05f));
    ASSERT_TRUE (module->pickerOpen);
    // The picker's rule gives saturation 0.5 and value 0.75 for the same hue, while construction
    // uses 0.375 for both.
    EXPECT_EQ (module->colour, ColourFromHSV (module->hue, 0.5f, 0.75f, 1.0f))
        << "opening the wheel alone moves the colour off the construction's";
    EXPECT_NE (module->colour, constructed);
    ASSERT_FALSE (api->colours.empty());
    PanelLayout layout;
    EXPECT_EQ (api->colours.back(), module->GetPanelLayout (layout).colourWord) << "stored as the slot's panel colour";

    // While it is open a row click opens no browser; pressing on the wheel's disc picks.
    Frame (ClickAt (module->MemberHitArea (panel, 0)));
    EXPECT_TRUE (openedBrowsers.empty());
    const Sprite wheel = ChainModule::WheelArea (panel);
    EXPECT_FLOAT_EQ (wheel.w, wheel.h);
    // The wheel is a square that starts 11 % down the panel, at y = 50 + 44 = 94.
    EXPECT_FLOAT_EQ (wheel.y, panel.y + panel.h * 0.11f);
    // 0.06 right of the centre, inside the disc of radius 0.3. The value becomes (0.06 / 0.3 + 1)
    // / 2 = 0.6; the wide tolerance allows for the whole-pixel pointer.
    auto press = At (wheel, 0.56f, 0.47f);
    press.pressed = 1;
    press.buttonDown = 1;
    Frame (press);
    EXPECT_NEAR (module->value, (0.06f / 0.3f + 1.0f) * 0.5f, 0.02f);
    EXPECT_EQ (api->colours.back(), module->GetPanelLayout (layout).colourWord);

    // Leaving the panel closes it; back on the panel it stays closed.
    MouseState outside;
    // The panel starts at 100, 50, so 10, 10 lies outside it.
    outside.x = 10;
    outside.y = 10;
    Frame (outside);
    EXPECT_FALSE (module->pickerOpen);
    // Closing is final: coming back needs another click on the corner to open the picker again.
    Frame (At (panel));
    EXPECT_FALSE (module->pickerOpen);
}

TEST (ChainModule, SwitchPassesOrSilencesByBlockFormat)
{
    HostApiFixture host;
    Chain chain (host, 5);
    DedoridFrame input;
    input.AddVoice (7, 0, 60, 0.5f, 0);
    input.controlChanges.resize (3);

    // One value on each side of the threshold: 0.49 is off and 0.5 is already on.
    for (const float value : { 0.49f, 0.5f })
    {
        SCOPED_TRACE (value);
        // Processing reads the live values, whereas the panel's switch writes the stored ones.
        host.Live()[5][0].StoreValue (value);
        const auto* out = chain.module->Process (&input);
        // The result is the module's own output frame, not the input, so the next Process call
        // overwrites it.
        ASSERT_EQ (out, &chain.module->output);
        EXPECT_EQ (out->voiceCount, value < 0.5f ? 0 : 1);
        // Control changes pass in both states; switching off removes the voices alone.
        EXPECT_EQ (out->controlChanges.size(), 3u);

        for (const auto format : { DedoridAudioBlock::Mono, DedoridAudioBlock::Stereo, DedoridAudioBlock::EightChannel })
        {
            DedoridAudioBlock block;
            // Points into the block at one channel, so a single marker sample tells whether the
            // block was silenced or left as it was.
            float* samples = nullptr;
            if (format == DedoridAudioBlock::Mono)
                samples = block.MakeMono()->samples;
            else if (format == DedoridAudioBlock::Stereo)
                samples = block.MakeStereo()->left;
            else
                samples = block.MakeEightChannel()->pairs[1].second;
            samples[10] = 0.25f;
            chain.module->ProcessAudioBlock (&block, nullptr, nullptr);
            EXPECT_EQ (samples[10], value < 0.5f ? 0.0f : 0.25f) << format;
        }
    }

    // The chain status byte arrives with the context.
    ChainContext context;
    context.resynthesisRan = true;
    // The block and the frame may be null; the context is still read.
    chain.module->ProcessAudioBlock (nullptr, nullptr, &context);
    EXPECT_EQ (chain.module->cpuHeavy.load(), 1);
}

TEST (ChainModule, ProcessingAllocatesNothing)
{
    HostApiFixture host;
    Chain chain (host, 5);
    DedoridFrame input;
    input.AddVoice (7, 0, 60, 0.5f, 0);
    input.controlChanges.resize (40);
    DedoridAudioBlock block;
    block.MakeStereo();
    // Off is the case in which both calls do their silencing work.
    host.Live()[5][0].StoreValue (0.0f);
    // A run before counting lets the output frame get room for the 40 control changes; later runs
    // have to reuse it.
    chain.module->Process (&input);

    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        chain.module->Process (&input);
        chain.module->ProcessAudioBlock (&block, &chain.module->output, nullptr);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (ChainModule, HuesWrapAndConstructionSwitchesOn)
{
    HostApiFixture host;
    // The next hue is static and shared by all chains, so it is saved here and restored at the
    // end.
    const float saved = ChainModule::GetNextChainHue();
    ChainModule::SetNextChainHue (0.15f);
    std::vector<std::unique_ptr<Chain>> chains;
    for (int i = 0; i < 4; ++i)
        chains.push_back (std::make_unique<Chain> (host, 5 + i));
    // The first and fourth hues lie 0.4736842 apart, which makes about 0.157895 per chain. A hue
    // may be negative.
    EXPECT_NEAR (chains[0]->module->hue, -0.0254386, 1e-5);
    EXPECT_NEAR (chains[3]->module->hue, 0.4482456, 1e-5);
    EXPECT_EQ (chains[0]->module->colour, ColourFromHSV (chains[0]->module->hue, 0.375f, 0.375f, 1.0f));
    // Building a chain writes its switch as on into the stored values of its slot.
    EXPECT_FLOAT_EQ (host.Stored()[5][0].levelA, 1.0f);
    EXPECT_EQ (host.player->SlotSetting (5, 1), 8);
    EXPECT_EQ (host.player->SlotSetting (5, 0), 4);
    EXPECT_EQ (host.player->SlotSetting (5, 8), 1);
    ChainModule::SetNextChainHue (saved);
}

TEST (ChainModule, CaptionsRowsAndMasterChain)
{
    HostApiFixture host;
    // Slots 5, 12 and 19 give numbered chains with six rows; slot 30 gives a plain caption and
    // four rows.
    const std::tuple<int, const char*, int> cases[] = { { 5, "Chain 1", 6 }, { 12, "Chain 2", 6 }, { 19, "Chain 3", 6 },
                                                        { 30, "Chain", 4 } };
    for (const auto& [slot, caption, rows] : cases)
    {
        Chain chain (host, slot);
        // The text passed in must not show up in the caption, which depends on the slot.
        chain.module->SetupPanel ("ignored");
        EXPECT_EQ (chain.module->caption, caption);
        EXPECT_EQ (chain.module->rows, rows);
    }

    // A chain whose branch continues with another chain is the master chain.
    Chain master (host, 26);
    host.player->GetSlotRecord (26).moduleId = 4001;
    host.player->GetSlotRecord (27).moduleId = 4002;
    host.player->GetSlotRecord (27).slot = 27;
    // The load name marks the second child as a chain, which turns the first one into the master.
    host.player->GetSlotRecord (27).loadName = "Chain";
    ChainLayout root;
    auto& branch = root.InsertChild (0);
    branch.SetChild (0, 4001);
    branch.SetChild (1, 4002);
    host.player->SetChainLayout (root);
    master.module->SetupPanel ({});
    EXPECT_EQ (master.module->caption, "Master Chain");
    // Children 0 and 1 are the two chains, so the members begin at index 2.
    EXPECT_EQ (master.module->firstMember, 2);
    ASSERT_NE (master.module->FindOwnChain(), nullptr);
    EXPECT_EQ (master.module->FindOwnChain()->GetChild (0).moduleId, 4001);
}

TEST (ChainModule, ColourSaveAndLoad)
{
    HostApiFixture host;
    struct Case
    {
        const char* red;
        uint8_t expected;
    };
    // The text is read as a number, multiplied by 255, cut to a whole number and reduced to its
    // low eight bits. So 1.5 gives 382 - 256 = 126, 0.5 gives 127, and -1 gives 256 - 255 = 1.
    // Text that is no number counts as 0.
    const Case cases[] = { { "1.0", 255 }, { "abc", 0 }, { "1.5", 126 }, { "0.5", 127 }, { "-1", 1 } };
    for (const auto& c : cases)
    {
        auto settings = ParseBlockText (std::string ("{ color : {\n red : ") + c.red + "\n green : 0.2\n blue : 1\n }\n }");
        LoadData data;
        // A bare pointer: the parsed settings must live until the chain has been built from them.
        data.settings = settings.get();
        Chain chain (host, 5, data);
        EXPECT_EQ (chain.module->colour.r, c.expected) << c.red;
        EXPECT_EQ (chain.module->colour.g, 51);
        EXPECT_EQ (chain.module->colour.b, 255);
    }

    Chain chain (host, 5);
    // Without settings there is nothing to load, and the result says so.
    EXPECT_FALSE (chain.module->Load (LoadData {}));
    chain.module->colour = { 255, 128, 0, 255 };
    ByteBuffer out;
    EXPECT_TRUE (chain.module->Save (out));
    int level = 0;
    const auto text = out.FormatIndented (level);
    EXPECT_NE (text.find ("red : 1.00"), std::string::npos) << text;
    // 128 / 255 is 0.502 and is saved with two decimals as 0.50.
    EXPECT_NE (text.find ("green : 0.50"), std::string::npos);
    EXPECT_NE (text.find ("blue : 0.00"), std::string::npos);
    EXPECT_EQ (text.find ("input"), std::string::npos);

    // The saved text loads back into the same colour.
    const auto saved = ParseBlockText ("{" + text + "}");
    LoadData data;
    data.settings = saved.get();
    Chain reloaded (host, 6, data);
    EXPECT_EQ (reloaded.module->colour.r, 255);
    // Not 128: the saved 0.50 times 255 is 127.5, and the fraction is cut off. Two decimals do not
    // bring each colour back exactly.
    EXPECT_EQ (reloaded.module->colour.g, 127);
    EXPECT_EQ (reloaded.module->colour.b, 0);
}

TEST (ChainModule, MemberLabelsAndLookups)
{
    // For the listed kinds the part before the colon picks the label, whatever follows it. The
    // last name is 50 characters long and is cut to "... " and its final 26, 30 in total.
    const std::pair<const char*, const char*> labels[] = {
        { "Nam:anything/at all.nam", "Neural Amp" }, { "cabinet:/x.wav", "Cabinet" }, { "Reverb:hall", "Reverb" },
        { "Backing:/a.wav", "Backing Track" },       { "LUA:x", "Lua" },               { "Tuning:/t.scl", "Tuning" },
        { "Dynamics", "Dynamics" },
        { "folder/abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq", "... rstuvwxyzabcdefghijklmnopq" },
    };
    for (const auto& [name, label] : labels)
    {
        SlotRecord record;
        record.loadName = name;
        EXPECT_EQ (MemberKindLabel (record), label) << name;
    }

    ChainLayout root;
    root.SetChild (0, 1);
    auto& branch = root.InsertChild (1);
    branch.SetChild (0, 5);
    branch.InsertChild (1).SetChild (0, 9);
    // The result is the node whose child has the id, not the child itself: 1 sits directly under
    // the root, 5 under the branch, and 9 one level further down.
    EXPECT_EQ (FindChainNode (root, 1), &root);
    EXPECT_EQ (FindChainNode (root, 5), &branch);
    EXPECT_EQ (FindChainNode (root, 9), &branch.GetChild (1));
    EXPECT_EQ (FindChainNode (root, 77), nullptr);

    HostApiFixture host;
    Chain chain (host, 5);
    host.player->GetSlotRecord (5).moduleId = 5005;
    for (const int slot : { 6, 7 })
    {
        auto& record = host.player->GetSlotRecord (slot);
        record.moduleId = 5000 + slot;
        record.slot = slot;
        record.loadName = slot == 6 ? "Dynamics" : "Modulators";
        // Both members are stored as off, yet the checks below expect just Dynamics to be dimmed;
        // Modulators stays bright.
        host.Stored()[slot][0].StoreValue (0.0f);
    }
    ChainLayout layout;
    auto& members = layout.InsertChild (0);
    members.SetChild (0, 5005);
    members.SetChild (1, 5006);
    members.SetChild (2, 5007);
    members.SetChild (3, 4242);
    host.player->SetChainLayout (layout);
    chain.module->SetupPanel ({});
    chain.module->UpdateMemberLabels();
    EXPECT_EQ (chain.module->labels[0], "Dynamics");
    EXPECT_TRUE (chain.module->dimmed[0]);
    EXPECT_EQ (chain.module->labels[1], "Modulators");
    EXPECT_FALSE (chain.module->dimmed[1]);
    // The id 4242 has no slot record, so its row gets an empty, dimmed label.
    EXPECT_EQ (chain.module->labels[2], "");
    EXPECT_TRUE (chain.module->dimmed[2]);
}

TEST (ChainModule, ColourWheelPicks)
{
    Sprite wheel;
    wheel.x = 0.0f;
    wheel.y = 0.0f;
    wheel.w = 100.0f;
    wheel.h = 100.0f;
    MouseState mouse;
    float hue = 0.1f, saturation = 0.75f, value = 0.75f;

    // Not pressed: nothing changes, the colour still follows the wheel's rule.
    mouse.x = 95;
    mouse.y = 50;
    // The colour returned is not simply made from the arguments: the passed saturation of 0.75
    // comes out as 0.5.
    EXPECT_EQ (PickColourFromWheel (wheel, nullptr, mouse, hue, saturation, value), ColourFromHSV (0.1f, 0.5f, 0.75f, 1.0f));
    EXPECT_FLOAT_EQ (hue, 0.1f);

    mouse.pressed = 1;
    // The pointer is 0.45 right of the centre, and d is the squared distance, 0.45 * 0.45. The
    // angle is taken with x first, so this spot gives a quarter turn, hue 0.25.
    PickColourFromWheel (wheel, nullptr, mouse, hue, saturation, value); // ring: d = 0.2025
    EXPECT_NEAR (hue, std::atan2 (0.45, 0.0) / juce::MathConstants<double>::pi * 0.5, 1e-6);

    mouse.x = 56;
    mouse.y = 47;
    // Offsets of 0.06 and -0.03 from the centre, divided by the disc radius 0.3, give value 0.6
    // and saturation 0.45. Across sets the value, up and down the saturation.
    PickColourFromWheel (wheel, nullptr, mouse, hue, saturation, value); // disc
    EXPECT_NEAR (value, (0.06f / 0.3f + 1.0f) * 0.5f, 1e-5);
    EXPECT_NEAR (saturation, (-0.03f / 0.3f + 1.0f) * 0.5f, 1e-5);

    const float before = saturation;
    mouse.x = 50;
    mouse.y = 82; // between the radii: d = 0.1024
    // An offset of 0.32 gives d = 0.1024, outside the disc but not yet on the ring, so the press
    // leaves the saturation alone.
    PickColourFromWheel (wheel, nullptr, mouse, hue, saturation, value);
    EXPECT_FLOAT_EQ (saturation, before);
}
