/*
 * Builds a harmonic model of an instrument on a background thread and shapes or renders sound from
 * it. The constructor tries the cached model first and starts the thread when that fails; run()
 * then waits for Prepare to supply a sample rate, picks one audio source and fills `model` through
 * scratch buffers that live only as long as the build. Marking the model ready is the hand-over
 * between threads: the build writes frames, note starts and attacks before it, and the playing
 * methods test readiness before reading them. Until then ShapeHarmonics answers from the
 * instrument layers' level tables instead.
 */
#include "modules/audio/sam/RevOvovuModule.h"

#include "framework/AudioFileReading.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/FFT.h"
#include "framework/ModuleAPI.h"
#include "modules/audio/sam/SmallAudioModelAnalysis.h"
#include "modules/sampler/OpenSamplerBank.h"
#include "modules/sampler/SampleBank.h"
#include "modules/sampler/SampleGroupLoader.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/ArchiveFileTree.h"
#include "patch/PatchParser.h"
#include "render/LevelHelpers.h"
#include "render/Rect.h"
#include "render/Texture.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rev_ovovu_detail
{
constexpr int kFirstPluginNote = 40;
constexpr int kLastPluginNote = 96;
// Each plugin note lasts 1000 blocks with its note-off at block 800, so 200 blocks of release are
// recorded before the next note begins.
constexpr int kRenderBlocks = 1000;
constexpr int kNoteOffBlock = 800;
// ShapeHarmonics caps a voice's age here, so a longer note stays on the frame 800 steps after its
// start.
constexpr int kMaxAge = 800;
constexpr double kMaxRegionSeconds = 9.0;
// Only these notes' noise levels go into the model from rendered audio.
constexpr int kNoiseHarmonics[] = { 1, 2, 4, 8, 16, 32, 64 };

// Level codes run at 2.5 steps per decibel with 250 as unity: code 200 is (200 - 250) / 2.5 = -20
// dB, a gain of 0.1. Code 0 lands on the -100 dB floor and 255 is +2 dB.
float CodeGain (int code) noexcept
{
    return DecibelToGain ((float) (code - 250) / 2.5f, -100.0f);
}
} // namespace rev_ovovu_detail

DeepROAMModule::~DeepROAMModule() = default;

// Shared by all instances and stepped once per draw in ShapeHarmonics, so successive draws hash
// different inputs. Wrapping round at 32 bits is harmless.
std::uint32_t RevOvovuModule::variationCounter = 0;
double RevOvovuModule::trackScroll = 0.0;

// What a build needs only while it runs: about 120 MB of samples (untouched pages stay
// unmapped) and 50 MB of analysis arrays.
struct RevOvovuModule::BuildBuffers
{
    // Allocated without value initialisation, which is what leaves the pages untouched. Only the
    // first `count` samples hold audio, so nothing may read past them.
    std::unique_ptr<float[]> samples { new float[(std::size_t) kSampleCapacity] };
    std::int64_t count = 0;
    std::unique_ptr<std::uint8_t[]> levelRows { new std::uint8_t[(std::size_t) sam::kMaxFrames * sam::kRowBytes]() };
    std::unique_ptr<std::uint8_t[]> noiseRows { new std::uint8_t[(std::size_t) sam::kMaxFrames * sam::kRowBytes]() };
    sam::AnalysisWorkspace workspace;
    // One item's analysis output (sample-bank and folder sources).
    std::vector<float> pitch, finePitch, pitchScore, level;
    std::vector<std::int32_t> notes;
    // The model row where the next item's first frame goes. ClearItem leaves it alone, because it
    // has to grow across all items of one build.
    int runningOffset = 0;

    // Empties the previous item's output before the next analysis. The rows are zeroed as well as
    // the lists, so a short item cannot show codes left by a longer one; the samples and `count`
    // are for the caller to replace.
    void ClearItem()
    {
        pitch.clear();
        finePitch.clear();
        pitchScore.clear();
        level.clear();
        notes.clear();
        std::fill_n (levelRows.get(), (std::size_t) sam::kMaxFrames * sam::kRowBytes, std::uint8_t { 0 });
        std::fill_n (noiseRows.get(), (std::size_t) sam::kMaxFrames * sam::kRowBytes, std::uint8_t { 0 });
    }
};

