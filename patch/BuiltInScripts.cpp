/*
 * Keeps the sources of the example MIDI machines as constant text and writes each one to disk as a
 * Lua file. Control runs from installBuiltInScripts, which picks the folder and asks
 * builtInScripts for the table and its length, to writeBuiltInScript, called once per entry with
 * the same replace flag. Nothing is remembered between calls: whether a script is written depends
 * on that flag and on what already lies on disk. Failures are not reported; a script that cannot
 * be written is skipped and the loop goes on. The Lua text is only copied here, so a mistake in a
 * script passes through both compiling and installing.
 */
#include "patch/BuiltInScripts.h"

#include "patch/AppDataFolder.h"

#include <juce_core/juce_core.h>

namespace built_in_scripts_detail
{
// Lua sources of the example MIDI machines, in writing order. Each machine declares its
// widgets in OnStart; every widget is bound to the global variable of its name.
const BuiltInScript scripts[] = {
    { "Auto Mod Wheel", R"LUA(-- Sweeps a controller up and down for every sounding note, like a moving mod wheel.
cc = 1
amount = 20
freq = 4

function OnStart(info)
    info.description = "This example machine will act as it was constantly moving the mod wheel on a MIDI controller for any given CC value"
    info.link = "https://www.korvane.com/midi-machines"
    Knob("cc", 0, 0, 127, 1)
    Knob("amount", 1, 0, 100, 5)
    Knob("freq", 1, 0, 10)
end

function OnFrame(notes)
    for _, n in ipairs(notes) do
        local v = 63 + 64 * math.sin(n.duration / 1000 * freq * 2 * math.pi) * amount / 100
        Control(n.channel, cc, math.max(0, math.min(127, math.floor(v + 0.5))))
    end
end
)LUA" },
    { "Auto Vibrato", R"LUA(-- Bends every sounding note up and down around its pitch.
cents = 20
freq = 4

function OnStart(info)
    info.description = "This example machine will create an auto-vibrato effect"
    info.link = "https://www.korvane.com/midi-machines"
    Knob("cents", 0, 0, 200, 5)
    Knob("freq", 0, 0, 10)
end

function OnFrame(notes)
    for _, n in ipairs(notes) do
        Bend(n.channel, n.pitch, math.sin(n.duration / 1000 * freq * 2 * math.pi) * cents / 100)
    end
end
)LUA" },
    { "Add Bass Note", R"LUA(-- Doubles every note one octave lower.
velocity_multiplier = 0.5

function OnStart(info)
    info.description = "This example machine will add a note one octave lower for any played note."
    info.link = "https://www.korvane.com/midi-machines"
    Knob("velocity_multiplier", 0, 0, 2, 0.01)
end

function OnNote(channel, pitch, velocity)
    Note(1, pitch, velocity)
    local low = math.floor(velocity * velocity_multiplier)
    if velocity > 0 then
        low = math.max(1, math.min(127, low))
    end
    Note(1, pitch - 12, low)
end
)LUA" },
    { "Harmonizer", R"LUA(-- Turns single notes into the chords of a major key.
Include("Helpers/Chords.lua")
Include("Helpers/Scales.lua")

major_key = 1

function OnStart(info)
    info.description = "This example machine will create chord harmonies from single notes in a given major key"
    info.link = "https://www.korvane.com/midi-machines"
    List("major_key", 0, "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")
end

-- The degree (1 to 7) of the pitch in the major scale on the key, or nil.
local function Degree(pitch)
    local steps = Scales[1].steps
    for degree = 1, 7 do
        if pitch % 12 == (steps[degree] + major_key - 1) % 12 then
            return degree
        end
    end
    return nil
end

function OnNote(channel, pitch, velocity)
    Note(channel, pitch, velocity)
    local degree = Degree(pitch)
    local chord = nil
    if degree == 1 or degree == 4 or degree == 5 then
        chord = MajorChord
    elseif degree == 2 or degree == 3 or degree == 6 then
        chord = MinorChord
    elseif degree == 7 then
        chord = DiminishedChord
    end
    if chord then
        Note(channel, chord(pitch, 2), velocity)
        Note(channel, chord(pitch, 3), velocity)
    end
end
)LUA" },
    { "Machine Gun", R"LUA(-- Repeats held notes at a tempo, each repeat a little softer.
bpm = 720
decay = 1.0

function OnStart(info)
    info.description = "This example machine will fire notes at a specified tempo and velocity decay"
    info.link = "https://www.korvane.com/midi-machines"
    Knob("bpm", 0, 10, 1000, 10)
    Knob("decay", 0, 0.5, 1.0, 0.01)
end

local fired = {}     -- pitch -> duration at the last repeat
local velocity = {}  -- pitch -> velocity of the last repeat

function OnFrame(notes)
    local period = 60000 / bpm
    for _, n in ipairs(notes) do
        local last = fired[n.pitch]
        if last == nil or n.duration < last then
            fired[n.pitch] = 0
            velocity[n.pitch] = n.velocity
            last = 0
        end
        if n.duration - last > period then
            local v = math.floor(velocity[n.pitch] * decay)
            if v < 1 then v = 1 end
            Note(n.channel, n.pitch, 0)
            Note(1, n.pitch, v)
            fired[n.pitch] = n.duration
            velocity[n.pitch] = v
        end
    end
end
)LUA" },
    { "Palm Mute Dynamics", R"LUA(-- Follows the brightness of the picking with a controller.
cc = 7
amount = 1.0
inverse = 1

function OnStart(info)
    info.description = "This example machine will send out control change events to respond to palm mutes."
    info.link = "https://www.korvane.com/midi-machines"
    Text(0, "This MIDI Machine will send out a MIDI CC envelope that reflects the brighness of your guitar picking. You can use it to make your synth react to palm mutes or different pick positions.")
    Knob("cc", 1, 0, 127, 1)
    Knob("amount", 1, 0, 2, 0.1)
    List("inverse", 1, "No", "Yes")
end

function OnFrame(notes)
    for _, n in ipairs(notes) do
        local v = math.min(1, n.brightness * amount)
        if inverse == 2 then
            v = math.max(0, 1 - n.brightness * amount)
        end
        Control(n.channel, cc, math.floor(v * 127))
    end
end
)LUA" },
    { "Dynamics", R"LUA(-- Follows loudness and brightness of every note with two controllers.
loudness_cc = 7
loudness_amount = 1.0
loudness_inverse = 1
brightness_cc = 1
brightness_amount = 1.0
brightness_inverse = 1

function OnStart(info)
    info.description = "This example machine will send out control change streams to respond to brightness and loudness dynamics."
    info.link = "https://www.korvane.com/midi-machines"
    Knob("loudness_cc", 0, 0, 127, 1)
    Knob("loudness_amount", 0, 0, 2, 0.1)
    List("loudness_inverse", 0, "No", "Yes")
    Knob("brightness_cc", 1, 0, 127, 1)
    Knob("brightness_amount", 1, 0, 2, 0.1)
    List("brightness_inverse", 1, "No", "Yes")
end

local function Level(x, amount, inverse)
    if inverse == 2 then
        return math.max(0, 1 - x * amount)
    end
    return math.min(1, x * amount)
end

function OnFrame(notes)
    for _, n in ipairs(notes) do
        Control(n.channel, loudness_cc, math.floor(Level(n.loudness, loudness_amount, loudness_inverse) * 127))
        Control(n.channel, brightness_cc, math.floor(Level(n.brightness, brightness_amount, brightness_inverse) * 127))
    end
end
)LUA" },
    { "Scale Filter", R"LUA(-- Lets through only the notes of a scale.
Include("Helpers/Scales.lua")

root = 1
scale = 1

function OnStart(info)
    info.description = "This example machine will filter out any note not in a given scale"
    info.link = "https://www.korvane.com/midi-machines"
    List("root", 0, "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")
    List("scale", 0, unpack(ScaleNames))
end

function OnNote(channel, pitch, velocity)
    if InScale(pitch, scale, root) then
        Note(channel, pitch, velocity)
    end
end
)LUA" },
    { "Helpers/Chords", R"LUA(-- Chord intervals above a root, for the example machines.
Chords = {
    major = { 0, 4, 7 },
    minor = { 0, 3, 7 },
    diminished = { 0, 3, 8 },
}

ChordNames = { major = "Major", minor = "Minor", diminished = "Diminished" }

-- The i-th note (1 to 3) of the chord on the root.
function MajorChord(root, i) return root + Chords.major[i] end
function MinorChord(root, i) return root + Chords.minor[i] end
function DiminishedChord(root, i) return root + Chords.diminished[i] end
)LUA" },
    { "Helpers/Scales", R"LUA(-- Scales as semitone steps from the root, for the example machines.
Scales = {
    { name = "Major", steps = { 0, 2, 4, 5, 7, 9, 11, 12 } },
    { name = "Minor", steps = { 0, 2, 3, 5, 7, 8, 10, 12 } },
    { name = "Harmonic Minor", steps = { 0, 2, 3, 5, 7, 8, 11, 12 } },
    { name = "Melodic Minor", steps = { 0, 2, 3, 5, 7, 9, 11, 12 } },
    { name = "Dorian", steps = { 0, 2, 3, 5, 7, 9, 10, 12 } },
    { name = "Locrian", steps = { 0, 2, 3, 5, 6, 8, 10, 12 } },
    { name = "Diminished", steps = { 0, 2, 3, 5, 6, 8, 9, 11, 12 } },
    { name = "Augmented", steps = { 0, 3, 4, 7, 8, 11, 12 } },
    { name = "Spanish", steps = { 0, 1, 3, 4, 5, 6, 8, 10, 12 } },
    { name = "Flamenco", steps = { 0, 1, 3, 4, 5, 7, 8, 10, 12 } },
    { name = "Mixolydian", steps = { 0, 2, 4, 5, 7, 9, 10, 12 } },
    { name = "Lydian", steps = { 0, 2, 4, 6, 7, 9, 11, 12 } },
    { name = "Lydian Minor", steps = { 0, 2, 4, 6, 7, 8, 10, 12 } },
    { name = "Lydian Augmented", steps = { 0, 2, 4, 6, 8, 9, 10, 12 } },
    { name = "Lydian Dominant", steps = { 0, 2, 4, 6, 7, 9, 10, 12 } },
    { name = "Blues", steps = { 0, 3, 5, 6, 7, 10, 12 } },
    { name = "Chromatic", steps = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
}

ScaleNames = {}
for i, s in ipairs(Scales) do
    ScaleNames[i] = s.name
end

-- Whether the pitch lies in scale number `scale` on root `root` (1 for C to 12 for B).
function InScale(pitch, scale, root)
    for _, step in ipairs(Scales[scale].steps) do
        if pitch % 12 == (step + root - 1) % 12 then
            return true
        end
    end
    return false
end
)LUA" },
    { "Channel Select", R"LUA(-- Sends everything on one MIDI channel.
new_channel = 2

function OnStart(info)
    info.description = "Redirect all MIDI output to a given MIDI channel."
    info.link = "https://www.korvane.com/midi-machines"
    Knob("new_channel", 0, 1, 16, 1)
end

function OnNote(channel, pitch, velocity) Note(new_channel, pitch, velocity) end
function OnBend(channel, pitch, bend) Bend(new_channel, pitch, bend) end
function OnControl(channel, controller, value) Control(new_channel, controller, value) end
)LUA" },
    { "Channel Split", R"LUA(-- Low strings on one channel, high strings on another.
split_pitch = 50
lows_channel = 1
highs_channel = 2

function OnStart(info)
    info.description = "Redirect all MIDI output to a given MIDI channel. Play two instruments at once on low and high strings."
    info.link = "https://www.korvane.com/midi-machines"
    Knob("split_pitch", 0, 40, 64, 1)
    Knob("lows_channel", 0, 1, 16, 1)
    Knob("highs_channel", 0, 1, 16, 1)
end

local function ChannelFor(pitch)
    if pitch < split_pitch then return lows_channel end
    return highs_channel
end

function OnNote(channel, pitch, velocity) Note(ChannelFor(pitch), pitch, velocity) end
function OnBend(channel, pitch, bend) Bend(ChannelFor(pitch), pitch, bend) end
function OnAfterTouch(channel, pitch, value) AfterTouch(ChannelFor(pitch), pitch, value) end
)LUA" },
    { "Lowest note in bassrange", R"LUA(-- Monophonic: only the lowest note up to a limit sounds.
Highest = 100

function OnStart(info)
    info.description = "Autobass - play lowest note only"
    info.link = "https://www.korvane.com/midi-machines"
    Knob("Highest", 0, 38, 100, 1)
end

local held = nil
local heldChannel = nil

function OnNote(channel, pitch, velocity)
    if pitch > Highest then
        return
    end
    if velocity > 0 then
        if held == nil or pitch < held then
            if held ~= nil then
                Note(heldChannel, held, 0)
            end
            held = pitch
            heldChannel = channel
            Note(channel, pitch, velocity)
        end
    elseif pitch == held then
        Note(channel, pitch, 0)
        held = nil
        heldChannel = nil
    end
end
)LUA" },
    { "Fixed Velocity", R"LUA(-- Every note-on gets the same velocity.
velocity = 1

function OnStart(info)
    info.description = "Fix any note into a solid velocity"
    info.link = "https://www.korvane.com/midi-machines"
    Knob("velocity", 0, 1, 127, 1)
end

function OnNote(channel, pitch, v)
    if v > 0 then
        Note(channel, pitch, velocity)
    else
        Note(channel, pitch, 0)
    end
end
)LUA" },
};
} // namespace built_in_scripts_detail

// The pointer refers to constant data that lives as long as the program, so callers neither free
// nor copy it. Entries depend on each other through their text. Harmonizer and Scale Filter
// include the libraries by a path that equals the entry's name plus ".lua", so renaming a library
// means changing those calls too. Order inside Helpers/Scales matters as well: Harmonizer reads
// Scales[1] as the major scale, and Scale Filter offers ScaleNames as its choices while InScale
// uses the choice as an index into Scales.
const BuiltInScript* builtInScripts (int& count)
{
    // The table is declared without a length, so a new entry is counted with no other change. The
    // division works only on the array itself; applied to the pointer returned below it would give
    // a wrong count, which is why callers get the number from here.
    count = (int) (sizeof (built_in_scripts_detail::scripts) / sizeof (built_in_scripts_detail::scripts[0]));
    return built_in_scripts_detail::scripts;
}

// The order of steps matters: settle the path, remove or keep what is there, make the folder, then
// write. For "Helpers/Chords" with replace false, a first call creates the Helpers folder and the
// file, and a second call stops at the existence check and leaves the file's content and time
// stamp alone. With replace true, the second call deletes the file and writes the given text
// again. The caller cannot tell these outcomes apart, since nothing is returned.
void writeBuiltInScript (const juce::File& folder, const std::string& name, const std::string& text, bool replace)
{
    // The name is a path relative to the folder, not just a file name: "Auto Vibrato" gives "Auto
    // Vibrato.lua" directly in it, while "Helpers/Scales" gives "Scales.lua" one level down. The
    // extension is added here, so table names must not carry it. The bytes are read as UTF-8, so
    // names with other than ASCII letters would also come out right.
    const auto file = folder.getChildFile (juce::String::fromUTF8 ((name + ".lua").c_str()));
    // An old file has to go first because JUCE's FileOutputStream continues at the end of an
    // existing file; without the deletion the new script would be appended to the old one. If the
    // file cannot be deleted, for example because another program holds it open, returning here
    // keeps the old script whole.
    if (replace && file.exists() && ! file.deleteFile())
        return;
    // After a successful deletion this check finds nothing and lets the write proceed, so in
    // practice it stops only calls without replace. A folder that happens to have the script's
    // name counts as existing too.
    if (file.exists())
        return;
    // JUCE creates missing parents on the way and reports success for a folder that is already
    // there, so the same call serves the first script in an empty place and each later one. The
    // file's own parent is used rather than the folder argument, because for the libraries that
    // parent is the Helpers subfolder, which the stream would not create by itself.
    if (! file.getParentDirectory().createDirectory().wasOk())
        return;
    // The stream opens the file on construction and flushes and closes it when it goes out of
    // scope at the end of the function. As the steps above leave no file at this path, writing
    // starts at position zero.
    juce::FileOutputStream out (file);
    // Opening can still fail, for instance in a folder without write permission; then nothing is
    // written. The length is passed explicitly and the bytes go out unchanged, so line ends stay
    // as they are in the string on every platform and no terminating zero reaches the file.
    if (out.openedOk())
        out.write (text.data(), text.size());
}

// Can be called repeatedly. With replace false it only fills gaps: a script the user edited stays,
// and one the user deleted comes back. With replace true every script in the table returns to its
// built-in text, and edits to those files are lost. Either way, files under names outside the
// table are not touched.
void installBuiltInScripts (bool replace)
{
    // Looked up once so that all scripts land under the same root; the Include paths of the
    // machines count on the libraries being installed beside them.
    const auto folder = appDataFile ("RARERuzovirs");
    int count = 0;
    // This call fills in count, so it has to come before the loop; with the starting value of zero
    // the loop would write nothing.
    const auto* scripts = builtInScripts (count);
    // Each entry is handled on its own, so one failure does not keep the later scripts from being
    // written. The libraries come after the machines that include them, which does no harm here
    // because no script is run during the loop.
    for (int i = 0; i < count; ++i)
        writeBuiltInScript (folder, scripts[i].name, scripts[i].text, replace);
}
