// The "Looper" and "Recorder" panels on a real X display (run under Xvfb by
// tests/scripts/screenshot_check.sh, Mesa's software GL), drawn by the program's own GL sprite
// server: a 600 x 300 window whose first view draws the looper's panel in its left half and the
// recorder's in its right half. The screen is shot with ImageMagick's `import -window root`
// before and after the modules ran.
//
//   tonvexa_looper_recorder_screenshot <work folder>
//
// Checks: the looper's dial shows once a loop of four notes of different pitch classes was
// recorded, as coloured arcs (pixels with a clear hue) that were not there before; the
// recorder's level curve (a recording of a rising sine) changes the upper half of its panel.
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/TonvexaInterface.h"
#include "engine/CafAudioFormat.h"
#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "modules/sampler/LooperModule.h"
#include "modules/sampler/RecorderBackingMediaModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/View.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace looper_recorder_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 600;
constexpr int kHeight = 300;
constexpr int kRate = 48000;

// The view holding both modules; it draws each panel in its half with the pointer away,
// through the view's own host API.
class PanelsView final : public View
{
public:
    PanelsView (ModuleAPI& hostApi, RenderLoop& rootToUse, juce::AudioFormatManager& formats)
        : View (hostApi, 0), root (rootToUse)
    {
        slideOffset = 0.0f;
        looper = std::make_unique<LooperModule> (*api, formats, LoadData {});
        recorder = std::make_unique<RecorderBackingMediaModule> (*api, formats, LoadData {});
    }

    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState&) override
    {
        MouseState away;
        away.x = -1000;
        away.y = -1000;
        looper->Render (sprite.Sub (0.0f, 0.0f, 0.5f, 1.0f), away, root);
        recorder->Render (sprite.Sub (0.5f, 0.0f, 0.5f, 1.0f), away, root);
        ++frames;
        return true;
    }

    RenderLoop& root;
    std::unique_ptr<LooperModule> looper;
    std::unique_ptr<RecorderBackingMediaModule> recorder;
    std::atomic<int> frames { 0 };
};

// Pixels of a part whose colour has a clear hue (not grey).
int ColouredPixels (const Shot& shot, juce::Rectangle<int> part)
{
    int n = 0;
    for (int y = part.getY(); y < part.getBottom(); ++y)
        for (int x = part.getX(); x < part.getRight(); ++x)
        {
            const auto c = shot.At (x, y);
            const int high = std::max ({ c.getRed(), c.getGreen(), c.getBlue() });
            const int low = std::min ({ c.getRed(), c.getGreen(), c.getBlue() });
            n += high - low > 60 ? 1 : 0;
        }
    return n;
}

void Publish (DedoridModule& module)
{
    for (int i = 0; i < 20; ++i)
        (*module.liveParameters)[i] = (*module.storedParameters)[i];
}

int CheckPanels (const juce::File& work)
{
    juce::AudioFormatManager formats;
    RegisterEngineAudioFormats (formats);
    std::atomic<PanelsView*> view { nullptr };
    ViewMakers makers;
    makers.rack = [&view, &formats] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        auto* made = new PanelsView (hostApi, loop, formats);
        view = made;
        return made;
    };
    ContentWindow shown ("Looper and Recorder panel check", kWidth, kHeight,
                         RenderSwitchComponent::Environment::Default(), makers);
    auto* engine = shown.controller.GetEngine();
    engine->Prepare (kRate);
    const bool made = shown.Settle ([&] { return view.load() != nullptr && view.load()->frames >= 2; }, tonvexa::test::kHangLimitMs);
    Check (made, "the panels' view was drawn");
    if (! made)
        return 1;
    auto& looper = *view.load()->looper;
    auto& recorder = *view.load()->recorder;
    if (looper.storedParameters == nullptr || recorder.storedParameters == nullptr)
        return 1;
    auto& transport = engine->GetTransport();
    transport.tempo.store (120);
    transport.playing.store (0);
    transport.ppqPosition.store (0.0);

    auto shoot = [&] (const char* name) {
        const int from = view.load()->frames;
        shown.Settle ([&] { return view.load()->frames >= from + 5; }, tonvexa::test::kHangLimitMs);
        return TakeShot (work.getChildFile (name), shown.content->getScreenBounds());
    };
    const auto before = shoot ("before.png");

    // The looper records four notes (C, E, G, B) of about a beat each over one bar, this thread
    // standing in for the audio thread.
    looper.Prepare (0, kRate, 128);
    (*looper.storedParameters)[1].StoreValue (1.0f);
    Publish (looper);
    transport.playing.store (1);
    DedoridFrame in;
    in.Clear();
    double beat = 8.0;
    const float pitches[] = { 60.0f, 64.0f, 67.0f, 71.0f };
    for (int b = 0; b < 750; ++b)
    {
        // A new note every 187 blocks (a beat at 120 BPM and 48 kHz is 187.5 blocks).
        if (b % 187 == 1 && b / 187 < 4)
        {
            const float pitch = pitches[b / 187];
            in.voices[0].Start (TakeNoteId(), (int) pitch, pitch, 40.0f, 0.5f, 0, -1);
            in.voiceCount = 1;
        }
        transport.ppqPosition.store (beat);
        looper.Process (&in);
        beat += 128.0 / kRate * 2.0;
    }
    (*looper.storedParameters)[1].StoreValue (0.0f);
    Publish (looper);
    in.voiceCount = 0;
    looper.Process (&in);
    transport.ppqPosition.store (14.2);
    Check (looper.GetLoop().Count() == 4, "the looper holds four notes (" + juce::String (looper.GetLoop().Count()) + ")");

    // The recorder records a rising sine in "Record Chain" and plays it back.
    recorder.Prepare (0, kRate, 128);
    (*recorder.storedParameters)[1].StoreValue (1.0f);
    Publish (recorder);
    DedoridAudioBlock block { 128 };
    for (int b = 0; b < 400; ++b)
    {
        block.sampleCount = 128;
        auto* stereo = block.MakeStereo();
        for (int i = 0; i < 128; ++i)
        {
            const int n = b * 128 + i;
            stereo->left[i] = stereo->right[i] = (float) (b / 400.0 * std::sin (n * 0.05));
        }
        recorder.ProcessAudio (&block, nullptr);
    }
    recorder.ObserveFrame (nullptr);
    const auto after = shoot ("after.png");
    Check (before.image.isValid() && after.image.isValid(), "import -window root took the screen");
    if (! before.image.isValid() || ! after.image.isValid())
        return 1;

    const juce::Rectangle<int> dial (0, (int) (0.11 * kHeight), kWidth / 2, (int) (0.89 * kHeight));
    const int colouredBefore = ColouredPixels (before, dial);
    const int colouredAfter = ColouredPixels (after, dial);
    Check (colouredAfter > colouredBefore + 100, "the dial shows coloured arcs (" + juce::String (colouredBefore)
                                                     + " coloured pixels before, " + juce::String (colouredAfter)
                                                     + " after)");
    const juce::Rectangle<int> curve (kWidth / 2 + 2, (int) (0.02 * kHeight) + 2, kWidth / 2 - 4, (int) (0.5 * kHeight) - 4);
    const int changed = DifferingPixels (before, after, curve);
    Check (changed > 200, "the recorder's level curve shows (" + juce::String (changed) + " px changed)");
    return Failures() == 0 ? 0 : 1;
}

int RunCheck (const juce::File& work)
{
    const ProgramLook look;
    return CheckPanels (work);
}
} // namespace looper_recorder_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "looper and recorder screenshot check",
                                                  looper_recorder_screenshot_check::RunCheck);
}
