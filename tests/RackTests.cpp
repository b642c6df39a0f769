#include "ui/Rack.h"

#include "app/MotherModuleAPI.h"
#include "framework/TransportState.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/ForwardingHostApi.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "tests/UiTestViews.h"
#include "ui/ConsoleView.h"
#include "ui/KeyCodes.h"
#include "ui/MainComponent.h"
#include "ui/ModuleView.h"
#include "ui/PatchSelectorView.h"
#include "ui/PatchStepperView.h"
#include "ui/RackWarningViews.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace rack_tests
{
using namespace tonvexa::test;

constexpr int kStandalone = (int) juce::AudioProcessor::wrapperType_Standalone;
constexpr int kVst3 = (int) juce::AudioProcessor::wrapperType_VST3;

// A host API over the controller's whose audio path, pending patch step, host record and link
// removal a test sets.
struct FakeHost : ForwardingHostApi
{
    using ForwardingHostApi::ForwardingHostApi;

    // Rate and block are written even when running is false. The block is fixed at 128 here; the
    // block size a status case varies comes through GetHostLatency instead.
    bool GetAudioSetup (int* r, int* b) noexcept override
    {
        *r = rate;
        *b = 128;
        return running;
    }
    int GetHostLatency (int* b, int* l) noexcept override
    {
        *b = hostBlock;
        *l = latency;
        // The latency goes out twice, through the pointer and as the result, so the two cannot
        // disagree.
        return latency;
    }
    // Hands out the fake's own record, so a test changes the block counter or the play flag in
    // place between frames.
    TransportState* GetTransport() noexcept override { return &transport; }
    // Follows the host record alone. The status and the rack receive their own standalone flag in
    // their constructors, so a test has to keep the two in step.
    bool IsStandalone() override { return host.hostKind == 1; }
    const HostInfo* GetHostInfo() noexcept override { return &host; }
    // A non-zero word is what makes the rack see a patch step as pending; setting it back to 0
    // ends the wait.
    int GetEngineWord() noexcept override { return pendingStep; }
    bool GetHover (int* s, int* p) override
    {
        *s = hoverSlot;
        *p = hoverParameter;
        // Slot and parameter are filled in even when nothing is hovered, so a caller has to look
        // at the result first.
        return hovered;
    }
    // Records the request without passing it on, so the controller's own links stay as they were.
    void RemoveLink (int s, int p) override { removed.push_back ({ s, p }); }

    bool running = true;
    int rate = 48000;
    int hostBlock = 128;
    int latency = 0;
    TransportState transport;
    HostInfo host { "Tonvexa 3", "3.0.75", 1 };
    int pendingStep = 0;
    bool hovered = false;
    int hoverSlot = 0, hoverParameter = -1;
    std::vector<std::pair<int, int>> removed;
};

// --- the audio status -------------------------------------------------------------------------

struct StatusCase
{
    const char* name;
    bool standalone;
    bool running;
    int rate, hostBlock, latency;
    // Frame f, counted from 0, sees countAtStart + f * countPerFrame blocks. With 0, 3 and 200 the
    // last frame sees 597.
    int countAtStart, countPerFrame, frames;
    // The text expected after the last frame; an empty one means there is nothing to report.
    const char* text;
};

// The rows also fix thresholds and precedence. Standalone passes 256 samples and fails 257, and a
// plug-in at 32000 Hz with 4096-sample blocks gets the rate message, not the block one. One block
// per frame gives a spread of 99 over a hundred frames, which counts as hiccups, while three per
// frame give 297, which passes.
const StatusCase kStatusCases[] = {
    { "standalone without audio", true, false, 0, 128, 0, 0, 3, 200, "Error: Not receiving any audio from the audio interface..." },
    { "standalone at 32000 Hz", true, true, 32000, 128, 0, 0, 3, 200, "Error: Your interface runs an unsupported samplerate (32000 Hz)." },
    { "standalone interface stopped", true, true, 44100, 0, 0, 0, 3, 200, "Error: Your audio interface isn't running..." },
    { "standalone 512-sample buffer", true, true, 44100, 512, 0, 0, 3, 200,
      "Error: Buffer size is too high for real time usage (512). Setup your audio interface in preferences." },
    { "standalone 257 samples fail", true, true, 48000, 257, 0, 0, 3, 200,
      "Error: Buffer size is too high for real time usage (257). Setup your audio interface in preferences." },
    { "standalone 256 samples pass", true, true, 96000, 256, 0, 0, 3, 200, "" },
    { "standalone queue latency", true, true, 88200, 192, 300, 0, 3, 200,
      "Error: Your audio interface runs at a unsupported buffer size. (192). Setup your audio interface in preferences." },
    { "standalone hiccups", true, true, 48000, 128, 0, 0, 1, 200,
      "Error: Your audio system has hickups. Check your DPC latency for better performance." },
    // A new rack's history starts at zero: its first frames see the whole count as progress.
    { "standalone new rack while audio runs", true, true, 48000, 128, 0, 5000, 3, 20, "" },
    { "standalone engine at 99 blocks", true, true, 48000, 128, 0, 99, 0, 20,
      "Error: Your audio system has hickups. Check your DPC latency for better performance." },
    { "plug-in at 32000 Hz", false, true, 32000, 4096, 0, 0, 3, 200, "Error: Your DAW runs an unsupported samplerate (32000 Hz)." },
    { "plug-in 1024-sample blocks", false, true, 48000, 1024, 0, 0, 3, 200,
      "Error: Your DAW runs with too much latency (1024). Setup your DAW to run at small buffer sizes (128)." },
    { "plug-in variable blocks", false, true, 48000, 200, 384, 0, 3, 200,
      "Error: Your DAW runs at a variable buffer size and causes latency (384). Set your DAW to run fixed buffers (128)." },
    { "plug-in without host samples", false, true, 44100, 0, 0, 0, 3, 200, "Your DAW sends no audio into Tonvexa. Enable input for the track." },
    { "plug-in without blocks", false, true, 44100, 128, 0, 0, 0, 200, "Your DAW sends no audio into Tonvexa." },
    { "plug-in new rack, engine idle", false, true, 44100, 128, 0, 0, 0, 1, "Your DAW sends no audio into Tonvexa." },
    { "plug-in large host blocks", false, true, 48000, 256, 0, 0, 1, 200,
      "Error: Your DAW runs at large buffer sizes and causes latency (256). Change audio settings in the DAW." },
    { "plug-in healthy", false, true, 48000, 128, 0, 0, 3, 200, "" },
    // The first plug-in frame of a rack made after 500 blocks: the spread is the whole count.
    { "plug-in new rack while audio runs", false, true, 48000, 128, 0, 500, 3, 1, "" },
};

TEST (RackAudioStatus, TextsByHostKindRateBlockLatencyAndBlockFlow)
{
    // One controller serves all cases, but the fake host and the status are made anew for each, so
    // no block history passes from one row to the next.
    ControllerStandIn standIn;
    for (const auto& c : kStatusCases)
    {
        FakeHost host (standIn.Api());
        // Kind 1 is what FakeHost::IsStandalone looks for; 3 serves as an ordinary plug-in host,
        // as it does in RackRoot::Make.
        host.host.hostKind = c.standalone ? 1 : 3;
        host.running = c.running;
        host.rate = c.rate;
        host.hostBlock = c.hostBlock;
        host.latency = c.latency;
        RackAudioStatus status (c.standalone);
        std::string_view text;
        for (int frame = 0; frame < c.frames; ++frame)
        {
            // In the row that starts at 5000 with 3 per frame, the twentieth and last frame sees
            // 5057.
            host.transport.blockCounter = c.countAtStart + frame * c.countPerFrame;
            text = status.Update (host);
        }
        // Compares the last frame's text alone; what earlier frames answered while the history
        // filled is not looked at.
        EXPECT_EQ (std::string (text), c.text) << c.name;
    }
}

// Runs more frames than the history holds, so the oldest entries must have been overwritten. The
// expected 297 tells the two window lengths apart: a spread over all 120 kept frames would be 3 *
// 119 = 357.
TEST (RackAudioStatus, SpreadCoversTheNewestHundredOfAHundredAndTwentyFrames)
{
    RackAudioStatus status (true);
    RackAudioReadings r { 48000, 128, 0, 0 };
    for (int frame = 1; frame <= 150; ++frame)
    {
        r.blockCount = frame * 3;
        (void) status.Evaluate (r);
    }
    // Frames 51 to 150: 3 * 150 - 3 * 51.
    EXPECT_EQ (status.BlockSpread(), 297);
}

// --- the rack in a root ----------------------------------------------------------------------

// A rack drawn in place from its first frame.
struct InPlaceRack final : Rack
{
    InPlaceRack (ModuleAPI& api, RenderComponent& root, bool standalone, RackContentMakers makers)
        : Rack (api, root, "Tonvexa 3", standalone, std::move (makers))
    {
        // Set in the constructor, before the root draws the rack, so tests can compare sprite
        // positions without waiting for a slide to finish.
        slideOffset = 0.0f;
    }
};

struct RackRoot : ::testing::Test
{
    // Shared with the view makers. Make empties the journal in place and does not replace it, so
    // views made later still write to the object the test reads.
    std::shared_ptr<ViewJournal> journal = std::make_shared<ViewJournal>();
    DataFolderScenario data;
    std::unique_ptr<ControllerStandIn> standIn;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<MainComponent> root;
    // A plain pointer to the rack handed to the root in OpenView; the fixture does not delete it.
    // Once a test closes that rack, the pointer is good for nothing but an identity check.
    Rack* rack = nullptr;

    RackRoot() { Make (kStandalone); }
    ~RackRoot() override
    {
        root.reset();
        host.reset();
        standIn.reset();
        // The lines are static, so text set by one test would otherwise show up in the next test's
        // rack.
        Rack::MessageLines().clear();
    }

    // A negative hostKind picks the usual one for the wrapper type: 1 for standalone, 3 otherwise.
    // With firstFrame false the rack has not been framed on return, which lets a test change the
    // patch before the rack picks its content view.
    void Make (int wrapperType, RackContentMakers makers = {}, int hostKind = -1, bool firstFrame = true)
    {
        root.reset();
        host.reset();
        standIn.reset(); // its system shell seam goes before the next one is installed
        standIn = std::make_unique<ControllerStandIn> (wrapperType);
        // The 1320 x 900 display is what the positions expected in the tests are worked out from.
        standIn->SetDisplay (1320, 900, 96.0f, 60);
        host = std::make_unique<FakeHost> (standIn->Api());
        host->host.hostKind = hostKind >= 0 ? hostKind : (wrapperType == kStandalone ? 1 : 3);
        root = std::make_unique<MainComponent> (standIn->Controller(), nullptr, TestViewMakers (journal));
        rack = new InPlaceRack (*host, *root, wrapperType == kStandalone, std::move (makers));
        root->OpenView (rack);
        if (firstFrame)
            RunFrames (*root, 2); // the first admits the rack, the second draws it
        (void) standIn->TakeLogLines();
        *journal = {};
    }

    // Queues the key at the root, so it reaches the rack in a coming frame. Tests that call
    // rack->Key directly get the answer at once.
    void Press (std::int32_t keyCode, std::uint16_t character, std::int32_t modifiers = 0)
    {
        // KeyPress takes the modifiers before the character, the reverse of this method's own
        // parameters.
        root->PushKey (Keys::KeyPress { keyCode, modifiers, character });
    }

    // The rack is view 0, so a box or selector opened over it is view 1. Null means the rack
    // stands alone.
    View* Overlay() { return root->GetView (1); }
};

// Steps one frame at a time: the first takes the key and leaves an action waiting, the second
// carries it out in place of drawing, and the third shows both views.
TEST_F (RackRoot, PreferencesOpenInTheNextFrameWhichDrawsNothingElse)
{
    Press ('P', 'p');
    RunFrames (*root, 1);
    EXPECT_TRUE (rack->HasPendingAction());
    EXPECT_EQ (Overlay(), nullptr);
    RunFrames (*root, 1);
    EXPECT_FALSE (rack->HasPendingAction());
    EXPECT_TRUE (rack->GetSprites().empty()) << "the action's frame draws nothing";
    // Make emptied the journal after its own frames, so this one entry proves that nothing else
    // was made or drawn.
    EXPECT_EQ (*journal, (ViewJournal { "make preferences" }));
    RunFrames (*root, 1);
    // The question mark stands for the fixture's rack, which was not made by the view makers.
    EXPECT_EQ (ActiveViews (*root), "?+preferences");

    // A second 'p' while one waits is not taken.
    EXPECT_TRUE (rack->Key (Keys::KeyPress { 'P', 0, 'p' }));
    EXPECT_FALSE (rack->Key (Keys::KeyPress { 'P', 0, 'p' }));
}

TEST_F (RackRoot, ReturnOpensThePatchSelectorShiftReturnNothing)
{
    // The modifier value 1 is Shift. This press is given the same two frames as the plain one
    // below, so the missing overlay is a refusal and not a delay.
    Press (ViewKeys::returnKey, 13, 1);
    RunFrames (*root, 2);
    EXPECT_EQ (Overlay(), nullptr);
    Press (ViewKeys::returnKey, 13);
    RunFrames (*root, 2);
    EXPECT_NE (dynamic_cast<PatchSelectorView*> (Overlay()), nullptr);
}

// Calls Key directly because the link is removed within the call, with no frame between. Backspace
// counts as taken even when nothing is hovered, whereas an unknown key such as X is handed back
// with false.
TEST_F (RackRoot, BackspaceRemovesTheHoveredParametersLink)
{
    EXPECT_TRUE (rack->Key (Keys::KeyPress { ViewKeys::backspace, 0, 8 }));
    EXPECT_TRUE (host->removed.empty()) << "nothing hovered";
    host->hovered = true;
    host->hoverSlot = 7;
    host->hoverParameter = 3;
    EXPECT_TRUE (rack->Key (Keys::KeyPress { ViewKeys::backspace, 0, 8 }));
    EXPECT_EQ (host->removed, (std::vector<std::pair<int, int>> { { 7, 3 } }));
    EXPECT_FALSE (rack->Key (Keys::KeyPress { 'X', 0, 'x' }));
}

TEST_F (RackRoot, RRebuildsTheViews)
{
    data.Accepted();
    // The rebuild closes the fixture's rack, so the rack pointer is not used after this press.
    Press ('R', 'r');
    RunFrames (*root, 2);
    // The rack closed; the root made its first view again: the table's rack.
    EXPECT_EQ (ActiveViews (*root), "rack");
}

TEST_F (RackRoot, PluginBuildsDrawAResizeGripInTheBottomRightCorner)
{
    EXPECT_FALSE (rack->HasResizeGrip());
    Make (kVst3);
    ASSERT_TRUE (rack->HasResizeGrip());
    RunFrames (*root, 1);
    const auto& sprites = rack->GetSprites();
    ASSERT_FALSE (sprites.empty());
    // The grip is the last sprite the rack adds, so it lies over the content. At 45 x 45 in a 1320
    // x 900 view its top left corner is at 1275, 855.
    const Sprite& grip = sprites.back();
    EXPECT_FLOAT_EQ (grip.h, 45.0f);
    EXPECT_FLOAT_EQ (grip.w, 45.0f);
    EXPECT_FLOAT_EQ (grip.x + grip.w, 1320.0f);
    EXPECT_FLOAT_EQ (grip.y + grip.h, 900.0f);
    // A host of kind 5 gets none.
    Make (kVst3, {}, 5);
    EXPECT_FALSE (rack->HasResizeGrip());
}

// Goes through the choices of content view in turn: the module maker, a content view that ends the
// rack, the graph maker behind its flag, and the rack's own view for a single slot.
TEST_F (RackRoot, ContentViewIsChosenOnceFromTheMakersAndItsSpritesJoinTheRacks)
{
    int made = 0;
    bool answer = true;
    RackContentMakers makers;
    makers.modulesView = [&] (ModuleAPI& api, RenderComponent&, int flag, float scale) -> View* {
        ++made;
        EXPECT_EQ (flag, 0);
        EXPECT_FLOAT_EQ (scale, 0.85f);
        auto* view = new TestView (api, 1, "modules", journal);
        // Takes the slide out of this view, so its sprite lands at its final place in the first
        // frame.
        view->SetSlide (0.0f, false);
        view->record = false;
        // Holds answer by reference, so the test can later make the same view ask to be closed.
        view->draw = [&answer] (TestView& v, const Sprite& s, const MouseState&, const KeyState&) {
            Sprite added;
            v.DrawTextureSprite (added, s.Sub (0.1f, 0.1f, 0.5f, 0.5f), nullptr);
            return answer;
        };
        return view;
    };
    // The makers are passed by value, so the test's own set stays whole and is changed and used
    // again below.
    Make (kStandalone, makers);
    RunFrames (*root, 3);
    // Two frames in Make and three here, five in all, yet the maker ran once: the choice is kept
    // between frames.
    EXPECT_EQ (made, 1);
    ASSERT_NE (rack->GetContentView(), nullptr);
    const auto& sprites = rack->GetSprites();
    ASSERT_FALSE (sprites.empty());
    // The sprite was cut at a tenth of the content area's width and spans half of it. With 1320
    // that gives 132 and 660, so the content fills the rack's full width.
    EXPECT_FLOAT_EQ (sprites.back().x, 132.0f);
    EXPECT_FLOAT_EQ (sprites.back().w, 660.0f);

    // A content view that answers false closes the rack.
    answer = false;
    RunFrames (*root, 2);
    // The pointer serves as a key to look up here and is not followed, since the rack may be gone.
    EXPECT_FALSE (root->IsViewKnown (rack));

    // The graph view only with the root's flag; a single module slot gives the module view.
    bool graphMade = false;
    makers.graphViewFlag = [] (RenderComponent&) { return true; };
    makers.graphView = [&] (ModuleAPI&, RenderComponent&, int, float) -> View* {
        graphMade = true;
        // Null is enough, because the test asks whether the maker was called and not what it
        // draws.
        return nullptr;
    };
    Make (kStandalone, makers);
    EXPECT_TRUE (graphMade);
    makers.graphViewFlag = nullptr;
    made = 0;
    // Held back from its first frames because the content view is chosen then and kept; a slot set
    // after that would come too late.
    Make (kStandalone, makers, -1, false);
    standIn->Api().GetPatchInfo()->maximizedSlot = 4;
    RunFrames (*root, 2);
    EXPECT_NE (dynamic_cast<ModuleView*> (rack->GetContentView()), nullptr);
    // The module maker is still set, so a count of 0 shows that the maximised slot takes
    // precedence over it.
    EXPECT_EQ (made, 0);
}

// --- notifications ------------------------------------------------------------------------

struct NotificationCase
{
    const char* notification;
    const char* kind; // "plain", "download", "effects"
    const char* button;
};

TEST_F (RackRoot, NotificationsOpenTheBoxTheirTextAsksFor)
{
    const NotificationCase cases[] = {
        { "Patch needs Surge XT", "download", RackDownloads::kSurgeButton },
        { "Missing plug-in: BYOD", "effects", RackDownloads::kEffectsButton },
        { "Podolski was not found", "download", RackDownloads::kPodolskiButton },
        { "the byod package is missing", "plain", "" }, // case-sensitive
        { "Something else", "plain", "" },
    };
    for (const auto& c : cases)
    {
        // The previous case leaves its box open, and an open box makes the rack drop
        // notifications. Both views are therefore closed, and the change applied outside a frame,
        // before a new rack is opened.
        root->CloseAllViews();
        root->ApplyViewChanges();
        rack = new InPlaceRack (*host, *root, true, {});
        root->OpenView (rack);
        RunFrames (*root, 1);
        standIn->Api().Notify (c.notification);
        RunFrames (*root, 2);
        auto* overlay = Overlay();
        ASSERT_NE (overlay, nullptr) << c.notification;
        // Tests the narrower types first. All of the boxes are WarningViews, as the cast below
        // requires, so asking for that type earlier would label every box plain.
        const std::string kind = dynamic_cast<EffectsPackageWarningView*> (overlay) != nullptr ? "effects"
                                 : dynamic_cast<DownloadPluginWarningView*> (overlay) != nullptr ? "download"
                                 : dynamic_cast<WarningView*> (overlay) != nullptr                 ? "plain"
                                                                                                   : "other";
        EXPECT_EQ (kind, c.kind) << c.notification;
        auto* box = dynamic_cast<WarningView*> (overlay);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->GetMessage(), c.notification);

        // While the box is open a further notification is taken and dropped.
        standIn->Api().Notify ("Another one");
        RunFrames (*root, 1);
        // The same pointer shows that the first box was neither replaced nor covered by a second
        // view 1.
        EXPECT_EQ (Overlay(), overlay) << c.notification;
        EXPECT_TRUE (standIn->Api().TakeNotification().empty()) << c.notification;
    }
}

