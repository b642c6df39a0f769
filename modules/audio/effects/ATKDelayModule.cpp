/*
 * Runs a stereo echo whose settings live both in parameter nodes and in atomics. SetParameterValue
 * writes both, and ProcessAudio copies the atomics into the two lines before the base class runs
 * them and mixes the result. The dry/wet value has no atomic and is read from its node each block.
 * Loading settings writes nodes only, so PrepareUnits reads the nodes again to bring the atomics
 * and lines into step.
 */
#include "modules/audio/effects/ATKDelayModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/RecordDefaultParameters.h"
#include "modules/audio/effects/SettingsLines.h"
#include "modules/audio/effects/dsp/DelayLines.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace atk_delay_detail
{
constexpr ATKKnobPlace kKnobs[4] = { { "DELAY TIME", 0.2f, 0.38f, 0.6f, 0.28f },
                                  { "FEEDBACK", 0.025f, 0.11f, 0.45f, 0.22f },
                                  { "DRY / WET", 0.2f, 0.71f, 0.6f, 0.28f },
                                  { "SLAPBACK", 0.525f, 0.11f, 0.45f, 0.22f } };

// Non-finite values become 0 before the clamp, since std::clamp would let a NaN through.
float Unit (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
}

} // namespace atk_delay_detail

// --- ATKMonoDelay ----------------------------------------------------------------------------

ATKMonoDelay::ATKMonoDelay() : line (std::make_unique<FixedDelayLine> (ATKEffect::kMaxRate + 100)) {}

ATKMonoDelay::~ATKMonoDelay() = default;

void ATKMonoDelay::Prepare (int) noexcept
{
    line->Reset();
}

void ATKMonoDelay::Run (const float* in, float* out, int n) noexcept
{
    line->Process (in, out, n);
}

// --- ATKDelayModule --------------------------------------------------------------------------

