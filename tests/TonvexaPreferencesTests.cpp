/*
 * Checks how a controller reads its preferences, style and devices texts and how it writes them
 * back. A fixture owns one controller at a time and works on real files in a Preferences folder
 * that the tests share, so files are deleted before and after a test. The table tests build a
 * fresh controller per row, hand it a parsed tree or a few setter calls, and compare its state or
 * its text. Destroying a controller saves its preferences, so the order of destroying, cleaning
 * and constructing decides what the next one reads.
 */
#include "app/TonvexaInterface.h"

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "app/MotherModuleAPI.h"
#include "patch/PatchParser.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace tonvexa_preferences_tests
{
// Only builds the path: nothing is created, and neither the file nor its folder need exist yet.
juce::File PreferencesFile (const char* name)
{
    return tonvexa::test::dataFolder().getChildFile ("Preferences").getChildFile (name);
}

// Every test starts and ends without preference files, so no controller of another test
// inherits what one of these wrote.
class Preferences : public ::testing::Test
{
protected:
    void SetUp() override { Clean(); }
    void TearDown() override
    {
        // The controller has to go before the files do. Its destructor saves, so cleaning first
        // would leave a new preferences file behind for the next test.
        controller.reset();
        Clean();
    }
    static void Clean()
    {
        // A test that makes the controller write another file has to add its name here, or that
        // file outlives the test.
        for (const char* name : { "tonvexa 3.txt", "style.txt", "devices.txt" })
            PreferencesFile (name).deleteFile();
    }
    // A new controller over a clean folder (the one before saves its preferences on going).
    TonvexaInterface& Make (int wrapperType = 2)
    {
        // Destroying first is needed: assigning over the old pointer would construct the new
        // controller while the old one lives, and the old one's save would come after the
        // cleaning. A reference returned by an earlier call dangles from here on.
        controller.reset();
        Clean();
        controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", wrapperType, juce::String(), 0,
                                                         juce::String());
        // Keeps timer callbacks out of the steps of a test, so that the state checked comes from
        // the calls the test makes.
        controller->stopTimer();
        return *controller;
    }
    // The root of "name : Type { body }" (or of the text as given when it has its own root).
    static std::unique_ptr<PatchNode> Parse (const std::string& text)
    {
        // The parser gets a pointer and a length, so the text must live through the parse. Callers
        // pass temporaries and use the tree after these are gone, so the nodes must not point back
        // into the text.
        PatchParser parser (text.data(), (int32_t) text.size());
        return parser.ParseNode();
    }
    // Dereferences the current controller, so a test has to construct one before calling this.
    MotherModuleAPI& Api() { return controller->GetModuleAPI(); }
    DedoridPlayer& Player() { return *controller->GetPlayer(); }

    // Null until a test constructs a controller. Resetting it is how a test triggers the save on
    // destruction.
    std::unique_ptr<TonvexaInterface> controller;
};

// One row of the reader test: the body is the lines between the braces of the root, and the check
// runs on the controller after they were applied. The name only labels a failure.
struct ReadCase
{
    const char* name;
    const char* body;
    std::function<void (TonvexaInterface&)> check;
};

// The note of string i as the player holds it. Without a tuning line the six strings are 40, 45,
// 50, 55, 59 and 64.
int Note (TonvexaInterface& c, int i) { return c.GetPlayer()->GetStringNote (i); }

