/*
 * Holds the model's tables and turns them into cache bytes and back. Levels are kept as one-byte
 * codes in a matrix with a row per frame and a column per representative harmonic; the band table
 * built in the constructor maps a harmonic to its column, and serialising, reading and energy
 * measurement all go through it. Reading restores only the notes and harmonic levels, so
 * FindNoteSegments must run afterwards to derive segments and note starts from them. Matrix rows
 * are addressed by frame number, so the note list and the matrix must start at the same frame.
 */
#include "modules/audio/sam/SmallAudioModel.h"

#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace small_audio_model_detail
{
// Byte 0 holds the version 1, bytes 1 to 7 are zero, the hop word is at 8 and the frame count at
// 12. One note byte per frame and the planes follow, which makes 16 + 33n bytes.
constexpr int kHeaderSize = 16;
// One plane for each of harmonics 0 to 31. Harmonics that share a column are stored more than
// once, and the planes reach only columns 0 to 19; higher columns are not in the file.
constexpr int kPlanes = 32;
// The energy below which a start frame is looked for further on: -70 dB.
constexpr double kStartEnergy = 3.1622776601683794e-4;
constexpr int kMinSegmentFrames = 21;

// Builds the value byte by byte, lowest first, so neither the pointer's alignment nor the
// machine's byte order matters. AppendInt32 is its inverse.
std::int32_t ReadInt32 (const std::uint8_t* p) noexcept
{
    return (std::int32_t) ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
                           | ((std::uint32_t) p[3] << 24));
}

void AppendInt32 (std::vector<std::uint8_t>& out, std::int32_t value)
{
    const auto u = (std::uint32_t) value;
    for (int k = 0; k < 4; ++k)
        out.push_back ((std::uint8_t) ((u >> (8 * k)) & 0xff));
}

// Low-harmonic energy of a frame: gains of harmonics 1, 2 and 3; 0 outside the matrix.
double FrameEnergy (const SmallAudioModel& model, int frame) noexcept
{
    const auto* row = model.HarmonicRow (frame);
    if (row == nullptr)
        return 0.0;
    // Adds linear gains, not their squares. Harmonics 1 to 3 each have their own column, so none
    // is counted twice.
    double e = 0.0;
    for (int h = 1; h <= 3; ++h)
        e += sam::LevelGain (row[model.harmonicBands[h]]);
    return e;
}
} // namespace small_audio_model_detail

namespace sam
{
// Codes step by 0.4 dB: 0 dB is 250, -100 dB is 0, and anything from about +2 dB up is held at
// 255. A magnitude of 0.5 is -6.02 dB, which gives 234.95 and rounds to 235.
std::uint8_t LevelCode (double magnitude) noexcept
{
    double db = magnitude > 0.0 ? 20.0 * std::log10 (magnitude) : -100.0;
    // Written as a negated comparison so that a value that is not a number also falls to the
    // floor; zero and negative magnitudes arrive here as -100 already.
    if (! (db > -100.0))
        db = -100.0;
    const double code = std::round (2.5 * db + 250.0);
    return (std::uint8_t) std::clamp (code, 0.0, 255.0);
}

// Inverse of LevelCode up to rounding: 235 gives -6 dB, about 0.501. Code 0 returns exactly 0
// instead of the 0.00001 the formula would give, so silence stays silent.
float LevelGain (int code) noexcept
{
    const double db = (code - 250) / 2.5;
    if (! (db > -100.0))
        return 0.0f;
    return (float) std::pow (10.0, db / 20.0);
}

// The spacing widens with the harmonic number: 0 to 11 all count, then 13 to 21 by twos, 25 to 41
// by fours, 49 to 81 by eights, and from there 97, 113 and so on by sixteens.
bool IsRepresentative (int h) noexcept
{
    return h < 12 || (h <= 22 && h % 2 == 1) || (h <= 44 && h % 4 == 1) || (h <= 88 && h % 8 == 1) || h % 16 == 1;
}

// For example, 24 steps down to 21. A value of 0 or below comes back unchanged.
int RepresentativeAtOrBelow (int h) noexcept
{
    while (h > 0 && ! IsRepresentative (h))
        --h;
    return h;
}

// Fills both directions of the mapping. Unused columns keep harmonic 0 in bandHarmonics.
void BuildBandTable (std::int32_t* bandHarmonics, std::int32_t* harmonicBands) noexcept
{
    std::fill (bandHarmonics, bandHarmonics + kColumns, 0);
    int m = 0;
    for (int h = 0; h < kHarmonics; ++h)
    {
        // Stored before m advances, so a representative gets its own column and a harmonic between
        // two gets that of the next one up: 12 and 13 both map to column 12.
        harmonicBands[h] = m;
        if (IsRepresentative (h))
            bandHarmonics[m++] = h;
    }
}

// Length of 128 samples in hundredths of a millisecond, rounded: 44100 Hz gives 290 and 48000 Hz
// gives 267, the two values IsKnownHop accepts. 96000 Hz gives 133 and so cannot be cached.
int HopWord (int sampleRate) noexcept
{
    if (sampleRate <= 0)
        return 0;
    return (int) std::floor (128.0 / sampleRate * 1000.0 * 100.0 + 0.5);
}

bool IsKnownHop (int hop) noexcept
{
    return hop == 267 || hop == 290;
}

// Uses the model name itself when it can serve as a plain file name; names with separators, colons
// or control characters, the two dot names and overlong ones are replaced by a hash, so the result
// never leads into another folder.
std::string CacheFileName (const std::string& modelName)
{
    bool safe = ! modelName.empty() && modelName.size() <= 120 && modelName != "." && modelName != "..";
    for (unsigned char c : modelName)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':')
            safe = false;
    if (safe)
        return modelName + ".sam";
    // FNV-1a over the name's bytes: the same name always finds the same cache file.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : modelName)
    {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[32];
    std::snprintf (text, sizeof text, "sam-%016llx.sam", (unsigned long long) hash);
    return text;
}
} // namespace sam

