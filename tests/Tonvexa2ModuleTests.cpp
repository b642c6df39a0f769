/*
 * Exercises the tracker module without audio hardware: construction, settings loading and saving,
 * recognizer rebuilds, tracking passes and panel drawing. Most tests go through TrackerFixture,
 * whose Track call runs one 256-sample pass; a change of model or rate takes effect in such a
 * pass, so tests set the parameter, run a pass and then look at the recognizers. Where exact
 * output matters, ScriptedTracker lets a real pass build the recognizers and then swaps in
 * scripted ones whose voices and inputs are known. Panel tests render with hand-made mouse states
 * and read the effect from parameters, host values, hint text or the sprite list.
 */
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "recognition/DFTModule.h"
#include "recognition/HighwayTrackerModule.h"
#include "recognition/RecognitionProcessor.h"
#include "recognition/Tonvexa2Module.h"
#include "render/Texture.h"
#include "tests/HostApiFixture.h"
#include "tests/TrackerFixture.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"
#include "render/MouseState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tonvexa2_module_tests
{
using tonvexa::test::HostApiFixture;
using tonvexa::test::ReadLog;
using tonvexa::test::TrackerFixture;

// Wraps the body in braces so that ParseBlock gets a whole block, and returns the parsed tree.
// Callers pass it on as a bare pointer, through LoadData::settings or the fixture's constructor,
// so they must hold the returned owner for as long as that pointer is in use.
std::unique_ptr<PatchNode> Settings (const std::string& body)
{
    auto root = std::make_unique<PatchNode>();
    const std::string text = "{ " + body + " }";
    PatchParser p (text.data(), (int32_t) text.size());
    p.ParseBlock (*root);
    return root;
}

TEST (Tonvexa2Module, ConstructionSetsParametersHelpAndSettings)
{
    HostApiFixture host;
    host.api->SetInputGain (30.0f); // clamped to 20 dB
    host.api->SetInputGate (0.4f);
    SecretModuleAPI slotApi { *host.api, 5 };
    Tonvexa2Module module (slotApi, *host.engine, 10, true, LoadData {});
    EXPECT_EQ (module.pluginKind, 6);
    EXPECT_EQ (module.mode, 10);
    EXPECT_EQ (module.sampleRate, 44100);
    EXPECT_EQ (module.currentModel.load(), 0);
    EXPECT_EQ (module.GetPrimary(), nullptr);
    // Parameter 2 is the input gain in dB divided by 20, so the clamped 20 dB reads 1.0. The same
    // scale gives 6 dB for 0.3 and 10 dB for 0.5 in the tests below.
    EXPECT_FLOAT_EQ (module.GetParameterValue (1, false), 1.0f);
    EXPECT_FLOAT_EQ (module.GetParameterValue (2, false), 1.0f);
    EXPECT_FLOAT_EQ (module.GetParameterValue (6, false), 0.4f);
    EXPECT_FLOAT_EQ (module.GetParameterValue (8, false), 1.0f);
    EXPECT_EQ (host.api->GetInstrumentKind(), 10);
    EXPECT_EQ (host.api->GetSlotSetting (5, 1), 3);
    host.api->SetHover (5, 6);
    EXPECT_EQ (host.api->GetHintText(),
               "Notes will trigger when the indicator is above the gate. Set low for low latency and high responsiveness");
    EXPECT_EQ (module.tuning.OpenNote (0), 40);
    ASSERT_NE (module.modelLabel, nullptr);
    EXPECT_TRUE (module.modelLabel->FindText ("TRACKING MODEL"));
    ASSERT_NE (module.highway, nullptr);
    EXPECT_EQ (module.highway->maximumNoteCount, 6);
    EXPECT_EQ (module.highway->spectrumSource, module.dft.get());
    EXPECT_EQ (module.polyphonySelector.GetItemText (2), "Expressive");
    EXPECT_EQ (module.polyphonySelector.GetItemText (3), "-");
    // Item i names note 36 + i: item 4 is 40 (E2) and item 35 is 71 (B4). Item 36 is past the end
    // and gives the dash.
    EXPECT_EQ (module.tuningSelector.GetItemText (4), "E2");
    EXPECT_EQ (module.tuningSelector.GetItemText (35), "B4");
    EXPECT_EQ (module.tuningSelector.GetItemText (36), "-");
    PanelLayout layout;
    module.GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 2.0f);
    EXPECT_EQ (layout.KindByte(), 255);
}