TEST_F (Preferences, ReaderAppliesEachKeyAsSpecified)
{
    // A refused value shows as the default of a new controller: gain 0, gate 0.14, dynamics 0.33,
    // brightness 0, sensitivity 0.5, channels 7 down to 2, string gates 0.2, window width 0. A
    // changed default therefore changes the expectations of the refusing rows too.
    const ReadCase cases[] = {
        { "wind", "instrument : wind", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInstrumentKind(), 50); } },
        { "guitar hex as written", "instrument : guitar hex",
          [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInstrumentKind(), 17); } },
        { "guitar hex quoted", "instrument : \"guitar hex\"",
          [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInstrumentKind(), 17); } },
        { "unknown kind", "instrument : banjo", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInstrumentKind(), 0); } },
        { "gain clamped", "input gain : 35", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInputGain(), 20.0f); } },
        { "negative gain", "input gain : -7", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInputGain(), -7.0f); } },
        { "gate clamped", "input gate : 150", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInputGate(), 1.0f); } },
        { "gate not a number", "input gate : abc", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInputGate(), 0.0f); } },
        { "older gate form", "gate : 0.25", [] (TonvexaInterface& c) { EXPECT_FLOAT_EQ (c.GetModuleAPI().GetInputGate(), 0.25f); } },
        { "older dynamics form", "dynamics : 0.5",
          [] (TonvexaInterface& c) { EXPECT_FLOAT_EQ (c.GetModuleAPI().GetInputDynamics(), 0.5f); } },
        { "percent values", "input dynamics : 40\ninput brightness : 10\ninput sensitivity : 70",
          [] (TonvexaInterface& c)
          {
              // The "input" keys hold percents, so 40 becomes 0.4. The older "gate" and "dynamics"
              // keys in the rows above hold the fraction itself: 0.25 stays 0.25.
              EXPECT_FLOAT_EQ (c.GetModuleAPI().GetInputDynamics(), 0.4f);
              EXPECT_FLOAT_EQ (c.GetModuleAPI().GetInputBrightness(), 0.1f);
              EXPECT_FLOAT_EQ (c.GetModuleAPI().GetInputSensitivity(), 0.7f);
          } },
        { "ignored keys", "mode : 3\nnoise floor : [1,2]", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetWindowWidth(), 0); } },
        { "tuning of five", "string tuning : [38,45,50,55,59]", [] (TonvexaInterface& c) { EXPECT_EQ (Note (c, 0), 40); } },
        { "tuning of seven", "string tuning : [38,45,50,55,59,64,70]", [] (TonvexaInterface& c) { EXPECT_EQ (Note (c, 0), 40); } },
        { "tuning item out of range", "string tuning : [38,46,51,90,60,88]",
          [] (TonvexaInterface& c)
          {
              // A bad item costs only its own string, while a list of five or seven items is
              // dropped whole: in the two rows above string 0 stays at 40 although the list says
              // 38.
              const int expected[6] { 38, 46, 51, 55, 60, 64 }; // 90 and 88 keep their strings
              for (int i = 0; i < 6; ++i)
                  EXPECT_EQ (Note (c, i), expected[i]) << "string " << i;
          } },
        { "channels", "string channels : [0,1,9,3,-1,5]",
          [] (TonvexaInterface& c)
          {
              // String i starts on channel 7 - i. The refused 9 leaves string 2 on 5 and the
              // refused -1 leaves string 4 on 3. Two strings may share a channel, as 3 and 5 do
              // here.
              const int expected[6] { 0, 1, 5, 3, 3, 5 };
              for (int i = 0; i < 6; ++i)
                  EXPECT_EQ (c.GetModuleAPI().GetStringChannel (i), expected[i]) << "string " << i;
          } },
        { "gates", "string gates : [0,50,100,101,-1,30]",
          [] (TonvexaInterface& c)
          {
              // 0 and 100 are both accepted, and 101 and -1 leave the default 0.2. Items are not
              // clamped, unlike the single "input gate", where 150 becomes 1.
              const float expected[6] { 0.0f, 0.5f, 1.0f, 0.2f, 0.2f, 0.3f };
              for (int i = 0; i < 6; ++i)
                  EXPECT_FLOAT_EQ (c.GetModuleAPI().GetStringGate (i), expected[i]) << "string " << i;
          } },
        { "switches", "show experimental : enabled\nonly core modules : yes\nshow velmora : disabled\n"
                      "show audio effects : enabled\nbraskel : no\nnetworking : disabled\nthreading : \"4 cores\"",
          [] (TonvexaInterface& c)
          {
              // These settings are stored as words, and one that was not accepted reads as an
              // empty text. "only core modules : yes" stores nothing because "yes" is not the
              // expected word, and "show audio effects : enabled" stores nothing either.
              EXPECT_EQ (c.GetSetting ("show experimental"), "enabled");
              EXPECT_EQ (c.GetSetting ("only core modules"), "");
              EXPECT_EQ (c.GetSetting ("show velmora"), "disabled");
              EXPECT_EQ (c.GetSetting ("show audio effects"), "");
              // For these two the presence of the line switches them on, whatever its value: "no"
              // and "disabled" both read as "enabled". Off is expressed by leaving the line out.
              EXPECT_EQ (c.GetSetting ("braskel"), "enabled");
              EXPECT_EQ (c.GetSetting ("networking"), "enabled");
              EXPECT_EQ (c.GetSetting ("threading"), "4 cores");
          } },
        { "window too wide", "window : [3000, 900]", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetWindowWidth(), 0); } },
        { "window too small", "window : [200, 200]", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetWindowWidth(), 0); } },
        { "smallest window", "window : [201, 201]",
          [] (TonvexaInterface& c)
          {
              // Both sides must exceed 200: 201 is taken, while [200, 200] in the row above is
              // refused and leaves the width at 0, which stands for no stored size.
              EXPECT_EQ (c.GetWindowWidth(), 201);
              EXPECT_EQ (c.GetWindowHeight(), 201);
          } },
        { "window under another key", "size : [1320, 900]", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetWindowHeight(), 900); } },
        // A number too large for 32 bits is no value: the setting keeps its default, as a list
        // item out of its range does (a number that is not one at all still reads as 0).
        { "overflowing gain", "input gain : -99999999999", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInputGain(), 0.0f); } },
        { "overflowing percents",
          "input gate : 99999999999\ninput dynamics : -99999999999\ninput sensitivity : 2147483648\n"
          "input brightness : 99999999999999999999",
          [] (TonvexaInterface& c)
          {
              // The limit is exact: 2147483648 is one more than the largest signed 32-bit integer
              // and leaves sensitivity at 0.5, while 2147483647 in the next row still counts as a
              // number and is clamped to 1.
              EXPECT_FLOAT_EQ (c.GetModuleAPI().GetInputGate(), 0.14f);
              EXPECT_FLOAT_EQ (c.GetModuleAPI().GetInputDynamics(), 0.33f);
              EXPECT_FLOAT_EQ (c.GetModuleAPI().GetInputSensitivity(), 0.5f);
              EXPECT_FLOAT_EQ (c.GetModuleAPI().GetInputBrightness(), 0.0f);
          } },
        { "the 32-bit edge still fits", "input gate : 2147483647", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetModuleAPI().GetInputGate(), 1.0f); } },
        { "overflowing channels", "string channels : [0,99999999999,1,2,3,-99999999999]",
          [] (TonvexaInterface& c)
          {
              // An overflowing item still takes up its place in the list: strings 1 and 5 keep
              // their defaults 6 and 2, and the 1 after the first large number goes to string 2,
              // not to string 1.
              const int expected[6] { 0, 6, 1, 2, 3, 2 };
              for (int i = 0; i < 6; ++i)
                  EXPECT_EQ (c.GetModuleAPI().GetStringChannel (i), expected[i]) << "string " << i;
          } },
        { "overflowing gates", "string gates : [10,99999999999,30,-99999999999,50,60]",
          [] (TonvexaInterface& c)
          {
              const float expected[6] { 0.1f, 0.2f, 0.3f, 0.2f, 0.5f, 0.6f };
              for (int i = 0; i < 6; ++i)
                  EXPECT_FLOAT_EQ (c.GetModuleAPI().GetStringGate (i), expected[i]) << "string " << i;
          } },
        { "overflowing tuning item", "string tuning : [38,99999999999,50,55,59,64]", [] (TonvexaInterface& c) { EXPECT_EQ (Note (c, 1), 45); } },
        { "overflowing window", "window : [99999999999, 900]", [] (TonvexaInterface& c) { EXPECT_EQ (c.GetWindowWidth(), 0); } },
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        auto& c = Make();
        // The body goes inside a root with the program's own key and value, the same root the
        // writer puts out.
        const auto root = Parse (std::string ("tonvexa 3 : Tonvexa 3\n{\n") + testCase.body + "\n}\n");
        // A null root ends the whole test, not just this row, because the next step dereferences
        // it.
        ASSERT_NE (root, nullptr);
        c.ApplyPreferences (*root);
        testCase.check (c);
    }
}

