// The "Sampler" panel through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 480 x 320 window holding the
// editor's content component, whose base view draws the panel of a sampler with a generated
// bank (one looped sine group at key 69, in all three layers) over the whole frame. A shot with
// the pointer away from the panel and one with the pointer over the region preview at key 69:
// the notice band is drawn in both, and the preview's curve appears only in the second.
//
//   tonvexa_sampler_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "framework/AudioFileReading.h"
#include "app/RenderSwitchComponent.h"
#include "app/TvLookAndFeel.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/sampler/SFZSamplerModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <vector>

namespace sampler_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 480;
constexpr int kHeight = 320;
constexpr int kSlot = 6;

juce::Rectangle<int> Part (float x, float y, float w, float h)
{
    return { (int) (x * kWidth), (int) (y * kHeight), (int) (w * kWidth), (int) (h * kHeight) };
}
const juce::Rectangle<int> kNotice = Part (0.05f, 0.83f, 0.9f, 0.11f);
const juce::Rectangle<int> kPreview = Part (0.25f, 0.55f, 0.5f, 0.22f);

// A bank of one group: a looped 440 Hz sine at key 69, 48 kHz.
juce::File WriteBank (const juce::File& work)
{
    const auto folder = work.getChildFile ("bank");
    folder.createDirectory();
    juce::AudioBuffer<float> sine (1, 48000);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0));
    const auto wav = folder.getChildFile ("a.wav");
    wav.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (wav), 48000.0, 1, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    writer.reset();
    const auto bank = folder.getChildFile ("bank.sfz");
    bank.replaceWithText ("<group> group_label=Sine\n<region> sample=a.wav pitch_keycenter=69 loop_start=24000 loop_end=48000\n");
    return bank;
}

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Sampler panel check", kWidth, kHeight);
    auto& shown = window.shown;
    auto& api = shown.controller.GetModuleAPI();
    juce::AudioFormatManager formats;
    RegisterAudioFileFormats (formats);
    const auto bank = WriteBank (work);
    auto processor = std::make_unique<ModuleHostProcessor> (api, "Sampler", kSlot);
    auto* module = new SFZSamplerModule (processor->api, bank.getFullPathName(), LoadData {}, formats);
    module->Prepare (2, 48000, 128);
    // The group in every layer: each of the preview's three rows shows it.
    for (int layer = 0; layer < SFZSamplerModule::kLayerCount; ++layer)
        (void) module->SetLayerGroup (layer, 0, 48000.0);
    processor->AttachModule (module);
    Check (module->ShareLayer (0) != nullptr, "the sampler loaded its bank's group");
    processor->SetupPanel();
    window.shownProcessor.store (processor.get());

    const auto area = shown.content->getScreenBounds();
    // Pointer positions (screen): away from the window, then over the middle of the preview at
    // key 69 (u = (69 + 0.33) / 101).
    const juce::Point<float> away ((float) area.getRight() + 40.0f, (float) area.getBottom() + 40.0f);
    const float u = (69.0f + 0.33f) / 101.0f;
    const juce::Point<float> over ((float) area.getX() + ((float) kPreview.getX() + u * (float) kPreview.getWidth()),
                                   (float) area.getY() + (float) kPreview.getCentreY());
    std::vector<Shot> shots;
    for (const auto& [name, at] : { std::pair { "away", away }, std::pair { "preview", over } })
    {
        juce::Desktop::setMousePosition (at.roundToInt());
        const int from = window.FramesDrawn();
        // Over the preview, also until the panel has drawn it (the pointer's move reaches the
        // window a little later on a busy machine).
        const bool overPreview = at == over;
        const bool drawn = shown.Settle (
            [&] { return window.FramesDrawn() >= from + 10 && (! overPreview || module->GetPreviewLayer() >= 0); }, tonvexa::test::kHangLimitMs);
        Check (drawn, juce::String ("the panel was drawn with the pointer ") + name);
        shots.push_back (TakeShot (work.getChildFile (juce::String ("sampler-") + name + ".png"), area));
        Check (shots.back().image.isValid(), "import -window root took the screen");
        if (! shots.back().image.isValid())
            return 1;
    }

    for (const auto& shot : shots)
    {
        const int notice = shot.Count ([] (juce::Colour c) { return ! IsClear (c); }, kNotice);
        Check (notice > kNotice.getWidth() * kNotice.getHeight() / 8,
               "the notice band is drawn (" + juce::String (notice) + " pixels)");
    }
    const int changed = DifferingPixels (shots[0], shots[1], kPreview);
    Check (changed > 200, "the preview appears under the pointer (" + juce::String (changed) + " pixels differ)");
    // The curve: the preview's dots differ from its background, its most common colour.
    int most = 0;
    const int curve = PixelsOffBackground (shots[1], kPreview, &most);
    Check (curve > 100 && most > 100,
           "the preview's curve differs from its background (" + juce::String (curve) + " pixels)");

    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace sampler_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "sampler panel screenshot check", sampler_screenshot_check::RunCheck);
}
