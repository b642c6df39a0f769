// The factory programs of the two-oscillator synth core.
//
// How these values were chosen: five programs (Solid Backing, Mono Glide, 303 Saw Bass, Power
// PWM and Helicopter) and the default record are the instrument's own and are kept exactly.
// The other forty were made for this project, each from its name and from what the
// parameters do in this core, with these reference points (p is the stored 0..1 value):
//   osc tune     semitones floor(48 p) - 24: 0.25 = -12, 0.36 = -7, 0.5 = 0, 0.65 = +7,
//                0.75 = +12, 0.9 = +19
//   osc fine     0.1 floor((15.876 p - 7.938)^3) cents: 0.56 = 0, 0.62 = +0.6, 0.72 = +4.2,
//                0.78 = +8.7
//   glide        mode trunc(7.9 p): 0 POLY, 0.39 P-GLIDE, 0.51 MONO, 0.77 M-LEGATO,
//                0.9 M-GLIDE
//   vcf freq     cutoff e^(8 p - 1.5) times the note's rate: 0.2 near the fundamental (almost
//                a sine), 0.3..0.4 warm, 0.5..0.6 bright, 0.75 and up open
//   vcf reso     damping (1 - p)^2: 0.1 none, 0.5 moderate, 0.8 and up squelch
//   vcf env      12 p - 6 on the log cutoff: 0.5 none, 0.7 opens about ten times
//   times        envelope time constants e^(7.5 p - 5.5) s: 0 = 4 ms, 0.3 = 40 ms,
//                0.5 = 0.17 s, 0.7 = 0.8 s
//   lfo rate     e^(7 p - 4) Hz: 0.45 = 0.4, 0.6 = 1.2, 0.7 = 2.5, 0.81 = 5.3, 0.84 = 6.4
//   vibrato      above 0.5 vibrato (0.58 light, 0.7 deep); below 0.5 the oscillators form a
//                pulse wave and the LFO moves its width (0.45 almost still, 0.2 wide)
//   octave       trunc(4.9 p) - 2: 0.1 = -2, 0.3 = -1, 0.5 = 0, 0.7 = +1, 0.9 = +2
// Families follow their names: basses sit one or two octaves down with short envelopes and
// filter plucks; pads and strings get slow attacks, long releases, detuned unisons and light
// vibrato; organs hold full sustain with no envelope motion; brass opens its filter on the
// attack; leads are monophonic; the effect sounds use resonance, noise and filter LFO.

#include "modules/synth/JX10.h"

#include "modules/synth/JX10Programs.h"