TEST_F (Preferences, WriterProducesTheExactLayout)
{
    // One row of the writer test: the setter calls for a new controller and the complete text
    // expected afterwards, with plain line feeds. As whole texts are compared, the order of the
    // lines is part of the expectation.
    struct WriteCase
    {
        const char* name;
        std::function<void (TonvexaInterface&)> set;
        const char* expected;
    };
    // Instrument, tuning and window have no line while they are at their defaults, but channels
    // and string gates are written even then. The defaults row has to stay first, because the file
    // check after the loop uses it by index.
    const WriteCase cases[] = {
        { "defaults", [] (TonvexaInterface&) {},
          "tonvexa 3 : Tonvexa 3\n{\ninput gain : 0\ninput gate : 14\ninput dynamics : 33\ninput brightness : 0\n"
          "input sensitivity : 50\nstring channels : [7,6,5,4,3,2]\nstring gates : [20,20,20,20,20,20]\n}\n" },
        { "everything",
          [] (TonvexaInterface& c)
          {
              auto& api = c.GetModuleAPI();
              api.SetInstrumentKind (50);
              // Numbers are written as whole ones, so this comes out as -3 and a later read gives
              // -3, not -3.4.
              api.SetInputGain (-3.4f);
              api.SetInputGate (0.26f);
              api.SetInputDynamics (1.0f);
              api.SetInputBrightness (0.5f);
              api.SetInputSensitivity (0.0f);
              // These two are free texts: the value is written as it stands, without quotes even
              // though it holds a space.
              for (const char* key : { "threading", "forcehex" })
                  c.SetSetting (key, "x y");
              c.SetSetting ("show experimental", "enabled");
              c.SetSetting ("only core modules", "enabled");
              c.SetSetting ("show audio effects", "disabled");
              c.SetSetting ("show velmora", "disabled");
              // "on", "yes" and "1" are all written as "enabled" for these three switches, so the
              // original word does not survive a save.
              c.SetSetting ("braskel", "on");
              c.SetSetting ("networking", "yes");
              c.SetSetting ("sampler", "1");
              // One changed string is enough to bring out the tuning line, and it then lists all
              // six notes.
              c.GetPlayer()->SetStringNote (0, 38);
              api.SetStringChannel (0, 1);
              // Percents are rounded, not cut off: 0.995 is 99.5 percent and is written as 100.
              api.SetStringGate (5, 0.995f);
              c.SetWindowSize (201, 201);
          },
          "tonvexa 3 : Tonvexa 3\n{\ninstrument : wind\ninput gain : -3\ninput gate : 26\ninput dynamics : 100\n"
          "input brightness : 50\ninput sensitivity : 0\nthreading : x y\nforcehex : x y\nshow experimental : enabled\n"
          "only core modules : enabled\nshow audio effects : disabled\nshow velmora : disabled\nbraskel : enabled\n"
          "networking : enabled\nsampler : enabled\nstring tuning : [38,45,50,55,59,64]\n"
          "string channels : [1,6,5,4,3,2]\nstring gates : [20,20,20,20,20,100]\nwindow : [201, 201]\n}\n" },
        { "older gate and dynamics lines of any size",
          [] (TonvexaInterface& c)
          {
              // The older keys take a fraction without limiting it, so 1e12 reaches the writer,
              // where it becomes 1e14 percent. The writer has to limit it to the 32-bit range
              // before converting, since converting a float that does not fit into an int is
              // undefined in C++.
              const auto root = Parse ("tonvexa 3 : Tonvexa 3\n{\ngate : 1e12\ndynamics : -1e12\n}\n");
              c.ApplyPreferences (*root);
              // NaN has no integer value and passes unnoticed through many range comparisons, so
              // the writer needs its own rule for it: it writes 0.
              c.GetModuleAPI().SetInputBrightness (std::numeric_limits<float>::quiet_NaN());
          },
          "tonvexa 3 : Tonvexa 3\n{\ninput gain : 0\ninput gate : 2147483647\ninput dynamics : -2147483648\n"
          "input brightness : 0\ninput sensitivity : 50\nstring channels : [7,6,5,4,3,2]\n"
          "string gates : [20,20,20,20,20,20]\n}\n" },
        { "switches not written",
          [] (TonvexaInterface& c)
          {
              c.GetModuleAPI().SetInstrumentKind (10);
              // Nothing may be written here: the reader takes a networking line as on whatever it
              // says, so "networking : disabled" would switch it on at the next start.
              c.SetSetting ("networking", "disabled");
              // Unlike networking, this switch is written for the exact word "enabled" and not for
              // "on". The next one is the reverse: "enabled" gets no line, while "disabled" in the
              // "everything" row does.
              c.SetSetting ("show experimental", "on");
              c.SetSetting ("show velmora", "enabled");
              c.GetPlayer()->SetStringNote (2, 20); // kept as 23
              // Too wide, so the size is not taken over and the text has no window line. The
              // setter keeps the same limit as the reader.
              c.SetWindowSize (3000, 900);
          },
          "tonvexa 3 : Tonvexa 3\n{\ninput gain : 0\ninput gate : 14\ninput dynamics : 33\ninput brightness : 0\n"
          "input sensitivity : 50\nstring tuning : [40,45,23,55,59,64]\nstring channels : [7,6,5,4,3,2]\n"
          "string gates : [20,20,20,20,20,20]\n}\n" },
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        auto& c = Make();
        testCase.set (c);
        EXPECT_EQ (c.MakePreferencesText(), testCase.expected);
    }

    // The file holds the same text with carriage return + line feed.
    auto& c = Make();
    // This controller is new and unchanged, so its file must match the defaults row.
    c.SavePreferences();
    ASSERT_TRUE (PreferencesFile ("tonvexa 3.txt").existsAsFile());
    EXPECT_EQ (PreferencesFile ("tonvexa 3.txt").loadFileAsString().toStdString(),
               juce::String (cases[0].expected).replace ("\n", "\r\n").toStdString());
}

