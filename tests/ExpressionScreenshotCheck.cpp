// The "Mixer" and "Latency Measure" panels through the program's GL sprite server on a real X
// display (run under Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL), each in a
// 640 x 480 window holding the editor's content component whose base view draws the panel over
// the whole frame.
// - Mixer: one listed chain (switched on, green) whose pair carries a 220 Hz sine while the
//   frame holds a voice at that pitch: the waveform frame at the bottom shows green line pixels.
// - Latency Measure: 128 blocks of a square wave of RMS 0.125: the panel's fill is drawn and the
//   white audio curve runs across it at half height, gone after 128 silent blocks.
// Each panel gets a window and sprite server of its own.
//
//   tonvexa_expression_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "framework/SlotRecord.h"
#include "modules/audio/MixerModule.h"
#include "modules/audio/effects/LatencyMeasureModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace expression_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kMixerSlot = 26;
constexpr int kChainSlot = 5;
constexpr int kLatencySlot = 27;
constexpr juce::uint32 kChainGreen = 0xFF20E020u;

juce::Rectangle<int> Part (float x, float y, float w, float h)
{
    return { (int) (x * kWidth), (int) (y * kHeight), (int) (w * kWidth), (int) (h * kHeight) };
}

bool IsGreen (juce::Colour c) { return c.getGreen() > 140 && c.getRed() < 100 && c.getBlue() < 100; }
// The thin white curve comes out lighter than what lies under it (the line renderer blends a
// line of a pixel or two with it), and stays neutral grey.
bool LighterNeutral (juce::Colour line, juce::Colour under)
{
    return line.getRed() > under.getRed() + 16 && std::abs (line.getRed() - line.getGreen()) <= 4
           && std::abs (line.getRed() - line.getBlue()) <= 4;
}

void CheckMixer (PanelCheckWindow& window, MotherModuleAPI& api, const juce::File& work)
{
    // A chain in slot 5, switched on, coloured green; chain 1 of the mixer at unity.
    if (SlotRecord* record = api.GetSlotRecord (kChainSlot))
    {
        record->moduleId = 4005;
        record->slot = kChainSlot;
        record->loadName = "Chain";
        record->panelLayout.colourWord = kChainGreen;
    }
    (*api.GetStoredParameters (kChainSlot))[0].StoreValue (1.0f);

    auto processor = std::make_unique<ModuleHostProcessor> (api, "Mixer", "", kMixerSlot);
    auto* mixer = new Mixer::MixerModule (processor->api, kMixerSlot, LoadData {});
    processor->AttachModule (mixer);
    mixer->Prepare (0, 48000, 128);
    auto& stored = *api.GetStoredParameters (kMixerSlot);
    auto& live = *api.GetLiveParameters (kMixerSlot);
    stored[0].StoreValue (0.7f);
    for (int i = 0; i < 7; ++i)
        live[i] = stored[i];

    DedoridFrame frame;
    frame.Clear();
    frame.voices[frame.voiceCount++].Start (31, 57, 57.0f, 60.0f, 0.5f, 0, 0);
    DedoridAudioBlock block { 128 };
    auto runBlocks = [&] (int count) {
        static int position = 0;
        for (int b = 0; b < count; ++b)
        {
            auto* d = block.MakeEightChannel();
            for (int k = 0; k < 128; ++k, ++position)
            {
                const float x = 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * position / 48000.0);
                d->pairs[0].first[k] = d->pairs[0].second[k] = x;
            }
            processor->ProcessAudio (block, &frame, nullptr);
        }
    };
    runBlocks (40);
    const bool drawn = window.Show (*processor, 5);
    // Blocks keep running while the panel is drawn, as they would from the audio thread.
    runBlocks (20);
    window.shown.Settle (300);
    Check (drawn, "the Mixer panel was drawn");
    Check (mixer->GetChainCount() == 1, "the panel lists the one chain");
    const auto area = window.shown.content->getScreenBounds();
    const auto shot = TakeShot (work.getChildFile ("mixer.png"), area);
    Check (shot.image.isValid(), "import -window root took the screen");
    if (shot.image.isValid())
    {
        const int green = shot.Count (IsGreen, Part (0.03f, 0.79f, 0.94f, 0.2f));
        Check (green > 40, "the waveform frame shows the chain's green line (" + juce::String (green) + " pixels)");
    }
    window.LetGo (processor);
}