RevOvovuModule::RevOvovuModule (ModuleAPI& api, const PatchNode* instrumentNode, float gain, bool variation,
                                PluginMaker maker)
    : DeepROAMModule (api), juce::Thread ("modloader"), outputGain (gain), variationFlag (variation),
      pluginMaker (std::move (maker))
{
    buttonTexture = api.NewButtonTexture ("Load SAM", &GetStyle());
    buildMessageTexture = api.NewTexture (1);
    progressTexture = api.NewTexture (1);
    selectionLabelTexture = api.NewTexture (1);

    bool startBuild = false;
    if (instrumentNode != nullptr && instrumentNode->value == "Instrument")
    {
        settings = sam::ReadInstrumentSettings (*instrumentNode);
        // Set before the cache is opened, because GetCachePath derives the file name from it.
        model.modelName = settings.name;
        int rate = 0, block = 0;
        api.GetAudioSetup (&rate, &block);
        // Starts as the "not loaded" message so that an archive that cannot be opened takes the
        // quiet path: a build without a notification. Any other non-empty text is a refusal and is
        // shown to the user.
        std::string error = sam::kNotLoadedMessage;
        if (auto tree = readArchiveFile (juce::File (utf8Text (GetCachePath()))))
            error = ReadSmallAudioModel (*tree, model.frameNotes, model);
        if (error.empty())
        {
            // Note starts must be in place before MarkReady, since the playing methods look them
            // up as soon as the model reports ready.
            FindNoteSegments (model.frameNotes, model, model.noteStartFrames, model.frameSegments);
            model.MarkReady();
        }
        else
        {
            // A refused cache is reported, then treated as missing: the build replaces it.
            if (error != sam::kNotLoadedMessage)
            {
                cacheError = error;
                api.Notify (error);
            }
            model.ClearFrames();
            startBuild = true;
        }
    }

    api.SetParameterValue (0, 0, 1.0f);
    api.SetParameterValue (0, 1, 0.2f);
    for (int index = 2; index <= 5; ++index)
        api.SetParameterValue (0, index, 0.5f);
    api.SetParameterValue (0, 6, 0.0f);
    for (int index : { 0, 2, 3, 4, 5 })
        api.SetSlotSetting (0, index, 3);

    for (auto& texture : levelTextures)
        texture = api.NewTexture (1);
    if (buildMessageTexture != nullptr)
    {
        buildMessageTexture->Clear();
        buildMessageTexture->Text (kBuildMessage, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.7f, 1, 0);
    }
    // The thread starts last, so run() cannot meet a module whose settings, parameters or textures
    // are still being set up.
    if (startBuild)
        startThread();
}

RevOvovuModule::~RevOvovuModule()
{
    aliveToken->store (false);
    // Set before notify(), so a thread woken from a wait finds the request at its next check. The
    // join has to end inside this destructor, while the members that run() uses still exist.
    stopBuild.store (true);
    notify();
    stopThread (-1); // the build checks the flag between frames and items; wait for its end
}

// The name is the only part that varies, so two instruments with the same model name share one
// cache file.
std::string RevOvovuModule::GetCachePath() const
{
    return getAppDataFolder (kCacheFolder) + "/" + sam::CacheFileName (model.modelName);
}

// --- build ----------------------------------------------------------------------------------

void RevOvovuModule::run()
{
    // The plugin render writes its WAV at this rate, so nothing starts before Prepare has stored
    // one. Prepare does not wake the thread, hence the polling every 100 ms; the acquire load
    // pairs with its release store.
    while (sampleRate.load (std::memory_order_acquire) == 0)
    {
        if (StopRequested() || threadShouldExit())
            return;
        wait (100);
    }
    model.buildProgress.exchange (0.01f);
    // Stays true when no source matches below, so such an instrument ends as a ready but empty
    // model instead of staying on the fallback layers.
    bool finished = true;
    BeginBuild();
    // The first match wins: settings that name both a plugin and a folder are built from the
    // plugin alone. Each builder returns false for a stopped build and true for a source it could
    // not use.
    if (! settings.pluginName.empty())
        finished = BuildFromPlugin();
    else if (juce::String (utf8Text (settings.sourceFile)).endsWith ("opensampler"))
        finished = BuildFromSampleBank();
    else if (renderedAudio.getSize() > 0)
        finished = BuildFromMemory();
    else if (! settings.sourceFolder.empty() && juce::File::isAbsolutePath (utf8Text (settings.sourceFolder))
             && juce::File (utf8Text (settings.sourceFolder)).isDirectory())
        finished = BuildFromFolder();
    EndBuild();
    // A stopped build leaves the model unready; every other end makes it ready, maybe empty.
    if (finished && ! StopRequested())
        model.MarkReady();
}

void RevOvovuModule::BeginBuild()
{
    build = std::make_unique<BuildBuffers>();
    // The model has to be empty here, because the new buffers' runningOffset starts at 0 and
    // AppendItem relies on it matching the end of frameNotes.
    model.ClearFrames();
}

void RevOvovuModule::EndBuild()
{
    build.reset();
}

