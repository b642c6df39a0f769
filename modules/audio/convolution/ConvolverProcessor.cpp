/*
 * Convolves audio in place with a mono or stereo impulse response. Preparing, or changing a
 * setting that shapes the response, copies its channels, resamples, fades and delays them, builds
 * convolvers from the result and publishes these as one set. Process reads the newest set and runs
 * it in parts no longer than the prepared block size. The set carries its own channel mode and
 * gain, so these change together with its convolvers. prepareToPlay must come before processing
 * and must not overlap with it, as both use the scratch buffers without a lock.
 */
#include "modules/audio/convolution/ConvolverProcessor.h"

#include "modules/audio/convolution/Convolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace convolver_processor_detail
{
constexpr std::uint64_t kTailBlockSize = 8192;

// Smallest power of two not below the block size: 480 gives 512, 512 stays 512, and zero or a
// negative size gives 1.
std::uint64_t HeadBlockSizeFor (int blockSize) noexcept
{
    std::uint64_t size = 1;
    while ((std::int64_t) size < blockSize)
        size *= 2;
    return size;
}

std::atomic<ConvolverProcessor::DestructionObserver> destructionObserver { nullptr };

void Scale (float* destination, const float* source, int count, float gain) noexcept
{
    for (int i = 0; i < count; ++i)
        destination[i] = source[i] * gain;
}
} // namespace convolver_processor_detail

ConvolverSet::ConvolverSet() = default;
ConvolverSet::~ConvolverSet() = default;

// The impulse response is read again at each rebuild. It may be null: the set then has no
// convolvers and Process leaves the audio as it is.
ConvolverProcessor::ConvolverProcessor (const juce::AudioBuffer<float>* ir, int irRate)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      impulseResponse (ir), impulseResponseRate (irRate)
{
}

ConvolverProcessor::~ConvolverProcessor()
{
    if (auto observer = convolver_processor_detail::destructionObserver.load())
        observer (this);
}

void ConvolverProcessor::SetDestructionObserver (DestructionObserver observer) noexcept
{
    convolver_processor_detail::destructionObserver.store (observer);
}

void ConvolverProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    using namespace convolver_processor_detail;
    releaseResources();
    // PrepareChannels reads the rate back through getSampleRate, so the base class must know it
    // before PublishNewSet runs.
    if (getSampleRate() != sampleRate || getBlockSize() != maximumBlockSize)
        setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        headBlockSize = HeadBlockSizeFor (maximumBlockSize);
        tailBlockSize = kTailBlockSize;
    }
    // At least one sample, so the step of the loop in Process stays positive.
    const auto size = (std::size_t) std::max (1, maximumBlockSize);
    scratchLeft.assign (size, 0.0f);
    scratchRight.assign (size, 0.0f);
    convolverBlock.assign (size, 0.0f);
    mid.assign (size, 0.0f);
    inputChannels = getChannelCountOfBus (true, 0);
    outputChannels = getChannelCountOfBus (false, 0);
    preparedRate = (int) std::lround (sampleRate);
    preparedBlockSize = (int) size;
    PublishNewSet();
}

void ConvolverProcessor::releaseResources()
{
    scratchLeft.clear();
    scratchRight.clear();
    convolverBlock.clear();
    mid.clear();
}

