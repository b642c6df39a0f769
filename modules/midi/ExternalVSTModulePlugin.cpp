// The hosted instance's side of ExternalVSTModule: the per-block hand-over of MIDI and audio,
// the parameter queue and the knobs that follow cables, the plug-in state in the patch, the
// programs and the thumbnail.

#include "modules/midi/ExternalVSTModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/EngineServices.h"
#include "framework/ForeignCodeSection.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"
#include "render/SafePng.h"
#include "render/Texture.h"

#include <algorithm>
#include <cstring>

namespace external_vst_plugin_detail
{
// The voice with the highest current pressure (values below 1 count as 1); the first of equal
// ones; null with no voices.
const DedoridFrame::Voice* LoudestVoice (const DedoridFrame* frame) noexcept
{
    // Without a frame there is no voice to choose, and FollowLinkedKnobs then falls back to
    // `quietVoice`.
    if (frame == nullptr)
        return nullptr;
    const DedoridFrame::Voice* loudest = nullptr;
    float best = 0.0f;
    // The count is held to the size of the voice array, so a wrong count in the frame can't lead
    // the loop outside it.
    const int count = std::clamp ((int) frame->voiceCount, 0, (int) DedoridFrame::kMaxVoices);
    for (int i = 0; i < count; ++i)
    {
        // The floor of 1 makes soft voices equal: pressures 0.2, 0.9, 3 and 3 compare as 1, 1, 3
        // and 3, and the third voice is picked because only a strictly greater value replaces the
        // choice.
        const float pressure = std::max (frame->voices[i].pressure.Current(), 1.0f);
        if (loudest == nullptr || pressure > best)
        {
            loudest = &frame->voices[i];
            best = pressure;
        }
    }
    return loudest;
}

void Mix (float* dry, const float* wet, int count, float m) noexcept
{
    for (int i = 0; i < count; ++i)
        dry[i] = dry[i] * (1.0f - m) + wet[i] * m;
}

// A state file named by a patch: a plain file name inside the patch's tree, ending in ".bin".
bool IsPlainStateFileName (const std::string& name)
{
    // The length test comes first because the suffix compare and front() need a name that isn't
    // empty. "plugin 3.bin", the form SavePluginState writes, passes; "../x.bin", "a/b.bin" and
    // "~x.bin" fail, and so does "a..b.bin", since two dots in a row are refused wherever they
    // stand.
    return name.size() >= 4 && name.size() <= 99 && name.compare (name.size() - 4, 4, ".bin") == 0
        && name.find_first_of ("/\\:") == std::string::npos && name.find ("..") == std::string::npos
        && name.front() != '~';
}
} // namespace external_vst_plugin_detail

// --- audio ---------------------------------------------------------------------------------------

void ExternalVSTModule::ProcessPlugin (DedoridAudioBlock* block, DedoridFrame* frame, juce::MidiBuffer& midi,
                                       juce::MidiBuffer& returned) noexcept
{
    returned.clear();
    if (plugin == nullptr)
        return;
    // The plug-in reads this buffer and leaves its own MIDI output in it. Every event the
    // converter made lies at sample 0.
    if (&midi != &returned)
        returned.addEvents (midi, 0, -1, 0);
    // With no audio block the plug-in isn't run, so `returned` keeps the converter's events
    // instead of the plug-in's output.
    if (block != nullptr)
        RunPlugin (*block, frame, returned);
}

