// The retuning module in generated mode (steps, degree knobs and switches, saved form) and the
// file-mode retuning: key-to-pitch carry-over, tuning files handed over as resources,
// the saved cents form and its restoration, and the mends of the restoring path (counts out of
// range, tunings that cannot be built, negative tones written and read back in order).

#include "framework/MusicHelpers.h"
#include "modules/midi/MicrotonalModule.h"
#include "modules/midi/RetuningModule.h"
#include "tests/MidiEffectFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace microtonal_module_tests
{
using tonvexa::test::IdsOf;
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;

// Each fixture gets a folder of its own and a freshly published module, so two fixtures can be
// alive in one test, as `fresh` and `used` are, without sharing files or tuning state.
struct MicrotonalFixture : MidiEffectFixture
{
    static inline int counter = 0;
    std::filesystem::path folder;
    // A non-owning view: the constructor moves ownership to `module` in the base fixture, so this
    // pointer is good as long as `module` still holds that object.
    MicrotonalModule* m = nullptr;

    MicrotonalFixture()
    {
        // The process id keeps parallel test processes apart and the counter keeps fixtures within
        // one process apart. This matters because the destructor removes the whole folder.
        folder = std::filesystem::temp_directory_path() / ("microtonal_" + std::to_string (::getpid()) + "_" + std::to_string (counter++));
        std::filesystem::create_directories (folder);
        auto made = std::make_unique<MicrotonalModule> (*api);
        m = made.get();
        module = std::move (made);
        Publish();
    }
    ~MicrotonalFixture() { std::filesystem::remove_all (folder); }

    std::string Write (const std::string& name, const std::string& text)
    {
        const auto path = folder / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller hands the path to the module.
        std::ofstream (path) << text;
        return path.string();
    }

    // Builds Scala text for n equal steps of the octave: a comment line, a description, the count,
    // then n values. For n = 19 the first value is 1200 / 19 = 63.157895 and the last is 1200.
    std::string Equal (int n)
    {
        std::string text = "! equal\n" + std::to_string (n) + " equal\n" + std::to_string (n) + "\n";
        // `std::to_string` on a double writes a decimal point, which is what makes a Scala reader
        // take the value as cents and not as a ratio.
        for (int i = 1; i <= n; ++i)
            text += std::to_string (1200.0 * i / n) + "\n";
        return text;
    }

    // Reads the pitch straight from the current tables without running any notes, so a test can
    // compare tunings key by key.
    float Tuned (int key) { return MicrotonalModule::TunedPitch (m->CurrentTables()->table, key); }

    bool LoadLines (const char* lines)
    {
        // The parsed settings are kept in the fixture because `LoadData` takes a raw pointer to
        // them; they have to outlive the `Load` call below.
        settings = ParseSettings (lines);
        LoadData data;
        data.settings = settings.get();
        return m->Load (data);
    }
};

TEST (Microtonal, DefaultTablesSnapPitchesToKeysAndKeepIdsWhileBending)
{
    MicrotonalFixture f;
    EXPECT_FALSE (f.m->IsActive());
    for (int k : { 0, 40, 60, 127 })
        EXPECT_NEAR (f.Tuned (k), (float) k, 1e-3f);
    NoteScript s;
    // The struck pitch lies 0.2 above key 60 and is expected at 60.0. The later glide to 60.6 is
    // nearer to key 61 and is expected at 61.0.
    s.Strike (1, 60, 40.0f, 0, 60.2f);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    // The output id is the module's own and differs from the input id 1, so the second run is
    // compared with this stored value.
    const int id = out->voices[0].nid;
    EXPECT_NE (id, 1);
    EXPECT_NEAR (out->voices[0].pitch.Current(), 60.0f, 1e-3f);
    s.Next();
    s.Glide (1, 60.6f);
    out = f.Run (s);
    EXPECT_EQ (IdsOf (out), std::vector<int> { id }) << "a bend alone never changes the output id";
    EXPECT_NEAR (out->voices[0].pitch.Current(), 61.0f, 1e-3f);
}

TEST (Microtonal, FilesSwitchToTheirTuningAndErrorsKeepThePreviousOne)
{
    MicrotonalFixture f;
    // The text is a valid scale, so it is the extension that gets the file refused. The two cases
    // below have the right extension and give the other message.
    EXPECT_EQ (f.m->TakeResource (f.Write ("t.txt", f.Equal (19))), "Wrong file format");
    EXPECT_EQ (f.m->TakeResource ((f.folder / "missing.scl").string()), "Error loading tuning file");
    EXPECT_EQ (f.m->TakeResource (f.Write ("bad.scl", "title\nmany\n")), "Error loading tuning file");
    EXPECT_FALSE (f.m->IsActive());

    // The upper-case extension is deliberate: matching must ignore case, as it must for ".Kbm"
    // below.
    EXPECT_EQ (f.m->TakeResource (f.Write ("nineteen.SCL", f.Equal (19))), "");
    EXPECT_TRUE (f.m->IsActive());
    EXPECT_NEAR (f.Tuned (60), 60.0f, 1e-3f);
    EXPECT_NEAR ((f.Tuned (61) - f.Tuned (60)) * 100.0f, 63.16f, 0.01f);

    // A mapping that names degree 30 of a 19-tone scale: refused, the 19 tones keep sounding.
    const std::string beyond = "1\n0\n127\n60\n60\n261.625565\n19\n30\n";
    EXPECT_EQ (f.m->TakeResource (f.Write ("beyond.Kbm", beyond)), "Error loading tuning file");
    EXPECT_NEAR ((f.Tuned (61) - f.Tuned (60)) * 100.0f, 63.16f, 0.01f);

    NoteScript s;
    s.Strike (1, 61, 40.0f, 0, 61.0f);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 61);
    // One step of 19 above key 60 is 0.6316 semitones, hence 60.6316. The voice still carries the
    // played key, 61, as its note.
    EXPECT_NEAR (out->voices[0].pitch.Current(), 60.6316f, 1e-3f);
}

