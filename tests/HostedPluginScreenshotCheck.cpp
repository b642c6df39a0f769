// A hosted plug-in on a real X display (run under Xvfb by tests/scripts/screenshot_check.sh):
// the test gain plug-in (VST3) in player slot 7.
//
//   tonvexa_hosting_screenshot <work folder>
//
// Checks: a click in the module's program area posts the show command, and running that command
// opens the slot's editor window at the remembered position (100, 100), showing the plug-in's
// editor; showing it again keeps that one window in front; closed after a move to
// (300, 200), the slot remembers the place and the next window opens there; the thumbnail the
// show command writes is 256 wide; a new module of the plug-in loads it and draws it in the top
// 2:1 part of its program area; the panel with two mapped knobs, painted flat from the module's
// recorded sprites, shows the thumbnail's pixels and the knob faces where the layout puts them.
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/CommandSeams.h"
#include "tonvexa_test_binaries.h"
#include "app/ModuleFactory.h"
#include "app/PluginCommands.h"
#include "app/TonvexaInterface.h"
#include "hosting/ExternalVSTProcessor.h"
#include "hosting/PluginWindow.h"
#include "tests/HostedPluginFixture.h"
#include "tests/ScreenshotCheck.h"
#include "tests/SpritePainting.h"
#include "tests/TestRenderLoop.h"

#include <filesystem>

namespace hosting_screenshot_check
{
using namespace tonvexa::screenshot;
using tonvexa::test::HostedModuleFixture;

constexpr int kPanelWidth = 480;
constexpr int kPanelHeight = 240;
constexpr int kPanelX = 700;
constexpr int kPanelY = 100;

// The module's recorded sprites painted flat.
class FlatPanel final : public juce::Component
{
public:
    FlatPanel (const std::vector<Sprite>& sprites, FontCache& fonts) : patches (PatchesOf (sprites, fonts))
    {
        setSize (kPanelWidth, kPanelHeight);
    }
    void paint (juce::Graphics& g) override { PaintPatches (g, patches); }

private:
    std::vector<Patch> patches;
};

juce::PluginDescription GainDescription (DedoridEngine& engine)
{
    juce::PluginDescription description;
    auto& formats = engine.GetPluginFormatManager();
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat (i)->getName() == "VST3")
        {
            juce::OwnedArray<juce::PluginDescription> types;
            formats.getFormat (i)->findAllTypesForFile (types, std::filesystem::weakly_canonical (TVXTESTGAIN_VST3).string());
            if (! types.isEmpty())
                description = *types[0];
        }
    return description;
}

