/*
 * Turns the left channel into a gated, limited and optionally overdriven signal and copies it to
 * the right. The signal passes a fixed mid cut, a high-pass, a noise gate, a mid boost with gain,
 * two level controls acting on a short delay, the overdrive curve, a low-pass and the output gain.
 * Programs and saved state reach the audio through the parameters: ProcessStereo compares them
 * with the values last applied and recomputes what changed. ResetForRate clears the running state
 * and blocks processing until prepareToPlay has run.
 */
#include "modules/audio/effects/ZidudIdezGainProcessor.h"
#include "patch/OutsideText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <limits>

namespace zidudidez_processor_detail
{
struct Program
{
    const char* name;
    // Values are in the parameters' own units: low, mid and high are note numbers, the others
    // decibels. Gate and master are absent because setCurrentProgram sets them to -60 and -10 for
    // each program.
    float gain, low, amount, mid, high, overdrive;
};
constexpr Program kPrograms[ZidudIdez::GainProcessor::kProgramCount] = {
    { "Old Fashioned", 24, 46, 6, 92, 104, 0 }, { "Almost clean", 20, 45, 0, 80, 136, 12 },
    { "Fusion Lead 1", 30, 70, 15, 74, 99, 30 }, { "Fusion Lead 2", 30, 70, 0, 80, 103, 30 },
    { "Rhythm", 15, 40, -10, 81, 120, 0 },        { "Spanky Drive", 21, 41, 11, 107, 108, 20 },
    { "Thick Drive", 10, 22, 20, 78, 129, 40 },   { "Clean Comp", 20, 40, 0, 80, 136, 0 },
};

// The state attributes, in the order they are written.
constexpr const char* kStateTag = "Zidudidez";

float NoteHz (int note) noexcept
{
    // Note 69 is 440 Hz and 12 notes double it: 14 gives about 18.4 Hz, 136 about 21096 Hz.
    return 440.0f * std::pow (2.0f, (float) (note - 69) / 12.0f);
}

constexpr double kQ = 0.70710678118654752440;
} // namespace zidudidez_processor_detail