// A refused tuning file leaves nothing behind: the valid file after it tunes exactly as it
// does in a fresh module.
TEST (Microtonal, ARefusedFileChangesNothingForTheNextOne)
{
    // Holds a refused file and the valid file that follows it. An empty `next` stands for the
    // 19-tone scale, which is built by a fixture method and so is filled in inside the loop.
    struct Case
    {
        const char* label;
        std::string refusedName, refused, nextName, next;
    };
    const std::string kbm = "12\n0\n127\n60\n69\n432.0\n12\n0\n1\n2\nx\n4\n5\n6\n7\n8\n9\n10\n11\n";
    // The NUL is joined on as a separate character. Inside one literal, `\0` followed by "00"
    // would be read as a single octal escape and swallow both digits.
    const std::string nul = std::string ("nul\n1\n12") + '\0' + "00.0\n";
    const Case cases[] = {
        { "ScaleWithoutTones", "empty.scl", "no tones\n0\n", "m.kbm", kbm },
        { "NulInACentsValue", "nul.scl", nul, "m.kbm", kbm },
        { "MappingBeyondTheScale", "beyond.kbm", "1\n0\n127\n60\n60\n261.625565\n12\n15\n", "n.scl", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        MicrotonalFixture fresh;
        MicrotonalFixture used;
        const std::string next = c.next.empty() ? fresh.Equal (19) : c.next;
        ASSERT_EQ (fresh.m->TakeResource (fresh.Write (c.nextName, next)), "");
        EXPECT_EQ (used.m->TakeResource (used.Write (c.refusedName, c.refused)), "Error loading tuning file");
        EXPECT_EQ (used.m->TakeResource (used.Write (c.nextName, next)), "");
        // `fresh` has seen just the valid file, so any leftover of the refused one in `used` shows
        // as a difference in some key or, below, in the saved text.
        for (int key = 0; key < 128; ++key)
            ASSERT_FLOAT_EQ (used.Tuned (key), fresh.Tuned (key)) << "key " << key;
        EXPECT_EQ (used.SaveText(), fresh.SaveText());
    }
}

TEST (Microtonal, SavedCentsFormRestoresTheSameTuning)
{
    MicrotonalFixture f;
    // Position 3 of the twelve-key mapping is "x", an unmapped key. It has to survive the round
    // trip as well as the mapped ones.
    const std::string kbm = "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\nx\n4\n5\n6\n7\n8\n9\n10\n11\n";
    std::string scl = "first tone below the root\n12\n-10.0\n";
    for (int i = 2; i <= 12; ++i)
        scl += std::to_string (100 * i) + ".0\n";
    ASSERT_EQ (f.m->TakeResource (f.Write ("n.scl", scl)), "");
    ASSERT_EQ (f.m->TakeResource (f.Write ("m.kbm", kbm)), "");
    const std::string saved = f.SaveText();
    // Cuts out what precedes "cents 3", which is the first two lines. The first tone is negative
    // and stays first, so the tones keep their file order and are not sorted.
    EXPECT_EQ (saved.substr (0, saved.find ("cents 3")), "cents 1 : -10.00\ncents 2 : 200.00\n");
    EXPECT_EQ (saved.substr (saved.find ("cents 12"), saved.find ("key 0") - saved.find ("cents 12")),
               "cents 12 : 1200.00\nkey count : 12\nfirst key : 0\n"
               "last key : 127\nmiddle key : 60\ntuning constant : 69\ntuning freq : 440.00\ndegrees : 12\n");
    EXPECT_NE (saved.find ("key 3 : _\n"), std::string::npos);

    MicrotonalFixture g;
    ASSERT_TRUE (g.LoadLines (saved.c_str()));
    EXPECT_TRUE (g.m->IsActive());
    // The saved form rounds to two decimals of a cent. That is an error of at most 0.005 cents, or
    // 0.00005 semitones, for a tone, well inside this tolerance.
    for (int k = 0; k < 128; ++k)
        EXPECT_NEAR (g.Tuned (k), f.Tuned (k), 1e-3f) << k;
    // The unmapped key is written as "_" and comes back as -1, so -1 must not be taken for a scale
    // degree.
    EXPECT_EQ (g.m->CurrentTables()->mapping.keys[3], -1);

    // A "file" entry restores what the resource gives.
    MicrotonalFixture h;
    const std::string path = h.Write ("e.scl", h.Equal (19));
    ASSERT_TRUE (h.LoadLines (("file : \"" + path + "\"").c_str()));
    EXPECT_NEAR ((h.Tuned (61) - h.Tuned (60)) * 100.0f, 63.16f, 0.01f);
}

TEST (Microtonal, RestoringRefusesWhatCannotBeBuilt)
{
    // In order: a huge key count, a negative one, a mapping to degree 5 of a two-tone scale, and a
    // mapping with no tones at all.
    const char* refused[] = {
        "key count : 1000000000\ncents 1 : 1200",
        "key count : -4\ncents 1 : 1200",
        "key count : 1\nkey 0 : 5\ncents 1 : 1200\ncents 2 : 2400\ntuning constant : 63",
        "first key : 0\nkey count : 0",
    };
    for (const char* lines : refused)
    {
        MicrotonalFixture f;
        EXPECT_FALSE (f.LoadLines (lines)) << lines;
        EXPECT_FALSE (f.m->IsActive()) << lines;
        // A refused load has to leave the default tables in use, where key 61 sounds at 61.0.
        EXPECT_NEAR (f.Tuned (61), 61.0f, 1e-3f) << lines;
    }
}
} // namespace microtonal_module_tests

