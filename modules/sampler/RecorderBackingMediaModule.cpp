/*
 * Fills a fixed pair of sample buffers while recording, loops them while playing, and writes them
 * to a WAV file on a thread of its own. In ProcessAudio the mode picks the path: playback goes
 * straight to MediaModule, the other modes either append the incoming block or copy stored samples
 * out. StartSave takes the current length and starts the thread, and no new block is accepted
 * while its saving flag is up. FinishSave has to be polled afterwards: it joins the thread, then
 * reports a failure or loads the new file and switches to playback.
 */
#include "modules/sampler/RecorderBackingMediaModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

std::string RecorderBackingMediaModule::InputSelector::Label (int value)
{
    switch (value)
    {
        case playback: return "Playback";
        case recordChain: return "Record Chain";
        case recordSystem: return "Record Any System Audio";
        default: return "?";
    }
}

// The buffers are not cleared, so their content means something only below the recorded count. At
// four bytes per float each takes 40,000,000 bytes.
RecorderBackingMediaModule::RecorderBackingMediaModule (ModuleAPI& api, juce::AudioFormatManager& formatsToUse,
                                                        const LoadData& data)
    : BackingMediaModule (api, formatsToUse, data),
      left (new float[(size_t) kMaxSamples]),
      right (new float[(size_t) kMaxSamples])
{
    saveTexture = api.NewLabelTexture ("Save Recording", nullptr);
    selectorTexture = api.NewTexture (1);
    api.SetParameterValue (0, 0, 1.0f);
    api.SetParameterValue (0, 1, 0.0f);
    api.SetParameterName (OwnSlot(), 0, "Playback the recorded sample.");
    api.SetParameterName (OwnSlot(), 1, "Record the chain or all system sound.");
    if (currentFile.empty())
        mode.store (recordChain, std::memory_order_relaxed);
}

RecorderBackingMediaModule::~RecorderBackingMediaModule()
{
    // The thread reads the buffers through its captured this, and destroying a std::thread that is
    // still joinable ends the program, so the join has to come first.
    WaitForSave();
}

bool RecorderBackingMediaModule::Stop()
{
    if (storedParameters != nullptr)
        (*storedParameters)[1].StoreValue (0.0f);
    return BackingMediaModule::Stop();
}

void RecorderBackingMediaModule::LevelsAround (const float* samples, int size, int r, float* out) noexcept
{
    for (int i = 0; i < kLevelCount; ++i)
    {
        // Windows that reach before sample 0 are cut. With r = 1000, window 248 starts at -24 and
        // sums samples 0 to 103, window 247 ends at -24 and stays empty, and window 255 covers 872
        // to 999.
        const int64_t first = (int64_t) r - 32768 + 128 * (int64_t) i;
        const int64_t from = std::max<int64_t> (first, 0);
        const int64_t to = std::min<int64_t> (first + 128, size);
        double sum = 0.0;
        for (int64_t j = from; j < to; ++j)
            sum += (double) samples[j] * samples[j];
        // The divisor stays 128 for a cut window, so it reads lower: a constant 0.5 gives 5.0 over
        // a full window, but about 4.5 over 104 samples.
        out[i] = (float) (10.0 * std::sqrt (sum / 128.0));
    }
}

DedoridFrame* RecorderBackingMediaModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr)
        return frame;
    // Read once, so a change made in the panel during this block takes effect at the next one.
    const int currentMode = mode.load (std::memory_order_relaxed);
    if (currentMode == playback)
        return MediaModule::ProcessAudio (block, frame);
    StereoBuffer* stereo = block->MakeStereo();
    if (stereo == nullptr)
        return frame;
    const int n = std::clamp (block->sampleCount, 0, (int) MonoBuffer::kCapacity);
    const double rate = GetSampleRate();

    int size = recorded.load (std::memory_order_relaxed);
    // The exchange takes each request once. Clearing happens here because this thread owns the
    // read position and the waiting flag; the local size is reset too, so the rest of the block
    // already sees an empty recording.
    if (clearRequest.exchange (false, std::memory_order_relaxed))
    {
        waitingForSound = true;
        readIndex = 0;
        size = 0;
        recorded.store (0, std::memory_order_release);
        recordedSeconds.store (0, std::memory_order_relaxed);
    }

    // Nothing is taken while the writer thread reads the recording.
    const bool take = GetParameterValue (1, true) > 0.5f && ! saving.load (std::memory_order_acquire)
                      && size + n < kMaxSamples;
    // With the buffers full or a save running, take is false even though record is on, and the
    // block goes on to the play branch below.
    if (take)
    {
        if (currentMode == recordChain)
        {
            float mono[MonoBuffer::kCapacity];
            block->SumToMono (mono);
            double squares = 0.0;
            for (int i = 0; i < n; ++i)
                squares += (double) mono[i] * mono[i];
            const double level = n > 0 ? std::sqrt (squares / n) : 0.0;
            // The comparison is with exact zero and matters only until the first sound; later
            // silent blocks are kept, so pauses stay in the recording.
            if (level > 0.0 || ! waitingForSound)
            {
                waitingForSound = false;
                // The block is copied but not changed, so the chain is still heard while it is
                // recorded.
                std::copy (stereo->left, stereo->left + n, left.get() + size);
                std::copy (stereo->right, stereo->right + n, right.get() + size);
                size += n;
                recorded.store (size, std::memory_order_release);
            }
        }
        else
        {
            // No capture source for the system's sound: the chain is silent and nothing is kept.
            std::fill (stereo->left, stereo->left + n, 0.0f);
            std::fill (stereo->right, stereo->right + n, 0.0f);
        }
        LevelsAround (left.get(), size, size, levels);
        // Whole seconds, truncated: at 48000 Hz, 47999 samples give 0, and the panel offers the
        // save row only above 0.
        recordedSeconds.store (rate > 0.0 ? (int) (size / rate) : 0, std::memory_order_relaxed);
        return frame;
    }

    if (GetParameterValue (0, true) > 0.5f)
    {
        // A recording of whole blocks plays its last block too: "at most" the size, not below.
        if (readIndex + n <= size)
        {
            std::copy (left.get() + readIndex, left.get() + readIndex + n, stereo->left);
            std::copy (right.get() + readIndex, right.get() + readIndex + n, stereo->right);
            readIndex += n;
        }
        else
        {
            // With 1100 samples and blocks of 512, reads start at 0 and 512; the next block is
            // silent and the one after it starts again at 0. An empty recording also ends up here.
            std::fill (stereo->left, stereo->left + n, 0.0f);
            std::fill (stereo->right, stereo->right + n, 0.0f);
            readIndex = 0;
        }
        SetPosition (rate > 0.0 ? readIndex / rate : 0.0);
        LevelsAround (left.get(), size, readIndex, levels);
    }
    return frame;
}