// The notification is posted while the step is already pending, so the stepper must win. It has to
// stay queued during that time, not be dropped as it is under an open warning box.
TEST_F (RackRoot, NotificationsWaitWhileAPatchStepIsPending)
{
    host->pendingStep = 2;
    standIn->Api().Notify ("Patch needs Surge XT");
    RunFrames (*root, 3);
    EXPECT_NE (dynamic_cast<PatchStepperView*> (Overlay()), nullptr);
    host->pendingStep = 0;
    RunFrames (*root, 3); // the stepper closes, then the notification is handled
    EXPECT_NE (dynamic_cast<DownloadPluginWarningView*> (Overlay()), nullptr);
}

TEST_F (RackRoot, GraphicsMemoryNoticesRaiseTheRowsModeUpToFour)
{
    auto& rows = standIn->Api().GetPatchInfo()->rows;
    // Pairs of the mode before and after the notice. Modes 1 to 3 go up by one, while 4 as the
    // upper end and 0 stay as they are.
    const int cases[][2] = { { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 4 }, { 0, 0 } };
    for (const auto& c : cases)
    {
        rows = c[0];
        // A changed mode closed all views in the previous round, so a new rack is needed. After
        // the 4 to 4 round the rack is still open and is used again for 0.
        if (root->GetViewCount() == 0)
        {
            rack = new InPlaceRack (*host, *root, true, {});
            root->OpenView (rack);
            RunFrames (*root, 1);
        }
        standIn->Api().Notify ("Not enough graphics memory");
        RunFrames (*root, 1);
        EXPECT_EQ (rows, c[1]) << c[0];
        EXPECT_EQ (root->GetViewCount(), c[0] == c[1] ? 1 : 0) << "closes all views when it changes";
        // The notice is handled without a warning box, even where the mode cannot rise.
        EXPECT_EQ (Overlay(), nullptr);
    }
}

