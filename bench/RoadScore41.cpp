#include "bench/RoadScore41.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace road_score41_detail
{
constexpr int ticksPerQuarter = 960;
constexpr double ticksPerSecond = ticksPerQuarter * 2.0; // 120 bpm: a quarter is 0.5 s
constexpr double tailSeconds = 1.0;

double Ticks (double seconds)
{
    return std::round (seconds * ticksPerSecond);
}
} // namespace road_score41_detail

namespace tonvexa::bench
{
std::vector<ScoreNote> Score41()
{
    std::vector<ScoreNote> score;
    // Single notes E2 (40) to E5 (76) in minor thirds.
    double t = 0.2;
    for (int pitch = 40; pitch <= 76; pitch += 3, t += 0.5)
        score.push_back ({ t, t + 0.4, pitch, 0.5f });
    // E major (open strings E2 B2 E3 G#3 B3 E4) and C major (C3 E3 G3 C4 E4), struck at once.
    t += 0.4;
    for (int pitch : { 40, 47, 52, 56, 59, 64 })
        score.push_back ({ t, t + 1.0, pitch, 0.3f });
    t += 1.5;
    for (int pitch : { 48, 52, 55, 60, 64 })
        score.push_back ({ t, t + 1.0, pitch, 0.3f });
    // E major strummed low to high, 15 ms per string; the strings are damped together.
    t += 1.5;
    int string = 0;
    for (int pitch : { 40, 47, 52, 56, 59, 64 })
        score.push_back ({ t + 0.015 * string++, t + 1.0, pitch, 0.3f });
    // Sixteenths at 160 bpm (0.09375 s): G major scale from G3, each note damped as the next
    // one starts.
    t += 1.5;
    const double sixteenth = 60.0 / 160.0 / 4.0;
    for (int pitch : { 55, 57, 59, 60, 62, 64, 66, 67, 69, 71, 72 })
    {
        score.push_back ({ t, t + sixteenth, pitch, 0.5f });
        t += sixteenth;
    }
    return score;
}

double Score41Seconds()
{
    double end = 0.0;
    for (const auto& note : Score41())
        end = std::max (end, note.end);
    return end + road_score41_detail::tailSeconds;
}

std::string WriteScoreMidiFile (const std::vector<ScoreNote>& score, int program, double tailSeconds,
                                const std::string& path)
{
    namespace detail = road_score41_detail;
    if (program < 0 || program > 127)
        return "program out of range: " + std::to_string (program);
    juce::MidiMessageSequence track;
    auto tempo = juce::MidiMessage::tempoMetaEvent (500000);
    track.addEvent (tempo, 0.0);
    track.addEvent (juce::MidiMessage::programChange (1, program), 0.0);
    double last = 0.0;
    for (const auto& note : score)
    {
        const auto velocity = (juce::uint8) std::clamp ((int) std::lround (note.level * 127.0f), 1, 127);
        track.addEvent (juce::MidiMessage::noteOn (1, note.pitch, velocity), detail::Ticks (note.onset));
        track.addEvent (juce::MidiMessage::noteOff (1, note.pitch), detail::Ticks (note.end));
        last = std::max (last, note.end);
    }
    track.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), detail::Ticks (last + tailSeconds));
    track.addEvent (juce::MidiMessage::endOfTrack(), detail::Ticks (last + tailSeconds));
    // addEvent keeps events of one tick in the order added: a legato note's off comes before
    // the next note's on.
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (detail::ticksPerQuarter);
    file.addTrack (track);
    const juce::File out (path);
    out.deleteFile();
    juce::FileOutputStream stream (out);
    if (! stream.openedOk())
        return "cannot write " + path + ": " + stream.getStatus().getErrorMessage().toStdString();
    if (! file.writeTo (stream, 1))
        return "cannot write the MIDI file " + path;
    stream.flush();
    return stream.getStatus().wasOk() ? std::string() : "cannot write " + path + ": " + stream.getStatus().getErrorMessage().toStdString();
}
} // namespace tonvexa::bench