// Works in a fixed order: beat position, queued changes, cable values, then the plug-in. The knobs
// need the new beat position, and parameters set before processBlock take effect in this block
// rather than the next. The audio is copied to scratch channels, processed there in place and
// mixed back, so the block still holds the dry signal when Mix needs it.
void ExternalVSTModule::RunPlugin (DedoridAudioBlock& block, DedoridFrame* frame, juce::MidiBuffer& returned) noexcept
{
    using namespace external_vst_plugin_detail;
    if (frame != nullptr && frame->playHead != nullptr)
    {
        plugin->setPlayHead (frame->playHead);
        // While the play head is playing and knows its beat, that beat is used; otherwise the
        // transport's position is. When neither is available, or the frame has no play head,
        // `beatPosition` keeps its last value, which is -1 at the start.
        const auto position = frame->playHead->getPosition();
        if (position.hasValue() && position->getIsPlaying() && position->getPpqPosition().hasValue())
            beatPosition = (float) *position->getPpqPosition();
        else if (const TransportState* transport = hostApi->GetTransport())
            beatPosition = (float) transport->ppqPosition.load();
    }

    // The copies below go into scratch channels, so the length is limited to kScratchSamples
    // before anything is copied.
    const int samples = std::clamp ((int) block.sampleCount, 0, kScratchSamples);
    DrainParameterChanges();
    // Runs after the queue is drained, so when a queued change and a cable address the same
    // parameter, the cable's value is the one the plug-in processes with.
    FollowLinkedKnobs (frame, samples);
    const float m = std::clamp (EnableValue(), 0.0f, 1.0f);

    // Each processBlock below runs the plug-in through the framework's hosting: code of
    // neither this module nor the engine, marked as such for a test build's counter.
    const int n = std::max (pluginInputChannels, pluginOutputChannels);
    // JUCE processes in place, with one buffer serving inputs and outputs, so the larger of the
    // two counts sets its size: 2 inputs and 6 outputs need 6 channels. A count that can't be
    // served silences the block instead of passing it through.
    if (n <= 0 || n > kMaxPluginChannels || channelStore == nullptr)
    {
        block.Clear();
        return;
    }

    if (n == 1)
    {
        MonoBuffer* mono = block.MakeMono();
        if (mono == nullptr)
            return;
        // The converted buffer states its own length, so the shorter of the two bounds both the
        // copy and the mix.
        const int count = std::min (samples, (int) mono->sampleCount);
        std::memcpy (channelTable[0], mono->samples, sizeof (float) * (size_t) count);
        juce::AudioBuffer<float> buffer (channelTable, 1, count);
        const foreign_code::Section foreign;
        plugin->processBlock (buffer, returned);
        // Enable only weighs the mix. At 0 the plug-in has still processed the block, so its
        // internal state keeps moving while the dry signal is heard.
        Mix (mono->samples, channelTable[0], count, m);
        return;
    }

    StereoBuffer* stereo = block.MakeStereo();
    if (stereo == nullptr)
        return;
    const int count = std::min (samples, (int) stereo->sampleCount);
    // Only the first two channels carry the block in and are mixed back below; what a plug-in
    // writes to further outputs isn't heard in the block.
    std::memcpy (channelTable[0], stereo->left, sizeof (float) * (size_t) count);
    std::memcpy (channelTable[1], stereo->right, sizeof (float) * (size_t) count);
    if (wideBuffer != nullptr)
    {
        // Shrinking keeps the channel list made at construction; only a block longer than the
        // last one (never the engine's fixed 128) makes it anew.
        wideBuffer->setSize (n, count, true, false, true);
        const foreign_code::Section foreign;
        plugin->processBlock (*wideBuffer, returned);
    }
    else
    {
        // Up to 31 channels the buffer keeps its channel list in itself.
        juce::AudioBuffer<float> buffer (channelTable, n, count);
        const foreign_code::Section foreign;
        plugin->processBlock (buffer, returned);
    }
    Mix (stereo->left, channelTable[0], count, m);
    Mix (stereo->right, channelTable[1], count, m);
}

// Applies the changes queued by QueueParameterChange in the order they were made, so for one
// parameter the latest drag value wins. The number ready is read once; a change that arrives
// during the loop waits for the next block.
void ExternalVSTModule::DrainParameterChanges() noexcept
{
    const auto& parameters = plugin->getParameters();
    const int ready = parameterFifo.getNumReady();
    if (ready <= 0)
        return;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // The FIFO is a ring, so the ready entries may come in two runs. With its 101 places and 4
    // entries starting at place 99, the runs are 99 to 100 and 0 to 1.
    parameterFifo.prepareToRead (ready, start1, size1, start2, size2);
    auto apply = [&parameters, this] (int start, int size) {
        // An index outside the plug-in's current parameter list is skipped, but its place in the
        // queue is still freed.
        for (int i = start; i < start + size; ++i)
            if (const auto& change = parameterChanges[i]; change.index >= 0 && change.index < parameters.size())
                parameters.getUnchecked (change.index)->setValue (change.value);
    };
    apply (start1, size1);
    apply (start2, size2);
    // Frees the places only after they have been read; sooner, the drawing thread could overwrite
    // an entry still being applied.
    parameterFifo.finishedRead (size1 + size2);
}