ConvolverProcessor::PreparedChannels ConvolverProcessor::PrepareChannels() const
{
    PreparedChannels prepared;
    prepared.channelMode = channelMode.load (std::memory_order_relaxed);
    prepared.outputGain = outputGain.load (std::memory_order_relaxed);
    const double rate = getSampleRate();
    if (rate < 5000.0 || impulseResponse == nullptr)
        return prepared;

    Settings s;
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        s = settings;
    }

    // Channels: both of a stereo IR, else channel 0 for both sides.
    prepared.channelMode = 2;
    for (int channel = 0; channel < 2; ++channel)
    {
        // For a mono impulse response channel 1 comes back null: channel 0 is used again and the
        // mode drops from 2 to 1. If that is missing too, or the response's rate is below 1000,
        // the result is mode 0 without buffers.
        auto buffer = CopyImpulseResponseChannel (*impulseResponse, channel);
        if (buffer == nullptr)
        {
            buffer = CopyImpulseResponseChannel (*impulseResponse, 0);
            prepared.channelMode = 1;
        }
        if (buffer == nullptr || impulseResponseRate < 1000)
        {
            prepared.channelMode = 0;
            prepared.buffers.clear();
            return prepared;
        }
        prepared.buffers.push_back (buffer);
    }

    // Stretch works by raising the target rate: at 48000 Hz a stretch of 2 resamples to 96000 Hz,
    // which gives twice the samples and, played at 48000 Hz, twice the length.
    for (auto& buffer : prepared.buffers)
        buffer = ResampleFloatBuffer (buffer, (double) impulseResponseRate, s.stretch * rate);
    PadToLongest (prepared.buffers);

    // Measured before the fades and the pre-delay, so changing those settings leaves the level
    // correction as it is.
    const float gain = ImpulseResponseNormalisationGain (prepared.buffers);

    // Milliseconds to whole samples, rounded down: 2.5 ms at 44100 Hz is 110.25, so 110. A
    // negative pre-delay becomes 0.
    const auto delay = (std::size_t) std::max (0.0, std::floor (rate / 1000.0 * s.preDelay));
    for (auto& buffer : prepared.buffers)
    {
        // Copies: the buffers may be shared (a mono IR uses one for both sides, and resampling
        // at equal rates hands the same buffer back).
        std::vector<float> samples = buffer->samples;
        ApplyImpulseResponseFades (samples.data(), samples.size(), s.fadeInLength, s.fadeInCurve, s.decayShape);
        // The silence goes in after the fades, which therefore act on the response alone and not
        // on the delay.
        if (delay > 0)
            samples.insert (samples.begin(), delay, 0.0f);
        buffer = new FloatBuffer (std::move (samples));
    }
    // A response resampled to a higher rate has more samples to sum, so the gain shrinks in
    // proportion: the rate factor is 1 at 44100 Hz and 0.5 at 88200 Hz.
    prepared.outputGain = (float) ((44100.0 / rate) * (double) gain);
    return prepared;
}

std::shared_ptr<ConvolverSet> ConvolverProcessor::BuildConvolvers() const
{
    auto set = std::make_shared<ConvolverSet>();
    const auto prepared = PrepareChannels();
    set->channelMode = prepared.channelMode;
    set->outputGain = prepared.outputGain;

    std::uint64_t head = 0, tail = 0;
    bool wait = false;
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        head = headBlockSize;
        tail = tailBlockSize;
        wait = waitsForTail;
    }
    for (const auto& buffer : prepared.buffers)
    {
        auto convolver = std::make_unique<Convolver>();
        convolver->SetWaitsForTail (wait);
        // An empty buffer skips Init yet still gets a convolver, which keeps positions in line
        // with channels.
        if (! buffer->samples.empty()
            && ! convolver->Init ((std::size_t) head, (std::size_t) tail, buffer->samples.data(), buffer->samples.size()))
            break; // the convolvers built so far stay
        set->convolvers.push_back (std::move (convolver));
    }
    return set;
}

// Callers must have released settingsLock, as BuildConvolvers takes it itself. The two atomics
// keep the last mode and gain for a later PrepareChannels that has nothing to build from; Process
// uses the set's own copies.
void ConvolverProcessor::PublishNewSet()
{
    auto set = BuildConvolvers();
    channelMode.store (set->channelMode, std::memory_order_relaxed);
    outputGain.store (set->outputGain, std::memory_order_relaxed);
    sets.Publish (std::move (set));
}

void ConvolverProcessor::Rebuild() { PublishNewSet(); }

// Changes of 1e-6 or less are ignored, since an accepted one rebuilds all convolvers. The inner
// scope ends before PublishNewSet, which needs the same lock; the setters below follow this
// pattern too.
void ConvolverProcessor::SetStretch (double value)
{
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        if (std::fabs (settings.stretch - value) <= 1e-6)
            return;
        settings.stretch = value;
    }
    PublishNewSet();
}

void ConvolverProcessor::SetPreDelay (double milliseconds)
{
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        if (settings.preDelay == milliseconds)
            return;
        settings.preDelay = milliseconds;
    }
    PublishNewSet();
}