namespace retuning_module_tests
{
using tonvexa::test::IdsOf;
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;

TEST (Retuning, DefaultsPassNotesUnchanged)
{
    MidiEffectFixture f;
    auto& m = f.Make<RetuningModule> (nullptr);
    for (const float x : { 30.0f, 40.0f, 52.3f, 60.5f, 99.9f })
        EXPECT_NEAR (m.MapPitch (x), x, 1e-4f);
    NoteScript s;
    s.Strike (1, 52, 40.0f, 0, 52.3f);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 52);
    EXPECT_NEAR (out->voices[0].pitch.Current(), 52.3f, 1e-4f);
    // Note 52 lies twelve steps above the key center 40, and 12 mod 12 gives degree 0.
    EXPECT_TRUE (m.Played (0));
    // The first 36 characters are the two header lines, 18 and 15 long with their line ends, and
    // the "pc0" that starts the first degree line.
    EXPECT_EQ (f.SaveText().substr (0, 36), "notesInScale : 12\nkeyCenter : 40\npc0");
}

TEST (Retuning, StepsKnobsAndSwitchesMoveAndMuteDegrees)
{
    MidiEffectFixture f;
    auto& m = f.Make<RetuningModule> (nullptr);
    m.notesSelector.Set (0); // N = 6
    // With six notes in the octave a step is 12 / 6 = 2 semitones, counted from center 40. Pitch
    // 41 is one step and gives 42, 46 is six steps and gives 52, and 40.5 is half a step and gives
    // 41.
    EXPECT_NEAR (m.MapPitch (41.0f), 42.0f, 1e-4f);
    EXPECT_NEAR (m.MapPitch (46.0f), 52.0f, 1e-4f);
    EXPECT_NEAR (m.MapPitch (40.5f), 41.0f, 1e-4f);
    m.notesSelector.Set (6); // N = 12
    // Raises degree 3 by one semitone: 43 is three steps above 40, so it maps to 44.
    f.Stored()[3].StoreValue (1.0f);
    EXPECT_NEAR (m.MapPitch (43.0f), 44.0f, 1e-4f);

    // Degree 5 off: its notes get no voice and a sounding one leaves.
    NoteScript s;
    // Note 45 is degree 5 and note 47 is degree 7, so switching degree 5 off must take away the
    // first voice and leave the second.
    s.Strike (1, 45, 40.0f, 0);
    s.Strike (2, 47, 40.0f, 1);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 2);
    f.Stored()[5].levelB = 0.0f;
    s.Next();
    out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 47);
    f.Stored()[5].levelB = 1.0f;
    s.Next();
    out = f.Run (s);
    EXPECT_EQ (out->voiceCount, 2) << "a note of age at most 9 comes in again";

    // Retuned notes outside 11 … 127 make no voice.
    NoteScript low;
    // Note 10 is degree 6 (30 below center 40), which no knob has moved or muted, so its pitch
    // range alone keeps it silent.
    low.Strike (3, 10, 40.0f, 0);
    EXPECT_EQ (f.Run (low)->voiceCount, 0);
    EXPECT_EQ (m.rootSelector.GetItemText (0), NoteNameWithOctave (28, true));
    EXPECT_EQ (m.rangeSelector.GetItemText (4), "2/1");
    EXPECT_EQ (m.notesSelector.GetItemText (12), "18");
}

