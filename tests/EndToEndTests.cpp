// The whole road in one process: plucked-string audio into the processor a plug-in host
// creates, a patch of tracker -> "Chain" -> "MIDI Output" (direct output), and the MIDI the
// host receives back, scored against the notes that were played.
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "engine/ProcessorSlot.h"
#include "framework/ModuleFactory.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ThreadedDedoridModule.h"
#include "modules/midi/MIDIOutputModule.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace end_to_end_tests
{
// A patch file: the tracker in slot 1, a chain, and MIDI output to the host (multichannel,
// bend range 12 semitones, so each note's pitch can be read from its channel's bend).
constexpr const char* patchText = "\"EndToEnd\" : Patch\n"
                                  "{\n"
                                  "   host 34 : Patch Settings\n"
                                  "   {\n"
                                  "   }\n"
                                  "   tracker : Tonvexa 3\n"
                                  "   {\n"
                                  "   }\n"
                                  "   host 5 : Chain\n"
                                  "   {\n"
                                  "   }\n"
                                  "   host 11 : MIDI Output\n"
                                  "   {\n"
                                  "      mode : multichannel\n"
                                  "      bendrange : 12\n"
                                  "      device : \"Direct MIDI output\"\n"
                                  "   }\n"
                                  "}\n";
constexpr double bendRange = 12.0;

// A note as the host saw it: key plus the channel's bend at the note-on, in fractional notes.
struct HeardNote
{
    double pitch = 0.0;
    int key = 0, channel = 0;
    double on = 0.0, off = -1.0; // seconds; off < 0 while sounding
};

struct RoadResult
{
    std::vector<HeardNote> notes;
    std::string loadMessage;
    bool loaded = false;
    bool outputOpen = false;
};

// Runs the audio through a processor made as the VST3 wrapper makes it. After each host
// block the test waits (bounded, polling) until the tracker's worker has taken every whole
// tracker block, so the result does not depend on how fast the machine is.
RoadResult RunRoad (const std::vector<float>& audio, double rate, int block)
{
    RoadResult result;
    ProcessorSlot::SetFactory (&CreateVST);
    const auto previous = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<Tv2AudioProcessor> processor (static_cast<Tv2AudioProcessor*> (createPluginFilter()));
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous;

    const auto patch = tonvexa::test::dataFolder().getChildFile ("EndToEnd.patch");
    patch.replaceWithText (patchText);
    result.loaded = processor->GetController().LoadPatch (patch.getFullPathName().toStdString(), result.loadMessage);

    // "MIDI Output" opens its device on a message-thread timer after loading: run the message
    // loop until it has (bounded), as a host's message thread would.
    MIDIOutputModule* output = nullptr;
    if (auto slot = processor->GetController().GetSlotProcessor (11))
        if (auto* host = dynamic_cast<ModuleHostProcessor*> (slot.get()))
            output = dynamic_cast<MIDIOutputModule*> (host->GetModule());
    for (int i = 0; i < 250 && output != nullptr && output->GetCurrentDevice() == nullptr; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    result.outputOpen = output != nullptr && output->GetCurrentDevice() != nullptr;

    processor->setRateAndBufferSizeDetails (rate, block);
    processor->prepareToPlay (rate, block);

    ThreadedDedoridModule* tracker = nullptr;
    if (auto slot = processor->GetController().GetSlotProcessor (1))
        if (auto* host = dynamic_cast<ModuleHostProcessor*> (slot.get()))
            tracker = dynamic_cast<ThreadedDedoridModule*> (host->GetModule());

    double bend[16] {};
    std::vector<size_t> sounding;
    juce::AudioBuffer<float> buffer (juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < audio.size(); start += (size_t) block)
    {
        buffer.clear();
        const int n = (int) std::min ((size_t) block, audio.size() - start);
        buffer.copyFrom (0, 0, audio.data() + start, n);
        midi.clear();
        processor->processBlock (buffer, midi);
        for (const auto metadata : midi)
        {
            const auto m = metadata.getMessage();
            const int ch = m.getChannel() - 1;
            const double t = (double) (start + (size_t) metadata.samplePosition) / rate;
            if (ch < 0)
                continue;
            if (m.isPitchWheel())
                bend[ch] = (m.getPitchWheelValue() - 8192) / 8192.0 * bendRange;
            else if (m.isNoteOn())
            {
                result.notes.push_back ({ m.getNoteNumber() + bend[ch], m.getNoteNumber(), ch, t, -1.0 });
                sounding.push_back (result.notes.size() - 1);
            }
            else if (m.isNoteOff())
            {
                auto it = std::find_if (sounding.begin(), sounding.end(), [&] (size_t i) {
                    return result.notes[i].key == m.getNoteNumber() && result.notes[i].channel == ch;
                });
                if (it != sounding.end())
                {
                    result.notes[*it].off = t;
                    sounding.erase (it);
                }
            }
        }
        if (tracker != nullptr && tracker->useThread)
        {
            const int trackerBlock = tracker->GetTrackerBlockSize();
            for (int i = 0; i < 2000 && tracker->inputRings[0].GetNumReady() >= trackerBlock; ++i)
                std::this_thread::sleep_for (std::chrono::microseconds (250));
        }
    }
    processor->releaseResources();
    return result;
}

struct Reference
{
    double onset, end;
    int note;
};

struct Score
{
    int matched = 0, extra = 0, offsMatched = 0;
    std::vector<std::string> problems;
};

// Matches each reference note to the earliest unused heard note within 50 cents and within
// -10 ms .. +50 ms of the onset (references in onset order); checks matched note-offs against
// -30 ms .. +300 ms of the note's end.
Score ScoreNotes (const std::vector<Reference>& references, const std::vector<HeardNote>& heard)
{
    Score score;
    std::vector<bool> used (heard.size(), false);
    for (const auto& r : references)
    {
        size_t best = heard.size();
        for (size_t i = 0; i < heard.size(); ++i)
            if (! used[i] && std::fabs (heard[i].pitch - r.note) <= 0.5 && heard[i].on >= r.onset - 0.010
                && heard[i].on <= r.onset + 0.050)
            {
                best = i;
                break;
            }
        if (best == heard.size())
        {
            score.problems.push_back ("note " + std::to_string (r.note) + " at " + std::to_string (r.onset) + " s not heard");
            continue;
        }
        used[best] = true;
        ++score.matched;
        const double off = heard[best].off;
        if (off >= r.end - 0.030 && off <= r.end + 0.300)
            ++score.offsMatched;
        else
            score.problems.push_back ("note " + std::to_string (r.note) + " ended at " + std::to_string (off) + " s, expected "
                                      + std::to_string (r.end));
    }
    for (size_t i = 0; i < heard.size(); ++i)
        if (! used[i])
        {
            ++score.extra;
            score.problems.push_back ("extra note " + std::to_string (heard[i].pitch) + " at " + std::to_string (heard[i].on) + " s");
        }
    return score;
}

std::string Describe (const std::vector<HeardNote>& heard)
{
    std::string text;
    for (const auto& h : heard)
        text += "  " + std::to_string (h.pitch) + " on " + std::to_string (h.on) + " off " + std::to_string (h.off) + "\n";
    return text;
}

struct RoadCase
{
    std::string name;
    double rate;
    int block;
    std::vector<double> notes; // played one after another, 0.4 s each, 0.1 s apart
    // Whether notes beyond the played ones fail the case. Off, extra notes may only be the
    // recognizers' known ghosts: harmonics (2nd to 16th) of a note sounding at that time.
    bool noExtras = true;
};

void PrintTo (const RoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndToEnd : public ::testing::TestWithParam<RoadCase>
{
};

TEST_P (EndToEnd, SinglePlucksComeOutAsTheirNotes)
{
    const RoadCase& c = GetParam();
    std::vector<tonvexa::test::PluckedNote> plucks;
    std::vector<Reference> references;
    double t = 0.2;
    for (double note : c.notes)
    {
        plucks.push_back ({ t, note, 0.4, 0.5f });
        references.push_back ({ t, t + 0.4, (int) note });
        t += 0.5;
    }
    const auto audio = tonvexa::test::RenderPluckedStrings (plucks, c.rate, t + 0.5);
    const auto road = RunRoad (audio, c.rate, c.block);
    ASSERT_TRUE (road.loaded) << road.loadMessage;
    ASSERT_TRUE (road.outputOpen);

    const auto score = ScoreNotes (references, road.notes);
    std::string problems;
    for (const auto& p : score.problems)
        problems += p + "\n";
    EXPECT_EQ (score.matched, (int) references.size()) << problems << Describe (road.notes);
    EXPECT_EQ (score.offsMatched, (int) references.size()) << problems << Describe (road.notes);
    if (c.noExtras)
        EXPECT_EQ (score.extra, 0) << problems << Describe (road.notes);
    for (const auto& h : road.notes)
    {
        const bool ghost = std::any_of (references.begin(), references.end(), [&] (const Reference& r) {
            if (h.on < r.onset - 0.010 || h.on > r.end)
                return false;
            for (int k = 1; k <= 16; ++k)
                if (std::fabs (h.pitch - (r.note + 12.0 * std::log2 ((double) k))) <= 0.5)
                    return true;
            return false;
        });
        EXPECT_TRUE (ghost) << "note " << h.pitch << " at " << h.on << " s is no played note nor a harmonic of one";
    }
    for (const auto& h : road.notes)
        EXPECT_GE (h.off, 0.0) << "note " << h.key << " still sounding at the end";
}

INSTANTIATE_TEST_SUITE_P (Plucks, EndToEnd,
                          ::testing::Values (RoadCase { "E4_48k_256", 48000.0, 256, { 64.0 } },
                                             RoadCase { "E4_B3_48k_128", 48000.0, 128, { 64.0, 59.0 } },
                                             RoadCase { "E4_44k_441", 44100.0, 441, { 64.0 } },
                                             // The six open strings: each is heard, but the lower
                                             // ones also bring harmonic ghost notes.
                                             RoadCase { "Strings_44k_128", 44100.0, 128, { 40, 45, 50, 55, 59, 64 }, false },
                                             RoadCase { "Strings_48k_256", 48000.0, 256, { 40, 45, 50, 55, 59, 64 }, false }),
                          [] (const ::testing::TestParamInfo<RoadCase>& info) { return info.param.name; });
} // namespace end_to_end_tests
