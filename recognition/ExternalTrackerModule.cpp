/*
 * Turns queued MIDI messages into note frames for the patch, optionally measuring each note's
 * level and brightness from the audio. MIDI callbacks and the audio thread only push into
 * midiQueue; TrackBlock128 drains it, updates midiFrame and, with the audio feed on, mirrors its
 * voices into audioFrame. The selectors write the settings that TrackBlock128 picks up at its next
 * block, and stringActive carries the sounding strings back to the panel. StartTracking has to set
 * the rate before any block yields a frame. Settings travel through a preferences file of their
 * own, written by Save and read by Load.
 */
#include "recognition/ExternalTrackerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace external_tracker_detail
{
// The entry's integer when it holds exactly one value, else 0 (also when it is no integer).
int IntOf (const PatchNode& entry)
{
    return entry.ChildCount() == 1 ? PatchNode::IntValueIfFits (*entry.Child (0)).value_or (0) : 0;
}

// Maps a selector item to its bend range. ItemOf is the inverse and the label arrays in
// GetItemText follow the same order, so all of them must change together.
constexpr int kBendRanges[5] = { 0, 2, 4, 12, 48 };
} // namespace external_tracker_detail

// --- selectors -------------------------------------------------------------------------------

std::string ExternalTrackerModule::MidiFormatSelector::GetItemText (int index)
{
    static const char* const labels[] = { "MIDI 1.0", "multi-channel MIDI", "MIDI-MPE" };
    return index >= 0 && index < 3 ? labels[index] : "-";
}
// The item index is itself the stored format and the number written to the preferences, so
// reordering the labels would change the meaning of saved files.
void ExternalTrackerModule::MidiFormatSelector::Set (int index) { owner.format.exchange (index); }
int ExternalTrackerModule::MidiFormatSelector::Get() { return owner.format.load(); }

std::string ExternalTrackerModule::AudioInformationSelector::GetItemText (int index)
{
    static const char* const labels[] = { "with no audio", "with its audio feed in" };
    return index >= 0 && index < 2 ? labels[index] : "-";
}
void ExternalTrackerModule::AudioInformationSelector::Set (int index) { owner.audioFeed.exchange (index); }
int ExternalTrackerModule::AudioInformationSelector::Get() { return owner.audioFeed.load(); }

std::string ExternalTrackerModule::BendRangeSelector::GetItemText (int index)
{
    static const char* const notes[] = { "with no bends sent", "with bend range 2", "with bend range 4",
                                         "with bend range 12", "with bend range 48" };
    static const char* const masters[] = { "no master bends", "master bend range 2", "master bend range 4",
                                           "master bend range 12", "master bend range 48" };
    if (index < 0 || index >= 5)
        return "-";
    return master ? masters[index] : notes[index];
}
void ExternalTrackerModule::BendRangeSelector::Set (int index)
{
    // The range is stored, not the item: item 3 stores 12, and Get turns 12 back into 3. An index
    // outside the list takes the nearest end, so 7 stores 48.
    const int range = external_tracker_detail::kBendRanges[std::clamp (index, 0, 4)];
    (master ? owner.masterBendRange : owner.bendRange) = range;
}
int ExternalTrackerModule::BendRangeSelector::Get() { return ItemOf (master ? owner.masterBendRange : owner.bendRange); }
int ExternalTrackerModule::BendRangeSelector::ItemOf (int range) noexcept
{
    switch (range)
    {
        case 2: return 1;
        case 4: return 2;
        case 12: return 3;
        case 48: return 4;
        default: return 0;
    }
}

std::string ExternalTrackerModule::StringInformationSelector::GetItemText (int index)
{
    static const char* const labels[] = { "keyboard-like controller", "stringed controller" };
    return index >= 0 && index < 2 ? labels[index] : "-";
}
void ExternalTrackerModule::StringInformationSelector::Set (int index) { owner.stringed.exchange (index); }
int ExternalTrackerModule::StringInformationSelector::Get() { return owner.stringed.load(); }