bool RevOvovuModule::BuildFromPlugin()
{
    namespace detail = rev_ovovu_detail;
    std::unique_ptr<juce::AudioPluginInstance> plugin = pluginMaker ? pluginMaker (settings.pluginName) : nullptr;
    if (plugin == nullptr)
        return true;
    {
        juce::WavAudioFormat wav;
        // Writes into renderedAudio from its beginning, replacing earlier contents. The writer
        // owns the stream once it is created; when creation fails the stream is still ours, hence
        // the delete below.
        auto* stream = new juce::MemoryOutputStream (renderedAudio, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream, (double) sampleRate.load(), 2, 32, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return true;
        }
        model.buildProgress.exchange (0.02f);
        // A pause before the first note; the destructor's notify() cuts it short, and the loop's
        // first check then ends the build.
        wait (1000);
        for (int note = detail::kFirstPluginNote; note <= detail::kLastPluginNote; ++note)
        {
            if (StopRequested())
                return false;
            // Rendering covers the progress range 0.02 to 0.20: note 40 gives 0.02, note 68 gives
            // 28 / 56 * 0.18 + 0.02 = 0.11, and note 96 gives 0.20.
            model.buildProgress.exchange ((float) (note - detail::kFirstPluginNote) / 56.0f * 0.18f + 0.02f);
            RenderPluginNote (*plugin, note, *writer);
        }
    } // the writer completes the WAV in renderedAudio
    // The analysis needs only the recorded audio, so the plugin is released before that long step.
    plugin.reset();
    return BuildFromMemory();
}

// Records one note into the shared writer, so the notes follow one another in a single WAV. A
// plugin running below 40 kHz adds nothing for the note.
bool RevOvovuModule::RenderPluginNote (juce::AudioPluginInstance& plugin, int note, juce::AudioFormatWriter& writer)
{
    namespace detail = rev_ovovu_detail;
    if (plugin.getSampleRate() < 40000.0)
        return false;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int block = 0; block < detail::kRenderBlocks; ++block)
    {
        // Cleared for each block, otherwise the note-on of block 0 would be sent again with every
        // later one.
        midi.clear();
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        if (block == detail::kNoteOffBlock)
            midi.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), 0);
        buffer.clear();
        plugin.processBlock (buffer, midi);
        writer.writeFromAudioSampleBuffer (buffer, 0, kBlock);
    }
    return true;
}

// Analyses the rendered audio as one long take, so a frame number is at once a model row and a
// position in the samples: frame f begins at sample f * kBlock. The attack copies below depend on
// that.
bool RevOvovuModule::BuildFromMemory()
{
    auto& b = *build;
    sam::InitAnalysisWorkspace (b.workspace, 1, settings.startOffset);
    b.ClearItem();
    model.ClearFrames();
    double rate = 0.0;
    std::int64_t header = 0;
    b.count = 0;
    std::string refusal; // the rendered audio is our own WAV: never refused
    if (! sam::ReadAnalysisAudio (std::make_unique<juce::MemoryInputStream> (renderedAudio, false), "rendered audio",
                                  b.samples.get(), kSampleCapacity, b.count, rate, header, refusal))
        return true;
    if (! sam::AnalyseSmallAudioModel (b.workspace, 0, model.framePitch, model.frameNotes, model.frameFinePitch,
                                       model.framePitchScore, model.frameLevel, b.levelRows.get(), b.noiseRows.get(),
                                       b.samples.get(), b.count, rate, model.buildProgress, &stopBuild))
        return false;
    // The note list may be longer than the row arrays, which hold kMaxFrames rows, so the copy is
    // limited to what both have.
    const int frames = std::min ((int) model.frameNotes.size(), sam::kMaxFrames);
    for (int f = 0; f < frames; ++f)
    {
        const std::uint8_t* levels = b.levelRows.get() + (std::size_t) f * sam::kRowBytes;
        const std::uint8_t* noise = b.noiseRows.get() + (std::size_t) f * sam::kRowBytes;
        std::uint8_t* row = model.HarmonicRow (f);
        // harmonicBands maps a harmonic to its column in the row. Only representative harmonics
        // write, so harmonics sharing a column do not overwrite one another's level.
        for (int h = 0; h < sam::kHarmonics; ++h)
            if (sam::IsRepresentative (h))
                row[model.harmonicBands[h]] = levels[h];
        for (int h : rev_ovovu_detail::kNoiseHarmonics)
            model.NoiseRow (f)[model.harmonicBands[h]] = noise[h];
    }
    WriteSmallAudioModel (model, GetCachePath(), (int) rate);
    FindNoteSegments (model.frameNotes, model, model.noteStartFrames, model.frameSegments);

    for (int n = 28; n < sam::kHarmonics; ++n)
    {
        // A start of 0 stands for "no take of this note", here as in the playing methods.
        const int s = model.noteStartFrames[n];
        if (s == 0)
            continue;
        model.noteFrequencies[n] =
            s < (int) model.frameFinePitch.size() ? (float) MidiToHz (model.frameFinePitch[(std::size_t) s]) : 0.0f;
        float* attack = model.AttackSamples (n);
        for (int k = 0; k < sam::kAttackSampleCount; ++k)
        {
            // A take starting at frame 50 copies from sample 50 * kBlock on. Positions past the
            // recorded audio become silence, so a note near the end still gets a full attack.
            const std::int64_t i = (std::int64_t) s * kBlock + k;
            attack[k] = i < b.count ? b.samples[(std::size_t) i] : 0.0f;
        }
    }
    model.attackSampleRate = rate;
    for (int n = 28; n < sam::kHarmonics; ++n)
        ComputeAttackSpectrum (model.AttackSamples (n), model.AttackPhases (n), model.AttackMagnitudes (n));
    return true;
}