// Calls the rack's Frame directly, without opening it in the root, so each call is exactly one
// look at the atlas state.
TEST (RackAtlas, TheGraphicsMemoryLineIsLoggedWhenTheAtlasRunsFullNotEveryFrame)
{
    struct AtlasRoot final : RootOperationsStub<RenderComponent>
    {
        using RootOperationsStub<RenderComponent>::RootOperationsStub;
        // Atlas 0 alone can report full, so the line under test must come from that one.
        bool IsAtlasFull (int atlas) override { return atlas == 0 && full; }
        bool full = false;
    };
    ControllerStandIn standIn;
    AtlasRoot root (standIn.Controller());
    InPlaceRack rack (standIn.Api(), root, true, {});
    const auto frame = [&] { (void) rack.Frame (Sprite::FromSize (800, 600), Sprite(), MouseState(), KeyState()); };
    (void) standIn.TakeLogLines();
    // Takes the log lines away as it counts, so a result covers just the frames since the previous
    // count.
    const auto gpuLines = [&] {
        int n = 0;
        for (const auto& line : standIn.TakeLogLines())
            n += line == Rack::kGraphicsMemoryLog ? 1 : 0;
        return n;
    };
    frame();
    EXPECT_EQ (gpuLines(), 0);
    root.full = true;
    for (int i = 0; i < 60; ++i)
        frame();
    // Sixty full frames and one line: what is logged is the change to full, not the state.
    EXPECT_EQ (gpuLines(), 1);
    root.full = false;
    // One frame with room is enough to arm the log line again.
    frame();
    root.full = true;
    frame();
    EXPECT_EQ (gpuLines(), 1) << "again after it cleared";
}