// Allocates the matrices and attack tables once at full size and zeroed. ClearFrames refills the
// level matrices in place, so row pointers stay valid for the model's lifetime.
SmallAudioModel::SmallAudioModel()
    : harmonicLevels (new std::uint8_t[(std::size_t) sam::kMaxFrames * sam::kColumns]()),
      noiseLevels (new std::uint8_t[(std::size_t) sam::kMaxFrames * sam::kColumns]()),
      attackSamples (new float[(std::size_t) sam::kHarmonics * sam::kAttackSampleCount]()),
      attackPhases (new float[(std::size_t) sam::kHarmonics * sam::kAttackBins]()),
      attackMagnitudes (new float[(std::size_t) sam::kHarmonics * sam::kAttackBins]())
{
    sam::BuildBandTable (bandHarmonics, harmonicBands);
}

// The limit is the matrix's capacity, not the number of frames in use; a row past the model's end
// is valid memory.
std::uint8_t* SmallAudioModel::HarmonicRow (int frame) noexcept
{
    return frame >= 0 && frame < sam::kMaxFrames ? harmonicLevels.get() + (std::size_t) frame * sam::kColumns : nullptr;
}

const std::uint8_t* SmallAudioModel::HarmonicRow (int frame) const noexcept
{
    return frame >= 0 && frame < sam::kMaxFrames ? harmonicLevels.get() + (std::size_t) frame * sam::kColumns : nullptr;
}

std::uint8_t* SmallAudioModel::NoiseRow (int frame) noexcept
{
    return frame >= 0 && frame < sam::kMaxFrames ? noiseLevels.get() + (std::size_t) frame * sam::kColumns : nullptr;
}

const std::uint8_t* SmallAudioModel::NoiseRow (int frame) const noexcept
{
    return frame >= 0 && frame < sam::kMaxFrames ? noiseLevels.get() + (std::size_t) frame * sam::kColumns : nullptr;
}

int SmallAudioModel::HarmonicCode (int frame, int column) const noexcept
{
    const auto* row = HarmonicRow (frame);
    return row != nullptr && column >= 0 && column < sam::kColumns ? row[column] : 0;
}

// Resets the per-frame data only; the attack tables and the per-note tables keep their contents.
void SmallAudioModel::ClearFrames() noexcept
{
    frameNotes.clear();
    framePitch.clear();
    frameFinePitch.clear();
    framePitchScore.clear();
    frameLevel.clear();
    frameSegments.clear();
    std::fill_n (harmonicLevels.get(), (std::size_t) sam::kMaxFrames * sam::kColumns, std::uint8_t { 0 });
    std::fill_n (noiseLevels.get(), (std::size_t) sam::kMaxFrames * sam::kColumns, std::uint8_t { 0 });
}

