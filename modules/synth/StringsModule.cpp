/*
 * Turns per-note noise tables into stereo sound and keeps those tables matched to the sample rate.
 * Acquire builds or shares a table set, the constructor or the builder thread publishes it, and
 * ProcessAudio pins the published set in `current` for one block so that PadVoice::RenderBlock can
 * read it without locking. A voice picks its table in Restart, gets its playback step from
 * SetParameters and produces its sound in RenderBlock. The rate links the threads: wantedRate asks
 * for tables, publishedRate tells an offline render that they have arrived.
 */
#include "modules/synth/StringsModule.h"

#include "framework/BandNoiseTable.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/Rect.h"
#include "render/Texture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace strings_module_detail
{
std::mutex cacheLock;
// Weak pointers keep the cache from holding a set alive: once its last user lets go, the samples
// are freed and the entry stays behind expired until the next Acquire of that rate replaces it.
std::map<double, std::weak_ptr<const StringsTableSet>> cache; // under cacheLock

std::shared_ptr<const StringsTableSet> Build (double rate)
{
    auto set = std::make_shared<StringsTableSet>();
    set->sampleRate = rate;
    set->samples.reset (new float[(size_t) StringsTableSet::kTables * StringsTableSet::kSize]());
    BandNoiseTable builder (StringsTableSet::kSeed);
    std::vector<BandNoiseTable::Harmonic> harmonics;
    for (int m = StringsTableSet::kFirstNote; m <= StringsTableSet::kLastNote; ++m)
    {
        // Partials stop below 20 kHz even when the table is played a semitone sharp, the most that
        // glide adds. For note 69 the next semitone is about 466 Hz, 20000 / 466 gives H = 42, and
        // the loop ends at partial 41, near 19.1 kHz.
        const int H = (int) (20000.0 / MidiToHz (m + 1));
        harmonics.clear();
        for (int h = 1; h < H; ++h)
            harmonics.push_back ({ (float) h, 1e-5f / (float) h, 11.0f });
        // Built for four times the rate because RenderBlock reads four table samples per output
        // sample; a step of 1.0 then sounds at the table's own note.
        builder.Build (4.0 * rate, harmonics, (float) MidiToHz (m), 0.9f,
                       set->samples.get() + (size_t) (m - StringsTableSet::kFirstNote) * StringsTableSet::kSize);
    }
    return set;
}

constexpr const char* kCaption = "for testing your setup  ";

struct PanelTextBox
{
    const char* text;
    Rect box;
    int lines;
};

// PanelText indexes this array and SetupPanel draws it in the same order, so moving an entry
// changes both.
const PanelTextBox kPanelBoxes[StringsModule::kPanelTexts] = {
    { "This synth is a baseline test for how other 3rd party instruments should respond.",
      { 0.33f, 0.0f, 0.67f, 0.15f }, 3 },
    { "All instruments will have these 4 dimensions of MIDI Polyphonic Expression (MPE), on the left side. They "
      "can be wired with MODULATORS.",
      { 0.35f, 0.18f, 0.6f, 0.3f }, 6 },
    { "Every INSTRUMENT will interpret this as it wants, but STRIKE has to do with the note attack, whereas "
      "PRESSURE transmit during the sustain of the note.",
      { 0.33f, 0.5f, 0.67f, 0.3f }, 6 },
    { "BRIGHTNESS is typically a filter. GLIDE is always a pitch/vibrato modulation.",
      { 0.33f, 0.82f, 0.67f, 0.15f }, 3 },
};
} // namespace strings_module_detail

const float* StringsTableSet::Table (int note) const noexcept
{
    const int m = std::clamp (note, kFirstNote, kLastNote);
    return samples.get() + (size_t) (m - kFirstNote) * kSize;
}