// --- download boxes --------------------------------------------------------------------------

struct DownloadBoxes : ::testing::Test
{
    ControllerStandIn standIn;
    TestRenderLoop root;
    // The same 1000 x 500 the constructor gives the display, so layout and clicks use one
    // coordinate system.
    const Sprite frame = Sprite::FromSize (1000, 500);

    DownloadBoxes() { standIn.SetDisplay (1000, 500, 96.0f, 60); }

    // Mouse positions are whole numbers, so the fraction is cut off. Aiming at the middle of a
    // target leaves enough margin for that.
    static MouseState ClickAt (float x, float y)
    {
        MouseState mouse;
        mouse.x = (int) x;
        mouse.y = (int) y;
        mouse.clicked = 1;
        return mouse;
    }
    // Passes on the view's own answer: true to stay open, false to be closed.
    bool Draw (View& view, const MouseState& mouse) { return view.Frame (frame, Sprite(), mouse, KeyState()); }
};

TEST_F (DownloadBoxes, TheButtonOpensThePageAndClosesTheBoxAClickElsewhereOnlyCloses)
{
    struct InPlace final : DownloadPluginWarningView
    {
        using DownloadPluginWarningView::DownloadPluginWarningView;
        // The inherited constructors leave no place to clear the slide, so it is done in a
        // separate call before the first draw.
        void Settle() { slideOffset = 0.0f; }
    };
    // Worked out with the view's own layout functions, so the click still hits if the proportions
    // change.
    const Sprite button = DownloadPluginWarningView::ButtonOf (DownloadPluginWarningView::BoxOf (frame));
    {
        InPlace box (standIn.Api(), root, "Patch needs Surge XT", RackDownloads::kSurgeDescription,
                     RackDownloads::kSurgeButton, "https://www.example.com/surge");
        box.Settle();
        EXPECT_TRUE (Draw (box, MouseState()));
        EXPECT_FALSE (Draw (box, ClickAt (button.x + button.w / 2, button.y + button.h / 2)));
        EXPECT_EQ (standIn.TakeOpenedAddresses(), (std::vector<std::string> { "https://www.example.com/surge" }));
    }
    {
        InPlace box (standIn.Api(), root, "Patch needs Surge XT", "", RackDownloads::kSurgeButton, "https://x.example.com");
        box.Settle();
        // The answer is false for this click too, so the address list is what tells it apart from
        // a click on the button.
        EXPECT_FALSE (Draw (box, ClickAt (10, 10)));
        EXPECT_TRUE (standIn.TakeOpenedAddresses().empty());
    }
}