TEST_F (Preferences, RoundTripThroughDestructionAndANewController)
{
    {
        auto& c = Make();
        auto& api = c.GetModuleAPI();
        api.SetInstrumentKind (20);
        api.SetInputGain (5.0f);
        api.SetInputGate (0.3f);
        api.SetStringChannel (3, 0);
        api.SetStringGate (1, 0.6f);
        c.GetPlayer()->SetStringNote (5, 20);
        c.SetSetting ("networking", "on");
        c.SetSetting ("show audio effects", "disabled");
        c.SetWindowSize (1320, 900);
        // The references c and api dangle after this, which is why the block ends here and new
        // ones are taken below.
        controller.reset(); // saves
    }
    // Constructed directly because Make() would delete the file just saved. The constructor itself
    // reads the preferences; no call to apply them follows.
    controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0, juce::String());
    auto& c = *controller;
    auto& api = c.GetModuleAPI();
    EXPECT_EQ (api.GetInstrumentKind(), 20);
    EXPECT_EQ (api.GetInputGain(), 5.0f);
    EXPECT_FLOAT_EQ (api.GetInputGate(), 0.3f);
    EXPECT_EQ (api.GetStringChannel (3), 0);
    EXPECT_FLOAT_EQ (api.GetStringGate (1), 0.6f);
    // The note 20 was raised to 23 when it was set, so 23 is what went to the file and came back.
    EXPECT_EQ (c.GetPlayer()->GetStringNote (5), 23);
    EXPECT_EQ (c.GetSetting ("networking"), "enabled");
    EXPECT_EQ (c.GetSetting ("show audio effects"), "disabled");
    EXPECT_EQ (api.LookupString ("show audio effects"), "disabled"); // the API reads the same map
    EXPECT_EQ (c.GetWindowWidth(), 1320);
    EXPECT_EQ (c.GetWindowHeight(), 900);
}