namespace jx10_programs_detail
{
struct Program
{
    int index;
    const char* name;
    float values[JX10::kParameters];
};

// osc mix, osc tune, osc fine, glide, glide rate, glide bend, vcf freq, vcf reso, vcf env,
// vcf lfo, vcf vel, vcf att, vcf dec, vcf sus, vcf rel, env att, env dec, env sus, env rel,
// lfo rate, vibrato, noise, octave, tuning.
constexpr Program kPrograms[JX10::kPrograms] = {
    { 0, "Solid Backing", { 1, 0.26f, 0.14f, 0, 0.35f, 0.5f, 0.3f, 0.25f, 0.7f, 0, 0.63f, 0, 0.35f, 0, 0.25f, 0, 0.5f, 1, 0.3f, 0.81f, 0.5f, 0.5f, 0.5f, 0.5f } },
    { 1, "Velocity Backing [QX]", { 1, 0.25f, 0.55f, 0, 0.35f, 0.5f, 0.36f, 0.2f, 0.62f, 0, 0.8f, 0, 0.35f, 0.1f, 0.3f, 0, 0.5f, 0.85f, 0.32f, 0.81f, 0.5f, 0, 0.5f, 0.5f } },
    { 2, "Rubber Backing [VK]", { 0.7f, 0.5f, 0.62f, 0, 0.35f, 0.5f, 0.28f, 0.55f, 0.76f, 0, 0.6f, 0.05f, 0.38f, 0.15f, 0.3f, 0, 0.45f, 0.75f, 0.3f, 0.81f, 0.5f, 0, 0.5f, 0.5f } },
    { 3, "Echo Pad [QX]", { 0.8f, 0.5f, 0.72f, 0, 0.35f, 0.5f, 0.42f, 0.3f, 0.55f, 0.25f, 0.5f, 0.45f, 0.6f, 0.5f, 0.7f, 0.45f, 0.6f, 0.8f, 0.75f, 0.55f, 0.58f, 0.1f, 0.5f, 0.5f } },
    { 4, "Space Chimes [QX]", { 0.6f, 0.9f, 0.56f, 0, 0.35f, 0.5f, 0.62f, 0.45f, 0.6f, 0.1f, 0.65f, 0, 0.55f, 0.2f, 0.6f, 0, 0.72f, 0, 0.7f, 0.62f, 0.56f, 0, 0.7f, 0.5f } },
    { 5, "808 State Lead", { 1, 0.5f, 0.5f, 0.77f, 0.45f, 0.5f, 0.45f, 0.6f, 0.7f, 0.15f, 0.5f, 0, 0.4f, 0.3f, 0.3f, 0, 0.5f, 0.9f, 0.25f, 0.74f, 0.3f, 0, 0.5f, 0.5f } },
    { 6, "Mono Glide", { 0, 0.25f, 0.5f, 1, 0.46f, 0.5f, 0.51f, 0, 0.5f, 0, 0, 0, 0.3f, 0, 0.25f, 0.37f, 0.5f, 1, 0.38f, 0.81f, 0.62f, 0, 0.5f, 0.5f } },
    { 7, "Hard Lead [QX]", { 0.8f, 0.65f, 0.52f, 0.51f, 0.35f, 0.5f, 0.6f, 0.45f, 0.68f, 0, 0.6f, 0, 0.4f, 0.4f, 0.3f, 0, 0.5f, 0.95f, 0.22f, 0.78f, 0.63f, 0, 0.5f, 0.5f } },
    { 8, "Bubble", { 0.5f, 0.5f, 0.5f, 0, 0.35f, 0.5f, 0.3f, 0.82f, 0.55f, 0.55f, 0.5f, 0, 0.3f, 0, 0.2f, 0, 0.35f, 0.3f, 0.25f, 0.78f, 0.5f, 0, 0.5f, 0.5f } },
    { 9, "Monosynth", { 0.7f, 0.25f, 0.52f, 0.51f, 0.35f, 0.5f, 0.4f, 0.5f, 0.7f, 0, 0.62f, 0, 0.42f, 0.2f, 0.3f, 0, 0.5f, 0.85f, 0.25f, 0.81f, 0.5f, 0, 0.5f, 0.5f } },
    { 10, "Moogcury Lite", { 0.9f, 0.5f, 0.64f, 0.9f, 0.3f, 0.5f, 0.36f, 0.45f, 0.68f, 0, 0.55f, 0.05f, 0.45f, 0.3f, 0.35f, 0, 0.5f, 0.9f, 0.3f, 0.76f, 0.62f, 0, 0.5f, 0.5f } },
    { 11, "Gangsta Whine", { 0, 0.5f, 0.5f, 0.9f, 0.58f, 0.62f, 0.25f, 0.1f, 0.5f, 0, 0.5f, 0, 0.3f, 0, 0.3f, 0.2f, 0.5f, 1, 0.3f, 0.8f, 0.68f, 0, 0.9f, 0.5f } },
    { 12, "Higher Synth [VK]", { 0.6f, 0.75f, 0.55f, 0, 0.35f, 0.5f, 0.58f, 0.3f, 0.6f, 0, 0.55f, 0, 0.45f, 0.35f, 0.35f, 0, 0.5f, 0.8f, 0.35f, 0.75f, 0.58f, 0, 0.7f, 0.5f } },
    { 13, "303 Saw Bass", { 0, 0.51f, 0.5f, 0.83f, 0.49f, 0.5f, 0.55f, 0.75f, 0.69f, 0.35f, 0.5f, 0, 0.56f, 0, 0.56f, 0, 0.8f, 1, 0.24f, 0.26f, 0.49f, 0, 0.07f, 0.5f } },
    { 14, "303 Square Bass", { 1, 0.5f, 0.5f, 0.83f, 0.49f, 0.5f, 0.5f, 0.78f, 0.7f, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0.8f, 1, 0.24f, 0.26f, 0.45f, 0, 0.07f, 0.5f } },
    { 15, "Analog Bass", { 0.8f, 0.25f, 0.55f, 0, 0.35f, 0.5f, 0.3f, 0.3f, 0.72f, 0, 0.6f, 0, 0.38f, 0.1f, 0.25f, 0, 0.45f, 0.7f, 0.15f, 0.81f, 0.5f, 0, 0.3f, 0.5f } },
    { 16, "Analog Bass 2", { 1, 0.5f, 0.6f, 0.51f, 0.35f, 0.5f, 0.25f, 0.45f, 0.78f, 0, 0.65f, 0, 0.32f, 0.05f, 0.2f, 0, 0.5f, 0.6f, 0.12f, 0.81f, 0.4f, 0, 0.3f, 0.5f } },
    { 17, "Low Pulses", { 1, 0.5f, 0.5f, 0, 0.35f, 0.5f, 0.45f, 0.2f, 0.55f, 0, 0.5f, 0, 0.4f, 0.3f, 0.3f, 0, 0.5f, 0.9f, 0.3f, 0.6f, 0.2f, 0, 0.1f, 0.5f } },
    { 18, "Sine Infra-Bass", { 0, 0.5f, 0.5f, 0, 0.35f, 0.5f, 0.15f, 0, 0.5f, 0, 0.5f, 0, 0.3f, 0, 0.3f, 0.05f, 0.5f, 1, 0.22f, 0.81f, 0.5f, 0, 0.1f, 0.5f } },
    { 19, "Wobble Bass [QX]", { 1, 0.25f, 0.55f, 0.51f, 0.35f, 0.5f, 0.3f, 0.6f, 0.5f, 0.62f, 0.5f, 0, 0.3f, 0, 0.25f, 0, 0.5f, 1, 0.2f, 0.68f, 0.5f, 0, 0.3f, 0.5f } },
    { 20, "Squelch Bass", { 0.5f, 0.5f, 0.5f, 0.77f, 0.4f, 0.5f, 0.3f, 0.88f, 0.85f, 0, 0.7f, 0, 0.35f, 0, 0.3f, 0, 0.55f, 0.8f, 0.2f, 0.81f, 0.5f, 0, 0.3f, 0.5f } },
    { 21, "Rubber Bass [VK]", { 0.7f, 0.25f, 0.5f, 0.51f, 0.35f, 0.5f, 0.2f, 0.65f, 0.72f, 0, 0.6f, 0, 0.25f, 0.1f, 0.2f, 0, 0.45f, 0.5f, 0.15f, 0.81f, 0.5f, 0, 0.3f, 0.5f } },
    { 22, "Soft Pick Bass", { 0.6f, 0.25f, 0.5f, 0, 0.35f, 0.5f, 0.28f, 0.15f, 0.65f, 0, 0.7f, 0, 0.3f, 0.15f, 0.25f, 0, 0.55f, 0.3f, 0.2f, 0.81f, 0.5f, 0.15f, 0.3f, 0.5f } },
    { 23, "Fretless Bass", { 0.3f, 0.5f, 0.5f, 0.77f, 0.45f, 0.5f, 0.3f, 0.25f, 0.6f, 0, 0.55f, 0.1f, 0.45f, 0.2f, 0.3f, 0.15f, 0.6f, 0.7f, 0.25f, 0.7f, 0.56f, 0, 0.3f, 0.5f } },
    { 24, "Whistler", { 0, 0.5f, 0.5f, 0.9f, 0.45f, 0.5f, 0.2f, 0.3f, 0.5f, 0, 0.5f, 0, 0.3f, 0, 0.3f, 0.3f, 0.5f, 1, 0.3f, 0.77f, 0.7f, 0.25f, 0.9f, 0.5f } },
    { 25, "Very Soft Pad", { 1, 0.5f, 0.72f, 0, 0.35f, 0.5f, 0.3f, 0.05f, 0.5f, 0.15f, 0.5f, 0, 0.3f, 0, 0.3f, 0.62f, 0.6f, 0.9f, 0.7f, 0.45f, 0.57f, 0, 0.5f, 0.5f } },
    { 26, "Synth Strings", { 1, 0.5f, 0.78f, 0, 0.35f, 0.5f, 0.5f, 0.1f, 0.52f, 0, 0.5f, 0, 0.3f, 0, 0.4f, 0.5f, 0.5f, 0.9f, 0.55f, 0.76f, 0.6f, 0, 0.5f, 0.5f } },
    { 27, "Synth Strings 2", { 0.8f, 0.25f, 0.6f, 0, 0.35f, 0.5f, 0.42f, 0.2f, 0.62f, 0, 0.5f, 0.55f, 0.6f, 0.5f, 0.55f, 0.55f, 0.5f, 0.85f, 0.6f, 0.72f, 0.6f, 0, 0.5f, 0.5f } },
    { 28, "Leslie Organ", { 0.8f, 0.75f, 0.5f, 0, 0.35f, 0.5f, 0.55f, 0.1f, 0.5f, 0.18f, 0.5f, 0, 0.3f, 0, 0.3f, 0, 0.5f, 1, 0.1f, 0.84f, 0.64f, 0, 0.5f, 0.5f } },
    { 29, "Click Organ", { 1, 0.75f, 0.5f, 0, 0.35f, 0.5f, 0.5f, 0.15f, 0.72f, 0, 0.5f, 0, 0.12f, 0.2f, 0.1f, 0, 0.5f, 1, 0.08f, 0.81f, 0.45f, 0.08f, 0.5f, 0.5f } },
    { 30, "Hard Organ", { 1, 0.5f, 0.5f, 0, 0.35f, 0.5f, 0.75f, 0.25f, 0.5f, 0, 0.5f, 0, 0.3f, 0, 0.3f, 0, 0.5f, 1, 0.05f, 0.81f, 0.4f, 0, 0.5f, 0.5f } },
    { 31, "Bass Clarinet", { 1, 0.5f, 0.5f, 0, 0.35f, 0.5f, 0.32f, 0.25f, 0.56f, 0, 0.6f, 0.3f, 0.4f, 0.4f, 0.3f, 0.25f, 0.5f, 0.9f, 0.25f, 0.76f, 0.48f, 0.06f, 0.3f, 0.5f } },
    { 32, "Trumpet", { 0.4f, 0.5f, 0.5f, 0, 0.35f, 0.5f, 0.38f, 0.15f, 0.72f, 0, 0.65f, 0.22f, 0.45f, 0.5f, 0.3f, 0.15f, 0.5f, 0.9f, 0.25f, 0.76f, 0.58f, 0.05f, 0.5f, 0.5f } },
    { 33, "Soft Horn", { 0.5f, 0.25f, 0.52f, 0, 0.35f, 0.5f, 0.3f, 0.1f, 0.64f, 0, 0.6f, 0.35f, 0.5f, 0.4f, 0.35f, 0.3f, 0.5f, 0.85f, 0.3f, 0.74f, 0.55f, 0, 0.3f, 0.5f } },
    { 34, "Brass Section", { 1, 0.5f, 0.7f, 0, 0.35f, 0.5f, 0.36f, 0.12f, 0.74f, 0, 0.65f, 0.28f, 0.5f, 0.45f, 0.35f, 0.2f, 0.5f, 0.9f, 0.3f, 0.74f, 0.57f, 0, 0.5f, 0.5f } },
    { 35, "Synth Brass", { 1, 0.25f, 0.62f, 0, 0.35f, 0.5f, 0.3f, 0.3f, 0.8f, 0, 0.6f, 0.3f, 0.55f, 0.3f, 0.35f, 0.1f, 0.5f, 0.85f, 0.3f, 0.81f, 0.5f, 0, 0.5f, 0.5f } },
    { 36, "Power PWM", { 1, 0.27f, 0.22f, 0, 0.35f, 0.5f, 0.82f, 0.13f, 0.75f, 0, 0, 0.24f, 0.3f, 0.88f, 0.34f, 0, 0.5f, 1, 0.48f, 0.71f, 0.37f, 0, 0.35f, 0.5f } },
    { 37, "Water Velocity [QX]", { 0.6f, 0.75f, 0.56f, 0, 0.35f, 0.5f, 0.35f, 0.75f, 0.62f, 0.35f, 0.9f, 0, 0.35f, 0.1f, 0.4f, 0, 0.5f, 0.6f, 0.45f, 0.7f, 0.5f, 0.1f, 0.5f, 0.5f } },
    { 38, "Ghost [QX]", { 0.3f, 0.75f, 0.8f, 0, 0.35f, 0.5f, 0.45f, 0.7f, 0.45f, 0.3f, 0.5f, 0.6f, 0.5f, 0.5f, 0.7f, 0.6f, 0.6f, 0.8f, 0.7f, 0.55f, 0.66f, 0.6f, 0.7f, 0.5f } },
    { 39, "Soft E.Piano", { 0.5f, 0.75f, 0.55f, 0, 0.35f, 0.5f, 0.32f, 0.1f, 0.62f, 0, 0.75f, 0, 0.5f, 0.2f, 0.4f, 0, 0.65f, 0.25f, 0.4f, 0.78f, 0.45f, 0, 0.5f, 0.5f } },
    { 40, "Thumb Piano", { 0.3f, 0.9f, 0.5f, 0, 0.35f, 0.5f, 0.45f, 0.35f, 0.66f, 0, 0.7f, 0, 0.35f, 0, 0.35f, 0, 0.5f, 0, 0.45f, 0.81f, 0.5f, 0, 0.7f, 0.5f } },
    { 41, "Steel Drums [VK]", { 0.7f, 0.65f, 0.6f, 0, 0.35f, 0.5f, 0.4f, 0.7f, 0.62f, 0, 0.6f, 0, 0.4f, 0, 0.35f, 0, 0.55f, 0, 0.5f, 0.81f, 0.5f, 0, 0.7f, 0.5f } },
    { 42, "Helicopter", { 0, 0.25f, 0.5f, 0, 0.35f, 0.5f, 0.08f, 0.36f, 0.69f, 1, 0.5f, 1, 1, 0, 1, 0.96f, 0.5f, 1, 0.92f, 0.97f, 0.5f, 1, 0, 0.5f } },
    { 43, "Arctic Wind", { 0, 0.5f, 0.5f, 0, 0.35f, 0.5f, 0.45f, 0.85f, 0.5f, 0.6f, 0.5f, 0, 0.3f, 0, 0.3f, 0.7f, 0.5f, 1, 0.8f, 0.4f, 0.5f, 1, 0.5f, 0.5f } },
    { 44, "Squelchy Frog", { 0.5f, 0.36f, 0.5f, 0.39f, 0.5f, 0.3f, 0.22f, 0.85f, 0.82f, 0, 0.7f, 0, 0.28f, 0, 0.2f, 0, 0.45f, 0.4f, 0.2f, 0.81f, 0.5f, 0, 0.3f, 0.5f } },
};

// The record every program starts from.
constexpr float kDefaultRecord[JX10::kParameters] = { 0,    0.25f, 0.5f, 0,    0.35f, 0.5f, 1,     0.15f,
                                                      0.75f, 0,    0.5f, 0,    0.3f,  0,    0.25f, 0,
                                                      0.5f, 1,     0.3f, 0.81f, 0.5f, 0,    0.5f,  0.5f };
} // namespace jx10_programs_detail

void FillJX10Programs (JX10& core) noexcept
{
    using namespace jx10_programs_detail;
    for (int i = 0; i < JX10::kPrograms; ++i)
        core.FillProgram (i, "Empty Patch", kDefaultRecord);
    for (const auto& program : kPrograms)
        core.FillProgram (program.index, program.name, program.values);
}