std::shared_ptr<const StringsTableSet> StringsTableSet::Acquire (double sampleRate)
{
    using namespace strings_module_detail;
    // Held through the whole build, so a second caller for the same rate waits and then shares the
    // result instead of building another. Callers for other rates wait as well, which can take
    // seconds.
    const std::lock_guard<std::mutex> hold (cacheLock);
    if (auto shared = cache[sampleRate].lock())
        return shared;
    auto made = Build (sampleRate);
    cache[sampleRate] = made;
    return made;
}

// --- module -----------------------------------------------------------------------------------

StringsModule::StringsModule (ModuleAPI& api) : BaseMOD (api, false, 0)
{
    onsetPreRoll = true;
    if (storedParameters != nullptr)
        (*storedParameters)[kStrike].StoreValue (0.5f);
    // The pool is made here because the virtual CreateVoice cannot reach this class's override
    // while the base constructor runs.
    MakeVoicePool();
    int rate = 0, blockSize = 0;
    if (api.GetAudioSetup (&rate, &blockSize) && rate > 0)
    {
        wantedRate.store ((double) rate);
        tables.Publish (StringsTableSet::Acquire ((double) rate));
        publishedRate.store ((double) rate, std::memory_order_release);
    }
    // Started last, when the members that BuilderLoop reads have their values.
    builder = std::thread ([this] { BuilderLoop(); });
}

StringsModule::~StringsModule()
{
    {
        // Setting the flag under the lock keeps the builder from missing it between testing its
        // condition and going to sleep. A build already running is not interrupted, so the join
        // below can last as long as that build.
        const std::lock_guard<std::mutex> hold (builderLock);
        stopBuilder = true;
    }
    builderWake.notify_all();
    if (builder.joinable())
        builder.join();
}

std::unique_ptr<BaseMOD::GeneratorVoice> StringsModule::CreateVoice (const DedoridFrame::Voice& voice)
{
    return std::make_unique<PadVoice> (*this, voice);
}

void StringsModule::Prepare (uint8_t flag, int rate, int blockSize)
{
    BaseMOD::Prepare (flag, rate, blockSize);
    if (rate <= 0)
        return;
    // Stored without builderLock, so the notification can fall just before the builder sleeps and
    // be lost; its 50 ms timeout then picks up the new rate.
    wantedRate.store ((double) rate);
    // Voices are re-prepared for the new rate at their next start.
    builderWake.notify_one();
}

bool StringsModule::HasTablesFor (double rate) const
{
    const auto set = tables.Share();
    return set != nullptr && set->sampleRate == rate;
}

bool StringsModule::WaitForTables (double rate, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    // The tables are tested before the clock, so a set that is already published answers true even
    // with `ms` at 0.
    while (! HasTablesFor (rate))
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

void StringsModule::BuilderLoop()
{
    for (;;)
    {
        double rate = 0.0;
        {
            std::unique_lock<std::mutex> hold (builderLock);
            builderWake.wait_for (hold, std::chrono::milliseconds (50), [this] {
                return stopBuilder || (wantedRate.load() > 0.0 && ! HasTablesFor (wantedRate.load()));
            });
            if (stopBuilder)
                return;
            rate = wantedRate.load();
            // A timeout also ends the wait, so the need is checked again. The lock is released
            // before the build to let the destructor set its flag meanwhile. If the rate changes
            // during a build, the finished set is still published and the next round builds for
            // the new rate.
            if (rate <= 0.0 || HasTablesFor (rate))
                continue;
        }
        if (hostApi != nullptr)
            hostApi->Log ("Test Synth: building tables for " + std::to_string ((int) rate) + " Hz", true);
        tables.Publish (StringsTableSet::Acquire (rate));
        // Stored after Publish with release order: whoever reads this rate with acquire also finds
        // the tables in place.
        publishedRate.store (rate, std::memory_order_release);
    }
}

DedoridFrame* StringsModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    // Offline every block sounds as in every other render of it: the block waits (bounded) for
    // the builder's tables of the rate instead of playing silence until they come.
    const double rate = sampleRate;
    const auto ready = [this, rate] { return publishedRate.load (std::memory_order_acquire) == rate; };
    if (rate > 0.0 && ! ready() && IsRenderingOffline())
    {
        (void) offlineWait.Wait (ready);
        if (offlineWait.TakeFirstTimeout() && hostApi != nullptr)
            hostApi->Log ("Test Synth: the tables were not built within 2000 ms in an offline render; the instrument "
                          "stays silent until they are",
                          true);
    }
    // The section must outlive the BaseMOD call, since the voices read the set through `current`
    // during it. A set of another rate counts as none, because it would play at the wrong pitch.
    HandOverReader::Section section (tables.Reader());
    const StringsTableSet* set = tables.Read();
    current = set != nullptr && set->sampleRate == sampleRate ? set : nullptr;
    DedoridFrame* out = BaseMOD::ProcessAudio (block, frame);
    current = nullptr;
    return out;
}