// Reads the note's stored attack spectrum at each multiple of its frequency, interpolating between
// two bins. Entries it skips are left as they were, so the caller must fill both arrays
// beforehand.
void SmallAudioModel::GetAttackHarmonics (int note, float rate, float* phases, float* amplitudes) const noexcept
{
    if (note < 0 || note >= sam::kHarmonics || ! (rate > 0.0f))
        return;
    const float f0 = noteFrequencies[note];
    const float* notePhases = attackPhases.get() + (std::size_t) note * sam::kAttackBins;
    const float* noteMagnitudes = attackMagnitudes.get() + (std::size_t) note * sam::kAttackBins;
    for (int h = 0; h < sam::kHarmonics; ++h)
    {
        const float f = (float) h * f0;
        if (f > 20000.0f)
            continue;
        // The bins span the whole sample rate, so x is the harmonic's position in bins.
        const float x = f / rate * (float) sam::kAttackBins;
        const int i = (int) x;
        if (i < 0 || i + 1 >= sam::kAttackBins)
            continue; // only at rates below 20 kHz: no bin to read
        const float w = 1.0f - (x - (float) i);
        float a = notePhases[i];
        float b = notePhases[i + 1];
        // Phases are in turns and wrap at 1, so the mix must take the short way round. Between 0.9
        // and 0.1 the second becomes 1.1 and the midpoint is 1.0; without this it would be 0.5,
        // half a turn off.
        if (std::fabs (b - a) > 0.5f)
        {
            if (a < b)
                a += 1.0f;
            else
                b += 1.0f;
        }
        float phase = (1.0f - w) * b + w * a + (rate / 44100.0f) * 0.23f;
        if (phase < 0.0f)
            phase += 1.0f;
        if (phase >= 1.0f)
            phase -= 1.0f;
        phases[h] = phase;
        amplitudes[h] = 2.0f * (w * noteMagnitudes[i] + (1.0f - w) * noteMagnitudes[i + 1]);
    }
}

// Appends to out and leaves it untouched when it refuses: the rate must have a known hop and the
// model at least kMinFileFrames frames, the same limits the reader applies.
bool SerialiseSmallAudioModel (const SmallAudioModel& model, int sampleRate, std::vector<std::uint8_t>& out)
{
    namespace detail = small_audio_model_detail;
    const int hop = sam::HopWord (sampleRate);
    if (! sam::IsKnownHop (hop) || (int) model.frameNotes.size() < sam::kMinFileFrames)
        return false;
    const int n = std::min ((int) model.frameNotes.size(), sam::kMaxFrames);
    out.reserve (out.size() + detail::kHeaderSize + 33u * (std::size_t) n);
    out.push_back (1);
    for (int k = 0; k < 7; ++k)
        out.push_back (0);
    detail::AppendInt32 (out, hop);
    detail::AppendInt32 (out, n);
    // Only the low byte is kept, and the reader refuses bytes above 127, so notes must lie in 0 to
    // 127 for the file to load again.
    for (int i = 0; i < n; ++i)
        out.push_back ((std::uint8_t) (model.frameNotes[(std::size_t) i] & 0xff));
    const std::size_t planeStart = out.size();
    out.resize (planeStart + (std::size_t) detail::kPlanes * n);
    for (int p = 0; p < detail::kPlanes; ++p)
    {
        const int column = model.harmonicBands[p];
        // Taken after the resize, which may move the storage. Each plane holds one harmonic for
        // all frames in a row.
        std::uint8_t* plane = out.data() + planeStart + (std::size_t) p * n;
        for (int i = 0; i < n; ++i)
            plane[i] = (std::uint8_t) model.HarmonicCode (i, column);
    }
    return true;
}

// The bytes are made in memory first, so a refused model never touches the disk. Save answers with
// an error text, and an empty one means success.
bool WriteSmallAudioModel (const SmallAudioModel& model, const std::string& path, int sampleRate)
{
    std::vector<std::uint8_t> bytes;
    if (! SerialiseSmallAudioModel (model, sampleRate, bytes))
        return false;
    auto tree = newArchiveFileTree();
    tree->WriteFile (sam::kEntryName, bytes.data(), (std::int64_t) bytes.size());
    return tree->Save (path).empty();
}