// Turns an attack into the phase and magnitude of every bin, in the order 0 to n - 1. Only the
// first n / 2 inputs are filled from the samples. When no transform can be made, both output
// arrays are left as they were.
void RevOvovuModule::ComputeAttackSpectrum (const float* samples, float* phases, float* magnitudes)
{
    constexpr int n = sam::kAttackBins;
    auto fft = PFFFT::Create (n);
    if (fft == nullptr)
        return;
    AlignedFloatArray input (n), output (n);
    for (int i = 0; i < n / 2; ++i)
        input[(std::size_t) i] = samples[i];
    fft->ForwardReal (input, output);
    // The transform scales by 8192 / N; real input makes the upper half the mirror image.
    const float unscale = (float) n / 8192.0f;
    for (int k = 0; k < n; ++k)
    {
        const int j = k <= n / 2 ? k : n - k;
        float re = output[(std::size_t) j] * unscale;
        // Bin j has its real part at j and its imaginary part at n - j. Bins 0 and n / 2 have no
        // imaginary part for real input, and j = 0 would index one past the end. For k = n - 3,
        // bin 3 is read and its imaginary part negated below.
        float im = (j > 0 && j < n / 2) ? output[(std::size_t) (n - j)] * unscale : 0.0f;
        if (k > n / 2)
            im = -im;
        // Phases are stored in turns, from -0.5 to 0.5, not in radians; SamVoice::Render
        // multiplies by two pi itself.
        phases[k] = (float) (std::atan2 ((double) im, (double) re) / (2.0 * 3.14159265358979323846));
        magnitudes[k] = std::sqrt (re * re + im * im) / (float) n;
    }
}

// Joins one item's analysis to the end of the model. Pitch, score and level lists are appended
// whole, so they must be as long as the note list for one frame number to fit them all.
void RevOvovuModule::AppendItem (int frames)
{
    auto& b = *build;
    for (int m = 0; m < frames && m < (int) b.notes.size(); ++m)
    {
        model.frameNotes.push_back (b.notes[(std::size_t) m]);
        const int row = b.runningOffset + m;
        // Rows past the model's room are dropped while frameNotes goes on growing, so a frame
        // number within the note list does not guarantee a row. ShapeHarmonics therefore tests its
        // row pointers.
        if (row >= sam::kMaxFrames || m >= sam::kMaxFrames)
            continue;
        const std::uint8_t* levels = b.levelRows.get() + (std::size_t) m * sam::kRowBytes;
        const std::uint8_t* noise = b.noiseRows.get() + (std::size_t) m * sam::kRowBytes;
        for (int h = 0; h < sam::kHarmonics; ++h)
        {
            if (! sam::IsRepresentative (h))
                continue;
            model.HarmonicRow (row)[model.harmonicBands[h]] = levels[h];
            model.NoiseRow (row)[model.harmonicBands[h]] = noise[h];
        }
    }
    model.frameFinePitch.insert (model.frameFinePitch.end(), b.finePitch.begin(), b.finePitch.end());
    model.framePitchScore.insert (model.framePitchScore.end(), b.pitchScore.begin(), b.pitchScore.end());
    model.frameLevel.insert (model.frameLevel.end(), b.level.begin(), b.level.end());
    model.framePitch = b.pitch;
    // Items of 300 and 200 frames take rows 0 to 299 and 300 to 499. Both callers pass the full
    // note count as `frames`, which keeps this offset equal to the length of frameNotes.
    b.runningOffset += (int) b.notes.size();
}