ATKDelayModule::ATKDelayModule (ModuleAPI& api, const LoadData& data) : ATKEffect (api)
{
    // Both units are created here and kept for the module's life, so Left() and Right() can be
    // used without a null test.
    firstUnit = std::make_unique<ATKMonoDelay>();
    secondUnit = std::make_unique<ATKMonoDelay>();
    const float defaults[4] = { 0.5f, 0.25f, 1.0f, 0.0f };
    for (int i = 0; i < 4; ++i)
        api.SetParameterValue (0, i, defaults[i]);
    api.SetSlotSetting (0, 2, 4);
    // Called after the four defaults are set and before anything is loaded, so that loaded values
    // are not taken for defaults.
    RecordDefaultParameters (api, 0);
    // Load succeeds whenever settings are present, so the state block is used only without them.
    // LoadState calls virtual methods; in this constructor body they already reach this class's
    // overrides.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

ATKDelayModule::~ATKDelayModule() = default;

std::string ATKDelayModule::DelayTimeText (float value)
{
    // Rounds to whole milliseconds: 0.25 gives "250MS", and 0.9996 rounds to 1000 and gives
    // "1.0SEC".
    const int d = (int) std::lround (atk_delay_detail::Unit (value) * 1000.0f);
    if (d > 999)
        return std::to_string (d / 1000) + "." + std::to_string ((d - 1000) / 100) + "SEC";
    return std::to_string (d) + "MS";
}

void ATKDelayModule::SetParameterValue (int index, float value)
{
    const float x = atk_delay_detail::Unit (value);
    switch (index)
    {
        case 0:
            hostApi->SetParameterValue (0, 0, x);
            // The node keeps the knob's own value while the line gets at least 50 ms: 0.02 is
            // stored as 0.02 but plays as 0.05 s.
            delaySeconds.store (std::max (x, 0.05f), std::memory_order_relaxed);
            break;
        case 1:
        {
            // Two limits apply: a knob at 0.95 keeps 0.95 in its node, but the line gets 0.9.
            // Feedback below 1 makes each repeat weaker than the last, so the echoes die away.
            const float stored = std::min (x, 0.999f);
            hostApi->SetParameterValue (0, 1, stored);
            feedback.store (std::min (stored, 0.9f), std::memory_order_relaxed);
            break;
        }
        case 2:
            hostApi->SetParameterValue (0, 2, x);
            break;
        case 3:
            hostApi->SetParameterValue (0, 3, x);
            slapback.store (x, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

float ATKDelayModule::Evaluate (int index) noexcept
{
    // Live parameters win over stored ones. The result is limited to 0..1 again because a node's
    // evaluated value need not be what SetParameterValue clamped.
    ParameterBlock* block = liveParameters != nullptr ? liveParameters : storedParameters;
    if (block == nullptr)
        return 0.0f;
    return atk_delay_detail::Unit ((*block)[index].Evaluate (hostApi->GetTime()));
}

void ATKDelayModule::PrepareUnits (int rate) noexcept
{
    // The base call goes first: it stores the rate, which ApplyToLines needs to turn seconds into
    // samples, and resets both lines.
    ATKEffect::PrepareUnits (rate);
    Left()->Line().SetBlend (1.0f);
    Right()->Line().SetBlend (1.0f);
    // The nodes as they stand now become the lines' settings.
    delaySeconds.store (std::max (Evaluate (0), 0.05f), std::memory_order_relaxed);
    feedback.store (std::min (Evaluate (1), 0.9f), std::memory_order_relaxed);
    slapback.store (Evaluate (3), std::memory_order_relaxed);
    ApplyToLines();
}

void ATKDelayModule::ApplyToLines() noexcept
{
    // At 44100 Hz, 0.25 s is 11025 samples. The longest case, 1 s at 192000 Hz, is 192000 samples
    // and fits the line's kMaxRate + 100.
    const int samples = (int) ((float) sampleRate * delaySeconds.load (std::memory_order_relaxed));
    const float fb = feedback.load (std::memory_order_relaxed);
    const float ff = slapback.load (std::memory_order_relaxed);
    // Both channels get the same settings. The atomics are loaded one by one, so a block may pair
    // a new delay with an older feedback; the next block catches up.
    for (ATKMonoDelay* unit : { Left(), Right() })
    {
        unit->Line().SetDelay (samples);
        unit->Line().SetFeedback (fb);
        unit->Line().SetFeedForward (ff);
    }
}

DedoridFrame* ATKDelayModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr || ! IsPrepared())
        return frame;
    ApplyToLines();
    const float wet = Evaluate (2);
    MixWet (block, 1.0f - wet, wet);
    return frame;
}

// Dry/wet goes through the cable helper, while the other three are written as plain numbers,
// evaluated at the moment of saving.
bool ATKDelayModule::Save (ByteBuffer& out)
{
    SaveParameterCable (out, "drywet", 2);
    if (storedParameters == nullptr)
        return true;
    const float time = hostApi->GetTime();
    out.AppendKeyFloat ("delaytime : ", (*storedParameters)[0].Evaluate (time), true);
    out.AppendKeyFloat ("feedback : ", (*storedParameters)[1].Evaluate (time), true);
    out.AppendKeyFloat ("slapback : ", (*storedParameters)[3].Evaluate (time), true);
    return true;
}

bool ATKDelayModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    // Lines may come in any order. Unknown names are skipped, and a missing one leaves its node as
    // it was.
    for (const auto& child : data.settings->children)
    {
        const int index = child->name == "delaytime" ? 0 : child->name == "feedback" ? 1 : child->name == "slapback" ? 3 : -1;
        if (index >= 0)
            hostApi->SetParameterValue (0, index, ReadUnitSetting (*child));
        else if (child->name == "drywet")
            LoadPlainParameter (*this, *child, 2);
    }
    return true;
}

void ATKDelayModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    DrawEffectKnobs (panel, mouse, atk_delay_detail::kKnobs, 4);
}

void ATKDelayModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // Only the delay time passes its own value text. Indices 4 to 7 draw nothing, and those above
    // 7 belong to the base class.
    if (index > 7)
        DedoridModule::DrawKnob (index, texture, hovered);
    else if (index == 0 && storedParameters != nullptr)
    {
        const std::string text = DelayTimeText ((*storedParameters)[0].Evaluate (hostApi->GetTime()));
        DrawEffectKnob (texture, atk_delay_detail::kKnobs[0].label, 0, hovered, text.c_str());
    }
    else if (index >= 1 && index <= 3)
        DrawEffectKnob (texture, atk_delay_detail::kKnobs[index].label, index, hovered, nullptr);
}
