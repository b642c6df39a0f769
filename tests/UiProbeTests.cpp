/*
 * Checks the UI probe by running RunProbe inside the test process and comparing what it reports
 * frame by frame. Options and a small event script go in through Probe; the output comes back as
 * one JSON object per line, so the index in the returned vector serves as the frame number. Tests
 * inject a click or key in one frame, then read views, sprites, commands, log lines or clicks from
 * that frame and the next. A data folder scenario is set up before the runs that draw views, as
 * the views shown depend on its state. Error texts are checked by calling ParseScript and RunProbe
 * directly.
 */
#include "tools/ui_probe/UiProbe.h"

#include "patch/AppDataFolder.h"
#include "tests/ControllerStandIn.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sstream>

namespace ui_probe_tests
{
using namespace tonvexa::probe;

// Runs the probe and parses its lines; fails the test on an error.
std::vector<juce::var> Probe (ProbeOptions options, const std::string& script = {})
{
    // The options were taken by value, so the events parsed here stay out of the caller's copy.
    if (! script.empty())
    {
        const auto error = ParseScript (script, options.events);
        EXPECT_EQ (error, "");
    }
    std::ostringstream out;
    // The checks in this function are EXPECT, not ASSERT, because gtest's fatal assertions need a
    // function returning void. After a failure it still returns what it parsed, which is why
    // callers assert the number of frames before they index.
    const auto error = RunProbe (options, out);
    EXPECT_EQ (error, "");
    std::vector<juce::var> frames;
    juce::StringArray lines;
    lines.addLines (juce::String (out.str()));
    // A blank line would fail to parse as an object and would also shift the frame numbers of the
    // lines after it.
    lines.removeEmptyStrings();
    for (const auto& line : lines)
    {
        auto parsed = juce::JSON::parse (line);
        EXPECT_TRUE (parsed.isObject()) << line;
        frames.push_back (parsed);
    }
    return frames;
}

// The texts drawn into the sprites of one view of a frame.
juce::StringArray TextsOfView (const juce::var& frame, int view)
{
    // The view index must exist in the frame, since juce::var does not define indexing beyond an
    // array's end. A view without sprites gives an empty list, and sprites without texts are
    // skipped.
    juce::StringArray texts;
    const auto* sprites = frame["views"][view]["sprites"].getArray();
    if (sprites != nullptr)
        for (const auto& sprite : *sprites)
            if (const auto* list = sprite["texts"].getArray())
                for (const auto& text : *list)
                    texts.add (text.toString());
    return texts;
}

TEST (UiProbe, AWarningOverItsBaseViewUntilOkIsClicked)
{
    tonvexa::test::DataFolderScenario data;
    data.Accepted();
    ProbeOptions options;
    options.view = "warning";
    options.message = "Disk full";
    // Frames run from 0 to 21, so the click in frame 20 has one more frame in which its result can
    // show.
    options.frames = 22;
    // The box of 1320 x 900 is (210, 270, 900, 360); OK is (570, 558, 180, 36).
    const auto frames = Probe (options, "5 move 660 570\n20 click 660 570 # on OK");
    // Fatal on purpose: the lines below index up to frame 21.
    ASSERT_EQ (frames.size(), 22u);

    const auto& first = frames[0];
    EXPECT_EQ ((int) first["frame"], 0);
    ASSERT_EQ (first["views"].size(), 2);
    EXPECT_EQ ((int) first["views"][0]["layer"], 0);
    EXPECT_EQ ((int) first["views"][1]["layer"], 1);
    // A view counts as changed in its first frame; with no event before frame 5 the second frame
    // draws the same box again.
    EXPECT_TRUE ((bool) first["views"][1]["changed"]);
    EXPECT_FALSE ((bool) frames[1]["views"][1]["changed"]);
    const auto texts = TextsOfView (first, 1);
    EXPECT_TRUE (texts.contains ("Disk full")) << texts.joinIntoString ("|");
    EXPECT_TRUE (texts.contains ("OK"));
    EXPECT_EQ (first["views"][1]["sprites"][1]["colour"].toString(), "ff48485d");

    // Hovered from frame 5, in place by frame 19: the button is raised.
    const auto& ok = frames[19]["views"][1]["sprites"][3];
    // These are the button's resting position from the box: 210 + 0.4 * 900 = 570 and 270 + 0.8 *
    // 360 = 558. Raising it alters the depth and leaves x and y alone.
    EXPECT_EQ ((double) ok["x"], 570.0);
    EXPECT_EQ ((double) ok["y"], 558.0);
    EXPECT_EQ ((double) ok["depth"], 1.0);
    // Clicked in frame 20: closed after it, the base view stays.
    EXPECT_EQ (frames[20]["views"].size(), 2);
    EXPECT_EQ (frames[21]["views"].size(), 1);
    // Dismissing a plain warning must not post anything to the controller, in the click's frame or
    // around it.
    for (const auto& frame : frames)
        EXPECT_EQ (frame["commands"].size(), 0);
}

TEST (UiProbe, PostedCommandsAndLogLinesOfAFrame)
{
    tonvexa::test::DataFolderScenario data;
    ProbeOptions options;
    options.view = "save-warning";
    // Escape arrives in frame 24, the last one, so its frame is still reported.
    options.frames = 25;
    // Save at (0.3, 0.55, 0.2, 0.1) of the view: (396, 495, 264, 90).
    const auto frames = Probe (options, "20 click 400 500\n24 key escape");
    ASSERT_EQ (frames.size(), 25u);
    // The click at (400, 500) lies 4 pixels inside the button's left edge at 396 and 5 below its
    // top at 495. The command is reported in the frame of the click itself.
    EXPECT_EQ (frames[20]["commands"].size(), 1);
    EXPECT_EQ (frames[20]["commands"][0].toString(), "save patch ''");
    EXPECT_EQ (frames[21]["views"].size(), 2) << "Save keeps the box";
    EXPECT_EQ (frames[24]["commands"].size(), 0) << "Escape closes without a command";

    // The folder's state must change before the second run starts, because that run's first frame
    // already tries to open a first view.
    data.Unusable();
    ProbeOptions root;
    // No view is named, so this run drives the root, which picks its own first view.
    root.frames = 2;
    const auto rootFrames = Probe (root);
    ASSERT_EQ (rootFrames.size(), 2u);
    // Built from the same folder lookup while the scenario is unusable, so the expected text
    // follows whatever path the scenario uses.
    const auto expected = "Error: No access to data folder " + getAppDataFolderFor ("");
    // The first attempt logs and opens the data-folder warning; while it is open the root makes
    // no further attempt.
    ASSERT_EQ (rootFrames[0]["log"].size(), 1) << "one line per first-view attempt";
    EXPECT_EQ (rootFrames[0]["log"][0].toString().toStdString(), expected);
    EXPECT_EQ (rootFrames[1]["log"].size(), 0);
    ASSERT_EQ (rootFrames[1]["views"].size(), 1) << "the warning is shown";
    // Layer 0 makes the warning the base view here, unlike the overlay of layer 1 in the test
    // above.
    EXPECT_EQ ((int) rootFrames[1]["views"][0]["layer"], 0);
}

TEST (UiProbe, TheRackOpensThePatchListOnReturnWhoseEntriesQueueCommands)
{
    tonvexa::test::DataFolderScenario data;
    data.Accepted();
    ProbeOptions options;
    options.frames = 10;
    // The root alone: its first view is the rack. Return opens the patch list, whose Return
    // chooses its first row.
    const auto frames = Probe (options, "3 key return\n7 key return");
    ASSERT_EQ (frames.size(), 10u);
    // A view opened by an event is reported from the next frame on: Return in frame 3 still shows
    // one view, and frame 4 shows two.
    EXPECT_EQ (frames[3]["views"].size(), 1);
    ASSERT_EQ (frames[4]["views"].size(), 2);
    const auto texts = TextsOfView (frames[5], 1);
    EXPECT_TRUE (texts.contains ("NEW PATCH")) << texts.joinIntoString ("|");
    EXPECT_TRUE (texts.contains ("INTRODUCTION"));
    // The command belongs to the frame of the second Return, while the list itself is gone one
    // frame later. NEW PATCH, the first row, is what queues "clear patch".
    ASSERT_EQ (frames[7]["commands"].size(), 1);
    EXPECT_EQ (frames[7]["commands"][0].toString(), "clear patch");
    EXPECT_EQ (frames[8]["views"].size(), 1) << "the list closed";
}

TEST (UiProbe, APatchRunsItsCommandsAndClicksFindTheirTextsAndSpots)
{
    tonvexa::test::DataFolderScenario data;
    data.Accepted();
    const auto patch = data.Root().getChildFile ("Rack.patch");
    ASSERT_TRUE (patch.replaceWithText ("\"Rack\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
                                        "   host 6 : Dynamics\n   {\n   }\n}\n"));
    ProbeOptions options;
    options.patch = patch.getFullPathName().toStdString();
    // With run set, posted commands are carried out, so the patch loads and the browser's choice
    // reaches the chain. Without it the labels checked at the end could not follow.
    options.run = true;
    // The last click comes in frame 110, which leaves 39 frames for the load and the new label
    // before the final frame is read.
    options.frames = 150;
    // The chain's second row opens the browser, whose rows are clicked by their texts; the
    // controller runs the load, so the chain's label rows follow.
    const auto frames = Probe (options, "20 click-spot 5 2\n50 click-text Audio FX\n80 click-text korvane\n110 click-text Delay");
    ASSERT_EQ (frames.size(), 150u);
    for (int frame : { 20, 50, 80, 110 })
        EXPECT_EQ (frames[(size_t) frame]["clicked"].size(), 1) << frame;
    // A click is reported once, in its own frame, and does not linger.
    EXPECT_EQ (frames[21]["clicked"].size(), 0);
    // The click on the row went to the centre of the row's spot in the frame before.
    const auto* spots = frames[19]["views"][0]["spots"].getArray();
    ASSERT_NE (spots, nullptr);
    // Without this flag the loop would pass silently if no spot matched.
    bool found = false;
    for (const auto& spot : *spots)
        if ((int) spot["slot"] == 5 && (int) spot["parameter"] == 2)
        {
            found = true;
            // The centre is cut to whole pixels after the sum: a spot at x 10 with width 25 gives
            // 22, not 22.5.
            EXPECT_EQ ((int) frames[20]["clicked"][0]["x"], (int) ((double) spot["x"] + 0.5 * (double) spot["w"]));
            EXPECT_EQ ((int) frames[20]["clicked"][0]["y"], (int) ((double) spot["y"] + 0.5 * (double) spot["h"]));
        }
    EXPECT_TRUE (found) << "the chain's second row is a spot of slot 5";
    EXPECT_EQ (frames[30]["views"].size(), 2) << "the browser is open";
    const auto texts = TextsOfView (frames.back(), 0);
    // Dynamics comes from the patch file, but Delay is not in it, so its label proves that the
    // chosen load was run.
    EXPECT_TRUE (texts.contains ("Dynamics") && texts.contains ("Delay")) << texts.joinIntoString ("|");
    EXPECT_EQ (frames.back()["views"].size(), 1) << "the browser closed";

    // Called without the Probe helper, which would fail the test on the errors expected here. The
    // stream is shared by the runs, as its content is not looked at.
    std::ostringstream out;
    options.frames = 3;
    // The words after click-text are joined with single spaces before the search, which is how
    // "Audio FX" works in the script above.
    options.events = { { 2, { "click-text", "No", "such", "row" } } };
    EXPECT_EQ (RunProbe (options, out), "frame 2: no sprite with the text 'No such row' in the frame before");
    options.events = { { 2, { "click-spot", "5", "40" } } };
    EXPECT_EQ (RunProbe (options, out), "frame 2: no spot of slot 5 parameter 40 in the frame before");
    options.events = {};
    options.patch = data.Root().getChildFile ("missing.patch").getFullPathName().toStdString();
    // Searching backwards from position 0 tests for a prefix; the rest of the message is left open
    // because the path depends on the scenario.
    EXPECT_EQ (RunProbe (options, out).rfind ("no patch file ", 0), 0u);
}

TEST (UiProbe, ScriptAndViewErrors)
{
    std::vector<ProbeEvent> events;
    // Comment lines and blank lines yield no event, and a semicolon separates events just as a
    // line break does.
    EXPECT_EQ (ParseScript ("# nothing\n\n3 move 1 2; 4 key a ctrl+shift", events), "");
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[1].frame, 4);
    // The frame number is taken off the words, and the joined modifiers stay one word for the run
    // to interpret.
    EXPECT_EQ (events[1].words, (std::vector<std::string> { "key", "a", "ctrl+shift" }));
    // Each event must start with a whole frame number: here it is missing, and in the next line it
    // is malformed.
    EXPECT_NE (ParseScript ("move 1 2", events), "");
    EXPECT_NE (ParseScript ("x1 move", events), "");

    std::ostringstream out;
    ProbeOptions options;
    options.view = "no such view";
    EXPECT_EQ (RunProbe (options, out), "unknown view 'no such view'");
    options.view = "preferences";
    EXPECT_EQ (RunProbe (options, out), "") << "the preferences menu is made by this build";
    options.view = {};
    // Events set directly bypass ParseScript, so this shows that event names and key names are
    // checked when the frame runs, with the frame's number in the message.
    options.events = { { 0, { "jump" } } };
    EXPECT_EQ (RunProbe (options, out), "frame 0: unknown event 'jump'");
    options.events = { { 0, { "key", "nokey" } } };
    EXPECT_EQ (RunProbe (options, out), "frame 0: unknown key 'nokey'");
}
} // namespace ui_probe_tests
