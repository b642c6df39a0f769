// The display modules through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 640 x 240 window holding the
// editor's content component, whose base view draws one module's panel (slot 6 of the
// controller's host API) over the whole frame, with an `import -window root` shot without and
// with a sounding note:
// - "Keyboard", KEYBOARD view: the key of the note (G above the lowest C) lights at its place,
//   the lowest C stays as it was;
// - "Keyboard", FRETBOARD view: the fretted dot of a note on the A string appears at its
//   computed place, the top string's stretch stays;
// - "Poly Tuner": the line of a note a quarter tone sharp, 20 semitones above string 0's note,
//   appears in the middle of the panel, the right part stays.
//
//   tonvexa_keyboard_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TvLookAndFeel.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/midi/KeyboardModule.h"
#include "modules/midi/PolyTunerModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace keyboard_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 640;
constexpr int kHeight = 240;
constexpr int kSlot = 6;

// One frame of notes: none, or the given note on a string at a pitch.
DedoridFrame Notes (bool sounding, int note, int string, float pitch)
{
    DedoridFrame frame;
    frame.Clear();
    frame.blockMs = 128.0f * 1000.0f / 44100.0f;
    if (sounding)
    {
        frame.voices[0].Start (1, note, pitch, 80.0f, 0.5f, 0, string);
        frame.voiceCount = 1;
    }
    return frame;
}

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Display module check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();
    const int standard[6] { 40, 45, 50, 55, 59, 64 };
    for (int s = 0; s < 6; ++s)
        api.SetStringNote (s, standard[s]);
    DedoridAudioBlock block;
    // Each stage: the note's place changes, the other stays.
    auto runStage = [&] (ModuleHostProcessor& processor, PanelStage stage) {
        stage.changedSays = "the note's place changed";
        stage.stayedSays = "the other place stays";
        RunPanelStage (window, processor, stage, work);
    };

    // The keyboard's geometry for this window: a 192-pixel control column, a 448-pixel
    // display area, one octave of keys 396 pixels wide from x 26.
    const float keysX = (448.0f - 1.65f * kHeight) / 2.0f;
    const float keyW = 1.65f * kHeight / 7.0f;
    auto whiteKey = [&] (int i) {
        return juce::Rectangle<int> ((int) (keysX + ((float) i + 0.15f) * keyW), (int) (0.72f * kHeight), (int) (0.7f * keyW),
                                     (int) (0.2f * kHeight));
    };

    for (int type : { (int) KeyboardModule::keyboardView, (int) KeyboardModule::fretboardView })
    {
        auto processor = std::make_unique<ModuleHostProcessor> (api, "Keyboard", kSlot);
        auto* module = new KeyboardModule (processor->api, LoadData {});
        processor->AttachModule (module);
        module->typeSelector.Set (type);
        // The note: G 43 for the keys; C 48 on the A string (fret 3) for the fretboard.
        const int note = type == KeyboardModule::keyboardView ? 43 : 48;
        const int string = type == KeyboardModule::keyboardView ? 0 : 1;
        auto play = [&processor, &block, note, string] (int step) {
            for (int b = 0; b < 4; ++b)
            {
                DedoridFrame frame = Notes (step == 1, note, string, (float) note);
                processor->ProcessAudio (block, &frame, nullptr);
            }
        };
        play (0);
        juce::Rectangle<int> changing, staying;
        if (type == KeyboardModule::keyboardView)
        {
            Check (module->LowestKey() == 36, "the keyboard starts at C 36");
            changing = whiteKey (4); // G: the fifth white key
            staying = whiteKey (0);
        }
        else
        {
            // The dot: 0.15 of the area's height, square, centred on the fretted place.
            const float x = KeyboardModule::FretPosition (3) * 448.0f;
            const float y = (1.0f - (0.1f + 0.16f)) * kHeight;
            changing = { (int) (x - 10.0f), (int) (y - 10.0f), 20, 20 };
            staying = { (int) (x - 60.0f), (int) ((1.0f - 0.9f) * kHeight) - 8, 120, 16 };
        }
        runStage (*processor, { type == KeyboardModule::keyboardView ? "keyboard" : "fretboard", play, changing, staying });
        processor->Release();
    }
    {
        auto processor = std::make_unique<ModuleHostProcessor> (api, "Poly Tuner", kSlot);
        auto* module = new PolyTunerModule (processor->api, LoadData {});
        processor->AttachModule (module);
        const float pitch = 40.0f + 20.25f; // x = 0.505, 1.3 thick
        auto play = [&processor, &block, pitch] (int step) {
            DedoridFrame frame = Notes (step == 1, 60, 0, pitch);
            processor->ProcessAudio (block, &frame, nullptr);
        };
        play (0);
        const int x = (int) (PolyTunerModule::LineX (pitch, 40) * kWidth);
        runStage (*processor, { "poly-tuner", play, { x - 3, 40, 6, 160 }, { (int) (0.85f * kWidth), 40, 40, 160 } });
        processor->Release();
    }
    return Failures() == 0 ? 0 : 1;
}
} // namespace keyboard_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "Display module screenshot check",
                                                  keyboard_screenshot_check::RunCheck);
}