TEST_F (DownloadBoxes, TextsButtonsAndTheSettingsBehindTheAddresses)
{
    DownloadPluginWarningView box (standIn.Api(), root, "Patch needs Podolski", "", RackDownloads::kPodolskiButton, "a");
    (void) Draw (box, MouseState());
    const auto& sprites = box.GetSprites();
    ASSERT_EQ (sprites.size(), 6u); // light, veil, three cells, button
    EXPECT_EQ (sprites[0].kind, Sprite::light);
    EXPECT_TRUE (sprites[2].texture->FindText ("Patch needs Podolski"));
    // Sprite 3 is the description cell. An empty description has to stay empty and not fall back
    // to the standard text for the plug-in.
    EXPECT_FALSE (sprites[3].texture->FindText (RackDownloads::kPodolskiDescription)) << "an empty description";
    EXPECT_TRUE (sprites[5].texture->FindText (RackDownloads::kPodolskiButton));

    // A notification of several lines: WarningView's line layout, and the whole text centred
    // once more over it.
    DownloadPluginWarningView lines (standIn.Api(), root, "Missing:\nSurge XT", "", RackDownloads::kSurgeButton, "a");
    (void) Draw (lines, MouseState());
    const auto* message = lines.GetSprites()[2].texture;
    EXPECT_TRUE (message->FindText ("Missing:"));
    EXPECT_TRUE (message->FindText ("Surge XT"));
    EXPECT_TRUE (message->FindText ("Missing:Surge XT")) << "the whole text, its line break dropped";

    EffectsPackageWarningView effects (standIn.Api(), root, "BYOD");
    EXPECT_EQ (effects.GetAddress(), RackDownloads::kEffectsAddress);
    standIn.Api().StoreString (RackDownloads::kEffectsAddressKey, "https://mirror.example.org/byod");
    // A second box is made after the address is stored, so the stored setting is seen to replace
    // the built-in address.
    EffectsPackageWarningView moved (standIn.Api(), root, "BYOD");
    EXPECT_EQ (moved.GetAddress(), "https://mirror.example.org/byod");
    (void) Draw (moved, MouseState());
    EXPECT_TRUE (moved.GetSprites()[3].texture->FindText (RackDownloads::kEffectsDescription));
    EXPECT_TRUE (moved.GetSprites()[5].texture->FindText (RackDownloads::kEffectsButton));
}

