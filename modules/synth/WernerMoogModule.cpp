/*
 * Runs audio blocks through a four-state ladder model with one shared set of states. For each
 * block ProcessAudio evaluates the nodes, Map turns them into settings, UpdateModel rebuilds the
 * discrete matrices, and Tick takes the samples one at a time through the oversampled model.
 * Matrices and gains are replaced per block while the states carry over, so the signal continues
 * across block borders. Prepare must have supplied a positive rate first; until then audio passes
 * unfiltered.
 */
#include "modules/synth/WernerMoogModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "modules/synth/Oversampling.h"
#include "render/Texture.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <numbers>

struct WernerMoogModule::FilterState
{
    using Matrix4 = Eigen::Matrix<float, 4, 4>;
    using Vector4 = Eigen::Matrix<float, 4, 1>;
    using Row4 = Eigen::Matrix<float, 1, 4>;

    Matrix4 A;
    Vector4 B;
    Row4 C;
    Matrix4 Ad;
    Vector4 Bd;
    Row4 Cd;
    float Dd = 0.0f;
    float g = 0.0f;
    Vector4 x = Vector4::Zero();
    float drive = 1.0f, inverseDrive = 1.0f, outputGain = 1.0f;
    int order = 1; // factor 2^order, fixed
    Oversampling<1, 4> x1;
    Oversampling<2, 4> x2;
    Oversampling<4, 4> x4;
    Oversampling<8, 4> x8;
    Oversampling<16, 4> x16;
    // Indexed by order, so entry i must be the oversampler of factor 2^i: order 1 picks x2, and
    // Tick runs two steps per sample.
    BaseOversampling* oversamplers[5] { &x1, &x2, &x4, &x8, &x16 };

    FilterState();
    // [audio] Ad, Bd, Cd, Dd for damping a, resonance k and prewarp angle w.
    void UpdateModel (float a, float k, double w) noexcept;
    // [audio] One base-rate sample through the oversampled model.
    float Tick (float u) noexcept;
};

WernerMoogModule::FilterState::FilterState()
{
    A << 0.0f, 1.0f, 0.0f, 0.0f,
        -1.0f, 0.0f, 0.0f, 0.0f,
        0.0f, -1.0f, 0.0f, 1.0f,
        0.0f, 0.0f, -1.0f, 0.0f;
    B << 1.0f, 0.0f, 0.0f, 0.0f;
    // The minus sign undoes the inversion inside the chain: for a constant input u the continuous
    // model settles at u / (1 + 4ka²), so k = 1 and a = 1 give u / 5.
    C << 0.0f, 0.0f, 0.0f, -1.0f;
    // With Bd and Cd zero the filter outputs silence until the first UpdateModel.
    Ad.setIdentity();
    Bd.setZero();
    Cd.setZero();
}

void WernerMoogModule::FilterState::UpdateModel (float a, float k, double w) noexcept
{
    A (0, 0) = -2.0f * a;
    A (2, 2) = -2.0f * a;
    A (0, 3) = 4.0f * k * a * a;
    g = (float) std::tan (w);
    const Matrix4 identity = Matrix4::Identity();
    const Matrix4 H = (identity - g * A).inverse(); // closed-form 4 x 4 inverse on floats
    // This equals H (I + gA), the trapezoidal step, so stable poles of A stay stable for any
    // positive g.
    Ad = identity + 2.0f * g * H * A;
    Bd = 2.0f * g * H * B;
    Cd = C * H;
    Dd = C.dot (B);
}

float WernerMoogModule::FilterState::Tick (float u) noexcept
{
    BaseOversampling& o = *oversamplers[order];
    o.Upsample (u);
    float* buffer = o.GetBuffer();
    const int factor = 1 << order;
    for (int i = 0; i < factor; ++i)
    {
        const float v = buffer[i];
        // The output is read from the states before they advance; swapping this with the update
        // would shift it by one oversampled step.
        const float y = Cd.dot (x) + Dd * v;
        const Vector4 n = Ad * x + Bd * v;
        // Dividing by the drive after tanh keeps small signals at unity slope and bounds the state
        // to 1 / drive, so drive 10 limits it to 0.1. State x(1) stays linear.
        x (0) = std::tanh (drive * n (0)) * inverseDrive;
        x (1) = n (1);
        x (2) = std::tanh (drive * n (2)) * inverseDrive;
        x (3) = std::tanh (drive * n (3)) * inverseDrive;
        buffer[i] = y * outputGain;
    }
    return o.Downsample();
}

