// A "Backing Loop" panel on a real X display (run under Xvfb by tests/scripts/screenshot_check.sh,
// Mesa's software GL), drawn by the program's own GL sprite server: a 400 x 300 window holding
// the editor's content component, whose first view holds a loop module playing a 2-second file
// (written by the check) halfway through. The screen is shot with ImageMagick's
// `import -window root`, once with the transport on a beat and once between beats.
//
//   tonvexa_loop_panel_screenshot <work folder>
//
// Checks: the progress bar along the panel's bottom reaches half the width and no further;
// its pixels differ between the on-beat and the off-beat shot (its value 1 on a beat, 0 off).
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/TonvexaInterface.h"
#include "engine/CafAudioFormat.h"
#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "modules/sampler/LoopMediaModule.h"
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

namespace loop_panel_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr int kRate = 48000;

// The view that holds the loop module; it draws the panel over the whole view with the pointer
// away, through the view's own host API (so its textures live in the view's atlas).
class LoopView final : public View
{
public:
    LoopView (ModuleAPI& hostApi, RenderLoop& rootToUse, juce::AudioFormatManager& formats)
        : View (hostApi, 0), root (rootToUse)
    {
        slideOffset = 0.0f;
        module = std::make_unique<LoopMediaModule> (*api, formats);
        module->SetupPanel ("Backing Loop");
    }

    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState&) override
    {
        MouseState away;
        away.x = -1000;
        away.y = -1000;
        module->Render (sprite, away, root);
        ++frames;
        return true;
    }

    RenderLoop& root;
    std::unique_ptr<LoopMediaModule> module;
    std::atomic<int> frames { 0 };
};

juce::File WriteLoop (const juce::File& work)
{
    const auto file = work.getChildFile ("loop.wav");
    file.deleteFile();
    juce::AudioBuffer<float> audio (1, kRate * 2);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / kRate));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kRate, 1, 16, {}, 0));
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return file;
}

int Brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

int CheckPanel (const juce::File& work)
{
    juce::AudioFormatManager formats;
    RegisterEngineAudioFormats (formats);
    std::atomic<LoopView*> view { nullptr };
    ViewMakers makers;
    makers.rack = [&view, &formats] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        auto* made = new LoopView (hostApi, loop, formats);
        view = made;
        return made;
    };
    ContentWindow shown ("Backing Loop panel check", kWidth, kHeight, RenderSwitchComponent::Environment::Default(),
                         makers);
    auto* engine = shown.controller.GetEngine();
    engine->Prepare (kRate);
    const bool made = shown.Settle ([&] { return view.load() != nullptr && view.load()->frames >= 2; }, tonvexa::test::kHangLimitMs);
    Check (made, "the loop's view was drawn");
    if (! made)
        return 1;

    // The file loads on this (message) thread; half of it is played through the module's
    // audio operation, this thread standing in for the audio thread.
    auto& module = *view.load()->module;
    module.LoadFile (WriteLoop (work).getFullPathName().toStdString());
    Check (std::abs (module.GetLength() - 2.0) < 1e-6, "the loop is 2 s long");
    if (module.liveParameters != nullptr && module.storedParameters != nullptr)
        (*module.liveParameters)[0] = (*module.storedParameters)[0];
    auto& transport = engine->GetTransport();
    transport.tempo.store (120);
    transport.playing.store (1);
    transport.ppqPosition.store (0.0);
    DedoridAudioBlock block { 128 };
    const int blocks = kRate / 128; // one second of two
    for (int b = 0; b < blocks; ++b)
    {
        block.sampleCount = 128;
        module.ProcessAudio (&block, nullptr);
    }
    transport.playing.store (0);
    const double progress = module.GetPosition() / module.GetLength();
    Check (std::abs (progress - 0.5) < 0.01, "the module is halfway (" + juce::String (progress, 3) + ")");

    // The bar's row: 0.96 .. 1.0 of the panel's height.
    const int barTop = (int) std::ceil (0.96 * kHeight) + 1;
    const juce::Rectangle<int> barRow (0, barTop, kWidth, kHeight - barTop - 1);
    auto shoot = [&] (double beat, const char* name) {
        transport.ppqPosition.store (beat);
        const int from = view.load()->frames;
        shown.Settle ([&] { return view.load()->frames >= from + 5; }, tonvexa::test::kHangLimitMs);
        return TakeShot (work.getChildFile (name), shown.content->getScreenBounds());
    };
    const auto onBeat = shoot (8.01, "on-beat.png");
    const auto offBeat = shoot (8.3, "off-beat.png");
    Check (onBeat.image.isValid() && offBeat.image.isValid(), "import -window root took the screen");
    if (! onBeat.image.isValid() || ! offBeat.image.isValid())
        return 1;

    // The bar stands out of the panel's fill (grey, or dark while lit on the beat): its reach
    // is the last column that differs from the fill at the panel's right edge.
    auto barColumns = [&] (const Shot& shot) {
        const int y = barRow.getCentreY();
        const int fill = Brightness (shot.At (kWidth - 3, y));
        int last = -1;
        for (int x = 0; x < kWidth; ++x)
            if (std::abs (Brightness (shot.At (x, y)) - fill) > 30)
                last = x;
        return last + 1;
    };
    for (const auto* shot : { &onBeat, &offBeat })
    {
        const int reach = barColumns (*shot);
        Check (std::abs (reach - kWidth / 2) <= 4,
               "the bar reaches half the panel's width (" + juce::String (reach) + " of " + juce::String (kWidth) + " px)");
    }
    const int differing = DifferingPixels (onBeat, offBeat, barRow.withWidth (kWidth / 2 - 4));
    Check (differing > kWidth / 8, "the bar's pixels differ on and off the beat (" + juce::String (differing) + " px)");
    const int rest = DifferingPixels (onBeat, offBeat, barRow.withLeft (kWidth / 2 + 6));
    Check (rest == 0, "beyond the bar nothing changes (" + juce::String (rest) + " px differ)");
    return Failures() == 0 ? 0 : 1;
}

int RunCheck (const juce::File& work)
{
    const ProgramLook look;
    return CheckPanel (work);
}
} // namespace loop_panel_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "loop panel screenshot check",
                                                  loop_panel_screenshot_check::RunCheck);
}