TEST_F (Preferences, GetSettingInsertsAndTheApiSharesTheMap)
{
    auto& c = Make();
    // Reading an unknown key gives an empty text, and whatever that read leaves in the map must
    // not hide the value stored next.
    EXPECT_EQ (c.GetSetting ("vsts"), "");
    Api().StoreString ("vsts", "/plugins");
    EXPECT_EQ (c.GetSetting ("vsts"), "/plugins");
    c.SetSetting ("vsts", "/other");
    EXPECT_EQ (Api().LookupString ("vsts"), "/other");
}

TEST_F (Preferences, AWriteFailureIsLoggedAndTheFileUntouched)
{
    auto& c = Make();
    // A folder in the file's place: the writer refuses it.
    PreferencesFile ("tonvexa 3.txt").createDirectory();
    c.SavePreferences();
    EXPECT_TRUE (PreferencesFile ("tonvexa 3.txt").isDirectory());
    // The log is where a failed save shows; the call itself reports nothing to this test.
    EXPECT_TRUE (c.GetLogFile().loadFileAsString().contains ("already exists!"));
    // The controller saves once more when TearDown destroys it, so the folder has to be out of the
    // way by then.
    PreferencesFile ("tonvexa 3.txt").deleteRecursively();
}

TEST_F (Preferences, StyleReaderRules)
{
    // The text includes its own root here, unlike in the preferences rows, because the root's
    // value is under test too: "Styles" instead of "Style" makes the reader ignore the body.
    struct StyleCase
    {
        const char* name;
        const char* text;
        std::function<void (const ModuleStyle&)> check;
    };
    const StyleCase cases[] = {
        { "values", "style : Style\n{\nscale : 1.5\nlineheight : 3\nfont default : \"Sans\"\nfont module : Mono\n"
                    "keys arrows : navigation\ntooltips : disabled\nthumbs : enabled\nbrightness : 0.9\n}\n",
          [] (const ModuleStyle& s)
          {
              EXPECT_FLOAT_EQ (s.reserveScale, 1.5f);
              // Line height is limited to 0.5 up to 2, so 3 becomes 2.
              EXPECT_FLOAT_EQ (s.lineHeight, 2.0f);
              EXPECT_EQ (s.defaultFont, "Sans");
              EXPECT_EQ (s.moduleFont, "Mono");
              EXPECT_EQ (s.arrowKeys, "navigation");
              EXPECT_EQ (s.tooltips, 0);
              EXPECT_EQ (s.thumbs, 1);
              EXPECT_FLOAT_EQ (s.backgroundGrey, 0.2f); // brightness ignored
          } },
        { "unparsable numbers", "style : Style\n{\nscale : x\nlineheight : x\ntooltips : on\nthumbs : yes\n}\n",
          [] (const ModuleStyle& s)
          {
              EXPECT_FLOAT_EQ (s.reserveScale, 1.0f);
              // Text that is no number ends at the lower limit 0.5, not at the default 1.0 that a
              // missing line leaves.
              EXPECT_FLOAT_EQ (s.lineHeight, 0.5f);
              // The two switches react to different words: "on" does not turn tooltips off, as
              // "disabled" does above, and "yes" does not turn thumbs on, as "enabled" does.
              EXPECT_EQ (s.tooltips, 1);
              EXPECT_EQ (s.thumbs, 0);
          } },
        { "not decimal numbers", "style : Style\n{\nscale : inf\nlineheight : nan\n}\n",
          [] (const ModuleStyle& s)
          {
              // Common C number parsers accept "inf" and "nan", so the reader has to refuse them
              // itself. An accepted infinity would end at the upper limit, and a NaN could slip
              // through the limits altogether.
              EXPECT_FLOAT_EQ (s.reserveScale, 1.0f);
              EXPECT_FLOAT_EQ (s.lineHeight, 0.5f);
          } },
        { "flat resets what came before", "style : Style\n{\nlineheight : 1.5\nfont module : Mono\ndepth : flat\nthumbs : enabled\n}\n",
          [] (const ModuleStyle& s)
          {
              // Lines take effect in their order: "depth : flat" puts line height 1.5 back to 1.0
              // and the module font back to "[Module]", while the thumbs line after it still
              // counts. Sorting the lines would change the result.
              EXPECT_FLOAT_EQ (s.lineHeight, 1.0f);
              EXPECT_EQ (s.moduleFont, "[Module]");
              EXPECT_EQ (s.flat, 0);
              EXPECT_EQ (s.thumbs, 1);
          } },
        { "other depth ignored", "style : Style\n{\nlineheight : 1.5\ndepth : deep\n}\n",
          [] (const ModuleStyle& s) { EXPECT_FLOAT_EQ (s.lineHeight, 1.5f); } },
        { "other root value", "style : Styles\n{\nlineheight : 1.5\n}\n",
          [] (const ModuleStyle& s) { EXPECT_FLOAT_EQ (s.lineHeight, 1.0f); } },
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        auto& c = Make();
        const auto root = Parse (testCase.text);
        ASSERT_NE (root, nullptr);
        c.ApplyStyle (*root);
        testCase.check (*Api().GetStyle());
    }
}