// Returns an empty string on success. All checks come before the first change, so a refused file
// leaves the notes and the model as they were. Notes are appended while levels are written from
// row 0, so frameNotes should be empty on entry.
std::string ReadSmallAudioModel (FileTree& tree, std::vector<std::int32_t>& frameNotes, SmallAudioModel& model)
{
    namespace detail = small_audio_model_detail;
    ByteBuffer buffer;
    const std::string error = tree.ReadFile (sam::kEntryName, buffer);
    if (! error.empty())
        return error;
    const std::int64_t size = buffer.used;
    const std::uint8_t* bytes = buffer.data;
    if (size < detail::kHeaderSize)
        return sam::kCorruptedMessage;
    if (bytes[0] != 1 || ! sam::IsKnownHop (detail::ReadInt32 (bytes + 8)))
        return sam::kVersionMessage;
    const std::int32_t n = detail::ReadInt32 (bytes + 12);
    if (n < sam::kMinFileFrames || n > sam::kMaxFrames)
        return sam::kCorruptMessage;
    // The size must match exactly, which keeps the note and plane reads below inside the buffer: a
    // count of 1000 needs 33016 bytes. The count's upper limit likewise ensures that HarmonicRow
    // is never null in the copy.
    if (size != detail::kHeaderSize + 33ll * n)
        return sam::kCorruptedMessage;
    const std::uint8_t* notes = bytes + detail::kHeaderSize;
    // The notes index 128-entry tables: a byte above 127 is refused before anything is kept.
    for (int i = 0; i < n; ++i)
        if (notes[i] > 127)
            return sam::kCorruptMessage;
    frameNotes.reserve (frameNotes.size() + (std::size_t) n);
    for (int i = 0; i < n; ++i)
        frameNotes.push_back (notes[i]);
    const std::uint8_t* planes = notes + n;
    for (int p = 0; p < detail::kPlanes; ++p)
    {
        // Planes that share a column overwrite one another and the last one stays; in files
        // written here they are equal.
        const int column = model.harmonicBands[p];
        for (int i = 0; i < n; ++i)
            model.HarmonicRow (i)[column] = planes[(std::size_t) p * n + (std::size_t) i];
    }
    return {};
}

// Works in two passes. The first numbers the segments within each run of equal notes, adding one
// entry per frame; the second uses those numbers to find where each note's first long enough
// segment starts.
void FindNoteSegments (const std::vector<std::int32_t>& frameNotes, const SmallAudioModel& model,
                       std::int32_t* noteStartFrames, std::vector<std::int32_t>& frameSegments)
{
    namespace detail = small_audio_model_detail;
    frameSegments.clear();
    frameSegments.reserve (frameNotes.size());
    const int count = (int) frameNotes.size();
    for (int runStart = 0; runStart < count;)
    {
        int runEnd = runStart;
        while (runEnd < count && frameNotes[(std::size_t) runEnd] == frameNotes[(std::size_t) runStart])
            ++runEnd;
        double lowest = detail::FrameEnergy (model, runStart);
        double highest = lowest;
        for (int i = runStart; i < runEnd; ++i)
        {
            const double e = detail::FrameEnergy (model, i);
            lowest = std::min (lowest, e);
            highest = std::max (highest, e);
        }
        // A run whose frames all have one energy has no dip: its threshold is 0.
        const double threshold = highest > lowest ? lowest : 0.0;
        // Numbering restarts with each run, so a number identifies a segment only together with
        // its note.
        int segment = 0;
        // Zero means that the last frame seen was in a dip, so the next louder frame opens a
        // segment. Energies 0, 0.5, 0.4, 0, 0.6 get 0, 1, 1, 1, 2: a dip keeps the number of the
        // segment before it.
        double previous = 0.0;
        for (int i = runStart; i < runEnd; ++i)
        {
            const double e = detail::FrameEnergy (model, i);
            if (e <= threshold)
                previous = 0.0;
            else if (previous == 0.0 && e > 0.0)
            {
                ++segment;
                previous = e;
            }
            frameSegments.push_back (segment);
        }
        runStart = runEnd;
    }

    std::fill (noteStartFrames, noteStartFrames + sam::kHarmonics, 0);
    if (count < 2)
        return;
    auto noteOf = [&] (int i) { return frameNotes[(std::size_t) i]; };
    for (int j = 1; j < count;)
    {
        // The note is compared too, because two neighbouring runs can carry the same segment
        // number.
        if (frameSegments[(std::size_t) j] == frameSegments[(std::size_t) j - 1] && noteOf (j) == noteOf (j - 1))
        {
            ++j;
            continue;
        }
        int length = 1;
        while (j + length < count && frameSegments[(std::size_t) (j + length)] == frameSegments[(std::size_t) j])
            ++length;
        const int note = noteOf (j);
        // Short segments are passed over and the first accepted start of a note is kept, so later
        // repeats of it do not replace the entry.
        if (length < detail::kMinSegmentFrames || note < 0 || note >= sam::kHarmonics || noteStartFrames[note] != 0)
        {
            ++j;
            continue;
        }
        int start = j;
        // Moves past quiet frames at the beginning so that the start falls on audible sound; it
        // stops at the last frame at the latest.
        while (start < count - 1 && detail::FrameEnergy (model, start) < detail::kStartEnergy)
            ++start;
        // The search may have walked into another run, so the note is read again at the frame it
        // reached.
        const int startNote = noteOf (start);
        if (startNote >= 0 && startNote < sam::kHarmonics)
            noteStartFrames[startNote] = start;
        j = start + 1;
    }
}