// Evaluates the knobs whose node is a Link once per block and writes the result straight to the
// plug-in. Other knobs are left alone here, so a value set through the queue stays until something
// else changes it.
void ExternalVSTModule::FollowLinkedKnobs (const DedoridFrame* frame, int sampleCount) noexcept
{
    if (liveParameters == nullptr || processor == nullptr)
        return;
    const auto& parameters = plugin->getParameters();
    const DedoridFrame::Voice* loudest = external_vst_plugin_detail::LoudestVoice (frame);
    const DedoridFrame::Voice* voice = loudest != nullptr ? loudest : &quietVoice;
    for (int i = 0; i < kKnobCount; ++i)
    {
        // The mapping is atomic because AssignKnobParameter stores it from the drawing thread. It
        // is loaded once, so the index that was checked is the index that is used.
        const int index = processor->widgetMappings[i].load();
        const ModulationNode& node = (*liveParameters)[kFirstWidgetParameter + i];
        if (index < 0 || index >= parameters.size() || node.type != ModulationNode::Link)
            continue;
        // Turns the voice's age in blocks into samples: with 128-sample blocks, age 1 gives offset
        // 0 and age 3 gives 256.
        const int offset = (voice->age - 1) * sampleCount;
        parameters.getUnchecked (index)->setValue (
            node.EvaluateForNote (voice, offset, (float) sampleRate, beatPosition));
    }
}

bool ExternalVSTModule::QueueParameterChange (int index, float value) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // Asks for a single place, which may be reported in either run; both sizes are 0 when the
    // queue is full.
    parameterFifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 < 1)
    {
        droppedParameterChanges.fetch_add (1);
        return false;
    }
    parameterChanges[size1 > 0 ? start1 : start2] = { index, value };
    // Publishes the entry, so it must follow the write above; otherwise the audio thread could
    // read a half-written change.
    parameterFifo.finishedWrite (1);
    return true;
}

// --- knobs -------------------------------------------------------------------------------------------

void ExternalVSTModule::AssignKnobParameter (int knob, int parameter, const std::string& name, float value)
{
    // A refused call returns before `knobBeingAssigned` is reset, so the assignment stays open.
    if (parameter < 0 || knob < 0 || knob >= kKnobCount)
        return;
    auto widget = std::make_unique<KnobWidget>();
    widget->label = CleanName (name);
    widgets[knob] = std::move (widget);
    // The mapping is stored before the value is set, so the knob already points at its new
    // parameter when the value arrives.
    if (processor != nullptr)
        processor->widgetMappings[knob].store (parameter);
    const int p = kFirstWidgetParameter + knob;
    hostApi->SetParameterValue (0, p, std::clamp (value, 0.0f, 1.0f));
    if (Texture* texture = knobTextures[p])
    {
        // The texture still shows the previous knob, so it is cleared before the new one is drawn.
        texture->Clear();
        DrawKnob (p, texture, false);
    }
    knobBeingAssigned = -1;
}

// --- the parameter selector's link ------------------------------------------------------------------

void ExternalVSTModule::PluginUIKnobListener::parameterGestureChanged (int parameterIndex, bool starting)
{
    // The end of a gesture is ignored. If several controls are touched before TakeLearnedIndex is
    // called, the last one wins.
    if (starting)
        learnedIndex.store (parameterIndex);
}

void ExternalVSTModule::SelectorLink::Listen (PluginUIKnobListener& newListener)
{
    // Runs even when `newListener` is already the one listening, so it is removed before it is
    // added again and isn't registered twice.
    if (listener != nullptr)
        StopListening (*listener);
    if (module == nullptr || module->plugin == nullptr)
        return;
    for (auto* parameter : module->plugin->getParameters())
        parameter->addListener (&newListener);
    listener = &newListener;
}