// Uses the bank's first group and analyses its regions one by one, each as its own item. A bank
// that is missing, unreadable or without groups returns true and leaves the model empty.
bool RevOvovuModule::BuildFromSampleBank()
{
    namespace detail = rev_ovovu_detail;
    auto& b = *build;
    if (! juce::File::isAbsolutePath (utf8Text (settings.sourceFile)))
        return true;
    const juce::File bank (utf8Text (settings.sourceFile));
    std::vector<SampleGroup> groups;
    std::vector<std::string> errors;
    if (! bank.existsAsFile() || ! ReadOpenSamplerBank (bank, groups, errors) || groups.empty())
        return true;
    juce::AudioFormatManager formats;
    RegisterAudioFileFormats (formats);
    SampleGroup& group = groups.front();
    LoadSampleGroup (group, bank, formats);
    int firstRate = 0;
    for (const auto& region : group.regions)
    {
        if (StopRequested())
            return false;
        const double rate = region.sampleRate;
        // Written as a negated comparison so that a rate that is not a number is skipped too,
        // along with zero and negative rates.
        if (! (rate > 0.0) || region.left.empty())
            continue;
        if (firstRate == 0)
            firstRate = (int) rate;
        sam::InitAnalysisWorkspace (b.workspace, 0, settings.startOffset);
        b.ClearItem();
        // The loaded audio starts at the region's start; the loader adds 300 silent frames.
        const std::int64_t loaded = std::max<std::int64_t> (0, (std::int64_t) region.left.size() - 300);
        std::int64_t length = region.end > region.offset ? (std::int64_t) region.end - region.offset : loaded;
        // The test is true above 9 seconds, and such a region is cut to 9. At 48000 Hz, 576000
        // samples are 12 s: 12000 / 3 = 4000 exceeds 3000, so 432000 samples remain.
        if ((double) length / rate * 1000.0 / 3.0 > 3000.0)
            length = (std::int64_t) (rate * detail::kMaxRegionSeconds);
        // The region's stated end may lie past the loaded audio, so the length is held to both the
        // source and the destination before the copy.
        length = std::min ({ length, (std::int64_t) region.left.size(), kSampleCapacity });
        std::copy_n (region.left.data(), (std::size_t) length, b.samples.get());
        b.count = length;
        if (! sam::AnalyseSmallAudioModel (b.workspace, region.pitch_keycenter, b.pitch, b.notes, b.finePitch,
                                           b.pitchScore, b.level, b.levelRows.get(), b.noiseRows.get(),
                                           b.samples.get(), b.count, rate, model.buildProgress, &stopBuild))
            return false;
        AppendItem ((int) b.notes.size());
    }
    FinishBuild (firstRate);
    return true;
}

bool RevOvovuModule::BuildFromFolder()
{
    auto& b = *build;
    const juce::File folder (utf8Text (settings.sourceFolder));
    // A link back up the tree is followed once, never round in a cycle.
    auto files = ListFolder (folder, FolderListing::files, true, kFilePattern);
    // Sorted by full path, so the order of frames in the model does not depend on how the file
    // system lists the folder.
    std::sort (files.begin(), files.end(),
               [] (const juce::File& x, const juce::File& y) { return x.getFullPathName() < y.getFullPathName(); });
    double rate = 0.0;
    for (const auto& file : files)
    {
        if (StopRequested())
            return false;
        sam::InitAnalysisWorkspace (b.workspace, 0, settings.startOffset);
        b.ClearItem();
        // Declared inside the loop because the WAV path leaves it as it was: a WAV file is
        // analysed with 0, not with the header of a ".stereo" file read before it.
        std::int64_t header = 0;
        double fileRate = 0.0;
        b.count = 0;
        std::unique_ptr<juce::InputStream> stream (file.createInputStream());
        // A damaged file is passed over ("File is damaged: <name>" in `refusal`); the others
        // still make the model.
        std::string refusal;
        if (! sam::ReadAnalysisAudio (std::move (stream), file.getFileName(), b.samples.get(), kSampleCapacity, b.count,
                                      fileRate, header, refusal))
            continue;
        // The cache gets the rate of the last file that could be read, while each file is analysed
        // at its own.
        rate = fileRate;
        if (! sam::AnalyseSmallAudioModel (b.workspace, header, b.pitch, b.notes, b.finePitch, b.pitchScore, b.level,
                                           b.levelRows.get(), b.noiseRows.get(), b.samples.get(), b.count, fileRate,
                                           model.buildProgress, &stopBuild))
            return false;
        AppendItem ((int) b.notes.size());
    }
    FinishBuild ((int) rate);
    return true;
}

void RevOvovuModule::FinishBuild (int rate)
{
    // The writer refuses rates whose cache the reader would refuse: no file, and the next
    // construction builds again.
    WriteSmallAudioModel (model, GetCachePath(), rate);
    // Runs once all items are joined, as note starts are frame numbers in the whole model, and
    // before run() marks the model ready.
    FindNoteSegments (model.frameNotes, model, model.noteStartFrames, model.frameSegments);
}

// --- player -----------------------------------------------------------------------------------

void RevOvovuModule::Prepare (uint8_t, int rate, int)
{
    // The first non-zero rate also releases the build waiting in run().
    sampleRate.store (rate, std::memory_order_release);
}

DedoridFrame* RevOvovuModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    // The frame is copied into the module's own storage, so the returned pointer stays valid but
    // its contents change with the next call.
    outFrame = *incoming;
    return &outFrame;
}

void RevOvovuModule::ObserveFrame (const DedoridFrame* frame) noexcept
{
    if (frame == nullptr)
        return;
    observedFrame = *frame;
    loudestVoice = DedoridFrame::Voice {};
    float loudest = -1.0f;
    for (int i = 0; i < frame->voiceCount && i < DedoridFrame::kMaxVoices; ++i)
    {
        // Pressures below 1 count as 1, so quiet voices tie and the first of them wins, the
        // comparison being strict. With no voices, loudestVoice stays at its default.
        const float p = std::max (frame->voices[i].pressure.Current(), 1.0f);
        if (p > loudest)
        {
            loudest = p;
            loudestVoice = frame->voices[i];
        }
    }
}

