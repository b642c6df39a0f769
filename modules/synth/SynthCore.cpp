/*
 * Keeps the program table behind the instrument cores as two flat arrays, one of parameter values
 * and one of fixed-width names, and classifies raw MIDI for them. Edits go to the current
 * program's row, after which the derived core's RecomputeParameters turns that row and the sample
 * rate into synthesis values. SelectProgram, SetParameter and SetSampleRate recompute themselves;
 * StoreParameter, FillProgram and ReadRecord only change the table, so their caller must recompute
 * before the change can be heard.
 */
#include "modules/synth/SynthCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace synth_core_detail
{
constexpr int kScratchBytes = 16;

// Copies at most `limit` characters of the text and a terminator.
void CopyCut (char* destination, const char* source, int limit) noexcept
{
    // The destination needs limit + 1 bytes, because the terminator comes on top of the copied
    // characters. A null source gives an empty text.
    int n = 0;
    if (source != nullptr)
        while (n < limit && source[n] != 0)
        {
            destination[n] = source[n];
            ++n;
        }
    destination[n] = 0;
}

float HeldToUnit (float value) noexcept
{
    // The negated test catches NaN, for which every comparison is false; `value < 0` would let it
    // through.
    if (! (value >= 0.0f)) // NaN and negative values
        return 0.0f;
    return std::min (value, 1.0f);
}
} // namespace synth_core_detail

SynthMidiMessage ClassifySynthMidi (const std::uint8_t* data, int size) noexcept
{
    SynthMidiMessage m;
    if (data == nullptr || size < 2)
        return m;
    const int status = data[0] & 0xf0;
    // The low four bits count from 0 and the channel from 1, so status 0x93 is channel 4.
    m.channel = (data[0] & 0x0f) + 1;
    const int a = data[1] & 0x7f;
    const int b = size >= 3 ? data[2] & 0x7f : 0;
    switch (status)
    {
        case 0x90:
            if (size < 3)
                return m;
            m.kind = b > 0 ? SynthMidiMessage::noteOn : SynthMidiMessage::noteOff;
            break;
        case 0x80:
            if (size < 3)
                return m;
            m.kind = SynthMidiMessage::noteOff;
            break;
        case 0xb0:
            if (size < 3)
                return m;
            m.kind = SynthMidiMessage::controller;
            break;
        // Program change and channel pressure carry one data byte, so the two bytes checked at the
        // top are enough.
        case 0xc0: m.kind = SynthMidiMessage::programChange; break;
        case 0xd0: m.kind = SynthMidiMessage::channelPressure; break;
        case 0xe0:
            if (size < 3)
                return m;
            m.kind = SynthMidiMessage::pitchWheel;
            // The low seven bits come first: bytes 0 and 64 give 0 + 128 * 64 = 8192, the centre.
            // It returns here so that the shared ending does not overwrite data1 with the low part
            // alone.
            m.data1 = a + 128 * b;
            return m;
        default: return m;
    }
    m.data1 = a;
    m.data2 = b;
    return m;
}

int SynthTruncate (double x) noexcept
{
    // NaN passes through clamp unchanged, and converting it to int is undefined, so it is answered
    // first.
    if (! (x == x))
        return 0;
    return (int) std::trunc (std::clamp (x, -1.0e9, 1.0e9));
}

// The trailing parentheses zero both arrays. The parameter table is kept by pointer, not copied,
// so it must outlive the core.
SynthCore::SynthCore (int programs, int parameters, const SynthParameterInfo* info)
    : programCount (programs),
      parameterCount (parameters),
      parameterInfo (info),
      values (new float[(std::size_t) programs * (std::size_t) parameters]()),
      names (new char[(std::size_t) programs * kNameBytes]())
{
}

SynthCore::~SynthCore() = default;

void SynthCore::SetSampleRate (float rate) noexcept
{
    // Written as a negation so that a NaN rate is refused along with zero and negative ones.
    if (! (rate > 0.0f))
        return;
    sampleRate = rate;
    RecomputeParameters();
}

void SynthCore::SelectProgram (int index) noexcept
{
    if (! ValidProgram (index))
        return;
    currentProgram = index;
    RecomputeParameters();
}

void SynthCore::SetParameter (int index, float value) noexcept
{
    if (! ValidParameter (index))
        return;
    StoreParameter (index, value);
    RecomputeParameters();
}

void SynthCore::StoreParameter (int index, float value) noexcept
{
    // The value is stored as given; unlike ReadRecord, nothing here holds it to 0..1.
    if (ValidParameter (index))
        CurrentValues()[index] = value;
}

float SynthCore::GetParameter (int index) const noexcept
{
    return ValidParameter (index) ? P (index) : 0.0f;
}