namespace ZidudIdez
{
GainProcessor::GainProcessor (int sampleRate)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      rate (sampleRate)
{
    auto addFloat = [this] (int index, const char* id, const char* name, float low, float high, float initial) {
        auto* p = new juce::AudioParameterFloat (juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (low, high), initial);
        // The array only keeps a pointer for access by index; addParameter hands ownership to the
        // base class.
        parameters[(size_t) index] = p;
        addParameter (p);
    };
    auto addInt = [this] (int index, const char* id, const char* name, int low, int high, int initial) {
        auto* p = new juce::AudioParameterInt (juce::ParameterID { id, 1 }, name, low, high, initial);
        parameters[(size_t) index] = p;
        addParameter (p);
    };
    addFloat (gainParameter, "limiter", "Gain", 0.0f, 30.0f, 10.0f);
    addFloat (noisegateParameter, "noisegate", "Noisegate", -120.0f, 0.0f, -60.0f);
    addInt (lowParameter, "bassCut", "Low", 14, 70, 14);
    addFloat (amountParameter, "midGain", "Amount", -20.0f, 20.0f, 0.0f);
    addInt (midParameter, "midFreq", "Mid", 40, 128, 64);
    addInt (highParameter, "driveTone", "High", 69, 136, 136);
    addFloat (overdriveParameter, "gain", "Overdrive", 0.0f, 40.0f, 0.0f);
    addFloat (masterParameter, "level", "Master", -30.0f, 0.0f, -10.0f);
    // Both buses stereo at the largest block the engine sends.
    setPlayConfigDetails (2, 2, sampleRate > 0 ? sampleRate : 48000, 256);
    ResetForRate (sampleRate);
}

GainProcessor::~GainProcessor() = default;

float GainProcessor::GetValue (int index) const noexcept
{
    const auto& p = *parameters[(size_t) index];
    return p.convertFrom0to1 (p.getValue());
}

void GainProcessor::SetNormalised (int index, float value) noexcept
{
    // NaN has to be refused here because clamp would let it through, its comparisons with NaN
    // being false.
    if (index < 0 || index >= parameterCount || std::isnan (value))
        return;
    // The parameter's own atomic store; listeners are not told (none exist in the system).
    static_cast<juce::AudioProcessorParameter&> (*parameters[(size_t) index]).setValue (std::clamp (value, 0.0f, 1.0f));
}

void GainProcessor::SetValue (int index, float value) noexcept
{
    if (index < 0 || index >= parameterCount)
        return;
    SetNormalised (index, parameters[(size_t) index]->convertTo0to1 (value));
}

void GainProcessor::ResetForRate (int sampleRate) noexcept
{
    rate = sampleRate;
    prepared = false;
    // NaN equals nothing, so the first block after a reset sees each parameter as changed and
    // derives its gains. The -1 below does the same for the notes, whose ranges start at 14 or
    // higher.
    applied.fill (std::numeric_limits<float>::quiet_NaN());
    appliedLow = appliedMid = appliedHigh = -1;
    gate = 0.0;
    limiter = 1.5;
    line.fill (0.0f);
    lineLength = 1;
    linePosition = 0;
    for (auto* filter : { &dip, &bassCut, &mid, &envelope, &treble })
        filter->reset();
}

void GainProcessor::prepareToPlay (double, int)
{
    // The arguments are ignored in favour of the rate given to ResetForRate. Above kMaxRate
    // prepared stays false, and ProcessStereo then leaves the buffer untouched.
    if (rate <= kMaxRate)
        prepared = true;
    else if (! prepared)
        return;
    UpdateFilters();
    const double fs = (double) rate;
    k5 = 31.400001049041748 / (fs + 31.400001049041748);
    k100 = 628.000020980835 / (fs + 628.000020980835);
    k1000 = 6280.00020980835 / (fs + 6280.00020980835);
    // One millisecond of delay: 48 samples at 48000 Hz, 44 at 44100. The lower bound of 1 keeps
    // the modulo in ProcessStereo defined.
    lineLength = std::clamp ((int) std::lround (fs / 1000.0), 1, kMaxLine);
    std::fill (line.begin(), line.begin() + lineLength, 0.0f);
    linePosition = 0;
}

void GainProcessor::UpdateFilters() noexcept
{
    using namespace zidudidez_processor_detail;
    if (rate <= 0)
        return;
    const int low = (int) std::lround (GetValue (lowParameter));
    const int high = (int) std::lround (GetValue (highParameter));
    const double fs = (double) rate;
    bassCut.setCoefficients (juce::IIRCoefficients::makeHighPass (fs, NoteHz (low), kQ));
    // The cutoff has to stay below half the sample rate: at 32000 Hz, note 136 is lowered from
    // 21096 to 15680 Hz.
    treble.setCoefficients (juce::IIRCoefficients::makeLowPass (fs, std::min ((double) NoteHz (high), 0.49 * fs), kQ));
    envelope.setCoefficients (juce::IIRCoefficients::makeLowPass (fs, 10.0, kQ));
    appliedLow = low;
    appliedHigh = high;
    UpdateMidFilters();
}

void GainProcessor::UpdateMidFilters() noexcept
{
    using namespace zidudidez_processor_detail;
    if (rate <= 0)
        return;
    const int middle = (int) std::lround (GetValue (midParameter));
    const double fs = (double) rate;
    mid.setCoefficients (juce::IIRCoefficients::makeBandPass (fs, std::min ((double) NoteHz (middle), 0.49 * fs), 0.707));
    appliedMid = middle;
    dip.setCoefficients (juce::IIRCoefficients::makeBandPass (fs, 800.0, 0.707));
}

void GainProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (buffer.getNumChannels() < 1)
        return;
    ProcessStereo (buffer.getWritePointer (0), buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr,
                   buffer.getNumSamples());
}