// --- message panel, console, transport --------------------------------------------------------

TEST_F (RackRoot, TheMessagePanelOpensOnceByItselfAndAClickOpensTheBetaPageAndClosesIt)
{
    // Static, and possibly set by a rack in an earlier test, so it has to be cleared for the panel
    // to open by itself here.
    Rack::MessagePanelShown() = false;
    Rack::MessageLines() = { "Welcome", "Beta notes at https://www.example.com/beta", "Line three" };
    auto& scroll = root->GetChainScroll();
    RunFrames (*root, 1);
    EXPECT_TRUE (Rack::MessagePanelShown());
    // A positive velocity moves the panel in; the negative one at the end of the test sends it out
    // again.
    EXPECT_GT (scroll.velocity, 0.0);
    Make (kStandalone);
    // Make replaced the root, so the earlier scroll reference is dead and has to be fetched again.
    // The static flag survived, which is why the new rack leaves the scroll at rest.
    auto& again = root->GetChainScroll();
    EXPECT_EQ (again.velocity, 0.0) << "once per run";

    // Sets the scroll directly to the open position, so the click needs no frames for the panel to
    // arrive.
    again.Reset (1.0);
    const Sprite view = Sprite::FromSize (1320, 900);
    const Sprite panel = view.FitAspect (8.0f).ScaleWidthCentred (0.5f);
    MouseState mouse;
    mouse.x = (int) (panel.x + panel.w / 2);
    mouse.y = (int) (panel.y + panel.h * 0.3f);
    mouse.clicked = 1;
    // Drawn by a direct call with the click in hand, so the test does not depend on how the root
    // passes mouse input on.
    rack->DrawMessagePanel (view, mouse);
    EXPECT_EQ (standIn->TakeOpenedAddresses(), (std::vector<std::string> { Rack::kBetaPage }));
    EXPECT_LT (again.velocity, 0.0);
}

