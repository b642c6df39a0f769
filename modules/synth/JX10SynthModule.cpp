/*
 * Wraps the two-oscillator synth core in a module and lays out its panel. The constructor gives
 * the base class a new core and a fixed set of traits, and the overrides supply what differs: a
 * glide selector, envelope letters, group captions and knob places. SetupPanel draws the captions
 * into textures, which RenderControls then places along with the selector rows and knobs. The
 * glide mode lives in a module node, so the selector reads and writes that value and keeps no copy
 * of its own.
 */
#include "modules/synth/JX10SynthModule.h"

#include "modules/synth/JX10.h"
#include "render/ModuleStyle.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace jx10_synth_module_detail
{
SynthCoreModule::Traits JX10Traits() noexcept
{
    SynthCoreModule::Traits t;
    t.bendRange = 8;
    t.mpe = true;
    t.noteNodes = true;
    t.passesTiming = true;
    t.panelWidth = 6.0f;
    t.beyondTableText = "";
    return t;
}

// Indexed by mode. Modes 0 and 1 share a text, as do 4 and 5, so a text alone does not identify a
// mode.
constexpr const char* kGlideTexts[JX10SynthModule::kGlideModes] = {
    "POLY    ", "POLY    ", "POLY LEGATO", "POLY GLIDE ", "MONO    ", "MONO    ", "MONO LEGATO", "MONO GLIDE ",
};

constexpr const char* kCaptions[3] = { "OSCILLATORS", "FILTER", "AMP" };

// The panel, in fractions of the module's rectangle (a panel 6 units wide): the two selector
// rows under the caption band, the group captions, then two rows of knobs per group.
constexpr Rect kProgramRow { 0.02f, 0.24f, 0.60f, 0.10f };
constexpr Rect kGlideRow { 0.64f, 0.24f, 0.34f, 0.10f };
constexpr Rect kCaptionRects[3] { { 0.02f, 0.36f, 0.40f, 0.06f },
                                  { 0.44f, 0.36f, 0.38f, 0.06f },
                                  { 0.84f, 0.36f, 0.14f, 0.06f } };
// The rows abut: 0.43 + 0.27 = 0.70, and the second ends at 0.97, so a taller row needs new tops
// as well.
constexpr float kRowY[2] { 0.43f, 0.70f };
constexpr float kRowHeight = 0.27f;

// One knob's place; row picks the top edge from kRowY. The table has no entry for parameter 3,
// which the glide selector shows instead.
struct KnobPlace
{
    int parameter;
    float x;
    int row;
    float width;
};

// Oscillators: mix, tune, fine, glide rate and bend over LFO rate, vibrato, noise, octave and
// tuning; filter: frequency, resonance, envelope, LFO and velocity over its ADSR; amp: ADSR.
constexpr KnobPlace kKnobs[] = {
    { 0, 0.02f, 0, 0.08f },  { 1, 0.10f, 0, 0.08f },  { 2, 0.18f, 0, 0.08f },  { 4, 0.26f, 0, 0.08f },
    { 5, 0.34f, 0, 0.08f },  { 19, 0.02f, 1, 0.08f }, { 20, 0.10f, 1, 0.08f }, { 21, 0.18f, 1, 0.08f },
    { 22, 0.26f, 1, 0.08f }, { 23, 0.34f, 1, 0.08f }, { 6, 0.44f, 0, 0.076f }, { 7, 0.516f, 0, 0.076f },
    { 8, 0.592f, 0, 0.076f }, { 9, 0.668f, 0, 0.076f }, { 10, 0.744f, 0, 0.076f }, { 11, 0.44f, 1, 0.076f },
    { 12, 0.516f, 1, 0.076f }, { 13, 0.592f, 1, 0.076f }, { 14, 0.668f, 1, 0.076f }, { 15, 0.84f, 0, 0.07f },
    { 16, 0.91f, 0, 0.07f }, { 17, 0.84f, 1, 0.07f }, { 18, 0.91f, 1, 0.07f },
};
} // namespace jx10_synth_module_detail

JX10SynthModule::JX10SynthModule (ModuleAPI& api, const LoadData& data)
    : SynthCoreModule (api, std::make_unique<JX10>(), jx10_synth_module_detail::JX10Traits(), data)
{
}

JX10SynthModule::~JX10SynthModule() = default;

// The cast holds because the constructor always hands the base a JX10; with another core type
// there it would be undefined behaviour.
const JX10& JX10SynthModule::Core() const noexcept { return static_cast<const JX10&> (GetCore()); }

const char* JX10SynthModule::GlideText (int mode) noexcept
{
    return mode >= 0 && mode < kGlideModes ? jx10_synth_module_detail::kGlideTexts[mode] : "";
}

void JX10SynthModule::GlideSelector::Set (int index) { module.WriteStoredNode (kGlideParameter, (float) index / 7.0f); }

int JX10SynthModule::GlideSelector::Get()
{
    // Rounding to the nearest step makes the k / 7 written by Set read back as k despite float
    // error; a stored 0.39 gives floor(2.73 + 0.5) = 3. The clamp keeps the result a valid index
    // into the texts.
    const float value = module.StoredValue (kGlideParameter);
    return std::clamp ((int) std::floor (value * 7.0f + 0.5f), 0, kGlideModes - 1);
}

bool JX10SynthModule::EnvelopeLetter (int index, char& letter) const noexcept
{
    if (index < kFirstEnvelopeKnob || index > kLastEnvelopeKnob)
        return false;
    // The two envelopes lie back to back, four knobs each: knob 14 gives 3 % 4, an R, and knob 15
    // gives 4 % 4 = 0, the A of the amp envelope.
    letter = "ADSR"[(index - kFirstEnvelopeKnob) % 4];
    return true;
}

bool JX10SynthModule::DrawsKnob (int index) const noexcept
{
    return index != kGlideParameter && SynthCoreModule::DrawsKnob (index);
}

void JX10SynthModule::SetupPanel (const std::string& caption)
{
    SynthCoreModule::SetupPanel (caption);
    const ModuleStyle& style = GetStyle();
    for (int k = 0; k < 3; ++k)
        if (Texture* texture = panelTextures[k])
        {
            texture->Clear();
            texture->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.1f, 0.1f, 0.1f);
            texture->Text (jx10_synth_module_detail::kCaptions[k], { 0.05f, 0.0f, 0.9f, 1.0f }, style.captionGrey, 1, 1);
        }
}

void JX10SynthModule::RenderControls (const Sprite& panel)
{
    using namespace jx10_synth_module_detail;
    ShowSelectorRow (panel, 0, programSelector.GetItemText (programSelector.Get()), kProgramRow);
    ShowSelectorRow (panel, 1, glideSelector.GetItemText (glideSelector.Get()), kGlideRow);
    for (int k = 0; k < 3; ++k)
        PlaceTexture (panel, panelTextures[k], kCaptionRects[k]);
    for (const auto& knob : kKnobs)
        PlaceKnob (panel, knob.parameter, { knob.x, kRowY[knob.row], knob.width, kRowHeight });
}