TEST (Tonvexa2Module, ModelMapping)
{
    struct Case
    {
        float value;
        int model;
    };
    // The table fits rounding twice the value to a step, where step 0 is model 1, step 1 is model
    // 2 and other steps fall to model 3. So 0.24 (0.48) stays at 1 while 0.25 (0.5) reaches 2, and
    // -0.5 gives step -1 and thus 3, not 1, whereas -0.2 rounds to 0 and gives 1.
    const Case cases[] = { { 0.0f, 1 }, { 0.24f, 1 }, { 0.25f, 2 }, { 0.5f, 2 }, { 0.75f, 3 },
                           { 1.0f, 3 }, { 1.5f, 3 }, { -0.5f, 3 }, { -0.2f, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ (Tonvexa2Module::ModelFromParameter (c.value), c.model) << c.value;
}

TEST (Tonvexa2Module, SelectorsWriteParameterAndLowestNote)
{
    TrackerFixture f;
    f.module->polyphonySelector.Set (1);
    EXPECT_FLOAT_EQ (f.Parameter (1), 0.5f);
    EXPECT_EQ (f.module->polyphonySelector.Get(), 1);
    // An index past the last model is held to the last one, so 7 writes the same 1.0 as index 2.
    f.module->polyphonySelector.Set (7);
    EXPECT_FLOAT_EQ (f.Parameter (1), 1.0f);
    struct Case
    {
        int index, note, back;
    };
    // The index is held to 0..4 and the note is 36 plus that index: -3 gives 36, 2 gives 38 and 9
    // gives 40. The item texts run on to 35, but a lowest note set here ends at E2.
    for (const Case c : { Case { -3, 36, 0 }, Case { 2, 38, 2 }, Case { 9, 40, 4 } })
    {
        f.module->tuningSelector.Set (c.index);
        EXPECT_EQ (f.api->GetStringNote (0), c.note);
        EXPECT_EQ (f.module->tuningSelector.Get(), c.back);
    }
    // Reading back clamps too, because the host may hold a note that the drum cannot show: 30
    // would be item -6 and reads as 0, 45 would be item 9 and reads as 4.
    f.api->SetStringNote (0, 30);
    EXPECT_EQ (f.module->tuningSelector.Get(), 0);
    f.api->SetStringNote (0, 45);
    EXPECT_EQ (f.module->tuningSelector.Get(), 4);
}

TEST (Tonvexa2Module, LoadReadsKeysInOrder)
{
    struct Case
    {
        const char* name;
        const char* settings;
        float model;
        float gate; // < 0: unchanged
    };
    // Keys act in the order they stand, so a later one wins: "polyphony : 1" alone gives 0.0, but
    // a following "model : Tv30" lifts it to 1.0. An unknown model name changes nothing, which
    // leaves the 0.5 that "bends : no" had set. A gate that is not a number counts as 0, and one
    // above 1 is held to 1.
    const Case cases[] = {
        { "no keys", "x : 1", 1.0f, -1.0f },
        { "polyphony then model", "polyphony : 1\nmodel : Tv30", 1.0f, -1.0f },
        { "polyphony alone", "polyphony : 1", 0.0f, -1.0f },
        { "bends no", "bends : no", 0.5f, -1.0f },
        { "model Tv20", "model : Tv20", 0.5f, -1.0f },
        { "model Monophonic", "model : Monophonic", 0.0f, -1.0f },
        { "unknown model", "bends : no\nmodel : Tv99", 0.5f, -1.0f },
        { "gate text", "gate : abc", 1.0f, 0.0f },
        { "gate above 1", "gate : 1.7", 1.0f, 1.0f },
        { "gate value", "gate : 0.35", 1.0f, 0.35f },
    };
    for (const auto& c : cases)
    {
        TrackerFixture f;
        // A starting gate that no row of the table writes, so a gate left alone can be told from
        // one that was loaded.
        f.api->SetInputGate (0.6f);
        const auto root = Settings (c.settings);
        LoadData data;
        data.settings = root.get();
        EXPECT_TRUE (f.module->Load (data)) << c.name;
        f.Publish();
        EXPECT_FLOAT_EQ (f.Parameter (1), c.model) << c.name;
        const float gate = c.gate < 0.0f ? 0.6f : c.gate;
        EXPECT_NEAR (f.api->GetInputGate(), gate, 1e-6f) << c.name;
        // The parameter is compared only where the settings name a gate. The 0.6 above went to the
        // host after the module had been built, so without a gate key the host's value and
        // parameter 6 need not agree.
        if (c.gate >= 0.0f)
        {
            EXPECT_NEAR (f.Parameter (6), gate, 1e-6f) << c.name;
        }
    }
    TrackerFixture f;
    EXPECT_FALSE (f.module->Load (LoadData {}));

    // Construction restores from the settings block.
    const auto root = Settings ("model : Tv20\ngate : 0.25");
    // The settings tree is declared before the tracker built from it, so it outlives the tracker.
    TrackerFixture restored (10, false, root.get());
    EXPECT_FLOAT_EQ (restored.Parameter (1), 0.5f);
    EXPECT_FLOAT_EQ (restored.Parameter (6), 0.25f);
}

// No tracking pass runs here, so currentModel still has its initial 0 and names no model. Save
// therefore has to take the name from parameter 1; going by currentModel would lose the user's
// choice when a patch is saved right after loading.
TEST (Tonvexa2Module, SaveBeforeTheFirstBuildKeepsTheModel)
{
    struct Case
    {
        float parameter;
        const char* model;
    };
    for (const Case c : { Case { 0.0f, "Monophonic" }, Case { 0.5f, "Tv20" }, Case { 1.0f, "Tv30" } })
    {
        TrackerFixture f;
        f.api->SetInputGate (0.3f);
        f.SetModel (c.parameter);
        ByteBuffer out;
        EXPECT_TRUE (f.module->Save (out));
        const std::string text = out.ToString();
        EXPECT_NE (text.find (std::string ("model : ") + c.model), std::string::npos) << text;
        EXPECT_NE (text.find ("gate : 0.30"), std::string::npos) << text;

        // Saved, reloaded into a fresh tracker: the same model.
        const auto root = Settings (text);
        TrackerFixture again (10, false, root.get());
        EXPECT_FLOAT_EQ (again.Parameter (1), c.parameter);
    }
}

TEST (Tonvexa2Module, RebuildRunsOnTheTrackingPassAndLogsTheTuning)
{
    TrackerFixture f (10, true); // threaded, never started: ProcessAudio only feeds the rings
    ReadLog (*f.api);
    std::vector<float> silence (256, 0.0f);
    DedoridAudioBlock engineBlock (128);
    engineBlock.MakeMono();

    // The audio thread only raises the request.
    f.module->ProcessAudio (&engineBlock, nullptr);
    EXPECT_EQ (f.module->currentModel.load(), 0);
    EXPECT_EQ (f.module->GetPrimary(), nullptr);
    // Gives the tracking side its rate but builds nothing yet: the spectra are still missing on
    // the next line, and the recognizers appear in the first Track call.
    f.module->StartTracking (44100);
    EXPECT_FALSE (f.module->dft->GetSpectra()->longSpectrum != nullptr);

    f.Track (silence.data());
    EXPECT_EQ (f.module->currentModel.load(), 3);
    EXPECT_NE (f.module->GetPrimary(), nullptr);
    EXPECT_NE (f.module->GetSecondary(), nullptr);
    EXPECT_EQ (f.module->dft->sampleRate, 44100.0);
    EXPECT_EQ (f.module->highway->sampleRate, 44100.0);
    EXPECT_NE (ReadLog (*f.api).find ("Set Tuning: E A D G B E"), std::string::npos);

    // No change: no rebuild, same recognizers.
    const auto before = f.module->GetPrimary();
    // The request is looked for again with nothing changed. A needless rebuild here would throw
    // away the recognizers' state in the middle of playing, which the pointer comparison would
    // show.
    f.module->ProcessAudio (&engineBlock, nullptr);
    f.Track (silence.data());
    EXPECT_EQ (f.module->GetPrimary(), before);

    struct Case
    {
        int hostNote;
        int used;
        const char* line;
    };
    // The host's note for string 0 is held to 36..40 before use: 35 becomes 36 and is logged as C,
    // 45 becomes 40 and is logged as E. Each row ends on a different note than the one before, so
    // each one has to cause a new log line.
    for (const Case c : { Case { 38, 38, "Set Tuning: D A D G B E" }, Case { 35, 36, "Set Tuning: C A D G B E" },
                          Case { 45, 40, "Set Tuning: E A D G B E" } })
    {
        // The order counts: ProcessAudio notices the new host note and raises the request, and the
        // Track call after it applies the tuning and writes the log line.
        f.api->SetStringNote (0, c.hostNote);
        f.module->ProcessAudio (&engineBlock, nullptr);
        f.Track (silence.data());
        EXPECT_EQ (f.module->tuning.OpenNote (0), c.used);
        EXPECT_NE (ReadLog (*f.api).find (c.line), std::string::npos) << c.line;
    }

    // A model change through the selector rebuilds with the model's recognizers.
    f.module->polyphonySelector.initialised = 1;
    f.SetModel (0.5f);
    f.module->ProcessAudio (&engineBlock, nullptr);
    f.Track (silence.data());
    EXPECT_EQ (f.module->currentModel.load(), 2);
    EXPECT_EQ (f.module->GetSecondary(), nullptr);
    EXPECT_EQ (f.module->GetPrimary()->GetSingleVoiceMode(), 0);
    // Raised by hand before the model change; the rebuild clears it, so the drum takes its
    // position afresh from the parameter.
    EXPECT_FALSE (f.module->polyphonySelector.initialised.load());
    f.SetModel (0.0f);
    f.module->ProcessAudio (&engineBlock, nullptr);
    f.Track (silence.data());
    EXPECT_EQ (f.module->currentModel.load(), 1);
    EXPECT_EQ (f.module->GetPrimary()->GetSingleVoiceMode(), 2);
    // A recognizer's sensitivity is half the gate parameter, and a newly built one must start with
    // it without waiting for the gate to move.
    EXPECT_FLOAT_EQ (f.module->GetPrimary()->GetSensitivity(), 0.5f * f.Parameter (6));
}

TEST (Tonvexa2Module, BlocksThatGiveNothing)
{
    // A 128-sample block: nothing, display untouched.
    TrackerFixture f;
    // One full pass first, so that the recognizers exist and the block holds loud samples. The
    // display values are then planted by hand: if they survive the short block, the pass has
    // returned before touching the display.
    f.module->StartTracking (44100);
    std::vector<float> loud (256, 0.5f);
    f.Track (loud.data());
    f.module->display.voiceCount = 4;
    f.module->display.inputLevel = 0.25f;
    f.block.sampleCount = 128;
    EXPECT_EQ (f.module->TrackBlock256 (&f.block), nullptr);
    EXPECT_EQ (f.module->display.voiceCount.load(), 4);
    EXPECT_EQ (f.module->display.inputLevel.load(), 0.25f);

    // The 128-sample pass updates the level only.
    EXPECT_EQ (f.module->TrackBlock128 (&f.block), nullptr);
    // Unlike the refused block above, this pass does write the display: the planted count of 4
    // drops to 0, and the level becomes 0.5, the RMS of the constant 0.5 still held in the block.
    EXPECT_EQ (f.module->display.voiceCount.load(), 0);
    EXPECT_NEAR (f.module->display.inputLevel.load(), 0.5f, 1e-6f);

    // A mode without recognizers produces nothing.
    TrackerFixture other (99);
    other.module->StartTracking (44100);
    EXPECT_EQ (other.Track (loud.data()), nullptr);
    EXPECT_EQ (other.module->GetPrimary(), nullptr);
    EXPECT_EQ (other.module->display.voiceCount.load(), 0);

    // sampleRate 0 disables tracking.
    TrackerFixture off;
    off.module->sampleRate = 0;
    EXPECT_EQ (off.Track (loud.data()), nullptr);
}

TEST (Tonvexa2Module, RefinementRunsInExpressiveOrMode30)
{
    struct Case
    {
        int mode;
        float model;
        bool refined;
    };
    // Mode 30 refines whatever the model, while mode 10 does so with the parameter at 1.0. Whether
    // the DFT holds spectra after one pass is the visible sign that the refinement ran.
    for (const Case c : { Case { 10, 0.0f, false }, Case { 10, 0.5f, false }, Case { 10, 1.0f, true },
                          Case { 30, 0.0f, true }, Case { 30, 0.5f, true } })
    {
        TrackerFixture f (c.mode);
        f.SetModel (c.model);
        // Brings the live noise floor (slot 5, parameter 8) in line with the stored one before the
        // pass that reads it.
        f.Live()[5][8] = f.Stored()[5][8];
        f.module->StartTracking (48000);
        std::vector<float> audio (256, 0.0f);
        for (int i = 0; i < 256; ++i)
            audio[i] = 0.3f * (float) std::sin (2.0 * M_PI * 220.0 * i / 48000.0);
        f.Track (audio.data());
        EXPECT_EQ (f.module->dft->HasSpectra(), c.refined) << c.mode << " " << c.model;
        if (c.refined)
        {
            // The parameter's 0..1 covers -90 to -70 dB: 0.5 gives 20 × 0.5 - 90 = -80 dB, the
            // same scale that the knob's text uses.
            EXPECT_NEAR (f.module->dft->noiseFloor, 20.0 * f.Parameter (8) - 90.0, 1e-9);
        }
    }
}

// A recognizer that hands out a prepared frame.
class ScriptedRecognizer : public RecognitionProcessor
{
public:
    DedoridFrame script;
    bool answer = true;
    int calls = 0;
    float lastFirstSample = 0.0f;

    // Notes the call and the first input sample before looking at the answer, so tests can check
    // the input scaling even when no frame is given. With answer false the frame is left as it
    // came in.
    bool Process (const float* samples, int, int, DedoridFrame& frame, RecognitionInfo&) noexcept override
    {
        ++calls;
        lastFirstSample = samples[0];
        if (! answer)
            return false;
        frame.voiceCount = script.voiceCount;
        // Copies the unused voice slots as well as the sounding ones, so nothing from an earlier
        // pass stays in the frame behind voiceCount.
        for (int i = 0; i < DedoridFrame::kMaxVoices; ++i)
            frame.voices[i] = script.voices[i];
        return true;
    }

    // Appends one voice to the script; the caller keeps the count within DedoridFrame::kMaxVoices.
    // The note is the rounded pitch, so fractional pitches such as 39.7 keep their bend against
    // note 40.
    void AddVoice (int id, float pitch, int age, float pressure)
    {
        auto& v = script.voices[script.voiceCount++];
        v.Clear();
        v.Start (id, (int) std::lround (pitch), pitch, pressure, 0.5f, 0, -1);
        // Set after Clear and Start, so that neither can overwrite the values a test asks for. The
        // 0.5 in each harmonic makes squaring visible: a squared one reads 0.25.
        v.age = age;
        for (auto& h : v.harmonics)
            h.heldAmplitude = 0.5f;
    }
};

// A tracker whose recognizers are replaced by scripted ones. The swap must come after
// StartTracking and one real pass: that pass carries out the pending build, which would otherwise
// put real recognizers over the scripted ones. Later passes keep the scripted ones as long as the
// rate, model and tuning stay the same.
struct ScriptedTracker : TrackerFixture
{
    std::shared_ptr<ScriptedRecognizer> first = std::make_shared<ScriptedRecognizer>();
    std::shared_ptr<ScriptedRecognizer> second = std::make_shared<ScriptedRecognizer>();
    std::vector<float> input = std::vector<float> (256, 0.25f);

    explicit ScriptedTracker (float model)
    {
        SetModel (model);
        module->StartTracking (44100);
        Track (input.data()); // the real build
        module->primary.Exchange (first).reset();
        // A second recognizer is put in for the "Expressive" value alone, as in the real build,
        // where model 2 has no secondary. Exchange hands back the replaced recognizer, and reset
        // drops that reference at once.
        module->secondary.Exchange (model > 0.75f ? std::shared_ptr<RecognitionProcessor> (second) : nullptr).reset();
    }
};

TEST (Tonvexa2Module, MonoHintThresholdAndScaledInputs)
{
    for (const float pitch : { 39.5f, 39.7f })
    {
        ScriptedTracker f (1.0f);
        f.first->AddVoice (1, 52.0f, 3, 40.0f);
        // The hint for the DFT is the second recognizer's voice, not the first's 52: the expected
        // hint is this pitch with its age of 3. The two pitches lie on either side of the 39.67
        // limit, so 39.5 leaves both hint fields at 0 and 39.7 is passed on unrounded.
        f.second->AddVoice (2, pitch, 3, 40.0f);
        f.Track (f.input.data());
        EXPECT_NEAR (f.first->lastFirstSample, 0.025f, 1e-7f);  // 0.1 × input
        EXPECT_NEAR (f.second->lastFirstSample, 0.0125f, 1e-7f); // 0.05 × input
        if (pitch < 39.67f)
        {
            EXPECT_EQ (f.module->dft->hintPitch, 0.0f);
            EXPECT_EQ (f.module->dft->hintAge, 0);
        }
        else
        {
            EXPECT_EQ (f.module->dft->hintPitch, pitch);
            EXPECT_EQ (f.module->dft->hintAge, 3);
        }
    }
}

TEST (Tonvexa2Module, OutputFrameAndDisplayFields)
{
    // "No Bends": the recognizer's frame is the output, flags 2, display of the first six.
    ScriptedTracker f (0.5f);
    // Seven voices, one more than the display holds: pitches 40, 43 and so on up to 58, ages 1 to
    // 7, and pressures 0.5 and then 21 to 26. Display slot 5 must therefore show 40 + 3 × 5 = 55
    // with age 6.
    for (int i = 0; i < 7; ++i)
        f.first->AddVoice (10 + i, 40.0f + 3 * i, i + 1, i == 0 ? 0.5f : 20.0f + i);
    DedoridFrame* out = f.Track (f.input.data());
    // The result points at the module's own frame, not at a copy, so it has to be read before the
    // next pass writes that frame again.
    ASSERT_EQ (out, &f.module->outputFrame);
    EXPECT_EQ (out->reserved, 2u);
    EXPECT_EQ (out->voiceCount, 7);
    EXPECT_NEAR (out->blockMs, 256.0f / 44.1f, 1e-3f);
    EXPECT_EQ (out->voices[0].harmonics[0].heldAmplitude, 0.5f); // squared only in "Monophonic"
    EXPECT_EQ (f.module->display.voiceCount.load(), 6);
    EXPECT_EQ (f.module->display.pressure[0].load(), 1.0f); // at least 1
    EXPECT_EQ (f.module->display.pressure[1].load(), 21.0f);
    EXPECT_EQ (f.module->display.pitch[5].load(), 55.0f);
    EXPECT_EQ (f.module->display.age[5].load(), 6);
    // The level is measured on the input itself, not on the tenth of it that the recognizer
    // receives.
    EXPECT_NEAR (f.module->display.inputLevel.load(), 0.25f, 1e-6f);

    // A recognizer without a frame: nothing, display cleared.
    f.first->answer = false;
    EXPECT_EQ (f.Track (f.input.data()), nullptr);
    EXPECT_EQ (f.module->display.voiceCount.load(), 0);

    // "Monophonic": first amplitude of every harmonic squared.
    ScriptedTracker mono (0.0f);
    mono.first->AddVoice (1, 50.0f, 2, 30.0f);
    out = mono.Track (mono.input.data());
    ASSERT_NE (out, nullptr);
    // Harmonic 10 stands for the rest: 0.5 squared is 0.25, where the polyphonic model above left
    // its 0.5 as it was.
    EXPECT_EQ (out->voices[0].harmonics[10].heldAmplitude, 0.25f);
}

TEST (Tonvexa2Module, InputGainScalesEveryFormat)
{
    struct Case
    {
        const char* name;
        int format;
    };
    for (const Case c : { Case { "mono", 1 }, Case { "stereo", 2 }, Case { "eight", 8 } })
    {
        ScriptedTracker f (0.5f);
        f.module->SetParameterValue (2, 0.3f); // 6 dB
        // Parameter 0.3 is 0.3 × 20 = 6 dB, a factor of about 1.995.
        const float gain = std::pow (10.0f, 6.0f / 20.0f);
        DedoridAudioBlock block (256);
        block.sampleCount = 256;
        float expectedRms = 0.0f, expectedFirst = 0.0f;
        if (c.format == 1)
        {
            auto* m = block.MakeMono();
            std::fill (std::begin (m->samples), std::end (m->samples), 0.1f);
            expectedRms = 0.1f * gain;
            expectedFirst = 0.1f * gain * 0.1f;
        }
        else if (c.format == 2)
        {
            auto* st = block.MakeStereo();
            std::fill (std::begin (st->left), std::end (st->left), 0.1f);
            std::fill (std::begin (st->right), std::end (st->right), 0.05f);
            // Left and right are summed, not averaged: 0.1 + 0.05 = 0.15 before the gain. The
            // further 0.1 in the next line is the scale of the first recognizer's input.
            expectedRms = 0.15f * gain;
            expectedFirst = 0.15f * gain * 0.1f;
        }
        else
        {
            auto* e = block.MakeEightChannel();
            for (auto& pair : e->pairs)
            {
                std::fill (std::begin (pair.first), std::end (pair.first), 0.01f);
                std::fill (std::begin (pair.second), std::end (pair.second), 0.01f);
            }
            // The meter and the recognizer differ here: the level comes from the sum of the eight
            // channels, 8 × 0.01 = 0.08, while the recognizer is fed one channel's 0.01.
            expectedRms = 0.08f * gain;
            expectedFirst = 0.01f * gain * 0.1f; // the first channel only
        }
        f.module->TrackBlock256 (&block);
        EXPECT_NEAR (f.module->display.inputLevel.load(), expectedRms, 1e-5f) << c.name;
        EXPECT_NEAR (f.first->lastFirstSample, expectedFirst, 1e-6f) << c.name;
    }
}

// --- Panel -----------------------------------------------------------------------------------------

TEST (Tonvexa2Module, PanelLabelWarningAndHoverTexts)
{
    TrackerFixture f;
    const Sprite panel = Sprite::FromSize (400, 300);
    f.module->SetupPanel ("Tonvexa 3");
    ASSERT_NE (f.module->upperPanel, nullptr);
    EXPECT_TRUE (f.module->upperPanel->FindText ("Korvane"));
    // The length of the label layer without the icon is the baseline: it must grow while the
    // warning shows and come back to exactly this value, which proves that the label is redrawn
    // and not added to.
    const auto plainLength = f.module->upperPanel->GetLayer (0).Length();

    f.module->underrunIndicator = 3;
    f.module->Render (panel, f.mouse, f.loop);
    EXPECT_TRUE (f.module->showsBufferWarning);
    EXPECT_GT (f.module->upperPanel->GetLayer (0).Length(), plainLength); // the icon
    f.mouse.x = (int) (0.08f * 400);
    f.mouse.y = (int) (0.03f * 300);
    f.module->Render (panel, f.mouse, f.loop);
    EXPECT_NE (f.api->GetHintText().find ("missing some audio buffers"), std::string::npos);

    f.module->underrunIndicator = 0;
    f.module->Render (panel, f.mouse, f.loop);
    EXPECT_FALSE (f.module->showsBufferWarning);
    EXPECT_EQ (f.module->upperPanel->GetLayer (0).Length(), plainLength);

    // Model selector hover.
    f.SetModel (0.5f);
    // The point (120, 210) lies on the model drum; moving x to 320 at the same height reaches the
    // tuning drum.
    f.mouse.x = (int) (0.3f * 400);
    f.mouse.y = (int) (0.7f * 300);
    f.module->Render (panel, f.mouse, f.loop);
    EXPECT_EQ (f.api->GetHintText(), "Polyphonic tracking with no bends");
    f.mouse.x = (int) (0.8f * 400);
    f.module->Render (panel, f.mouse, f.loop);
    EXPECT_EQ (f.api->GetHintText(), "Set the lowest note of your guitar tuning");
}

TEST (Tonvexa2Module, TopStripClickOpensTheTrackerChooser)
{
    const Sprite panel = Sprite::FromSize (400, 300);
    struct Case
    {
        int y, clicked;
        std::uint8_t consumed;
        bool opens;
    };
    // Four rows, each away from the first by one condition: a click at y 20 opens the chooser, but
    // not without the click, not when something else has consumed it, and not at y 40, below the
    // strip.
    for (const Case c : { Case { 20, 1, 0, true }, Case { 20, 0, 0, false }, Case { 20, 1, 1, false },
                          Case { 40, 1, 0, false } })
    {
        MouseState mouse;
        mouse.x = 200;
        mouse.y = c.y;
        mouse.clicked = c.clicked;
        mouse.consumed = c.consumed;
        EXPECT_EQ (Tonvexa2Module::ClickOpensTrackerSelector (panel, mouse), c.opens) << c.y << " " << c.clicked;
    }
}

// The panel hands the gate to the host at once and to the recognizers through the tracking
// thread, which owns them during its passes: the GL thread never writes into a recognizer.
TEST (Tonvexa2Module, GateChangeReachesHostAndBothRecognizers)
{
    TrackerFixture f;
    f.module->StartTracking (44100);
    std::vector<float> silence (256, 0.0f);
    f.Track (silence.data()); // builds primary and secondary ("Expressive")
    const Sprite panel = Sprite::FromSize (400, 300);
    f.module->Render (panel, f.mouse, f.loop);
    f.module->SetParameterValue (6, 0.8f);
    f.module->Render (panel, f.mouse, f.loop);
    EXPECT_FLOAT_EQ (f.api->GetInputGate(), 0.8f);
    // The host already has 0.8, but the recognizer still has half of the starting gate 0.14. The
    // following Track call brings both recognizers to 0.5 × 0.8 = 0.4.
    EXPECT_FLOAT_EQ (f.module->GetPrimary()->GetSensitivity(), 0.5f * 0.14f) << "not before the next pass";
    f.Track (silence.data());
    EXPECT_FLOAT_EQ (f.module->GetPrimary()->GetSensitivity(), 0.4f);
    EXPECT_FLOAT_EQ (f.module->GetSecondary()->GetSensitivity(), 0.4f);
    f.module->SetParameterValue (2, 0.5f);
    f.module->Render (panel, f.mouse, f.loop);
    EXPECT_FLOAT_EQ (f.api->GetInputGain(), 10.0f);
}

// The panel's controls in the running program's way: the drums step on clicks, the knobs
// follow drags and report the hover, and the string levels of sounding voices are drawn.
TEST (Tonvexa2Module, PanelDrumsStepKnobsDragAndStringLevelsDraw)
{
    TrackerFixture f;
    f.api->GetViewState().displayDensity = 96.0f;
    const Sprite panel = Sprite::FromSize (400, 300);
    auto centreOf = [] (const Sprite& s) {
        MouseState m;
        m.x = (int) (s.x + 0.5f * s.w);
        m.y = (int) (s.y + 0.5f * s.h);
        return m;
    };
    f.module->Render (panel, MouseState(), f.loop);

    // Tuning drum: E2 (item 4) steps on to C2, wrapping.
    const int lowBefore = f.api->GetStringNote (0);
    // The same rectangle as the tuning drum on the panel; on 400 by 300 its centre is (326, 210).
    MouseState click = centreOf (panel.SubF (0.7f, 0.66f, 0.23f, 0.08f));
    click.clicked = 1;
    f.module->Render (panel, click, f.loop);
    EXPECT_EQ (f.api->GetStringNote (0), lowBefore == 40 ? 36 : lowBefore + 1);

    // Model drum: "Expressive" (item 2) steps on to "Monophonic".
    f.SetModel (1.0f);
    // SetModel writes the parameter past the drum, so the drum's remembered position is dropped
    // and a render without the mouse lets it read item 2. The click then steps from the right
    // item: 2 wraps to 0.
    f.module->polyphonySelector.Invalidate();
    f.module->Render (panel, MouseState(), f.loop);
    click = centreOf (panel.SubF (0.02f, 0.66f, 0.69f, 0.08f));
    click.clicked = 1;
    f.module->Render (panel, click, f.loop);
    EXPECT_EQ (f.Parameter (1), 0.0f);

    // Gain knob: half of the drag span up from 0 gives 0.5 and 10 dB of host gain.
    f.module->SetParameterValue (2, 0.0f);
    MouseState press = centreOf (panel.SubF (0.0f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f));
    press.buttonDown = press.pressed = 1;
    f.module->Render (panel, press, f.loop);
    // A drag takes two renders: the press that takes hold of the knob, then a frame with the
    // button still down, pressed cleared and dragging set. Upward movement is negative, and 95 up
    // raises the knob from 0 to about 0.5.
    MouseState drag = press;
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragY = -95;
    f.module->Render (panel, drag, f.loop);
    EXPECT_NEAR (f.Parameter (2), 0.5f, 0.01f);
    EXPECT_NEAR (f.api->GetInputGain(), 10.0f, 0.2f);
    int slot = -1, parameter = -1;
    f.api->GetHover (&slot, &parameter);
    EXPECT_EQ (slot, 5);
    EXPECT_EQ (parameter, 2);

    // Two sounding voices draw line sprites in the display band.
    f.module->display.voiceCount = 2;
    f.module->display.pitch[0] = 40.0f;
    f.module->display.pitch[1] = 52.0f;
    f.module->display.pressure[0] = f.module->display.pressure[1] = 1.0f;
    // Empties the sprite list, so the count below covers just the render with the two voices.
    f.slotApi.ResetDrawList();
    f.module->Render (panel, MouseState(), f.loop);
    int lineSprites = 0;
    for (const auto& sprite : f.slotApi.GetSprites())
        lineSprites += sprite.kind != Sprite::quad ? 1 : 0;
    EXPECT_GE (lineSprites, 4) << "a needle and a level line per voice";
}

TEST (Tonvexa2Module, PanelReadsTheRecognizersWhileTheTrackingThreadRebuildsThem)
{
    // The tracking thread rebuilds the recognizers at every pass (a rate set-up before each),
    // while the panel reads the gate meter and the sensitivity through its own references.
    TrackerFixture f;
    std::vector<float> silence (256, 0.0f);
    std::atomic<bool> stop { false };
    std::atomic<int> passes { 0 };
    std::thread tracking ([&] {
        while (! stop.load())
        {
            // Setting the rate again before each pass makes that pass rebuild, so the reader below
            // meets a replacement as often as possible.
            f.module->StartTracking (44100);
            f.Track (silence.data());
            passes.fetch_add (1, std::memory_order_relaxed); // paces the test only
        }
    });
    int reads = 0;
    while (passes.load (std::memory_order_relaxed) < 40)
    {
        EXPECT_GE (f.module->GateMeterFill(), 0.0f);
        // The reference is taken once and used through the block: it keeps this recognizer alive
        // if the other thread replaces it between the test and the call. It is null until the
        // first pass has built a secondary.
        if (const auto second = f.module->GetSecondary())
        {
            EXPECT_GE (second->GetSensitivity(), 0.0f);
        }
        ++reads;
    }
    // The join comes before the final checks, so they see the finished state of the last pass; the
    // relaxed counter orders nothing between the threads.
    stop = true;
    tracking.join();
    EXPECT_GT (reads, 0);
    ASSERT_NE (f.module->GetPrimary(), nullptr);
    ASSERT_NE (f.module->GetSecondary(), nullptr);
    EXPECT_FLOAT_EQ (f.module->GetSecondary()->GetSensitivity(), 0.5f * f.Parameter (6))
        << "a rebuilt recognizer takes the gate's sensitivity";
}

TEST (Tonvexa2Module, InputMeterFillAndRedOnlyForTheMeter)
{
    TrackerFixture f;
    f.module->display.inputLevel = 0.0f;
    EXPECT_FLOAT_EQ (f.module->InputMeterFill(), 0.0f);
    f.module->display.inputLevel = 1.0f;
    EXPECT_FLOAT_EQ (f.module->InputMeterFill(), 1.0f);
    f.module->display.inputLevel = 0.1f; // −20 dB
    // The meter covers 60 dB below full scale: -20 dB fills (60 - 20) / 60, two thirds. A level of
    // 0 has no finite dB value and must still give an empty meter.
    EXPECT_NEAR (f.module->InputMeterFill(), 40.0f / 60.0f, 1e-5f);
    EXPECT_EQ (f.module->GateMeterFill(), 0.0f); // no recognizer yet

    // A hot input turns the input meter red; the colour is put back for what follows.
    f.module->display.inputLevel = 0.9f;
    // A marker colour set before the render: finding it unchanged afterwards shows that the red
    // was put back.
    f.slotApi.SetColour (0xff112233u);
    const Sprite panel = Sprite::FromSize (400, 300);
    f.slotApi.ResetDrawList();
    f.module->Render (panel, f.mouse, f.loop);
    std::uint32_t colour = 0;
    f.slotApi.GetColour (&colour);
    EXPECT_EQ (colour, 0xff112233u);
    bool sawRed = false;
    for (const auto& sprite : f.slotApi.GetSprites())
        sawRed = sawRed || (sprite.colour.r == 0xd0 && sprite.colour.g == 0x40 && sprite.colour.b == 0x40);
    EXPECT_TRUE (sawRed);
}

TEST (Tonvexa2Module, KnobTexts)
{
    struct Case
    {
        int index;
        float value;
        const char* caption;
        const char* text;
        int form;
    };
    // Gain reads 20 × value and noise floor 20 × value - 90, in whole dB. The gate has a caption
    // but an empty text, and index 0 still succeeds with a placeholder caption.
    const Case cases[] = {
        { 0, 0.0f, "?", "", 0 },
        { 2, 0.5f, "INPUT GAIN", "10dB", 21 },
        { 2, 0.0f, "INPUT GAIN", "0dB", 21 },
        { 6, 0.3f, "GATE", "", 101 },
        { 8, 0.5f, "NOISE FLOOR", "-80dB", 21 },
        { 8, 0.0f, "NOISE FLOOR", "-90dB", 21 },
    };
    for (const auto& c : cases)
    {
        TrackerFixture f;
        f.module->SetParameterValue (c.index, c.value);
        std::string caption, text;
        int form = -1;
        ASSERT_TRUE (f.module->KnobText (c.index, caption, text, form)) << c.index;
        EXPECT_EQ (caption, c.caption);
        EXPECT_EQ (text, c.text);
        EXPECT_EQ (form, c.form);
        ASSERT_NE (f.module->knobTextures[c.index], nullptr);
        // Cleared first, so a caption found afterwards can come only from this DrawKnob call.
        f.module->knobTextures[c.index]->Clear();
        f.module->DrawKnob (c.index, f.module->knobTextures[c.index], false);
        EXPECT_TRUE (f.module->knobTextures[c.index]->FindText (c.caption)) << c.caption;
    }
    TrackerFixture f;
    std::string caption, text;
    int form = 0;
    // Parameter 1 is set by the model drum and has no knob text; 9 is refused in the same way.
    EXPECT_FALSE (f.module->KnobText (1, caption, text, form));
    EXPECT_FALSE (f.module->KnobText (9, caption, text, form));
}

TEST (TrackerNoteDisplay, InitDrawsTheInstrumentIcon)
{
    struct Case
    {
        int kind;
        bool flat;
        float grey;
    };
    // From 0.2 the result is either half (0.1) or three quarters (0.15). In this table the lighter
    // grey needs both the flat flag and kind 20 or 30: kind 50 with the flag and kind 30 without
    // it get half.
    const Case cases[] = { { 50, true, 0.1f }, { 10, false, 0.1f }, { 20, true, 0.15f }, { 30, true, 0.15f },
                           { 30, false, 0.1f } };
    for (const auto& c : cases)
        EXPECT_NEAR (TrackerNoteDisplay::IconGrey (c.kind, 0.2f, c.flat), c.grey, 1e-6f) << c.kind;

    TrackerFixture f;
    TrackerNoteDisplay display;
    display.Init (f.slotApi, 10);
    // The display keeps the address of the slot API and not a copy, so the API must outlive it;
    // here the fixture is declared first and is destroyed last.
    EXPECT_EQ (display.api, &f.slotApi);
    EXPECT_EQ (display.instrumentKind, 10);
    ASSERT_NE (display.texture, nullptr);
    EXPECT_FALSE (display.texture->IsEmpty());
    EXPECT_EQ (display.voiceCount.load(), 0);
}

} // namespace tonvexa2_module_tests