void ConvolverProcessor::SetFadeInLength (double fraction)
{
    // Clamped before the comparison, so 1.5 counts as 1.0 and causes no rebuild if 1.0 is already
    // set.
    fraction = std::clamp (fraction, 0.0, 1.0);
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        if (settings.fadeInLength == fraction)
            return;
        settings.fadeInLength = fraction;
    }
    PublishNewSet();
}

void ConvolverProcessor::SetFadeInCurve (double exponent)
{
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        if (settings.fadeInCurve == exponent)
            return;
        settings.fadeInCurve = exponent;
    }
    PublishNewSet();
}

void ConvolverProcessor::SetDecayShape (double shape)
{
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        if (settings.decayShape == shape)
            return;
        settings.decayShape = shape;
    }
    PublishNewSet();
}

double ConvolverProcessor::GetStretch() const
{
    const std::lock_guard<std::mutex> guard (settingsLock);
    return settings.stretch;
}

double ConvolverProcessor::GetPreDelay() const
{
    const std::lock_guard<std::mutex> guard (settingsLock);
    return settings.preDelay;
}

double ConvolverProcessor::GetFadeInLength() const
{
    const std::lock_guard<std::mutex> guard (settingsLock);
    return settings.fadeInLength;
}

double ConvolverProcessor::GetFadeInCurve() const
{
    const std::lock_guard<std::mutex> guard (settingsLock);
    return settings.fadeInCurve;
}

double ConvolverProcessor::GetDecayShape() const
{
    const std::lock_guard<std::mutex> guard (settingsLock);
    return settings.decayShape;
}

std::uint64_t ConvolverProcessor::GetHeadBlockSize() const
{
    const std::lock_guard<std::mutex> guard (settingsLock);
    return headBlockSize;
}

std::uint64_t ConvolverProcessor::GetTailBlockSize() const
{
    const std::lock_guard<std::mutex> guard (settingsLock);
    return tailBlockSize;
}

// Stored first for sets built later, then applied to the convolvers now in use, so no rebuild is
// needed.
void ConvolverProcessor::SetWaitsForTail (bool wait)
{
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        waitsForTail = wait;
    }
    if (const auto set = sets.Share())
        for (auto& convolver : set->convolvers)
            convolver->SetWaitsForTail (wait);
}

int ConvolverProcessor::GetConvolverCount() const
{
    const auto set = sets.Share();
    return set != nullptr ? (int) set->convolvers.size() : 0;
}

std::size_t ConvolverProcessor::GetConvolverLength (int index) const
{
    const auto set = sets.Share();
    if (set == nullptr || index < 0 || index >= (int) set->convolvers.size())
        return 0;
    return set->convolvers[(std::size_t) index]->GetLength();
}

// Sums over the current set only; the counts come from its convolvers, so those of a replaced set
// drop out.
std::uint32_t ConvolverProcessor::GetLateTailBlocks() const
{
    const auto set = sets.Share();
    std::uint32_t late = 0;
    if (set != nullptr)
        for (const auto& convolver : set->convolvers)
            late += convolver->GetLateTailBlocks();
    return late;
}

void ConvolverProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int channels = buffer.getNumChannels();
    if (channels <= 0)
        return;
    float* left = buffer.getWritePointer (0);
    // With a single channel, or fewer than two bus inputs, right is the same pointer as left.
    // ProcessPart takes that equality as its sign of mono.
    float* right = channels > 1 && inputChannels >= 2 ? buffer.getWritePointer (1) : left;
    Process (left, right, buffer.getNumSamples(), isNonRealtime());
}

void ConvolverProcessor::Process (float* left, float* right, int count, bool offline) noexcept
{
    // One section for the whole call: a set replaced meanwhile stays alive until it ends.
    const HandOverReader::Section section (sets.Reader());
    ConvolverSet* set = sets.Read();
    if (set == nullptr || set->convolvers.empty() || count <= 0 || preparedBlockSize <= 0)
        return;
    // The scratch buffers hold preparedBlockSize samples, so longer calls are cut: 1000 samples
    // with 512 prepared run as 512 and 488.
    for (int offset = 0; offset < count; offset += preparedBlockSize)
    {
        const int part = std::min (preparedBlockSize, count - offset);
        ProcessPart (*set, left + offset, right == left ? left + offset : right + offset, part, offline);
    }
}