void GainProcessor::ProcessStereo (float* left, float* right, int count) noexcept
{
    if (! prepared || left == nullptr || count <= 0)
        return;
    const juce::ScopedNoDenormals noDenormals;
    float now[parameterCount];
    for (int i = 0; i < parameterCount; ++i)
        now[i] = GetValue (i);
    if ((int) std::lround (now[lowParameter]) != appliedLow || (int) std::lround (now[highParameter]) != appliedHigh
        || (int) std::lround (now[midParameter]) != appliedMid)
        UpdateFilters();
    auto changed = [&] (int index) { return ! (applied[(size_t) index] == now[index]); };
    // The mid band is added to the full signal, so the factor is the gain minus 1: 0 dB adds
    // nothing, 6 dB adds 0.995 of the band, and -20 dB takes 0.9 of it away.
    if (changed (amountParameter))
        midBoost = std::pow (10.0, now[amountParameter] / 20.0) - 1.0;
    if (changed (noisegateParameter))
        gateThreshold = std::pow (10.0, now[noisegateParameter] / 20.0);
    if (changed (masterParameter))
        outputGain = std::pow (10.0, now[masterParameter] / 20.0);
    if (changed (overdriveParameter) || changed (gainParameter))
    {
        // Overdrive 0 gives a drive of 0.1, 20 gives 1 and 40 gives 10. Compensation lifts drives
        // below 1: at 10 dB the drive is 0.316 and the factor about 2.05. It reaches 1 at 20 dB,
        // so the level does not jump there.
        driveGain = std::pow (10.0, (now[overdriveParameter] - 20.0) / 20.0);
        limiterGain = std::pow (10.0, now[gainParameter] / 20.0);
        compensation = 1.0 / (1.0 - 0.75 * (1.0 - driveGain));
    }
    for (int i = 0; i < parameterCount; ++i)
        applied[(size_t) i] = now[i];

    const bool overdrive = now[overdriveParameter] >= 0.1f;
    for (int i = 0; i < count; ++i)
    {
        const float x = left[i];
        // Taking away 0.68377 of the band leaves 0.31623 of the level at its centre, about -10 dB.
        const double u = (double) x - 0.68377 * (double) dip.processSingleSampleRaw (x);
        const double w = bassCut.processSingleSampleRaw ((float) u);
        // Above the threshold the gate moves toward 1 with 25 times the step it uses to fall
        // toward 0, so it opens fast and fades slowly.
        if (std::abs (w) > gateThreshold)
            gate = std::min (1.0, gate + 25.0 * k5 * (1.0 - gate));
        else
            gate -= k5 * gate;
        const double e = (w + midBoost * mid.processSingleSampleRaw ((float) w)) * limiterGain;
        // Levels below 1 enter the envelope as 1, so quiet signals are not raised. A constant
        // level of 4 settles at p = 4 and a = 0.25, which brings it to 1.
        const double p = envelope.processSingleSampleRaw ((float) std::max (1.0, std::abs (e)));
        const double a = p > 1.0 ? 1.0 / p : 1.0;
        // Handles peaks the slow envelope has not followed yet: a jump to 10 while p is still 1
        // gives h = 5. The limiter rises with k1000 and falls with the smaller k100. It starts at
        // 1.5 and h is at least 1, so the division below never meets 0.
        const double h = std::max (1.0, 0.5 * std::abs (e * a));
        limiter += (h - limiter) * (h > limiter ? k1000 : k100);
        // The slot is read before it is overwritten, so d is e from lineLength samples ago. The
        // gains come from the newer e and begin to move before a peak reaches the output.
        const double d = line[(size_t) linePosition];
        line[(size_t) linePosition] = (float) e;
        linePosition = (linePosition + 1) % lineLength;
        double y = gate * a * d / limiter;
        if (overdrive)
        {
            // Beyond 1 the cubic would bend back down, hence the clamp. At k = 1 it gives 0.66667
            // · 1.5 = 1, at k = 0.5 it gives 0.6875.
            const double k = std::clamp (driveGain * y, -1.0, 1.0);
            y = (driveGain < 1.0 ? compensation : 1.0) * (1.0 - 0.33333 * k * k) * 1.5 * k * gate;
        }
        left[i] = (float) (treble.processSingleSampleRaw ((float) y) * outputGain);
    }
    // The right input is not read; both outputs carry the processed left channel.
    if (right != nullptr)
        std::copy (left, left + count, right);
}