TEST_F (Preferences, StyleFileAsTheGraphicsViewWritesItIsReadAtConstruction)
{
    // Indented lines and a trailing zero byte.
    const std::string text = "style : Style\n{\n   depth : default\n   brightness : 0.40\n   lineheight : 1.25\n"
                             "   font default : \"Serif\"\n   tooltips : enabled\n   thumbs : enabled\n}\n";
    // The folder may not exist yet, and the file cannot be written without it.
    PreferencesFile ("style.txt").getParentDirectory().createDirectory();
    // The extra byte is the zero that c_str() guarantees behind the last character, so the reader
    // has to cope with a zero after the closing brace.
    ASSERT_TRUE (PreferencesFile ("style.txt").replaceWithData (text.c_str(), text.size() + 1));
    // The file has to be in place before this line, as the style is read during construction.
    // Make() would delete it.
    controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0, juce::String());
    auto& c = *controller;
    const auto& style = *c.GetModuleAPI().GetStyle();
    EXPECT_FLOAT_EQ (style.lineHeight, 1.25f);
    EXPECT_EQ (style.defaultFont, "Serif");
    EXPECT_EQ (style.thumbs, 1);
}

TEST_F (Preferences, ModuleStyleMoveAssignmentEmptiesTheSourceTexts)
{
    ModuleStyle source;
    source.lineHeight = 1.7f;
    source.thumbs = 1;
    ModuleStyle target;
    target = std::move (source);
    EXPECT_FLOAT_EQ (target.lineHeight, 1.7f);
    EXPECT_EQ (target.moduleFont, "[Module]");
    EXPECT_EQ (target.thumbs, 1);
    // A moved-from std::string is only guaranteed to be valid, not empty, so ModuleStyle has to
    // clear its source's texts itself. Reading the source after the move is intended here.
    EXPECT_TRUE (source.moduleFont.empty() && source.defaultFont.empty() && source.arrowKeys.empty());
}