WernerMoogModule::WernerMoogModule (ModuleAPI& api) : DedoridModule (api, 2), state (std::make_unique<FilterState>())
{
}

WernerMoogModule::~WernerMoogModule() = default;

float WernerMoogModule::DirectTerm() const noexcept
{
    return state->Dd;
}

float WernerMoogModule::Warp() const noexcept
{
    return state->g;
}

WernerMoogModule::Settings WernerMoogModule::Map (float cutoff, float resonance, float damping, float drive) noexcept
{
    Settings s;
    // Exponential over three decades: 0 gives 20 Hz, 0.5 about 632 Hz and 1 gives 20 kHz.
    s.cutoffHz = 20.0f * std::pow (1000.0f, std::clamp (cutoff, 0.0f, 1.0f));
    s.resonance = std::clamp (resonance, 0.0f, 1.0f);
    s.damping = std::clamp (damping, 0.25f, 1.25f);
    const float d = std::clamp (drive, 0.0f, 1.0f);
    // Runs from 0.1 to 10 and passes 1 already near d = 0.12, so most of the travel lies in the
    // saturating range.
    s.drive = 0.1f * std::pow (100.0f, std::pow (d, 0.33f));
    // Makes up for the tighter tanh limits at high drive: about 5.6 at drive 10, and 1 for drives
    // up to 1.
    s.outputGain = std::max (std::pow (s.drive, 0.75f), 1.0f);
    return s;
}

void WernerMoogModule::Prepare (uint8_t, int rate, int)
{
    if (rate <= 0)
        return;
    sampleRate = (double) rate;
    for (auto* o : state->oversamplers)
        o->SetSampleRate (sampleRate);
    state->x.setZero();
}

DedoridFrame* WernerMoogModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (liveParameters == nullptr || sampleRate <= 0.0)
        return frame;
    const float t = hostApi != nullptr ? hostApi->GetTime() : 0.0f;
    const auto& p = *liveParameters;
    last = Map (p[0].Evaluate (t), p[2].Evaluate (t), p[4].Evaluate (t), p[6].Evaluate (t));

    auto& s = *state;
    const float oversampledRate = (float) (sampleRate * (double) (1 << s.order));
    // Twice the base rate keeps w below pi/2, where tan has its pole, for base rates above 20 kHz;
    // a 20 kHz cutoff at 44100 Hz gives about 0.71.
    const double w = std::numbers::pi * (double) (last.cutoffHz / oversampledRate);
    s.UpdateModel (last.damping, last.resonance, w);
    s.drive = last.drive;
    // Must stay the reciprocal of drive; Map's lower bound of 0.1 keeps the division finite.
    s.inverseDrive = 1.0f / last.drive;
    s.outputGain = last.outputGain;

    if (block == nullptr)
        return frame;
    if (block->format == DedoridAudioBlock::Stereo && block->stereo != nullptr)
    {
        auto& st = *block->stereo;
        const int n = std::clamp (st.sampleCount, 0, MonoBuffer::kCapacity);
        for (int i = 0; i < n; ++i)
        {
            // The factor 5 pushes the signal harder into the tanh stages and is taken out again
            // afterwards. The right input is never read, since the single state set can follow one
            // signal only.
            const float y = s.Tick (5.0f * st.left[i]) / 5.0f;
            st.left[i] = y;
            st.right[i] = y;
        }
    }
    else if (block->format == DedoridAudioBlock::Mono && block->mono != nullptr)
    {
        auto& m = *block->mono;
        const int n = std::clamp (m.sampleCount, 0, MonoBuffer::kCapacity);
        for (int i = 0; i < n; ++i)
            m.samples[i] = s.Tick (5.0f * m.samples[i]) / 5.0f;
    }
    return frame;
}

void WernerMoogModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // Drawing evaluates the stored parameters, whereas ProcessAudio evaluates the live ones.
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= kNodeCount)
        return;
    const float value = (*storedParameters)[index].Evaluate (hostApi->GetTime());
    texture->Knob (value, hovered, GetStyle(), "...", "", 0);
}

void WernerMoogModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop&)
{
    DrawParameterSprite (panel, mouse, 6, 0.2f, 0.21f, 0.6f, 0.28f, 1.0f);
    DrawParameterSprite (panel, mouse, 0, 0.05f, 0.53f, 0.4f, 0.18f, 1.0f);
    DrawParameterSprite (panel, mouse, 4, 0.3f, 0.68f, 0.4f, 0.18f, 1.0f);
}