void ConvolverProcessor::ProcessPart (ConvolverSet& set, float* left, float* right, int k, bool offline) noexcept
{
    using convolver_processor_detail::Scale;
    const bool twoChannels = right != left;
    const int I = twoChannels ? inputChannels : 1;
    const int O = outputChannels;
    const std::size_t n = (std::size_t) k;
    float* block = convolverBlock.data();
    std::fill (scratchLeft.begin(), scratchLeft.begin() + k, 0.0f);
    std::fill (scratchRight.begin(), scratchRight.begin() + k, 0.0f);
    Convolver* first = set.convolvers[0].get();
    Convolver* second = set.convolvers.size() > 1 ? set.convolvers[1].get() : nullptr;

    if (set.channelMode == 2)
    {
        // Both convolvers hear the same average, 0.8 and 0.2 giving 0.5; any difference between
        // the sides comes from their two responses. In mono the pointers match and the average is
        // the input itself.
        for (int i = 0; i < k; ++i)
            mid[(std::size_t) i] = (left[i] + right[i]) * 0.5f;
        if (O >= 1 && I >= 1)
        {
            first->Process (mid.data(), block, n, offline);
            Scale (scratchLeft.data(), block, k, set.outputGain);
        }
        if (second != nullptr && O >= 2 && I >= 2)
        {
            second->Process (mid.data(), block, n, offline);
            Scale (scratchRight.data(), block, k, set.outputGain);
        }
    }
    else if (set.channelMode == 1)
    {
        if (twoChannels)
        {
            // Equal inputs are tracked; all-zero ones never count as equal.
            bool identical = inputsIdentical.load (std::memory_order_relaxed);
            // The rule depends on the last state: a block of silence cannot start the identical
            // state but does not end it either; once it is on, only a differing sample does.
            if (! identical)
            {
                bool equal = true, rightSilent = true;
                for (int i = 0; i < k && equal; ++i)
                {
                    equal = left[i] == right[i];
                    rightSilent = rightSilent && right[i] == 0.0f;
                }
                identical = equal && ! rightSilent;
            }
            else
            {
                for (int i = 0; i < k && identical; ++i)
                    identical = left[i] == right[i];
            }
            inputsIdentical.store (identical, std::memory_order_relaxed);
        }
        if (O >= 1 && I >= 1)
        {
            first->Process (left, block, n, offline);
            Scale (scratchLeft.data(), block, k, set.outputGain);
        }
        const bool identical = inputsIdentical.load (std::memory_order_relaxed);
        // The second convolver may be skipped only after its input has been zero for the whole
        // settle length. If that were 8192 samples, parts of 512 would need 16 silent ones in a
        // row.
        const bool secondRests = second == nullptr || set.secondSilentRun >= second->GetSettleLength();
        if (identical && secondRests)
        {
            std::copy (scratchLeft.begin(), scratchLeft.begin() + k, scratchRight.begin());
        }
        else if (second != nullptr && O >= 2 && I >= 2)
        {
            // The right side is the left output plus the convolution of the difference, so the
            // second convolver's history is right whatever the inputs did while it rested.
            bool silent = true;
            for (int i = 0; i < k; ++i)
            {
                // Both convolvers are built from the same channel in this mode, so by linearity
                // the response to left plus the response to right minus left equals the response
                // to right.
                mid[(std::size_t) i] = right[i] - left[i];
                silent = silent && mid[(std::size_t) i] == 0.0f;
            }
            second->Process (mid.data(), block, n, offline);
            for (int i = 0; i < k; ++i)
                scratchRight[(std::size_t) i] = scratchLeft[(std::size_t) i] + block[i] * set.outputGain;
            // Counts zero differences in a row; a part with any other difference sets it back to
            // 0. The cap keeps the sum from wrapping round.
            set.secondSilentRun = silent ? std::min (set.secondSilentRun + n, std::numeric_limits<std::size_t>::max() / 2)
                                         : 0;
        }
    }

    // Written last, since left and right are also the inputs, and mode 1 still reads both after
    // the left side has been convolved.
    if (O >= 1)
        std::copy (scratchLeft.begin(), scratchLeft.begin() + k, left);
    if (O >= 2 && twoChannels)
        std::copy (scratchRight.begin(), scratchRight.begin() + k, right);
}