void ExternalVSTModule::SelectorLink::StopListening (PluginUIKnobListener& oldListener)
{
    // A selector that has already been replaced by a later Listen must not detach its successor.
    if (listener != &oldListener)
        return;
    // Removing waits for a callback in progress on the parameter: none runs after this.
    if (module != nullptr && module->plugin != nullptr)
        for (auto* parameter : module->plugin->getParameters())
            parameter->removeListener (&oldListener);
    listener = nullptr;
}

// --- programs ------------------------------------------------------------------------------------------

std::string ExternalVSTModule::ProgramSelector::GetItemText (int index)
{
    // Names left over from a longer program list may remain past `optionCount`; this check keeps
    // them from being shown.
    return index >= 0 && index < optionCount ? options[index] : std::string();
}

void ExternalVSTModule::ProgramSelector::Set (int index)
{
    if (index < 0 || index >= optionCount)
        return;
    // The selector shows the choice at once, even when the plug-in is only told later by the
    // posted call.
    selected = index;
    changed.store (1);
    auto* instance = module->plugin;
    if (instance == nullptr)
        return;
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || manager->isThisTheMessageThread())
    {
        instance->setCurrentProgram (index);
        return;
    }
    // Posted, not waited for: the drawing thread never waits for the message thread. The module
    // (and with it the instance) is deleted on the message thread too, so the token tells
    // whether the instance is still there when the message runs.
    juce::MessageManager::callAsync ([alive = std::weak_ptr<int> (module->lifeToken), instance, index] {
        if (alive.lock() != nullptr)
            instance->setCurrentProgram (index);
    });
}

void ExternalVSTModule::ProgramSelector::Refresh()
{
    changed.store (0);
    auto* instance = module->plugin;
    if (instance == nullptr)
        return;
    module->OnMessageThread ([this, instance] {
        const int n = instance->getNumPrograms();
        // The count is kept within 1 to 128: a plug-in with 300 programs offers the first 128, and
        // one with none keeps the single "Show editor" entry.
        optionCount = n < 1 ? 1 : std::min (n, kMaxPrograms);
        options[0] = "Show editor";
        for (int i = 0; n >= 1 && i < optionCount; ++i)
            options[i] = instance->getProgramName (i).toStdString();
        selected = std::max (instance->getCurrentProgram(), 0);
    });
}

// --- state ---------------------------------------------------------------------------------------------

bool ExternalVSTModule::OnMessageThread (const std::function<void()>& call)
{
    // The result tells whether the call was made. SavePluginState reports a failure; Refresh and
    // LoadPluginState ignore it, so the earlier names or state then stand.
    return engine.CallOnMessageThread (call);
}

std::string ExternalVSTModule::SavePluginState (ByteBuffer& out, FileTree* files)
{
    if (plugin == nullptr)
        return {};
    juce::MemoryBlock state;
    // The lambda fills a local by reference, so this relies on the call being finished when
    // OnMessageThread returns.
    if (! OnMessageThread ([this, &state] { plugin->getStateInformation (state); }))
    {
        const std::string text = "Could not save the state of " + description.name.toStdString();
        hostApi->Notify (text);
        return text;
    }
    if (state.getSize() == 0)
        return {};
    if (files != nullptr)
    {
        // The slot number keeps the files of several hosted plug-ins apart within one patch.
        const std::string name = "plugin " + std::to_string (slotIndex) + ".bin";
        if (! files->WriteFile (name, state.getData(), (int64_t) state.getSize()))
        {
            const std::string text = "Could not save the state of " + description.name.toStdString() + " as \""
                                   + name + "\"";
            hostApi->Notify (text);
            return text;
        }
        // Written only after the file was stored, so the patch doesn't name a state file that
        // failed to be written.
        out.AppendKeyString ("state : ", "\"" + name + "\"", true);
        return {};
    }
    if (state.getSize() > (size_t) kMaxInlineState)
    {
        const std::string text = "Cannot share patch which contains external plugins";
        hostApi->Notify (text);
        return text;
    }
    // Uses JUCE's own base64 form, which LoadPluginState reads back with the matching
    // fromBase64Encoding.
    out.AppendKeyString ("state : ", "\"" + state.toBase64Encoding().toStdString() + "\"", true);
    return {};
}