std::string ExternalTrackerModule::StringMidiChannelSelector::GetItemText (int index)
{
    return index >= 0 && index < 16 ? "CH " + std::to_string (index + 1) : "?";
}
void ExternalTrackerModule::StringMidiChannelSelector::Set (int index)
{
    // Channels are stored from 1 and items counted from 0: item 6 stores channel 7, shown as "CH
    // 7", and Get takes the 1 off again.
    owner.stringChannels[string] = std::clamp (index, 0, 15) + 1;
}
int ExternalTrackerModule::StringMidiChannelSelector::Get() { return owner.stringChannels[string] - 1; }
float ExternalTrackerModule::StringMidiChannelSelector::GetHighlight (const Sprite& sprite, const MouseState& mouse)
{
    // TrackBlock128 sets the flag on its own thread, hence the atomic load; a silent string keeps
    // the base's highlight.
    return owner.stringActive[string].load() != 0 ? 1.0f : DarkSlotMachineSelector::GetHighlight (sprite, mouse);
}

// --- construction ----------------------------------------------------------------------------

ExternalTrackerModule::ExternalTrackerModule (ModuleAPI& api, EngineServices& engine, const LoadData& data,
                                              bool threaded)
    : DirectInputThreadedDedoridModule (api, &engine, 6, 1, threaded),
      AbstractMIDIInputModule (api, engine, 6),
      core (api, kLowestFrequency)
{
    midiFrame.Clear();
    audioFrame.Clear();
    // Sixteen bytes for each queue slot cover three data bytes and the header JUCE puts before
    // each event, so a full queue fits without the buffer growing during tracking.
    blockMessages.ensureSize ((size_t) kQueueSize * 16);
    for (int s = 0; s < kStrings; ++s)
    {
        stringChannelSelectors[(size_t) s] = std::make_unique<StringMidiChannelSelector> (*this, s);
        stringChannelLabels[(size_t) s] = api.NewTexture (0);
    }
    // The list holds the addresses of the members, so that the loop can assign the pointers
    // themselves.
    for (Texture** t : { &deviceLabel, &formatLabel, &audioLabel, &bendRangeLabel, &masterBendLabel, &stringedLabel,
                         &settingsIcon, &highStringLabel, &lowStringLabel })
        *t = api.NewTexture (0);
    api.SetInstrumentKind (10);

    if (settingsIcon != nullptr)
    {
        // A gear: a ring of eight teeth around a hole.
        static const char* const kGear =
            "M11 1h2l.6 2.6 1.9.8 2.3-1.4 1.4 1.4-1.4 2.3.8 1.9L21 11v2l-2.6.6-.8 1.9 1.4 2.3-1.4 1.4-2.3-1.4"
            "-1.9.8L13 21h-2l-.6-2.6-1.9-.8-2.3 1.4-1.4-1.4 1.4-2.3-.8-1.9L3 13v-2l2.6-.6.8-1.9-1.4-2.3 1.4-1.4"
            " 2.3 1.4 1.9-.8zM12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 1 0 0-7z";
        const ModuleStyle& style = GetStyle();
        auto& layer = settingsIcon->GetLayer (0);
        layer.SetColour (GreyColour (style.flat != 0 ? style.knobGrey : 0.2f));
        layer.SvgPath (kGear, 0.0f, 0.2f, 1.0f, 0.6f);
    }

    // Load returns true whenever a settings block is present, so LoadState runs only without one.
    // This stays at the end because loading overwrites defaults and uses the selectors.
    if (data.settings == nullptr || ! Load (data))
        LoadState (data.state, data.stateSize);
}

ExternalTrackerModule::~ExternalTrackerModule()
{
    // The worker uses the frames and the core: it ends before they go.
    DirectInputThreadedDedoridModule::Stop();
}

// --- threads ---------------------------------------------------------------------------------

void ExternalTrackerModule::HandleIncomingMidi (const std::string&, const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    // Three bytes is all that QueuedMidi holds. Longer messages, such as system exclusive, are
    // skipped here without counting as dropped.
    if (size < 1 || size > 3)
        return;
    QueuedMidi entry;
    std::copy_n (message.getRawData(), size, entry.bytes);
    entry.size = (std::uint8_t) size;
    if (! midiQueue.TryPush (entry))
        droppedMidi.fetch_add (1, std::memory_order_relaxed);
}