const char* StringsModule::PanelText (int i) noexcept
{
    return i >= 0 && i < kPanelTexts ? strings_module_detail::kPanelBoxes[i].text : "";
}

const char* StringsModule::PanelCaption() noexcept
{
    return strings_module_detail::kCaption;
}

void StringsModule::SetupPanel (const std::string& newCaption)
{
    using namespace strings_module_detail;
    BaseMOD::SetupPanel (newCaption);
    if (upperPanel == nullptr || lowerPanel == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    const float boxGrey = style.backgroundGrey - 0.05f;

    upperPanel->Text (kCaption, Rect { 0.32f, 0.44f, 0.66f, 0.25f }, style.captionGrey, 1, 0);
    auto& upper = upperPanel->GetLayer (0);
    upper.SetColour (GreyColour (boxGrey));
    upper.FillRect (0.33f, 0.8f, 0.67f, 0.2f, 0.0f);

    auto& lower = lowerPanel->GetLayer (0);
    lower.SetColour (GreyColour (boxGrey));
    lower.FillRect (0.33f, 0.0f, 0.67f, 1.0f, 0.0f);
    for (const auto& t : kPanelBoxes)
        lowerPanel->Text (t.text, t.box, style.captionGrey, t.lines, 0);
}

// --- voice ------------------------------------------------------------------------------------

StringsModule::PadVoice::PadVoice (StringsModule& o, const DedoridFrame::Voice& voice) noexcept : owner (o)
{
    Restart (voice);
}

void StringsModule::PadVoice::Restart (const DedoridFrame::Voice& voice) noexcept
{
    decimatorLeft = {};
    decimatorRight = {};
    decimatorLeft.SetRatio (0.25f);
    decimatorRight.SetRatio (0.25f);
    const double rate = owner.sampleRate > 0.0 ? owner.sampleRate : 44100.0;
    for (auto* ladder : { &ladderLeft, &ladderRight })
    {
        *ladder = VALadderFilter();
        ladder->SetSampleRate (4.0 * rate);
        ladder->ResetState();
        ladder->SetResonance (0.25);
        ladder->mode = 0;
        ladder->cutoffHz = 500.0;
        ladder->UpdateCoefficients();
        ladder->saturationA = 1.0;
        ladder->saturationB = 1.0;
    }
    // A fixed start makes each note begin at the same spot of its table. The table is chosen only
    // here, so a later pitch slide changes the step and never jumps to other samples.
    tablePosition = 1330.0;
    tableNote = std::clamp (voice.note, StringsTableSet::kFirstNote, StringsTableSet::kLastNote);
    increment = 1.0;
}

void StringsModule::PadVoice::SetParameters (const DedoridFrame::Voice* voice, double, int, int, float, float, float,
                                             float glide) noexcept
{
    if (voice == nullptr)
        return;
    // Pitch relative to the table's note, times a glide bend of one semitone either way: glide 0
    // gives 2^(-1/12), 0.5 gives 1, 1 gives 2^(1/12). Note 100 reads table 91 at a step of about
    // 1.68 with glide centred.
    increment = (MidiToHz (voice->pitch.Current()) / MidiToHz (tableNote))
                * (double) std::pow (1.0594631f, 2.0f * glide - 1.0f);
}

void StringsModule::PadVoice::RenderSample (float* out, double, double) noexcept
{
    // Silent because the oversampled sound can only be made block by block, in RenderBlock.
    out[0] = 0.0f;
    out[1] = 0.0f;
}

void StringsModule::PadVoice::RenderBlock (const DedoridFrame::Voice* voice, StereoBuffer& buffer, const float* level,
                                           const float* cutoff, int n) noexcept
{
    const StringsTableSet* set = owner.CurrentTables();
    n = std::clamp (n, 0, MonoBuffer::kCapacity);
    if (set == nullptr)
    {
        std::fill (buffer.left, buffer.left + n, 0.0f);
        std::fill (buffer.right, buffer.right + n, 0.0f);
        return;
    }
    constexpr int kMask = StringsTableSet::kSize - 1;
    const float* T = set->Table (tableNote);
    const int oversampledCount = 4 * n;
    for (int j = 0; j < oversampledCount; ++j)
    {
        const auto i = (long long) tablePosition;
        const float fr = (float) (tablePosition - (double) i);
        // The table size is a power of two, so the mask wraps both neighbours and the last sample
        // blends into the first.
        const float left = (1.0f - fr) * T[i & kMask] + fr * T[(i + 1) & kMask];
        const long long r = i + (long long) kRightOffset;
        const float right = (1.0f - fr) * T[r & kMask] + fr * T[(r + 1) & kMask];
        tablePosition += increment;
        const float e = level[j / 4];
        // Squared before the ladder, so level also sets how hard the filter is driven: 0.5 feeds
        // it a quarter of the amplitude.
        oversampled[0][j] = left * e * e;
        oversampled[1][j] = right * e * e;
    }
    // The mask already wraps the reads; this keeps the position small so that its fraction stays
    // precise on long notes.
    if (tablePosition >= (double) StringsTableSet::kSize)
        tablePosition = std::fmod (tablePosition, (double) StringsTableSet::kSize);

    const double f = voice != nullptr ? MidiToHz (voice->pitch.Current()) : 0.0;
    VALadderFilter* ladders[2] = { &ladderLeft, &ladderRight };
    SampleHoldDecimator* decimators[2] = { &decimatorLeft, &decimatorRight };
    float* outputs[2] = { buffer.left, buffer.right };
    for (int c = 0; c < 2; ++c)
    {
        auto& ladder = *ladders[c];
        for (int j = 0; j < oversampledCount; ++j)
        {
            if (f > 0.0 && j % 4 == 0)
            {
                const double hz = (double) cutoff[j / 4] * 10000.0;
                // The floor of half the note's frequency keeps dark settings audible. At 440 Hz, a
                // cutoff of 0.01 asks for 100 Hz and gets 220, while 0.5 gives 5000.
                ladder.cutoffHz = hz > 20000.0 ? 20000.0 : std::max (hz, f / 2.0);
                ladder.UpdateCoefficients();
            }
            const float y = (float) ladder.Tick (oversampled[c][j]);
            // The decimator must be fed all four samples, though only its answer to the last is
            // kept.
            const float z = decimators[c]->Process (y);
            if (j % 4 == 3)
                outputs[c][j / 4] = z;
        }
    }
    for (int i = 0; i < n; ++i)
    {
        buffer.left[i] *= 0.3f;
        buffer.right[i] *= 0.3f;
    }
    if (voice != nullptr && voice->age == 1 && f > 0.0)
    {
        const int P = (int) std::floor (owner.sampleRate / f + 0.5);
        // Fades in over a quarter period, as the table start need not be near zero. At 44100 Hz a
        // 440 Hz note has P = 100 and m = 25; long periods stop at 256 samples, and m is at least
        // 1 so the division holds.
        const int m = P >= 1028 ? 256 : (P > 3 ? P / 4 : 1);
        for (int j = 0; j < std::min (m, n); ++j)
        {
            const float w = (float) j / (float) m;
            buffer.left[j] *= w;
            buffer.right[j] *= w;
        }
    }
}