void CheckLatency (PanelCheckWindow& window, MotherModuleAPI& api, const juce::File& work)
{
    auto processor = std::make_unique<ModuleHostProcessor> (api, "Latency Measure", "", kLatencySlot);
    auto* latency = new LatencyMeasureModule (processor->api);
    processor->AttachModule (latency);
    latency->Prepare (0, 48000, 128);
    DedoridFrame frame;
    frame.Clear();
    // Stereo input: its channel count differs from the mono one the panel starts laid out for,
    // so the panel is set up on the GL thread at its first frame, as in the rack.
    DedoridAudioBlock block { 128 };
    StereoBuffer& stereo = *block.MakeStereo();
    for (int k = 0; k < 128; ++k)
        stereo.left[k] = stereo.right[k] = (k / 16) % 2 == 0 ? 0.0625f : -0.0625f;
    for (int b = 0; b < 128; ++b)
        processor->ProcessAudio (block, &frame, nullptr);
    Check (latency->GetSnapshot()[127] == 0.5f, "the audio history holds 4 x the square wave's RMS");

    const bool drawn = window.Show (*processor, 5);
    Check (drawn, "the Latency Measure panel was drawn");
    const auto area = window.shown.content->getScreenBounds();
    const auto shot = TakeShot (work.getChildFile ("latency.png"), area);
    // Silence moves the audio curve down to the bottom edge.
    std::fill (std::begin (stereo.left), std::end (stereo.left), 0.0f);
    std::fill (std::begin (stereo.right), std::end (stereo.right), 0.0f);
    for (int b = 0; b < 128; ++b)
        processor->ProcessAudio (block, &frame, nullptr);
    window.Show (*processor, 5);
    const auto silent = TakeShot (work.getChildFile ("latency-silent.png"), area);
    Check (shot.image.isValid() && silent.image.isValid(), "import -window root took the screen");
    if (shot.image.isValid() && silent.image.isValid())
    {
        // The panel's fill with its legend covers the frame.
        const int fill = shot.Count ([] (juce::Colour c) { return ! IsClear (c); }, Part (0.0f, 0.3f, 1.0f, 0.6f));
        Check (fill > kWidth * kHeight / 4, "the panel's fill is drawn (" + juce::String (fill) + " pixels)");
        // The curve runs across the panel at half height (clear of the marker at the pointer).
        const auto band = Part (0.2f, 0.35f, 0.8f, 0.3f);
        int white = 0;
        for (int y = band.getY(); y < band.getBottom(); ++y)
            for (int x = band.getX(); x < band.getRight(); ++x)
                white += LighterNeutral (shot.At (x, y), silent.At (x, y)) ? 1 : 0;
        Check (white > 100, "the white audio curve is present and goes on silence (" + juce::String (white) + " pixels)");
    }
    window.LetGo (processor);
}

// Each panel in a window (and sprite server) of its own.
void InWindow (const juce::File& work, void (*check) (PanelCheckWindow&, MotherModuleAPI&, const juce::File&))
{
    PanelCheckWindow window ("Expression panels check", kWidth, kHeight);
    check (window, window.shown.controller.GetModuleAPI(), work);
}

int RunCheck (const juce::File& work)
{
    InWindow (work, CheckMixer);
    InWindow (work, CheckLatency);
    return Failures() == 0 ? 0 : 1;
}
} // namespace expression_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "expression panels screenshot check",
                                                  expression_screenshot_check::RunCheck);
}