void SynthCore::ParameterName (int index, Text& text) const noexcept
{
    synth_core_detail::CopyCut (text, ValidParameter (index) ? parameterInfo[index].name : "", kTextBytes - 1);
}

const char* SynthCore::ParameterNameOf (int index) const noexcept
{
    return ValidParameter (index) ? parameterInfo[index].name : "";
}

void SynthCore::ParameterLabel (int index, Text& text) const noexcept
{
    synth_core_detail::CopyCut (text, ValidParameter (index) ? parameterInfo[index].label : "", kTextBytes - 1);
}

void SynthCore::ParameterDisplay (int index, Text& text) const noexcept
{
    DisplayFor (index, GetParameter (index), text);
}

void SynthCore::DisplayFor (int index, float value, Text& text) const noexcept
{
    // Zero-filled, so an index outside the table leaves an empty text to copy.
    char scratch[synth_core_detail::kScratchBytes] = {};
    if (ValidParameter (index))
        FormatDisplay (index, value, scratch, (int) sizeof scratch);
    synth_core_detail::CopyCut (text, scratch, kDisplayChars);
}

void SynthCore::ProgramName (Text& text) const noexcept
{
    synth_core_detail::CopyCut (text, NameOf (currentProgram), kNameBytes - 1);
}

bool SynthCore::ProgramNameAt (int index, Text& text) const noexcept
{
    // NameOf answers null outside the table and CopyCut turns that into an empty text, so the
    // buffer is written in both cases.
    synth_core_detail::CopyCut (text, NameOf (index), kNameBytes - 1);
    return ValidProgram (index);
}

const char* SynthCore::NameOf (int index) const noexcept
{
    return ValidProgram (index) ? names.get() + (std::size_t) index * kNameBytes : nullptr;
}

bool SynthCore::CopyProgramTo (int index) noexcept
{
    if (! ValidProgram (index))
        return false;
    // Copying a program onto itself would hand memcpy overlapping ranges, which is undefined; it
    // still counts as success.
    if (index != currentProgram)
    {
        std::copy_n (Values (currentProgram), parameterCount, Values (index));
        std::memcpy (names.get() + (std::size_t) index * kNameBytes, NameOf (currentProgram), kNameBytes);
    }
    return true;
}

void SynthCore::RenameProgram (const char* name) noexcept
{
    synth_core_detail::CopyCut (names.get() + (std::size_t) currentProgram * kNameBytes, name, kNameBytes - 1);
}

void SynthCore::FillProgram (int index, const char* name, const float* programValues) noexcept
{
    if (! ValidProgram (index))
        return;
    synth_core_detail::CopyCut (names.get() + (std::size_t) index * kNameBytes, name, kNameBytes - 1);
    // Null values leave the program's parameters as they are, while a null name empties its name.
    if (programValues != nullptr)
        std::copy_n (programValues, parameterCount, Values (index));
}

int SynthCore::SupportsFeature (const char* feature) noexcept
{
    if (feature == nullptr)
        return -1;
    return std::strcmp (feature, "receiveVstEvents") == 0 || std::strcmp (feature, "receiveVstMidiEvent") == 0 ? 1
                                                                                                              : -1;
}

void SynthCore::WriteRecord (int index, std::uint8_t* out) const noexcept
{
    if (! ValidProgram (index) || out == nullptr)
        return;
    const float* v = Values (index);
    for (int i = 0; i < parameterCount; ++i)
    {
        // The float's bits are shifted out low byte first, so the record is the same on any host:
        // 1.0f is 0x3f800000 and becomes 00 00 80 3f. With twelve parameters the name starts at
        // byte 48.
        std::uint32_t bits;
        std::memcpy (&bits, &v[i], 4);
        for (int k = 0; k < 4; ++k)
            *out++ = (std::uint8_t) (bits >> (8 * k));
    }
    std::memcpy (out, NameOf (index), kNameBytes);
}

void SynthCore::ReadRecord (int index, const std::uint8_t* in) noexcept
{
    if (! ValidProgram (index) || in == nullptr)
        return;
    float* v = Values (index);
    for (int i = 0; i < parameterCount; ++i)
    {
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits |= (std::uint32_t) *in++ << (8 * k);
        float value;
        std::memcpy (&value, &bits, 4);
        v[i] = synth_core_detail::HeldToUnit (value);
    }
    char* name = names.get() + (std::size_t) index * kNameBytes;
    std::memcpy (name, in, kNameBytes);
    // The incoming 24 bytes may hold no terminator, and readers of NameOf run until they find one.
    name[kNameBytes - 1] = 0;
}
