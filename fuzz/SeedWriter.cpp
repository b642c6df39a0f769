// Writes the seed corpora of the fuzz targets with the program's own writers: host-state
// archives from a real controller (MakePatchArchive after loading built-in and factory
// patches), their stored forms and patch texts, the preferences and devices texts, frames
// and streams of that content, and operation sequences in the encoding of the targets that
// read one. Files of other names in the corpus folders (the reproducers) are left alone.
//
//   tonvexa_fuzz_seeds <corpus folder>      (fuzz/corpus in the source tree)
//
// xz streams come from the xz program (the program itself only decodes xz); without it the
// xz seeds are skipped.

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/NetworkPackets.h"
#include "fuzz/FuzzSupport.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/Compression.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <zstd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

juce::File corpus;
int written = 0;

void Write (const char* target, const char* name, const void* data, size_t size)
{
    const auto folder = corpus.getChildFile (target);
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    if (! file.replaceWithData (data, size) && size > 0)
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::exit (1);
    }
    if (size == 0)
        file.create();
    ++written;
}

void Write (const char* target, const char* name, const std::string& text)
{
    Write (target, name, text.data(), text.size());
}

void Write (const char* target, const char* name, const Bytes& bytes)
{
    Write (target, name, bytes.data(), bytes.size());
}

Bytes Stored (const juce::MemoryBlock& state)
{
    ByteBuffer content;
    if (! decompressBuffer (static_cast<const uint8_t*> (state.getData()), (uint32_t) state.getSize(), 1, content).empty())
        return {};
    return Bytes (content.data, content.data + content.used);
}

// The text of the archive's only ".patch" entry.
std::string PatchText (const Bytes& stored)
{
    auto tree = readArchiveFromBlock (stored.data(), stored.size());
    if (tree == nullptr)
        return {};
    std::vector<std::string> names;
    if (tree->List (names, false, ".patch") != 1)
        return {};
    ByteBuffer text;
    (void) tree->ReadFile (names[0], text);
    return text.ToString();
}

Bytes RunXz (const std::string& content)
{
    const auto input = juce::File::createTempFile (".seed");
    input.replaceWithData (content.data(), content.size());
    juce::ChildProcess xz;
    Bytes stream;
    if (xz.start (juce::StringArray { "xz", "-k", "-f", "-T1", input.getFullPathName() }) && xz.waitForProcessToFinish (20000)
        && xz.getExitCode() == 0)
    {
        juce::MemoryBlock block;
        const juce::File output (input.getFullPathName() + ".xz");
        output.loadFileAsData (block);
        output.deleteFile();
        stream.assign (static_cast<const uint8_t*> (block.getData()),
                       static_cast<const uint8_t*> (block.getData()) + block.getSize());
    }
    input.deleteFile();
    return stream;
}

// --- Encodings of the targets that read operations --------------------------------------------

template <typename T>
void Put (Bytes& out, T value)
{
    const auto* p = reinterpret_cast<const uint8_t*> (&value);
    out.insert (out.end(), p, p + sizeof (T));
}

// ByteBufferFuzz: a flag byte (odd: the first buffer), an operation byte, its arguments.
Bytes ByteBufferOperations()
{
    Bytes out;
    auto op = [&out] (int operation) {
        out.push_back (1);
        out.push_back ((uint8_t) operation);
    };
    op (0), Put<int32_t> (out, 'x');
    op (1), Put<int32_t> (out, 70000);
    op (2), Put<int32_t> (out, -40000);
    op (3), Put<float> (out, 1.5f);
    op (4), Put<int32_t> (out, -7);
    op (5), Put<uint64_t> (out, 0x0123456789abcdefull);
    op (6), Put<int16_t> (out, 5), out.insert (out.end(), { 'b', 'y', 't', 'e', 's' });
    op (7), out.push_back (1);
    op (8), Put<uint32_t> (out, 2), Put<int32_t> (out, 1), Put<int32_t> (out, 2);
    op (9), Put<uint32_t> (out, 4), out.insert (out.end(), { 'r', 'o', 'w', 's' }), out.push_back (1);
    op (11), Put<int32_t> (out, 12);
    op (12), Put<double> (out, 0.25), out.push_back (1);
    op (13), Put<int32_t> (out, 7), Put<uint32_t> (out, 6);
    op (14), Put<uint32_t> (out, 7), out.insert (out.end(), { 'k', 'n', 'o', 'b', ' ', ':', ' ' }), out.push_back (1),
        out.push_back (0), Put<int32_t> (out, 64);
    op (18), Put<int64_t> (out, 100), Put<uint32_t> (out, 0);
    op (19);
    op (20), Put<int32_t> (out, 3);
    op (21), Put<int32_t> (out, 10);
    op (22), Put<uint32_t> (out, 8);
    op (23), out.push_back (0);
    op (17);
    return out;
}

