/*
 * Follows one note through successive blocks of audio: each block is pushed into both analysers,
 * their spectra are scored for the candidate notes, and the three winning candidates decide what
 * happens. Track continues the voice it already has when the first estimate fits, starts a new one
 * only when all three agree, and otherwise drops what it had. Analyser contents and voice carry
 * over between calls, so blocks must arrive in order.
 */
#include "modules/sampler/SamplerInputFollower.h"

#include "recognition/STFT.h"

#include <algorithm>
#include <cmath>

namespace sampler_input_follower_detail
{
constexpr std::uint32_t kHannWindow = 3;

// Relaxed: the ids only need to be distinct, nothing else is ordered by them.
std::atomic<int> followerNoteCounter { 0 };

// The candidate with the largest score (the first of equal ones); 0 when none is above 0.
template <typename ScoreOf>
int BestCandidate (ScoreOf&& scoreOf, double* bestScore = nullptr) noexcept
{
    int best = 0;
    double top = 0.0;
    for (int m = SamplerInputFollower::kLowestNote; m <= SamplerInputFollower::kHighestNote; ++m)
    {
        const double s = scoreOf (m);
        // Strictly greater, so the lowest of equally scored notes wins and a NaN score is passed
        // over.
        if (s > top)
        {
            top = s;
            best = m;
        }
    }
    if (bestScore != nullptr)
        *bestScore = top;
    return best;
}
} // namespace sampler_input_follower_detail

SamplerInputFollower::SamplerInputFollower (double rate)
    : sampleRate (rate),
      longAnalyser (std::make_unique<STFT> (kLongFrame, kFftSize, sampler_input_follower_detail::kHannWindow)),
      shortAnalyser (std::make_unique<STFT> (kShortFrame, kFftSize, sampler_input_follower_detail::kHannWindow))
{
    own.Clear();
}

SamplerInputFollower::~SamplerInputFollower() = default;

int SamplerInputFollower::NextNoteId() noexcept
{
    // fetch_add gives the value before the addition; the + 1 makes the first id 1.
    return sampler_input_follower_detail::followerNoteCounter.fetch_add (1, std::memory_order_relaxed) + 1;
}

double SamplerInputFollower::Score (const float* spectrum, int m) const noexcept
{
    const double f = MidiToHz ((double) m);
    double previous = 0.0;
    double sum = 0.0;
    for (int h = 1; h <= kHarmonics; ++h)
    {
        const double b = h * f * kFftSize / sampleRate;
        // Keeps the rounded bin inside the spectrum; the midpoint lies below b, so it is covered
        // too.
        if (! (b + 1.0 < kSpectrumSize))
            break;
        // At 48 kHz a 440 Hz candidate has b = 75.1, so h = 1 adds bin 75 and subtracts bin 38; h
        // = 2 adds bin 150 and subtracts bin 113. Energy between the harmonics thus counts against
        // a candidate.
        const double middle = 0.5 * (b + previous);
        sum += (double) spectrum[(int) std::floor (b + 0.5)] - (double) spectrum[(int) std::floor (middle + 0.5)];
        previous = b;
    }
    return sum * std::sqrt (f) / 10.0;
}

const DedoridFrame::Voice* SamplerInputFollower::Track (const float* samples, int count, const DedoridFrame* input) noexcept
{
    namespace detail = sampler_input_follower_detail;
    if (samples == nullptr || count <= 0 || ! (sampleRate > 0.0))
        return nullptr;
    blockMs = (float) (count * 1000.0 / sampleRate);
    own.blockMs = blockMs;
    longAnalyser->Push (samples, (std::uint32_t) count, 1.0f);
    shortAnalyser->Push (samples, (std::uint32_t) count, 1.0f);
    longAnalyser->TransformWindowed (p.data(), kSpectrumSize);
    shortAnalyser->TransformWindowed (q.data(), kSpectrumSize);
    // The root narrows the gap between strong and weak partials (100 to 1 becomes 10 to 1), so
    // estimate C depends less on a single loud peak.
    for (int k = 0; k < kSpectrumSize; ++k)
        rootP[(size_t) k] = std::sqrt (std::max (p[(size_t) k], 0.0f));

    double scoreA = 0.0;
    estimateA = detail::BestCandidate (
        [this] (int m) {
            const double sp = Score (p.data(), m);
            const double sq = Score (q.data(), m);
            // A note must score in both spectra. With sp = 3 and sq = 5 the result is 6.
            return sp > 0.0 && sq > 0.0 ? std::max (sq, 2.0 * sp) : 0.0;
        },
        &scoreA);
    estimateB = detail::BestCandidate ([this] (int m) { return Score (p.data(), m); });
    estimateC = detail::BestCandidate ([this] (int m) { return Score (rootP.data(), m); });

    // Voices in the input frame take precedence: pressure then stays 0, which rules out both
    // continuing and starting a voice below.
    const bool noInputVoices = input == nullptr || input->voiceCount <= 0;
    double pressure = 0.0;
    if (scoreA > 0.0 && noInputVoices)
    {
        const double f = MidiToHz ((double) estimateA);
        double energy = 0.0;
        for (int h = 1; h <= kHarmonics; ++h)
        {
            const double b = h * f * kFftSize / sampleRate;
            if (b + 1.0 < kSpectrumSize)
                energy += p[(size_t) std::floor (b + 0.5)];
        }
        pressure = std::sqrt (200.0 * std::max (energy, 0.0));
        if (DedoridFrame::Voice* nearest = own.FindNearestVoice ((float) estimateA))
        {
            float pitch = -1.0f;
            // A voice one octave above the estimate is kept at its own note, so a slip of the
            // estimate to the lower octave does not end it.
            if (nearest->note == estimateA)
                pitch = (float) estimateA;
            else if (nearest->note == estimateA + 12)
                pitch = (float) (estimateA + 12); // twice A's frequency
            if (pitch > 0.0f)
            {
                nearest->PushValues (pitch, pitch, (float) pressure, 0.5f);
                return nearest;
            }
        }
    }

    // Reached when nothing was continued. Clearing here means that own never holds more than one
    // voice.
    own.voiceCount = 0;
    const int g = estimateA;
    if (g != 0 && g == estimateB && g == estimateC && g >= 2 && g <= 127 && pressure > 0.0 && pressure <= 10000.0
        && own.voiceCount < kMaxOwnVoices)
    {
        DedoridFrame::Voice& voice = own.voices[own.voiceCount++];
        voice.Start (NextNoteId(), g, (float) g, (float) pressure, 0.5f, 0, -1);
        voice.age -= 1;
        voice.PushValues ((float) g, (float) g, (float) pressure, 0.5f);
        return &voice;
    }
    return nullptr;
}
