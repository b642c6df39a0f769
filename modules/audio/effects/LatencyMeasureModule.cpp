/*
 * Keeps two scrolling curves, audio level and note pressure, and draws them from a copy that can
 * be held still. ProcessAudio shifts both curves one step per call and copies them into the
 * snapshot while the frozen flag is 0; Render draws that snapshot. The flag is raised by the
 * countdown a new note starts or by a mouse press on the panel, and the next note lowers it.
 * Measuring and drawing share one time scale, in which a step counts as 128 samples.
 */
#include "modules/audio/effects/LatencyMeasureModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

LatencyMeasureModule::LatencyMeasureModule (ModuleAPI& api) : DedoridModule (api, 2)
{
    marker = api.NewTexture (1);
    label = api.NewTexture (1);
    if (marker != nullptr)
    {
        marker->GetLayer (0).SetColour (GreyColour (0.0f));
        marker->GetLayer (0).FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        marker->GetLayer (2).LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    }
}

LatencyMeasureModule::~LatencyMeasureModule() = default;

void LatencyMeasureModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = rate;
}

DedoridFrame* LatencyMeasureModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    float a = 0.0f;
    if (frame != nullptr)
        for (int i = 0; i < frame->voiceCount; ++i)
        {
            const auto& voice = frame->voices[i];
            const float p = voice.pressure.Current();
            const float v = p > 1.0f ? p / 200.0f : 0.005f;
            if (voice.age == 1)
            {
                // A voice of age 1 restarts the cycle. The countdown has to be refilled as well:
                // left at 1 from the previous freeze, it would raise the flag again at the end of
                // this call.
                frozen.exchange (0, std::memory_order_acq_rel);
                countdown.exchange (kFreezeCountdown, std::memory_order_acq_rel);
            }
            a = std::max (a, v);
        }
    float* audio = histories;
    float* midi = histories + kHistory;
    std::memmove (midi, midi + 1, (kHistory - 1) * sizeof (float));
    // A pressure of 100 makes a = 0.5 and a step of 2 · 0.25 = 0.5; from about 142 upwards the
    // step stays at 1.
    midi[kHistory - 1] = std::min (2.0f * a * a, 1.0f);

    float r = 0.0f;
    if (block != nullptr)
    {
        // The mono buffer holds 256 floats, so no more than that are summed. With n = 0 the level
        // stays 0 and nothing is divided.
        const int n = std::clamp ((int) block->sampleCount, 0, 256);
        block->SumToMono (mono);
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
            sum += (double) mono[k] * mono[k];
        r = n > 0 ? (float) std::sqrt (sum / n) : 0.0f;
    }
    std::memmove (audio, audio + 1, (kHistory - 1) * sizeof (float));
    audio[kHistory - 1] = std::min (4.0f * r, 1.0f);

    // The copy comes before the countdown test, so the call that freezes still stores its own
    // step. The note's call takes the count from 80 to 79; 78 calls later it is 1 and the flag
    // rises, with the note's step at index 127 - 78 = 49.
    if (frozen.load (std::memory_order_acquire) == 0)
        std::memcpy (snapshot, histories, sizeof snapshot);
    if (countdown.load (std::memory_order_acquire) >= 2)
        countdown.fetch_sub (1, std::memory_order_acq_rel);
    if (countdown.load (std::memory_order_acquire) == 1)
        frozen.store (1, std::memory_order_release);
    return frame;
}

float LatencyMeasureModule::MeasureFraction (float fraction, int rate) noexcept
{
    if (rate <= 0)
        return 25.0f;
    // At 48000 Hz a step lasts 2.667 ms and the full width 341.3 ms: a drag over a tenth of the
    // panel gives 34.1 ms, a hundredth gives 3.4 and is raised to 5.
    const float span = 128.0f * (128.0f / (float) rate * 1000.0f);
    const float f = fraction * span;
    return f < 5.0f ? 5.0f : f > 40.0f ? 40.0f : f;
}