// IncomingNotesFuzz: the module's settings, then steps (0 MIDI block, 1 network record,
// 2 merge).
Bytes IncomingNotesSteps (const std::vector<juce::MidiMessage>& messages, bool withRecord)
{
    Bytes out;
    out.push_back (2);                 // bend range
    out.push_back (48);                // master bend range
    Put<uint32_t> (out, 1);            // format 0, "MIDI 1.0" (read as -1 + value % 5)
    out.push_back (1);                 // string channels given
    for (int s = 0; s < 6; ++s)
        Put<uint32_t> (out, (uint32_t) (s + 1));
    for (int step = 0; step < 3; ++step)
    {
        out.push_back (0);
        Put<uint32_t> (out, (uint32_t) messages.size());
        for (const auto& m : messages)
        {
            out.push_back (0);  // short messages (up to 3 bytes)
            Put<uint32_t> (out, (uint32_t) m.getRawDataSize() - 1);
            out.insert (out.end(), m.getRawData(), m.getRawData() + m.getRawDataSize());
        }
        out.push_back (2);
    }
    if (withRecord)
    {
        // Zeroed first: the record's padding bytes go into the seed too.
        DedoridFrame::Voice record;
        std::memset (static_cast<void*> (&record), 0, sizeof (record));
        record.Start (7001, 64, 64.2f, 300.0f, 0.6f, 0, 3);
        out.push_back (1);
        Put (out, record);
        out.push_back (1);
        record.PushValues (64.0f, 65.0f, 200.0f, 0.4f);
        out.push_back (1);
        Put (out, record);
        out.push_back (0);
    }
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tonvexa_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    corpus = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    auto& controller = tonvexa::fuzz::SharedProcessor().GetController();

    // Host state of a built-in patch, the introduction and a factory patch.
    std::vector<std::pair<std::string, juce::MemoryBlock>> states;
    auto save = [&] (const std::string& name) {
        juce::MemoryBlock state;
        controller.MakePatchArchive (name, state, false);
        states.emplace_back (name, state);
    };
    std::string message;
    (void) controller.LoadPatch ("", message);
    save ("Default");
    (void) controller.LoadPatch ("INTRODUCTION", message);
    save ("Introduction");
    const auto factory = juce::File (TONVEXA_SOURCE_DIR).getChildFile ("patch/resources/factory/Guitars/Edgy Guitar.txt");
    const auto patchFile = juce::File (juce::String (std::getenv ("TONVEXA_DATA_DIR"))).getChildFile ("Edgy Guitar.patch");
    patchFile.replaceWithText (factory.loadFileAsString());
    if (! controller.LoadPatch (patchFile.getFullPathName().toStdString(), message))
    {
        std::fprintf (stderr, "factory patch did not load: %s\n", message.c_str());
        return 1;
    }
    save ("Edgy Guitar");

    for (const auto& [name, state] : states)
    {
        const auto file = name + ".state";
        Write ("host_state", file.c_str(), state.getData(), state.getSize());
        Write ("zstd", file.c_str(), state.getData(), state.getSize());
        const auto stored = Stored (state);
        Write ("patch_archive", (name + ".stored").c_str(), stored);
        Write ("patch_text", (name + ".patch").c_str(), PatchText (stored));
    }
    // The network sender's datagrams: note packets of no, one and sixteen voices, and an audio
    // packet of each channel count.
    {
        DedoridFrame frame;
        frame.Clear();
        Bytes packet (NetworkPackets::kMaxNotePacketBytes);
        for (const int count : { 0, 1, 16 })
        {
            for (int v = frame.voiceCount; v < count; ++v)
            {
                frame.voices[v].Start (500 + v, 40 + v, 40.0f + v, 80.0f, 0.5f, 0, v % 6);
                frame.voices[v].PushValues (40.3f + v, 40.3f + v, 90.0f, 0.4f);
                for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
                {
                    frame.voices[v].harmonics[h].frequency = 82.4 * (h + 1);
                    frame.voices[v].harmonics[h].amplitude = 1.0f / (float) (h + 1);
                }
            }
            frame.voiceCount = count;
            const int length = NetworkPackets::WriteNotePacket (frame, 123456u, packet.data());
            Write ("network_datagram", ("notes-" + std::to_string (count)).c_str(), packet.data(), (size_t) length);
        }
        Bytes audio (NetworkPackets::kMaxAudioPacketBytes);
        for (const auto format : { DedoridAudioBlock::Mono, DedoridAudioBlock::Stereo, DedoridAudioBlock::EightChannel })
        {
            DedoridAudioBlock block (128);
            float* first = format == DedoridAudioBlock::Mono     ? block.MakeMono()->samples
                           : format == DedoridAudioBlock::Stereo ? block.MakeStereo()->left
                                                                 : EightChannelSamples (*block.MakeEightChannel(), 0);
            for (int i = 0; i < 128; ++i)
                first[i] = std::sin (0.1f * (float) i);
            const int length = NetworkPackets::WriteAudioPacket (9u, block, audio.data());
            Write ("network_datagram", ("audio-" + std::to_string (length)).c_str(), audio.data(), (size_t) length);
        }
    }

    const auto patchText = PatchText (Stored (states.back().second));

    // The preferences and devices files as the controller writes them, with values set.
    controller.GetModuleAPI().SetInstrumentKind (50);
    controller.SetSetting ("networking", "enabled");
    controller.SetWindowSize (1024, 700);
    const auto preferences = controller.MakePreferencesText();
    Write ("preferences", "tonvexa 3.txt", preferences);
    Write ("patch_text", "tonvexa 3.txt", preferences);
    Write ("patch_text", "devices.txt", controller.MakeAudioDeviceText());
    Write ("devices_file", "devices.txt",
           std::string ("audio devices : Devices\n{\n   dedicated input device : \"Hex Interface\"\n"
                        "   dedicated input channels : 255\n}\n"));

    // The style file in the layout the graphics settings view writes.
    Write ("style", "style.txt",
           std::string ("style : Style\n{\n   depth : default\n   brightness : 0.200000\n   lineheight : 1.000000\n"
                        "   font default : \"Sans\"\n   keys arrows : patch\n   thumbs : enabled\n}\n"));

    // A frame without a recorded size, and xz streams of a patch text.
    {
        Bytes frame (ZSTD_compressBound (patchText.size()));
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter (context, ZSTD_c_contentSizeFlag, 0);
        frame.resize (ZSTD_compress2 (context, frame.data(), frame.size(), patchText.data(), patchText.size()));
        ZSTD_freeCCtx (context);
        Write ("zstd", "unsized.zst", frame);
    }
    if (const auto stream = RunXz (patchText); ! stream.empty())
        Write ("xz", "patch.xz", stream);
    else
        std::fprintf (stderr, "xz not found: no xz stream seeds\n");
    {
        // One uncompressed chunk of 5 bytes, end marker and padding: the smallest block.
        Bytes handMade (24, 0);
        handMade[12] = 2;
        const uint8_t chunk[] { 1, 0, 4, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0 };
        handMade.insert (handMade.end(), std::begin (chunk), std::end (chunk));
        Write ("xz", "uncompressed-chunk.xz", handMade);
    }

    Write ("byte_buffer", "every-operation", ByteBufferOperations());

    const std::vector<juce::MidiMessage> notes {
        juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100),   juce::MidiMessage::pitchWheel (2, 9000),
        juce::MidiMessage::channelPressureChange (2, 80),      juce::MidiMessage::controllerEvent (2, 74, 90),
        juce::MidiMessage::aftertouchChange (2, 64, 30),       juce::MidiMessage::noteOn (3, 52, (juce::uint8) 90),
        juce::MidiMessage::noteOff (2, 64),
    };
    Write ("incoming_notes", "midi-and-network", IncomingNotesSteps (notes, true));

    Write ("audio_regions", "take1.sfz",
           std::string ("<group>\n<region> sample=take1.wav pitch_keycenter=64 offset=0 end=22050 lokey=64 hikey=64\n"
                        "<region> sample=\"take 1.wav\" pitch_keycenter=52 offset=22050 end=44100 loop_start=0 loop_end=9\n"));

    for (const char* name : { "1_12345", "100_7", "1_18446744073709551615", "Cabinet" })
        Write ("factory_names", name, std::string (name));
    Write ("factory_names", "absolute-path", std::string ("C:\\Patches\\Blues Lead.patch"));

    std::printf ("%d seed files written to %s\n", written, corpus.getFullPathName().toRawUTF8());
    return 0;
}