TEST_F (Preferences, DedicatedAudio)
{
    {
        // Wrapper type 2 counts as a plugin and is refused with a log line; type 6 below runs
        // standalone. The block ends the life of this reference before the next Make() destroys
        // its controller.
        auto& plugin = Make (2);
        EXPECT_FALSE (plugin.OpenDedicatedAudio());
        EXPECT_TRUE (plugin.GetLogFile().loadFileAsString().contains ("Can not open dedicated audio interfaces in plugins."));
    }

    auto& standalone = Make (6);
    EXPECT_EQ (standalone.MakeAudioDeviceText(), "audio devices : Devices\n{\n}\n");
    standalone.SaveAudioDeviceSettings();
    EXPECT_EQ (PreferencesFile ("devices.txt").loadFileAsString(), "audio devices : Devices\r\n{\r\n}\r\n");
    // A length taken before the call shows that nothing was added to the log, whatever it already
    // held.
    const auto logBefore = standalone.GetLogFile().loadFileAsString().length();
    EXPECT_FALSE (standalone.OpenDedicatedAudio()); // no device entry: silent
    EXPECT_EQ (standalone.GetLogFile().loadFileAsString().length(), logBefore);

    const std::string devices = "audio devices : Devices\r\n{\r\ndedicated input device : \"Hex Box\"\r\n"
                                "dedicated input channels : 63\r\n}\r\n";
    // Replaces the empty list saved above. The devices file is read when dedicated audio is
    // opened, so the same controller picks up the change.
    ASSERT_TRUE (PreferencesFile ("devices.txt").replaceWithText (devices));
    standalone.OpenDedicatedAudio();
    // The channel number is a bit mask: 63 is binary 111111, which selects channels 0 to 5.
    EXPECT_EQ (standalone.GetEngine()->GetDedicatedInputChannels().toInteger(), 63);
    EXPECT_TRUE (standalone.GetLogFile().loadFileAsString().contains ("Mounting dedicated input Hex Box"));
}