void LatencyMeasureModule::SetupPanel (const std::string& caption)
{
    DedoridModule::SetupPanel (caption);
    // The legend sits on the panel's fill texture: the hint below, the three legend lines above.
    if (lowerPanel == nullptr)
        return;
    auto& layer = lowerPanel->GetLayer (0);
    layer.SetColour (GreyColour (0.7f));
    layer.Text ("Tracking latency depends on the tracking model, guitar pickups, strings, picking style, INPUT GAIN "
                "and GATE, etc!",
                0.0f, 0.5f, 1.0f, 0.45f, 2, 1);
    layer.Text ("White: Audio input signal power", 0.0f, 0.03f, 1.0f, 0.06f, 2, 1);
    layer.Text ("Colored: MIDI note velocity/pressure", 0.0f, 0.10f, 1.0f, 0.06f, 2, 1);
    layer.Text ("MIDI latency should be measured from where the slope begins", 0.0f, 0.17f, 1.0f, 0.06f, 2, 1);
}

void LatencyMeasureModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    // Before Prepare the rate is 0 and the time span undefined: draw only the base panel.
    if (sampleRate <= 0 || panel.w <= 0.0f)
        return;
    const float blockMs = 128.0f / (float) sampleRate * 1000.0f;
    const float span = 128.0f * blockMs;
    const bool over = mouse.IsOver (panel);
    if (over && mouse.buttonDown != 0)
        frozen.exchange (1, std::memory_order_acq_rel);
    // shown is 0 only until the first pass, which must fill the label even without a drag and then
    // measures the lower limit, 5 ms. Later passes without a drag keep the last value.
    if (mouse.dragX > 0 || shown == 0.0f)
    {
        measured = MeasureFraction ((float) std::max (mouse.dragX, 0) / panel.w, sampleRate);
        if (measured != shown)
        {
            shown = measured;
            if (label != nullptr)
            {
                label->Clear();
                label->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourRGBA { 128, 128, 128, 128 });
                label->GetLayer (2).LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
                const std::string text = std::to_string ((int) std::floor (measured + 0.5f)) + "ms";
                label->GetLayer (0).SetColour (GreyColour (0.8f));
                label->GetLayer (0).Text (text.c_str(), 0.0f, 0.0f, 1.0f, 1.0f, 2, 1);
            }
        }
    }
    if (over && (float) mouse.x >= panel.x && (float) mouse.x < panel.x + panel.w)
    {
        // Snaps the pointer to the nearest history step: 101 of 400 pixels is 32.32 steps, rounded
        // to 32, so x is 0.25. The marker's width, measured / span, is the dragged fraction after
        // limiting.
        const float x = std::floor (((float) mouse.x - panel.x) / panel.w * 128.0f + 0.5f) / 128.0f;
        if (marker != nullptr)
            hostApi->DrawSprite (Sprite::At (panel.BottomPart (0.9f), x, 0.0f, measured / span, 1.0f), marker, 0.0f, 1.0f);
        if (label != nullptr)
            hostApi->DrawSprite (Sprite::At (panel.SliceY (0.4f, 0.1f), x, 0.15f, 0.1f, 1.0f), label, 0.0f, 1.0f);
    }
    // The note curve is the second half of the snapshot and is drawn first, so the audio curve
    // lies over it.
    hostApi->DrawLines (panel, snapshot + kHistory, kHistory, 0.02f, 1.0f, -1.0f);
    hostApi->SetColour (0xFFFFFFFFu);
    hostApi->DrawLines (panel, snapshot, kHistory, 0.005f, 1.0f, -1.0f);
}

void LatencyMeasureModule::DrawKnob (int index, Texture* texture, bool)
{
    if (texture == nullptr || index < 0 || index >= 20)
        return;
    texture->Clear();
    texture->GetLayer (0).EllipseColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourRGBA { 128, 128, 128, 230 });
    texture->GetLayer (2).EllipseColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourRGBA { 255, 255, 255, 255 });
}

PanelLayout& LatencyMeasureModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 4.0f;
    return out;
}