DedoridFrame* RevOvovuModule::ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame,
                                                 ChainContext* context) noexcept
{
    // An unready model is not registered, so whoever walks the list meets only modules whose
    // frames are complete.
    if (block == nullptr || ! model.IsReady())
        return frame;
    if (DeepBuffer* deep = block->GetDeepBuffer (context))
        // The list's room was reserved where the buffer was made: registering never allocates.
        if (deep->modelModules.size() < deep->modelModules.capacity())
            deep->modelModules.push_back (this);
    return frame;
}

// Replaces the incoming harmonic amplitudes with the model's, or with the layers' while the model
// is not ready. The amplitudes are cleared before any return, so a false answer at a low note or
// at age 0 leaves silence, not the old spectrum.
bool RevOvovuModule::ShapeHarmonics (float note, float weight1, float weight0, float dynamics, int age,
                                     const DedoridFrame::Voice*, float* amplitudes, float* noiseAmplitudes, int64_t&,
                                     int& offsetCell, float& blendWeight) noexcept
{
    namespace detail = rev_ovovu_detail;
    float sum11 = 0.0f;
    // Taken before the clear, because the incoming level of harmonics 1 to 11 sets the loudness of
    // the model's answer at the end.
    for (int i = 1; i <= 11; ++i)
        sum11 += amplitudes[i];
    std::fill_n (amplitudes, sam::kHarmonics, 0.0f);
    if (note < 27.5f)
        return false;
    const int position = std::min (age, detail::kMaxAge);

    if (! model.IsReady())
    {
        const bool answer = MixLayerHarmonics (note, weight1, weight0, dynamics, position, amplitudes);
        // Tries to blend in a second position near this one, so that repeated notes differ. It is
        // used only when its spectrum is close enough; otherwise offsetCell and the amplitudes
        // keep their values.
        if (position >= 11 && variationFlag && offsetCell >= 0)
        {
            int u = 0;
            do
            {
                std::uint32_t x = ++variationCounter ^ 0x3622ef09u;
                x ^= x >> 17;
                x *= 0xed5ad4bbu;
                x ^= x >> 11;
                x *= 0xac4c1b51u;
                x ^= x >> 15;
                x *= 0x31848babu;
                x ^= x >> 14;
                // The offset runs from -40 to 39. Position 11 can draw -29 to 50, and values below
                // 11 are drawn again. The loop can end because position is at least 11 here, so
                // every offset from 0 up is accepted.
                u = position + (int) (x % 80u) - 40;
            } while (u < 11);
            float second[sam::kHarmonics] {};
            MixLayerHarmonics (note, weight1, weight0, dynamics, u, second);
            float sumAbs = 0.0f, sumSquares = 0.0f;
            for (int i = 1; i <= 7; ++i)
            {
                const float d = GainToDecibel (amplitudes[i], -100.0f) - GainToDecibel (second[i], -100.0f);
                sumAbs += std::fabs (d);
                sumSquares += d * d;
            }
            // Both limits must hold over harmonics 1 to 7. Seven differences of 0.7 dB pass with
            // sums 4.9 and 3.43; a single one of 4 dB passes the first limit but fails the second
            // with 16.
            if (sumAbs < 5.0f && sumSquares < 10.0f)
            {
                offsetCell = u;
                // The geometric mean is the midpoint in decibels: 0.1 and 0.4 give 0.2.
                for (int i = 0; i < sam::kHarmonics; ++i)
                    amplitudes[i] = std::sqrt (amplitudes[i] * second[i]);
            }
        }
        blendWeight = 1.0f;
        return answer;
    }

    if (position <= 0)
        return false;
    const int n = (int) std::floor (note + 0.5f);
    int start = 0;
    // Looks for the nearest note with a take, the upper neighbour first at equal distance. For
    // note 60.4, n is 60; if only 58 and 62 have takes, 62 is used.
    for (int offset : { 0, 1, -1, 2, -2, 3, 4 })
    {
        const int candidate = n + offset;
        if (candidate >= 0 && candidate < sam::kHarmonics && model.noteStartFrames[candidate] != 0)
        {
            start = model.noteStartFrames[candidate];
            break;
        }
    }
    // Past the last frame, or with no take near enough, the amplitudes stay zero. The sum is made
    // in 64 bits so it cannot overflow.
    if (start > 0 && (std::int64_t) start + position < (std::int64_t) model.frameNotes.size())
    {
        const int f = start + position;
        const std::uint8_t* levels = model.HarmonicRow (f);
        const std::uint8_t* noise = model.NoiseRow (f);
        for (int i = 0; i < sam::kHarmonics; ++i)
        {
            const int c = model.harmonicBands[i];
            amplitudes[i] = levels != nullptr ? detail::CodeGain (levels[c]) : 0.0f;
            noiseAmplitudes[i] = noise != nullptr ? detail::CodeGain (noise[c]) : 0.0f;
        }
    }
    double total = 0.0;
    for (int i = 0; i < sam::kHarmonics; ++i)
        total += amplitudes[i];
    // Dividing by the root of the total halves level differences in decibels instead of removing
    // them. A total of 4 with sum11 of 0.5 gives divisor 2 and scale 5, so the result adds up to
    // 10. The floor of 0.01 avoids dividing by zero on a silent frame.
    const float divisor = (float) std::max (std::sqrt (total), 0.01);
    const float scale = sum11 > 0.00001f ? 10.0f * sum11 : 0.0001f;
    for (int i = 0; i < sam::kHarmonics; ++i)
        amplitudes[i] = amplitudes[i] / divisor * scale;
    blendWeight = 1.0f;
    return true;
}