void RecorderBackingMediaModule::ObserveFrame (const DedoridFrame*) noexcept
{
    // The plain array belongs to the audio thread, so the panel reads this atomic copy instead.
    for (int i = 0; i < kLevelCount; ++i)
        levelsShown[i].store (levels[i], std::memory_order_relaxed);
}

bool RecorderBackingMediaModule::StartSave (const std::string& answer)
{
    if (saving.load (std::memory_order_acquire))
        return false;
    // A finished thread that FinishSave has not yet taken is still joinable, and assigning over it
    // would end the program.
    if (writer.joinable())
        writer.join();
    juce::File target (juce::String::fromUTF8 (answer.c_str()));
    // An extension of another kind is replaced, not extended: "take.mp3" becomes "take.wav".
    if (! target.hasFileExtension (".wav"))
        target = target.withFileExtension (".wav");
    const int size = recorded.load (std::memory_order_acquire);
    const double rate = GetSampleRate();
    saveFinished.store (false, std::memory_order_relaxed);
    // Raised before the thread starts, so that ProcessAudio stops appending by the time the
    // buffers are read.
    saving.store (true, std::memory_order_release);
    writer = std::thread ([this, target, size, rate] {
        std::string message;
        if (size <= kMinSavedSamples)
            message = "Recording too short";
        else
        {
            // Written beside the target and moved over it only when whole: a failed write
            // leaves an existing file as it was.
            juce::TemporaryFile temporary (target);
            // The inner scope destroys the writer and closes its stream before the temporary file
            // is moved over the target.
            bool written = false;
            {
                auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), 16384);
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> wavWriter;
                if (stream->openedOk())
                    wavWriter.reset (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
                if (wavWriter != nullptr)
                {
                    // A writer that was created owns the stream, so the unique_ptr must let go;
                    // when creation fails, the stream stays here and is freed here.
                    stream.release();
                    const float* channels[2] = { left.get(), right.get() };
                    written = wavWriter->writeFromFloatArrays (channels, 2, size) && wavWriter->flush();
                }
            }
            if (! written || ! temporary.overwriteTargetFileWithTemporary())
                message = "Could not write file: " + target.getFullPathName().toStdString();
        }
        saveMessage = message;
        savedPath = target.getFullPathName().toStdString();
        // The release publishes the message and path written just above to the acquire in
        // FinishSave. It comes before saving is lowered, so the result is ready once IsSaving
        // turns false.
        saveFinished.store (true, std::memory_order_release);
        saving.store (false, std::memory_order_release);
    });
    return true;
}

bool RecorderBackingMediaModule::FinishSave()
{
    if (! saveFinished.load (std::memory_order_acquire))
        return false;
    if (writer.joinable())
        writer.join();
    saveFinished.store (false, std::memory_order_relaxed);
    // On failure the mode and recording stay as they are, so the save can be tried again.
    if (! saveMessage.empty())
    {
        hostApi->Notify (saveMessage);
        return true;
    }
    // The new recording becomes the played file.
    clearRequest.store (true, std::memory_order_relaxed);
    // The file is loaded before the mode changes. The clear requested above waits until
    // ProcessAudio next runs in a recording mode, since the playback path returns before looking
    // at it.
    LoadFile (savedPath);
    mode.store (playback, std::memory_order_relaxed);
    inputSelector.Invalidate();
    return true;
}

// Only joins; the result stays pending until FinishSave takes it.
void RecorderBackingMediaModule::WaitForSave()
{
    if (writer.joinable())
        writer.join();
}