// What a devices file names, before anything is mounted.
TEST_F (Preferences, DevicesFileReading)
{
    // The flag is the expected return value, true when there is both a non-empty name and a
    // positive mask. Name and channels are checked even where it is false, because the reader
    // fills in what it found: a missing mask gives 0 and -1 is passed on as -1.
    struct Case
    {
        const char* body;
        bool names;
        const char* name;
        int channels;
    };
    const Case cases[] = {
        { "dedicated input device : \"Hex Box\"\ndedicated input channels : 63", true, "Hex Box", 63 },
        { "dedicated input channels : 63", false, "", 63 },
        { "dedicated input device : \"Hex Box\"", false, "Hex Box", 0 },
        { "dedicated input device : \"Hex Box\"\ndedicated input channels : -1", false, "Hex Box", -1 },
        { "dedicated input device : \"\"\ndedicated input channels : 3", false, "", 3 },
    };
    for (const auto& c : cases)
    {
        const auto root = Parse (std::string ("audio devices : Devices\n{\n") + c.body + "\n}\n");
        ASSERT_NE (root, nullptr) << c.body;
        // Declared inside the loop so that a key missing from one body cannot show the value of
        // the row before.
        TonvexaInterface::DedicatedInputSetting setting;
        EXPECT_EQ (TonvexaInterface::ReadDedicatedInputSetting (*root, setting), c.names) << c.body;
        EXPECT_EQ (setting.name, c.name) << c.body;
        EXPECT_EQ (setting.channels, c.channels) << c.body;
    }
}

TEST_F (Preferences, SavingOnAnotherThreadWhileSettingsChange)
{
    auto& c = Make();
    std::atomic<bool> stop { false };
    std::thread saver ([&]
    {
        for (int i = 0; i < 20; ++i)
            c.SavePreferences();
        // Set after the last save, so the other loop keeps changing settings for as long as saves
        // are running.
        stop = true;
    });
    int n = 0;
    while (! stop.load())
    {
        // Alternates between a value that yields a line in the file and one that does not, so the
        // text being built changes its length between saves.
        Api().StoreString ("networking", (n & 1) ? "on" : "disabled");
        // The first fifty rounds insert new keys and later ones overwrite them, so the map grows
        // while it is being read, but not without end.
        c.SetSetting ("key " + std::to_string (n % 50), "v");
        (void) Api().LookupString ("braskel");
        ++n;
    }
    // The thread uses c and stop by reference, and destroying a std::thread that was not joined
    // terminates the program.
    saver.join();
    // Which values the last save caught depends on timing, so only the file's existence can be
    // checked.
    EXPECT_TRUE (PreferencesFile ("tonvexa 3.txt").existsAsFile());
}
} // namespace tonvexa_preferences_tests