DedoridFrame* ExternalTrackerModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    // The host's messages are queued before the base runs, so a block tracked during this call can
    // already see them. Their sample positions are not kept, only their order.
    if (IsDawInput())
        if (const juce::MidiBuffer* host = engine != nullptr ? engine->GetBlockMidi() : nullptr)
            for (const auto metadata : *host)
            {
                if (metadata.numBytes < 1 || metadata.numBytes > 3)
                    continue;
                QueuedMidi entry;
                std::copy_n (metadata.data, metadata.numBytes, entry.bytes);
                entry.size = (std::uint8_t) metadata.numBytes;
                if (! midiQueue.TryPush (entry))
                    droppedMidi.fetch_add (1, std::memory_order_relaxed);
            }
    return DirectInputThreadedDedoridModule::ProcessAudio (block, incoming);
}

void ExternalTrackerModule::StartTracking (int rate)
{
    sampleRate = rate;
    core.SetSampleRate (rate);
}

DedoridFrame* ExternalTrackerModule::TrackBlock128 (DedoridAudioBlock* block)
{
    // The rate is 0 until StartTracking, and the division below needs it to be positive.
    if (block == nullptr || sampleRate <= 0.0)
        return nullptr;
    // At 48000 Hz, 128 samples last about 2.67 ms. Both frames get the value because either may be
    // the one returned.
    const float blockMs = (float) (block->sampleCount / sampleRate * 1000.0);
    for (DedoridFrame* f : { &midiFrame, &audioFrame })
    {
        f->blockMs = blockMs;
        f->reserved = 2;
    }

    blockMessages.clear();
    QueuedMidi entry;
    int position = 0;
    // The position is an arrival counter, not a sample offset. MidiBuffer sorts by position, so
    // rising numbers keep the order of the queue.
    while (midiQueue.TryPop (entry))
        blockMessages.addEvent (entry.bytes, entry.size, position++);

    // Each setting is loaded once, so the conversion and the comparison further down agree even if
    // the panel changes it in the middle of the block.
    const int currentFormat = format.load();
    const int currentStringed = stringed.load();
    // channelState and noteChannels persist between blocks, as a note may start in one block and
    // bend or end in a later one. The string map is passed only for a stringed controller.
    ConvertMidiToFrame (blockMessages, midiFrame, channelState, noteChannels, bendRange, masterBendRange,
                        currentStringed != 0 ? stringChannels : nullptr, currentFormat);

    DedoridFrame* result = &midiFrame;
    if (audioFeed.load() != 0)
    {
        const int count = std::min (block->sampleCount, 256);
        block->SumToMono (monoMix);
        // This comes before the HarmonicSum calls below, so that they measure the current block.
        core.UpdateSpectrum (monoMix, count);

        for (int i = 0; i < midiFrame.voiceCount; ++i)
        {
            const auto& v = midiFrame.voices[i];
            // New notes and notes not measured yet (a voice never doubles an id).
            if (audioFrame.FindVoice (v.nid) != nullptr)
                continue;
            const float f = (float) MidiToHz (v.pitch.Current());
            const float level = std::sqrt (core.HarmonicSum (f).sum) * 200.0f;
            // At most eight voices are mirrored. A note that finds no room is still missing from
            // audioFrame at the next block, so it is tried again for as long as it sounds.
            if (audioFrame.voiceCount <= 7)
                audioFrame.AddVoice (v.nid, v.string, v.note, level, 0);
        }
        int kept = 0;
        // Voices added just above pass through here too, so a new note gets its first values in
        // the same block. Pitch comes from the MIDI voice; level and brightness come from the
        // audio.
        for (int i = 0; i < audioFrame.voiceCount; ++i)
        {
            auto& w = audioFrame.voices[i];
            const auto* d = midiFrame.FindVoice (w.nid);
            if (d == nullptr)
                continue;
            const float f = (float) MidiToHz (d->pitch.Current());
            w.PushValues (d->inputPitch, d->pitch.Current(), std::sqrt (core.HarmonicSum (f).sum) * 200.0f,
                          core.HarmonicBrightnessAt (f));
            keptIds[kept++] = w.nid;
        }
        // Ended notes are removed only after the loop, which keeps the indices stable while it
        // runs.
        audioFrame.RemoveVoicesNotIn (keptIds, kept);
        result = &audioFrame;
    }

    // Voices made under the old mode must not live on under the new one. The result is a pointer
    // to one of these frames, so the block of the change returns an empty frame. The initial -1
    // makes the first block count as a change for any selector value.
    if (currentFormat != lastFormat || currentStringed != lastStringed)
    {
        midiFrame.voiceCount = 0;
        audioFrame.voiceCount = 0;
        lastFormat = currentFormat;
        lastStringed = currentStringed;
    }

    for (auto& a : stringActive)
        a.exchange (0);
    // Only the first six voices are looked at, and a voice whose string lies outside 0 to 5 lights
    // nothing.
    for (int i = 0; i < std::min (result->voiceCount, 6); ++i)
    {
        const int s = result->voices[i].string;
        if (s >= 0 && s < kStrings)
            stringActive[s].exchange (1);
    }
    return result;
}