int RunChecks (const juce::File& work)
{
    // Commands stay queued (the timer is stopped): the check runs the one the click posts.
    TonvexaInterface controller ("Tonvexa", "Tonvexa", "3.0.75", (int) juce::AudioProcessor::wrapperType_Standalone,
                                 juce::String(), 0, juce::String());
    controller.stopTimer();
    HostedModuleFixture f (&controller);
    ProcessorSlot::SetDefaultWindowFactory (&PluginManager::MakeWindow);
    const auto description = GainDescription (*f.engine);
    juce::String error;
    std::shared_ptr<VSTHostProcessor> processor (CreateVST (*f.mother, *f.engine, description, {}, 7, error));
    Check (processor != nullptr, "the gain plug-in loads through the factory " + error);
    if (processor == nullptr)
        return 1;
    auto& slot = f.player->GetSlot (7);
    slot.SetProcessor (processor);

    // --- the editor window --------------------------------------------------------------------
    // A click in the program area of the slot's module posts the show command.
    auto* shown = dynamic_cast<ExternalVSTProcessor*> (processor.get());
    if (auto* shownModule = shown != nullptr ? shown->GetExternalModule() : nullptr)
    {
        const Rect area = ExternalVSTModule::ProgramArea (true);
        MouseState click;
        click.x = (int) ((area.x + area.w / 2) * kPanelWidth);
        click.y = (int) ((area.y + area.h / 2) * kPanelHeight);
        click.clicked = 1;
        tonvexa::test::TestRenderLoop clickLoop;
        shownModule->Render (Sprite::FromSize (kPanelWidth, kPanelHeight), click, clickLoop);
    }
    std::unique_ptr<TonvexaCommand> command (controller.GetCommandQueue().Pop());
    auto* show = dynamic_cast<TonvexaInterface::ShowExternalPluginWindowCommand*> (command.get());
    Check (show != nullptr && show->slotIndex == 7, "a click in the program area posts the show command for slot 7");
    if (show == nullptr)
        return 1;
    show->Invoke();
    auto* window = slot.GetEditorWindow();
    PumpUntil ([&] { return window != nullptr && window->isShowing(); }, tonvexa::test::kHangLimitMs);
    Check (window != nullptr && window->isShowing(), "a click's show command opens the editor window");
    if (window == nullptr)
        return 1;
    Check (window->getX() == 100 && window->getY() == 100,
           "at the remembered position: " + window->getBounds().toString());
    Check (dynamic_cast<PluginManager::VSTPluginWindow*> (window)->HasEditor(), "holding the plug-in's editor");
    slot.ShowEditor (0.0f, false, false);
    Check (slot.GetEditorWindow() == window && window->isShowing(), "showing it again keeps the one window in front");

    // The show command's thumbnail, written from the window.
    const auto thumbnailFile = pluginThumbnailFile ("Tonvexa Test Gain");
    Pump (300);
    Check (SaveEditorThumbnail (slot, thumbnailFile), "the thumbnail is written");
    const auto thumbnail = juce::ImageFileFormat::loadFrom (thumbnailFile);
    Check (thumbnail.isValid() && juce::jmax (thumbnail.getWidth(), thumbnail.getHeight()) == 256,
           "its longer side is 256: " + juce::String (thumbnail.getWidth()) + " x " + juce::String (thumbnail.getHeight()));

    window->setTopLeftPosition (300, 200);
    Pump (200);
    dynamic_cast<juce::DocumentWindow*> (window)->closeButtonPressed();
    Pump (200);
    Check (slot.GetEditorWindow() == nullptr && slot.windowX == 300 && slot.windowY == 200,
           "closing remembers the place: " + juce::String (slot.windowX) + ", " + juce::String (slot.windowY));
    slot.ShowEditor (0.0f, false, false);
    window = slot.GetEditorWindow();
    PumpUntil ([&] { return window != nullptr && window->isShowing(); }, tonvexa::test::kHangLimitMs);
    Check (window != nullptr && window->getX() == 300 && window->getY() == 200, "reopened at its last position");
    slot.CloseEditorWindow();

    // --- the panel with the thumbnail and two knobs ----------------------------------------------
    f.mother->GetStyle()->thumbs = 1;
    std::unique_ptr<VSTHostProcessor> second (CreateVST (*f.mother, *f.engine, description, {}, 7, error));
    auto* hosted = dynamic_cast<ExternalVSTProcessor*> (second.get());
    auto* module = hosted != nullptr ? hosted->GetExternalModule() : nullptr;
    Check (module != nullptr && module->thumbnailTexture != nullptr, "a new module loads the thumbnail");
    if (module == nullptr || module->thumbnailTexture == nullptr)
        return 1;
    module->AssignKnobParameter (0, 0, "Output Gai", 0.8f);
    module->AssignKnobController (1, 74);
    f.Publish();
    hosted->api.ResetDrawList();
    tonvexa::test::TestRenderLoop loop;
    MouseState mouse;
    module->Render (Sprite::FromSize (kPanelWidth, kPanelHeight), mouse, loop);

    FontCache fonts;
    FlatPanel panel (hosted->api.GetSprites(), fonts);
    juce::DocumentWindow panelWindow ("panel", juce::Colours::black, 0);
    panelWindow.setUsingNativeTitleBar (false);
    panelWindow.setTitleBarHeight (0);
    panelWindow.setContentNonOwned (&panel, true);
    panelWindow.setTopLeftPosition (kPanelX, kPanelY);
    panelWindow.setVisible (true);
    const auto shot = TakeShot (work.getChildFile ("panel.png"), { kPanelX, kPanelY, kPanelWidth, kPanelHeight });

    // The thumbnail: centred in the program area at 2:1, its pixels those of the image's top part.
    const Rect area = ExternalVSTModule::ProgramArea (true);
    const float w = std::min (area.w * kPanelWidth, 2.0f * area.h * kPanelHeight);
    const float left = (area.x + area.w / 2) * kPanelWidth - w / 2;
    const float top = (area.y + area.h / 2) * kPanelHeight - w / 4;
    const auto part = ExternalVSTModule::ThumbnailPart (thumbnail);
    int matching = 0, samples = 0;
    // Rows the image has (this thumbnail is 256 x 80: 80 of the 128 rows).
    for (float fy : { 0.15f, 0.35f, 0.55f })
        for (float fx : { 0.2f, 0.5f, 0.8f })
        {
            ++samples;
            const auto expected = part.getPixelAt ((int) (fx * part.getWidth()), (int) (fy * part.getHeight()));
            matching += Near (shot.At ((int) (left + fx * w), (int) (top + fy * w / 2)), expected.getARGB(), 24) ? 1 : 0;
        }
    Check (matching >= samples - 1, "thumbnail pixels in the program area: " + juce::String (matching) + " of "
                                        + juce::String (samples));

    // The knob faces: the centre of knob cells 0 and 1 differs from the cell's edge beside the
    // knob's square.
    for (int k = 0; k < 2; ++k)
    {
        const Rect cell = ExternalVSTModule::KnobCell (k, module->panelWidth, true);
        const int cx = (int) ((cell.x + cell.w / 2) * kPanelWidth);
        const int cy = (int) ((cell.y + cell.h / 2) * kPanelHeight);
        const int edge = (int) (cell.x * kPanelWidth) + 1;
        Check (! Near (shot.At (cx, cy), shot.At (edge, cy).getARGB(), 4), "knob " + juce::String (k) + " drawn at its cell");
    }
    panelWindow.clearContentComponent();
    second.reset();
    slot.SetProcessor (nullptr);
    f.engine->Tick();
    return Failures() == 0 ? 0 : 1;
}
} // namespace hosting_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "tonvexa_hosting_screenshot",
                                                  &hosting_screenshot_check::RunChecks);
}