TEST (Retuning, SavesAndLoadsTheGeneratedForm)
{
    MidiEffectFixture f;
    // The degrees without a pc line are muted, and the saved form leaves them out again, so the
    // text comes back as it went in.
    f.Make<RetuningModule> ("notesInScale : 7\nkeyCenter : 45\npc0 : 0.50\npc2 : 0.75");
    EXPECT_EQ (f.SaveText(), "notesInScale : 7\nkeyCenter : 45\npc0 : 0.50\npc2 : 0.75\n");
    f.Make<RetuningModule> ("notesInScale : 9\nkeyCenter : 40");
    EXPECT_EQ (f.SaveText(), "notesInScale : 9\nkeyCenter : 40\n") << "no pc lines mutes every degree";
    // Counts of 0 and 25 are refused, and the module falls back to 12 notes with an unchanged
    // pitch map.
    for (const char* bad : { "notesInScale : 0\nkeyCenter : 40", "notesInScale : 25\nkeyCenter : 40" })
    {
        auto& m = f.Make<RetuningModule> (bad);
        EXPECT_EQ (m.notesInScale.load(), 12) << bad;
        EXPECT_NEAR (m.MapPitch (50.0f), 50.0f, 1e-4f);
    }
}

TEST (Retuning, ATuningFileSwitchesToFileModeForGood)
{
    // Borrowed for its temporary folder and scale text; the module under test belongs to the other
    // fixture.
    microtonal_module_tests::MicrotonalFixture files;
    const std::string path = files.Write ("r.scl", files.Equal (19));
    MidiEffectFixture f;
    auto& m = f.Make<RetuningModule> (nullptr);
    EXPECT_EQ (m.TakeResource (files.Write ("r.doc", "x")), "Wrong file format");
    EXPECT_FALSE (m.IsFileMode());
    EXPECT_EQ (m.TakeResource (path), "");
    EXPECT_TRUE (m.IsFileMode());
    const std::string saved = f.SaveText();
    EXPECT_EQ (saved.substr (0, 16), "cents 1 : 63.16\n");
    // Restores from the saved text alone, without the path of the tuning file, and must still be
    // in file mode.
    auto& back = f.Make<RetuningModule> (saved.c_str());
    EXPECT_TRUE (back.IsFileMode());
    NoteScript s;
    s.Strike (1, 61, 40.0f, 0);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_NEAR (out->voices[0].pitch.Current(), 60.6316f, 1e-3f);
}
} // namespace retuning_module_tests