bool RevOvovuModule::MixLayerHarmonics (float note, float weight1, float weight0, float dynamics, int position,
                                        float* out) noexcept
{
    namespace detail = rev_ovovu_detail;
    std::uint8_t codes0[sam::kHarmonics] {};
    std::uint8_t codes1[sam::kHarmonics] {};
    if (weight1 == 0.0f)
    {
        LayerLevelCodes (0, note, dynamics, position, codes0);
        for (int i = 0; i < sam::kHarmonics; ++i)
            out[i] = detail::CodeGain (codes0[i]) * weight0 * outputGain;
    }
    else if (weight0 == 0.0f)
    {
        LayerLevelCodes (1, note, dynamics, position, codes1);
        for (int i = 0; i < sam::kHarmonics; ++i)
            out[i] = detail::CodeGain (codes1[i]) * weight1 * outputGain;
    }
    else
    {
        LayerLevelCodes (0, note, dynamics, position, codes0);
        LayerLevelCodes (1, note, dynamics, position, codes1);
        for (int i = 0; i < sam::kHarmonics; ++i)
            out[i] = std::max (detail::CodeGain (codes0[i]) * weight0 * outputGain,
                               detail::CodeGain (codes1[i]) * weight1 * outputGain);
    }
    return true;
}

// Maps a growing position onto a limited range of half-frame steps: up from 1 to 599, back down to
// 100 by position 1098, up again to 599 by 1598, then held there. Neighbouring results differ by
// at most one, so no turn makes a jump.
int RevOvovuModule::LayerStep (int e) noexcept
{
    if (e <= 598)
        return e + 1;
    if (e <= 1098)
        return 1198 - e;
    if (e <= 1598)
        return e - 999;
    return 599;
}

// Blends a layer's three dynamics tables into one row of level codes. Returns false with `out`
// untouched when no recorded note is near enough.
bool RevOvovuModule::LayerLevelCodes (int layer, float note, float dynamics, int position, std::uint8_t* out) noexcept
{
    if (layer < 0 || layer > 1)
        return false;
    const float m = std::clamp (dynamics, 0.0f, 1.0f);
    const int target = (int) std::floor (note + 0.5f);
    const int step = LayerStep (std::max (position, 0));
    auto& tables = instrumentLayers[layer].levelFrames;
    // Finds the table's nearest recorded note from 20 up, at most 15 semitones from the target.
    // The strict comparison keeps the lower note on a tie.
    auto search = [&] (int table) -> const LevelFrameRing* {
        const LevelFrameRing* kept = nullptr;
        int limit = 16;
        for (int candidate = 20; candidate < sam::kHarmonics; ++candidate)
        {
            if (tables[table][candidate] == nullptr)
                continue;
            const int distance = std::abs (candidate - target);
            if (distance < limit)
            {
                limit = distance;
                kept = tables[table][candidate].get();
            }
        }
        return kept;
    };
    const LevelFrameRing* p = nullptr;
    const LevelFrameRing* q = nullptr;
    float u = 0.0f;
    // The lower half of the range blends tables 0 and 1, the upper half tables 1 and 2: dynamics
    // 0.25 and 0.75 both give u = 0.5. If the middle table has nothing near, the outer one stands
    // in and the blend spans tables 0 and 2.
    if (m < 0.5f)
    {
        p = search (0);
        q = search (1);
        if (q == nullptr)
            q = search (2);
        u = 2.0f * m;
    }
    else
    {
        p = search (1);
        if (p == nullptr)
            p = search (0);
        q = search (2);
        u = 2.0f * (m - 0.5f);
    }
    // An even step reads one frame twice and an odd step averages two neighbours: step 5 takes
    // frames 2 and 3. The remainder keeps the index inside the 1024-frame ring.
    auto frameCode = [step] (const LevelFrameRing& ring, int i) {
        const int a = ring.frames[(step / 2) % 1024][i];
        const int b = ring.frames[((step + 1) / 2) % 1024][i];
        return std::clamp ((int) std::floor ((a + b) * 0.5 + 0.5), 0, 250);
    };
    if (p != nullptr && q != nullptr)
    {
        for (int i = 0; i < sam::kHarmonics; ++i)
        {
            const float pc = (float) frameCode (*p, i);
            const float qc = (float) frameCode (*q, i);
            // Interpolates in decibels: codes 200 and 150 are -20 and -40 dB, so u = 0.5 gives -30
            // dB, code 175.
            const float v = 250.0f + 2.5f * (((pc - 250.0f) / 2.5f) * (1.0f - u) + ((qc - 250.0f) / 2.5f) * u);
            out[i] = v < 0.0f ? 0 : v > 255.0f ? 255 : (std::uint8_t) std::lround (v);
        }
        return true;
    }
    // With a single table in reach its codes are used as they are, and dynamics has no effect.
    const LevelFrameRing* one = p != nullptr ? p : q;
    if (one == nullptr)
        return false;
    for (int i = 0; i < sam::kHarmonics; ++i)
        out[i] = (std::uint8_t) frameCode (*one, i);
    return true;
}

