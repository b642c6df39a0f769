// LiveTracks::LiveTracksModule: the loop in the patch (settings lines and the note file) and
// the import of an audio file through the note tracker.

#include "modules/sampler/LooperLiveTracksModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/TransportState.h"
#include "modules/sampler/MediaModule.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"
#include "recognition/Serinth1Module.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>

namespace LiveTracks
{
namespace
{
std::unique_ptr<DedoridModule> MakeBowedStringTracker (ModuleAPI& api)
{
    return std::make_unique<Serinth1Module> (api, false, LoadData {});
}

// ImportAudio reads this pointer once per import, so a maker installed while one runs takes effect
// with the next. SetImportTracker is the only writer and replaces null with the default, which
// lets ImportAudio call the pointer without a check.
std::atomic<LiveTracksModule::TrackerMaker> importTracker { &MakeBowedStringTracker };

// The size test comes first because text.size() - tail.size() is unsigned and would wrap for a
// text shorter than the suffix. The comparison is case-sensitive: "loop.wav" ends with ".wav",
// "LOOP.WAV" does not.
bool EndsWith (const std::string& text, const char* suffix)
{
    const std::string tail (suffix);
    return text.size() >= tail.size() && text.compare (text.size() - tail.size(), tail.size(), tail) == 0;
}

// The saved parameters: index and key.
struct CableKey
{
    int parameter;
    const char* key;
};
// SaveWithFiles and Load both walk this table, so a parameter added here is saved and restored
// together. The keys stand in the patch text: after renaming one, cables saved under the old key
// are no longer found.
constexpr CableKey kCables[] = { { 0, "playback" }, { 1, "record" }, { 10, "inputA" }, { 11, "inputB" } };
} // namespace

void LiveTracksModule::SetImportTracker (TrackerMaker maker) noexcept
{
    importTracker.store (maker != nullptr ? maker : &MakeBowedStringTracker);
}

std::string LiveTracksModule::NoteFileName()
{
    return "looper " + std::to_string (OwnSlot()) + ".bin";
}

bool LiveTracksModule::SaveWithFiles (ByteBuffer& out, FileTree* files, bool)
{
    if (files == nullptr)
        return false;
    const int length = loopBlocks.load (std::memory_order_relaxed);
    out.AppendKeyInt ("length : ", length, true);
    out.AppendKeyInt ("samplerate : ", recordedRate, true);
    out.AppendKeyFloat ("bpm : ", recordedBpm.load (std::memory_order_relaxed), true);
    out.AppendKeyInt ("buffersize : ", 128, true);
    // Only parameters driven by a link are written; a plain value of these four is not saved here.
    for (const auto& cable : kCables)
        if (storedParameters != nullptr && (*storedParameters)[cable.parameter].type == ModulationNode::Link)
            SaveParameterCable (out, cable.key, cable.parameter);

    ByteBuffer file;
    NoteFile::Write (*loop, length, file);
    const std::string name = NoteFileName();
    // The notes line follows only a successful WriteFile, so the patch does not name a note file
    // that could not be written. The length test comes first and keeps an empty loop from putting
    // a file in the archive.
    if (length > 0 && files->WriteFile (name, file.data, file.used))
        out.AppendKeyString ("notes : ", "\"" + name + "\"", true);
    return true;
}

// Takes the length, rate and tempo first, then walks the child nodes for notes and cables. A note
// file that NoteFile::Read refuses ends the load at once, so later children are not read; a
// malformed notes line or an unreadable file is skipped and the load goes on.
bool LiveTracksModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    const PatchNode& settings = *data.settings;
    // The level arrays hold 20,000 blocks: a longer loop from a patch is cut to them.
    loopBlocks.store (std::clamp (settings.GetInt ("length", 0), 0, LoopNotes::kMaxLevels), std::memory_order_relaxed);
    recordedRate = settings.GetInt ("samplerate", 0);
    const double bpm = settings.GetChildDouble ("bpm", 0.0);
    // A missing, zero or negative tempo becomes 10, because BlocksPerBeat divides by it.
    recordedBpm.store (bpm > 0.0 ? bpm : 10.0, std::memory_order_relaxed);
    (void) settings.GetInt ("buffersize", 256);