bool ExternalTrackerModule::Stop()
{
    ReleaseDeviceListConnection();
    return DirectInputThreadedDedoridModule::Stop();
}

// --- preferences -----------------------------------------------------------------------------

bool ExternalTrackerModule::Save (ByteBuffer&)
{
    // A failed write is reported to the user, yet the caller still gets true. The byte buffer of
    // the patch is left untouched.
    const auto error = writeAppDataTextFile (kPreferencesPath, MakePreferencesText(), true);
    if (! error.empty())
        inputApi.Notify (error);
    return true;
}

std::string ExternalTrackerModule::MakePreferencesText()
{
    ByteBuffer out;
    out.AppendKeyString ("external tracker : ", "External Tracker", true);
    out.AppendString ("{\n");
    AppendDeviceBlocks (out);
    out.AppendKeyInt ("format : ", format.load(), true);
    out.AppendKeyInt ("stringed : ", stringed.load(), true);
    out.AppendKeyInt ("audio : ", audioFeed.load(), true);
    out.AppendKeyInt ("bend range : ", bendRange, true);
    // A range of 0 is left out. Loading skips missing keys, so a new module then keeps its default
    // of 0.
    if (masterBendRange > 0)
        out.AppendKeyInt ("master bend range : ", masterBendRange, true);
    out.AppendString ("}\n");
    return out.ToIndentedString();
}

bool ExternalTrackerModule::Load (const LoadData& data)
{
    // The file is applied even when the load data has no settings block; the return value tells
    // only whether that block exists, not whether a file was found.
    if (const auto root = readAppDataSettings (kPreferencesPath))
        LoadPreferencesFrom (*root);
    return data.settings != nullptr;
}

void ExternalTrackerModule::LoadPreferencesFrom (const PatchNode& root)
{
    using external_tracker_detail::IntOf;
    // Keys missing from the file keep their present values, and a repeated key ends with its last
    // value. An entry without exactly one integer sets 0. The names must match those written by
    // MakePreferencesText.
    for (const auto& entry : root.children)
    {
        if (entry->name == "audio")
            audioFeed.exchange (IntOf (*entry));
        else if (entry->name == "format")
            format.exchange (IntOf (*entry));
        else if (entry->name == "stringed")
            stringed.exchange (IntOf (*entry));
        else if (entry->name == "bend range")
            bendRange = IntOf (*entry);
        else if (entry->name == "master bend range")
            masterBendRange = IntOf (*entry);
        else if (entry->name == "device")
        {
            // A device block hides the settings rows, whatever it names.
            settingsShown.store (false);
            LoadDeviceBlock (*entry);
        }
    }
    // The values above were stored directly rather than through the selectors' Set, so the
    // selectors have to be invalidated by hand.
    GetDeviceSelector().Invalidate();
    for (DedoridModule::SlotMachineSelector* s :
         std::initializer_list<DedoridModule::SlotMachineSelector*> { &formatSelector, &audioSelector, &bendRangeSelector,
                                                                       &masterBendSelector, &stringedSelector })
        s->Invalidate();
}