void ExternalVSTModule::LoadPluginState (const std::string& value, FileTree* files)
{
    std::string text = value;
    // A value that isn't in quotes is ignored without a message.
    if (! stripQuotes (text))
        return;
    // The ending decides how the text is read: "plugin 3.bin" names a file, while other text is
    // taken as an inline state.
    if (text.size() >= 4 && text.size() <= 99 && text.compare (text.size() - 4, 4, ".bin") == 0)
    {
        if (files == nullptr)
            return;
        if (! external_vst_plugin_detail::IsPlainStateFileName (text))
        {
            hostApi->Notify ("Plugin state file name not allowed: " + CleanName (text));
            return;
        }
        ByteBuffer bytes;
        const std::string error = files->ReadFile (text, bytes);
        if (! error.empty())
        {
            hostApi->Notify (error);
            return;
        }
        // An empty file is not handed over, so the plug-in keeps the state it has.
        if (plugin != nullptr && bytes.used > 0)
            OnMessageThread ([this, &bytes] { plugin->setStateInformation (bytes.data, (int) bytes.used); });
        return;
    }
    juce::MemoryBlock state;
    // Text that doesn't decode also leaves the plug-in's state unchanged.
    if (state.fromBase64Encoding (juce::String (text)) && plugin != nullptr && state.getSize() > 0)
        OnMessageThread ([this, &state] { plugin->setStateInformation (state.getData(), (int) state.getSize()); });
}

// --- thumbnail -----------------------------------------------------------------------------------------

juce::Image ExternalVSTModule::ThumbnailPart (const juce::Image& image)
{
    const int width = image.getWidth();
    // A 400 x 300 image gives a 400 x 200 part with the lower 100 rows cut off; a 400 x 100 image
    // gives the same size with its last 100 rows transparent.
    const int height = width / 2;
    if (width <= 0 || height <= 0)
        return {};
    juce::Image part (juce::Image::ARGB, width, height, true);
    const int rows = std::min (height, image.getHeight());
    // Both images must be ARGB, because the row copy below counts 4 bytes per pixel. Rows are
    // copied one at a time since the two images may have different line strides.
    juce::Image source = image.convertedToFormat (juce::Image::ARGB);
    const juce::Image::BitmapData from (source, 0, 0, width, rows, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (part, 0, 0, width, rows, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < rows; ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) width * 4);
    return part;
}

juce::Image ExternalVSTModule::ThumbnailFromBytes (const void* data, size_t size, const juce::String& file,
                                                  std::string& error)
{
    error.clear();
    const auto name = file.toStdString();
    constexpr unsigned char pngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (data == nullptr || size < sizeof (pngSignature) || std::memcmp (data, pngSignature, sizeof (pngSignature)) != 0)
    {
        error = "Thumbnail " + name + " refused: not a PNG image";
        return {};
    }
    // A failed decode yields an invalid image of width 0, which ThumbnailPart turns into another
    // invalid image, so one check covers both steps.
    auto part = ThumbnailPart (DecodePngSafely (data, size));
    if (! part.isValid())
        error = "Thumbnail " + name + " refused: damaged, or larger than 16384 pixels a side";
    return part;
}

std::string ExternalVSTModule::LoadThumbnail()
{
    if (plugin == nullptr)
        return {};
    const auto file = pluginThumbnailFile (plugin->getPluginDescription().name);
    if (file == juce::File() || ! file.existsAsFile())
        return {};
    const auto path = file.getFullPathName();
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return "Thumbnail " + path.toStdString() + " could not be read";
    std::string error;
    auto part = ThumbnailFromBytes (bytes.getData(), bytes.getSize(), path, error);
    if (! part.isValid())
        return error;
    // Reached only once the image is decoded, so a refused file leaves the old texture untouched.
    // An existing texture is reused, and a new one is created only the first time.
    Texture* texture = thumbnailTexture != nullptr ? thumbnailTexture : hostApi->CreateTexture (2);
    if (texture == nullptr)
        return "Thumbnail " + path.toStdString() + ": no texture for it";
    thumbnailTexture = texture;
    texture->Clear();
    texture->SetPixelSize ((float) part.getWidth(), (float) part.getHeight());
    const juce::Image::BitmapData pixels (part, juce::Image::BitmapData::readOnly);
    texture->GetLayer (0).PixelImage (pixels.data, pixels.lineStride, part.getWidth(), part.getHeight());
    return {};
}