// Adds one block of sines to `out`, gliding each harmonic from its last amplitude to the model's
// level. `position` counts half frames, so a frame serves two calls, and an early return leaves it
// where it was.
void RevOvovuModule::SamVoice::Render (float pitch, float strike, float gain, float* out, float* attackCopy,
                                       float* outputCopy, float outputRate) noexcept
{
    const auto& m = owner.model;
    if (! m.IsReady() || position / 2 + 1 >= (int) m.frameFinePitch.size())
        return;
    const int rate = owner.sampleRate.load (std::memory_order_relaxed);
    if (rate <= 0)
        return;
    const int target = (int) std::floor (pitch + 0.5f);
    int frame = position / 2;
    bool struck = false;
    if (strike > 0.0f)
    {
        const int n = std::clamp ((int) std::floor ((float) target + 0.5f), 0, sam::kHarmonics - 1);
        const int s = m.noteStartFrames[n];
        // A strike on a note without a take is ignored, and the voice carries on from its present
        // position.
        if (s > 0)
        {
            position = 2 * s;
            note = n;
            frame = s;
            struck = true;
        }
    }
    // Checked again because a strike has just moved the frame to the start of another take.
    if (frame >= (int) m.frameFinePitch.size())
        return;
    const float p = m.frameFinePitch[(std::size_t) frame];
    // Keeps the take's deviation from its nearest semitone and moves it to the played note: a fine
    // pitch of 60.2 played at 64 sounds at 64.2.
    const float f0 = (float) MidiToHz ((float) target + (p - std::round (p)));
    if (struck)
    {
        // A strike takes its phases and amplitudes from the recorded attack. Gain is applied here
        // because the loop below compares these amplitudes with target levels that already include
        // it.
        m.GetAttackHarmonics (note, outputRate, phases, amplitudes);
        for (float& a : amplitudes)
            a *= gain;
    }
    for (int h = 0; h < sam::kHarmonics; ++h)
    {
        const float fh = (float) h * f0;
        if (fh > 20000.0f)
            continue;
        float targetLevel = 0.0f;
        if (position <= 199999)
            targetLevel = rev_ovovu_detail::CodeGain (m.HarmonicCode (position / 2, m.harmonicBands[h]));
        targetLevel *= gain;
        const float increment = fh / (float) rate;
        float a = amplitudes[h];
        float phi = phases[h];
        // A ratio cannot start from or reach zero, so near silence the level moves in equal steps;
        // elsewhere it is multiplied by a constant factor for each sample.
        const bool linear = targetLevel < 0.00001f || a < 0.00001f;
        const float step = (targetLevel - a) / (float) kBlock;
        const float ratio = linear ? 1.0f : (float) FrameSmoothing (targetLevel / a, kBlock);
        for (int k = 0; k < kBlock; ++k)
        {
            out[k] += a * std::sin (6.283185307179586f * phi);
            phi += increment;
            if (linear)
                a += step;
            else
                a *= ratio;
        }
        // Keeping only the fraction of a turn stops the phase from growing until a float can no
        // longer resolve the increment.
        phases[h] = phi - std::floor (phi);
        // Stored exactly, so rounding in the sample loop does not build up from block to block.
        amplitudes[h] = targetLevel;
    }
    // On a strike the recorded attack and the output are copied side by side. `out` and both
    // copies must hold 1024 samples, and `out` includes whatever was mixed into it before this
    // voice.
    if (struck && attackCopy != nullptr && outputCopy != nullptr)
        for (int k = 0; k < 1024; ++k)
        {
            outputCopy[k] = out[k];
            attackCopy[k] = m.AttackSamples (note)[k];
        }
    position += 1;
}