juce::AudioProcessorEditor* GainProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void GainProcessor::setCurrentProgram (int index)
{
    using namespace zidudidez_processor_detail;
    currentProgram = index;
    // An index outside the table leaves the parameters as they are.
    if (index < 0 || index >= kProgramCount)
        return;
    const Program& p = kPrograms[index];
    SetValue (gainParameter, p.gain);
    SetValue (noisegateParameter, -60.0f);
    SetValue (lowParameter, p.low);
    SetValue (amountParameter, p.amount);
    SetValue (midParameter, p.mid);
    SetValue (highParameter, p.high);
    SetValue (overdriveParameter, p.overdrive);
    SetValue (masterParameter, -10.0f);
}

const juce::String GainProcessor::getProgramName (int index)
{
    using namespace zidudidez_processor_detail;
    return index >= 0 && index < kProgramCount ? juce::String (kPrograms[index].name) : juce::String();
}

void GainProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    juce::XmlElement xml (zidudidez_processor_detail::kStateTag);
    // These names must match the ones setStateInformation reads, and they differ from the shown
    // names: gain holds Overdrive, limiter holds Gain.
    xml.setAttribute ("bassCutInt", (int) std::lround (GetValue (lowParameter)));
    xml.setAttribute ("midGain", (double) GetValue (amountParameter));
    xml.setAttribute ("noisegate", (double) GetValue (noisegateParameter));
    xml.setAttribute ("gain", (double) GetValue (overdriveParameter));
    xml.setAttribute ("driveToneInt", (int) std::lround (GetValue (highParameter)));
    xml.setAttribute ("limiter", (double) GetValue (gainParameter));
    xml.setAttribute ("level", (double) GetValue (masterParameter));
    xml.setAttribute ("midFreq", (int) std::lround (GetValue (midParameter)));
    copyXmlToBinary (xml, destination);
}

void GainProcessor::setStateInformation (const void* data, int size)
{
    // The state is the framework's binary XML (the form copyXmlToBinary writes): a magic number
    // and the text's length, then the text. The text is read as outside text, so its encoding
    // and nesting are checked before the recursive reader sees it.
    constexpr uint32_t binaryXmlMagic = 0x21324356;
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
        return;
    const auto length = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (length <= 0)
        return;
    std::string refusal;
    // The smaller of the stored length and the bytes after the header is used, so a length that is
    // too large cannot reach past the data.
    const auto xml = ParseOutsideXml (TextFromOutside (static_cast<const char*> (data) + 8, (std::size_t) std::min (size - 8, length)),
                                      refusal);
    if (xml == nullptr || ! xml->hasTagName (zidudidez_processor_detail::kStateTag))
        return;
    // A missing attribute reads as 1 in the parameter's own unit, which is then limited to its
    // range: Low becomes 14, Mid 40, Gain 1 dB.
    auto read = [&xml] (const char* name) { return (float) xml->getDoubleAttribute (name, 1.0); };
    SetValue (noisegateParameter, read ("noisegate"));
    SetValue (lowParameter, read ("bassCutInt"));
    SetValue (amountParameter, read ("midGain"));
    SetValue (overdriveParameter, read ("gain"));
    SetValue (highParameter, read ("driveToneInt"));
    SetValue (gainParameter, read ("limiter"));
    SetValue (masterParameter, read ("level"));
    SetValue (midParameter, read ("midFreq"));
}

bool GainProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    // Any enabled layout passes if input and output match, mono included; processBlock then hands
    // on a null right channel.
    return in == layouts.getMainOutputChannelSet() && ! in.isDisabled();
}
} // namespace ZidudIdez