    ModulationNode defaultNode;
    defaultNode.Init (ModulationNode::Scalar);
    for (const auto& child : settings.children)
    {
        if (child == nullptr)
            continue;
        if (child->name == "notes")
        {
            if (child->ChildCount() != 1)
                continue;
            std::string name = child->children[0]->name;
            if (! stripQuotes (name))
                continue;
            // A .bin name is a note file in the archive. An audio name goes to ImportAudio
            // instead, which replaces the length, rate and tempo read above if it can open the
            // file.
            if (EndsWith (name, ".bin"))
            {
                if (data.files == nullptr)
                    continue;
                ByteBuffer bytes;
                // An empty answer means success; other text counts as a failure and is reported by
                // file name.
                if (! data.files->ReadFile (name, bytes).empty())
                {
                    hostApi->Notify ("Cannot load file: " + name);
                    continue;
                }
                if (! NoteFile::Read (bytes.data, (size_t) std::max (0, (int) bytes.used), OwnSlot(), *loop))
                    return false;
            }
            else if (EndsWith (name, ".wav") || EndsWith (name, ".aif") || EndsWith (name, ".caf")
                     || EndsWith (name, ".mp3"))
                ImportAudio (name);
            continue;
        }
        for (const auto& cable : kCables)
            if (child->name == cable.key)
                (void) LoadParameterCable (*this, *child, cable.parameter, defaultNode);
    }
    return true;
}

// Feeds the file to a tracker in blocks of 256 samples and hands each resulting frame to
// RecordVoices, which turns its voices into notes. The busy flag spans the whole run. If the file
// cannot be opened, the loop with its length and tempo stays as it was, but the parameters are
// still reset.
void LiveTracksModule::ImportAudio (const std::string& path)
{
    busy.store (true, std::memory_order_release);
    // The file is decoded by the audio-format registry, not taken as raw samples: headers and
    // compressed data are not sound.
    auto reader = MediaModule::Player::ReadAudio (formats, juce::String::fromUTF8 (path.c_str()));
    if (reader != nullptr && reader->sampleRate > 0.0 && reader->numChannels > 0)
    {
        const int fileRate = (int) reader->sampleRate;
        DedoridFrame frame;
        frame.Clear();
        frame.blockMs = (float) (1000.0 * kImportBlockSize / reader->sampleRate);
        auto tracker = importTracker.load() (*hostApi);
        tracker->Prepare (0, fileRate, kImportBlockSize);
        DedoridAudioBlock block (kImportBlockSize);
        MonoBuffer* mono = block.MakeMono();
        const int channels = (int) reader->numChannels;
        juce::AudioBuffer<float> chunk (channels, kImportBlockSize);
        const int64_t total = reader->lengthInSamples;
        int blocks = 0;
        // At most 8,000 blocks are taken: 8,000 × 256 = 2,048,000 samples, about 46 seconds at
        // 44,100 Hz. The rest of a longer file is ignored.
        for (int64_t at = 0; at < total && blocks < kMaxImportBlocks && mono != nullptr; at += kImportBlockSize)
        {
            // Clearing first pads the last, shorter chunk with silence: of 1,000 samples the
            // fourth block reads 232 and keeps 24 zeros.
            chunk.clear();
            const int n = (int) std::min<int64_t> (kImportBlockSize, total - at);
            reader->read (&chunk, 0, n, at, true, channels > 1);
            mono->sampleCount = kImportBlockSize;
            for (int i = 0; i < kImportBlockSize; ++i)
            {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c)
                    sum += chunk.getSample (c, i);
                // The mean of the channels cannot be louder than the loudest of them: 0.5 and 0.3
                // give 0.4.
                mono->samples[i] = sum / (float) channels;
            }
            const DedoridFrame* tracked = tracker->ProcessAudio (&block, &frame);
            // A tracker of 256-sample blocks analyses nothing inside ProcessAudio when it runs
            // without its worker: its block step is called here directly (no worker runs).
            if (tracked == nullptr)
                if (auto* blockTracker = dynamic_cast<BaseTrackerModule*> (tracker.get()))
                    tracked = blockTracker->TrackBlock256 (&block);
            // Without a tracked frame, the one given to ProcessAudio is passed on, so RecordVoices
            // still runs for this block and can close slots whose voice has gone.
            RecordVoices (tracked != nullptr ? *tracked : frame, true, blocks);
            ++blocks;
        }
        loopBlocks.store (blocks, std::memory_order_relaxed);
        recordedRate = fileRate;
        const TransportState* transport = hostApi->GetTransport();
        // No tempo is detected in the audio: it is taken to be at the transport's present tempo,
        // or at 120 without a transport.
        recordedBpm.store (transport != nullptr ? transport->tempo.load (std::memory_order_relaxed) : 120,
                           std::memory_order_relaxed);
    }
    // The defaults put playback at 1 and record at 0, so an imported loop is set to play.
    ResetStoredParameters();
    busy.store (false, std::memory_order_release);
}
} // namespace LiveTracks