TEST_F (RackRoot, TheTransportShowsPlayTempoAndMetre)
{
    const Sprite area = Sprite::FromSize (300, 300);
    MouseState mouse;
    mouse.x = 280;
    mouse.y = 250;
    // The two calls differ in x alone, 280 against 20 in an area 300 wide, so the result depends
    // on where across the area the mouse is.
    EXPECT_TRUE (rack->DrawTransport (area, mouse));
    mouse.x = 20;
    EXPECT_FALSE (rack->DrawTransport (area, mouse));
    host->transport.playing = 1;
    (void) rack->DrawTransport (area, mouse);
    // Drawn outside a frame, so the sprites are read from the API's list and not from the rack's
    // own.
    EXPECT_EQ (rack->GetAPI().GetSprites().back().depth, 1.0f);
}

TEST_F (RackRoot, ConsoleDrawnByTheRackJoinsItsSprites)
{
    standIn->Api().Log ("hello", true);
    rack->DrawConsole (Sprite::FromSize (400, 100), MouseState(), KeyState());
    ASSERT_NE (rack->GetConsoleView(), nullptr);
    EXPECT_GE (rack->GetAPI().GetSprites().size(), 6u); // background and five glyphs
}

TEST_F (RackRoot, HundredFramesAllocateNothing)
{
    // The warm-up lets buffers, caches and first-time views settle. The counter starts after it,
    // so one allocation in the next hundred frames fails the test.
    RunFrames (*root, 20);
    AllocationCounter counter;
    RunFrames (*root, 100);
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace rack_tests
