// The render switch component's input: mouse events, keys and shortcuts, recordings, dropped
// files and typed text.
#include "tests/RenderSwitchFixture.h"

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ExternalAudioSystem.h"
#include "engine/AudioSystemFile.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "tests/LogRing.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <thread>

namespace render_switch_input_tests
{
using RenderSwitch = tonvexa::test::RenderSwitchFixture;
using tonvexa::test::MouseEventOn;

// The live record's fields that the editor writes, as one line.
std::string Describe (const MouseState& m)
{
    // Comparing one line of text checks all these fields at once, so a case also fails when an
    // event changes a field it should leave alone. The wheel is rounded to two decimals to give a
    // stable text.
    return "at " + std::to_string (m.x) + "," + std::to_string (m.y) + " drag " + std::to_string (m.dragging) + " "
           + std::to_string (m.dragX) + "," + std::to_string (m.dragY) + " down " + std::to_string (m.buttonDown)
           + " right " + std::to_string (m.rightButtonDown) + " pressed " + std::to_string (m.pressed) + " clicked "
           + std::to_string (m.clicked) + " rightClick " + std::to_string (m.rightClick) + " ended "
           + std::to_string (m.dragEnded) + " wheel " + juce::String (m.wheelX, 2).toStdString() + ","
           + juce::String (m.wheelY, 2).toStdString();
}

// One event to send. The position is in component coordinates, before the server's scale is
// applied.
struct MouseStep
{
    char kind; // 'm' move, 'd' down, 'g' drag, 'u' up, 'w' wheel
    // For 'w' these are the wheel's deltas instead of a position.
    float x, y;
    // Read for down, drag and up only; moves and wheel events are sent without a button.
    bool right = false;
    bool dragged = false; // drag: the framework counts it as a drag
};

struct MouseCase
{
    const char* name;
    float serverScale; // 0: no server
    std::vector<MouseStep> steps;
    std::string live;
};

TEST_F (RenderSwitch, MouseEventsWriteTheLiveRecord)
{
    // Scaling comes before truncation: at scale 2, 10.7 becomes 21.4 and then 21, where truncating
    // first would give 20. In the scaled drag the pointer goes from 5,5 to 15,25, an offset of
    // 10,20 that is stored as 20,40, while the position stays at 5 x 2 = 10 even after a later
    // move to 40,40. pressed, clicked and dragEnded are still set after the button is up, since
    // nothing in these cases takes them.
    const MouseCase cases[] = {
        { "move, truncated", 0, { { 'm', 10.7f, 20.2f } }, "at 10,20 drag 0 0,0 down 0 right 0 pressed 0 clicked 0 rightClick 0 ended 0 wheel 0.00,0.00" },
        { "move scaled by the server", 2, { { 'm', 10.7f, 20.2f } }, "at 21,40 drag 0 0,0 down 0 right 0 pressed 0 clicked 0 rightClick 0 ended 0 wheel 0.00,0.00" },
        { "press keeps the position", 0, { { 'm', 3, 4 }, { 'd', 50, 60 } }, "at 3,4 drag 0 0,0 down 1 right 0 pressed 1 clicked 0 rightClick 0 ended 0 wheel 0.00,0.00" },
        { "click", 0, { { 'd', 0, 0 }, { 'u', 0, 0 } }, "at 0,0 drag 0 0,0 down 0 right 0 pressed 1 clicked 1 rightClick 0 ended 0 wheel 0.00,0.00" },
        { "right click", 0, { { 'd', 0, 0, true }, { 'u', 0, 0, true } }, "at 0,0 drag 0 0,0 down 0 right 0 pressed 1 clicked 1 rightClick 1 ended 0 wheel 0.00,0.00" },
        { "a move within the drag threshold is no drag", 0, { { 'm', 5, 5 }, { 'd', 5, 5 }, { 'g', 7, 6 } },
          "at 5,5 drag 0 0,0 down 1 right 0 pressed 1 clicked 0 rightClick 0 ended 0 wheel 0.00,0.00" },
        { "drag: the position stays, the offset grows", 2,
          { { 'm', 5, 5 }, { 'd', 5, 5 }, { 'g', 15, 25, false, true }, { 'm', 40, 40 } },
          "at 10,10 drag 1 20,40 down 1 right 0 pressed 1 clicked 0 rightClick 0 ended 0 wheel 0.00,0.00" },
        { "release after a drag ends it without a click", 0,
          { { 'd', 5, 5 }, { 'g', 15, 25, false, true }, { 'u', 15, 25 } },
          "at 0,0 drag 1 10,20 down 0 right 0 pressed 1 clicked 0 rightClick 0 ended 1 wheel 0.00,0.00" },
        { "wheel movement adds up", 0, { { 'w', 0.25f, -1 }, { 'w', 0.25f, -0.5f } },
          "at 0,0 drag 0 0,0 down 0 right 0 pressed 0 clicked 0 rightClick 0 ended 0 wheel 0.50,-1.50" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        serverScale = c.serverScale;
        Make();
        // The first tick is the first show and the second makes the server. Without them no server
        // exists and positions are not scaled.
        if (c.serverScale > 0)
            Tick (2);
        juce::Point<float> down;
        for (const auto& step : c.steps)
        {
            const juce::Point<float> at (step.x, step.y);
            const auto buttons = step.right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
            switch (step.kind)
            {
                case 'm': component->mouseMove (MouseEventOn (*component, at)); break;
                case 'd':
                    // Kept for the later steps: drag and up events carry the position of the
                    // press, from which the drag offset is measured.
                    down = at;
                    component->mouseDown (MouseEventOn (*component, at, buttons, down));
                    break;
                // The flag, not the distance, decides here: the step to 7,6 is sent with it off
                // and so leaves the drag fields at zero.
                case 'g': component->mouseDrag (MouseEventOn (*component, at, buttons, down, step.dragged)); break;
                case 'u': component->mouseUp (MouseEventOn (*component, at, buttons, down)); break;
                case 'w':
                {
                    // The braces set the remaining fields to zero or false; only the two deltas
                    // matter here.
                    juce::MouseWheelDetails wheel {};
                    wheel.deltaX = step.x;
                    wheel.deltaY = step.y;
                    component->mouseWheelMove (MouseEventOn (*component, at), wheel);
                    break;
                }
                // A mistyped kind ends the test instead of being skipped silently.
                default: FAIL();
            }
        }
        EXPECT_EQ (Describe (Root().GetMouseState()), c.live);
    }
}

// One key press, what HandleKey must answer, and what it may leave behind. handled and commands
// are separate because a key can be taken without queuing anything.
struct KeyCase
{
    const char* name;
    int keyCode;
    int modifiers;
    bool standalone;
    bool handled;
    std::vector<std::string> commands;
    int quits;
};

TEST_F (RenderSwitch, ShortcutsAndFunctionKeys)
{
    constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
    constexpr int shift = juce::ModifierKeys::shiftModifier;
    // Letters match in either case, but the modifiers must be Ctrl alone: adding Shift makes
    // Ctrl+L an unknown key. Function keys are less strict, as F12 is taken with Shift held. An
    // empty name in a load or save command stands for asking through a chooser.
    const KeyCase cases[] = {
        { "Ctrl+L loads through a chooser", 'L', ctrl, true, true, { "load patch ''" }, 0 },
        { "Ctrl+l as the framework reports it", 'l', ctrl, true, true, { "load patch ''" }, 0 },
        { "Ctrl+N clears", 'N', ctrl, false, true, { "clear patch" }, 0 },
        { "Ctrl+S saves through a chooser", 'S', ctrl, true, true, { "save patch ''" }, 0 },
        { "Ctrl+Q quits the standalone", 'Q', ctrl, true, true, {}, 1 },
        // Quitting from a plug-in would end the host's message loop.
        { "Ctrl+Q in a plug-in is handled and ignored", 'Q', ctrl, false, true, {}, 0 },
        { "Q alone is no shortcut", 'Q', 0, true, false, {}, 0 },
        { "Ctrl+Shift+L is no shortcut", 'L', ctrl | shift, true, false, {}, 0 },
        { "Ctrl+, opens the audio settings", ',', ctrl, false, true, {}, 0 },
        { "Ctrl+X is no shortcut", 'X', ctrl, true, false, {}, 0 },
        { "F12 without a recording is handled", juce::KeyPress::F12Key, shift, true, true, {}, 0 },
        { "F13 is not", juce::KeyPress::F13Key, 0, true, false, {}, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only Ctrl+Q is listed for both wrapper types, since its effect differs: one quit request
        // in the standalone, none in a plug-in.
        Make (c.standalone ? juce::AudioProcessor::wrapperType_Standalone : juce::AudioProcessor::wrapperType_VST3);
        // Make does not reset the count, so a quit from the case before would be counted again.
        quits = 0;
        EXPECT_EQ (component->HandleKey ({ c.keyCode, c.modifiers, 0 }), c.handled);
        // No tick has run, so the start-up commands are absent and the queue holds just what the
        // key put there.
        EXPECT_EQ (TakeCommands(), c.commands);
        EXPECT_EQ (quits, c.quits);
    }
}

TEST_F (RenderSwitch, KeyPressesReachTheShortcutsAndTheRootsRing)
{
    Make();
    // A shortcut is carried out and still goes on to the root's ring, so both presses are found
    // there below, in the order they were made.
    EXPECT_TRUE (component->keyPressed (juce::KeyPress ('n', juce::ModifierKeys::ctrlModifier, 'n')));
    // Plain Q is no shortcut, yet keyPressed reports it as taken, unlike HandleKey, which answers
    // false for it.
    EXPECT_TRUE (component->keyPressed (juce::KeyPress ('q', 0, 'q')));
    EXPECT_EQ (TakeCommands(), (std::vector<std::string> { "clear patch" }));
    EXPECT_EQ (quits, 0);
    Keys::KeyPress key;
    ASSERT_TRUE (Root().GetKeyRing().Pop (key));
    // The key code arrives as a capital letter, while the text character keeps its lower case.
    EXPECT_EQ (key, (Keys::KeyPress { 'N', juce::ModifierKeys::ctrlModifier, 'n' }));
    ASSERT_TRUE (Root().GetKeyRing().Pop (key));
    EXPECT_EQ (key, (Keys::KeyPress { 'Q', 0, 'q' }));
    // The root remembers the last press; only its release is taken.
    EXPECT_FALSE (Root().KeyReleased ({ 'N', juce::ModifierKeys::ctrlModifier, 'n' }));
    EXPECT_TRUE (Root().KeyReleased ({ 'Q', 0, 'q' }));
    // The release before this one used up the remembered press, so the same release is refused the
    // second time.
    EXPECT_FALSE (Root().KeyReleased ({ 'Q', 0, 'q' }));
}

// A sine file of the given length written by the framework's writer of the format.
void WriteTone (juce::AudioFormat& format, const juce::File& file, int samples = 4410)
{
    // The framework's file stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    ASSERT_NE (stream, nullptr);
    // The writer takes over the stream only when it is created successfully. Until that is
    // checked, the unique_ptr keeps the stream and frees it on failure; releasing it earlier would
    // leak it, and not releasing it at all would delete it twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> tone (1, samples);
    // A 440 Hz sine at half of full scale. The default of 4410 samples lasts 0.1 s at 44100 Hz.
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 44100.0f));
    // The file is complete only when the writer is destroyed at the end of this function, so
    // callers may read it after the return.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
}

// Looks in these two places only; an encoder installed elsewhere counts as absent and the MP3 test
// is skipped.
bool HasLame()
{
    return juce::File ("/usr/bin/lame").existsAsFile() || juce::File ("/usr/local/bin/lame").existsAsFile();
}

// Starts each test with an empty recordings folder, so the files a test writes are the only ones
// the function keys can find.
struct RecordingsFixture : RenderSwitch
{
    juce::File folder = tonvexa::test::dataFolder().getChildFile ("Recordings");

    RecordingsFixture()
    {
        // A run that broke off may have left files behind, and these would shift which key plays
        // which file.
        folder.deleteRecursively();
        folder.createDirectory();
    }

    // The test input now set in the bridge (empty when none) and whether the transport runs.
    std::string Playing()
    {
        // Both halves are needed: the input may be missing or have no source, and the transport
        // has its own state, so a file that fails to open shows up as "none stopped".
        auto file = controller->GetExternalAudioSystem()->GetInputFile();
        const bool running = controller->GetEngine()->GetTransport().ownPlaying.load() != 0;
        return (file != nullptr && file->HasSource() ? "source" : "none") + std::string (running ? " running" : " stopped");
    }
};

TEST_F (RecordingsFixture, FunctionKeysPlayTheRecordingsGroupedByKind)
{
    if (! HasLame())
        GTEST_SKIP() << "Debian's lame is not installed: no MP3 to play";
    juce::WavAudioFormat wav;
    WriteTone (wav, folder.getChildFile ("one.wav"));
    WriteTone (wav, folder.getChildFile ("two.wav"));
    // The .tmp ending keeps the encoder's source out of the recordings; otherwise F4 would have a
    // file to play.
    WriteTone (wav, folder.getChildFile ("source.wav.tmp"), 44100); // longer than the WAV files
    juce::ChildProcess lame;
    ASSERT_TRUE (lame.start (juce::StringArray { "lame", "--quiet", folder.getChildFile ("source.wav.tmp").getFullPathName(),
                                                 folder.getChildFile ("three.mp3").getFullPathName() }));
    // Encoding runs in another process, so the test waits up to 30 seconds for it before looking
    // for the file.
    lame.waitForProcessToFinish (30000);
    ASSERT_TRUE (folder.getChildFile ("three.mp3").existsAsFile());
    Make();

    // F4: nothing there, nothing plays.
    EXPECT_TRUE (component->HandleKey ({ juce::KeyPress::F4Key, 0, 0 }));
    EXPECT_EQ (Playing(), "none stopped");
    // F3: the MP3 after the two WAV files.
    EXPECT_TRUE (component->HandleKey ({ juce::KeyPress::F3Key, 0, 0 }));
    EXPECT_EQ (Playing(), "source running");
    // The WAV files hold 4410 samples each, so a length of 44100 or more can only come from the
    // MP3. The check allows more, as an encoder may pad the sound.
    EXPECT_GE (controller->GetExternalAudioSystem()->GetInputFile()->GetTotalLength(), 44100) << "the MP3, not a WAV file";
}

TEST_F (RecordingsFixture, AiffPlaysAndAFileThatDoesNotOpenIsLoggedAndLeavesTheTransportStopped)
{
    juce::AiffAudioFormat aiff;
    WriteTone (aiff, folder.getChildFile ("take.aif"));
    // Has the right ending but no audio in it, so it is listed and takes F1, and fails only on
    // opening. The AIFF file follows on F2.
    folder.getChildFile ("broken.wav").replaceWithText ("not audio");
    Make();
    (void) tonvexa::test::ReadLog (controller->GetModuleAPI());

    EXPECT_TRUE (component->HandleKey ({ juce::KeyPress::F1Key, 0, 0 }));
    EXPECT_EQ (Playing(), "none stopped");
    EXPECT_NE (tonvexa::test::ReadLog (controller->GetModuleAPI())
                   .find ("Could not open " + folder.getChildFile ("broken.wav").getFullPathName().toStdString()),
               std::string::npos);

    // Plays although F1 failed just before, and although Alt is held.
    EXPECT_TRUE (component->HandleKey ({ juce::KeyPress::F2Key, juce::ModifierKeys::altModifier, 0 }));
    EXPECT_EQ (Playing(), "source running");
}

// Adds a layout with a chain in it, so that a dropped file has somewhere to go.
struct DropFixture : RenderSwitch
{
    // Player 0's layout: a chain holding the module of slot 5 (id 77) and one more place.
    void MakeWithChain (bool withModuleInSlot5 = true)
    {
        Make();
        auto& api = controller->GetModuleAPI();
        // Links slot 5 to the chain: the id 77 stands both in the slot's record and in the chain
        // below. An id of 0 breaks that link.
        api.GetSlotRecord (5)->moduleId = withModuleInSlot5 ? 77 : 0;
        // The root gets module 12 as child 0 and the chain as child 1; the chain starts with the
        // single child 77. ChainPlaces and TargetOf rely on the chain being child 1.
        ChainLayout root;
        root.SetChild (0, 12);
        auto& chain = root.InsertChild (1);
        chain.SetChild (0, 77);
        controller->GetPlayer()->SetChainLayout (root);
    }

    int ChainPlaces() { return controller->GetPlayer()->GetChainLayout()->GetChild (1).GetNumChildren(); }

    // The layout place the command's target names, as "child/index" below the chain.
    std::string TargetOf (const TonvexaInterface::LoadPluginCommand& command)
    {
        // One layout serves for both the search and the loop. Places are compared by address, so
        // nodes from two different layouts would never match.
        const auto layout = controller->GetPlayer()->GetChainLayout();
        const auto* node = command.target.Find (*layout, controller->GetModuleAPI());
        auto& chain = layout->GetChild (1);
        for (int i = 0; i < chain.GetNumChildren(); ++i)
            if (&chain.GetChild (i) == node)
                return "chain/" + std::to_string (i);
        // Tells a target that names no place from one that names a place outside the chain.
        return node == nullptr ? "none" : "elsewhere";
    }
};

TEST_F (DropFixture, DroppedFilesBecomeLoadCommands)
{
    MakeWithChain();
    const juce::File base ("/music/drops");
    // Endings are compared without regard to case, so .OPATCH counts as a patch. The two patches
    // need no place; only the script takes one, which brings the chain from 1 child to 2.
    component->filesDropped ({ base.getChildFile ("Song.patch").getFullPathName(), base.getChildFile ("Old.OPATCH").getFullPathName(),
                               base.getChildFile ("script.lua").getFullPathName() },
                             0, 0);
    EXPECT_EQ (ChainPlaces(), 2) << "the chain got its first place";
    // An audio file goes to index 4, so one dropped file takes the chain from 2 children to 5.
    component->filesDropped ({ base.getChildFile ("take.wav").getFullPathName() }, 0, 0);
    EXPECT_EQ (ChainPlaces(), 5) << "and its fifth";

    std::vector<std::string> seen;
    // The queue is emptied by hand because TargetOf needs the live command, which TakeCommands
    // would already have deleted.
    while (auto* command = controller->GetCommandQueue().Pop())
    {
        if (auto* patch = dynamic_cast<TonvexaInterface::LoadPatchCommand*> (command))
            seen.push_back ("patch " + patch->name);
        else if (auto* plugin = dynamic_cast<TonvexaInterface::LoadPluginCommand*> (command))
            seen.push_back ("plugin " + juce::File (plugin->moduleName).getFileName().toStdString() + " at " + TargetOf (*plugin));
        delete command;
    }
    EXPECT_EQ (seen, (std::vector<std::string> { "patch /music/drops/Song.patch", "patch /music/drops/Old.OPATCH",
                                                  "plugin script.lua at chain/1", "plugin take.wav at chain/4" }));
}

TEST_F (DropFixture, WithoutAChainForSlot5TheLoadHasNoPlace)
{
    Make(); // an empty layout
    // The load is queued all the same, but its target is not valid, so the description lacks "into
    // the layout".
    component->filesDropped ({ "/music/drops/script.lua" }, 0, 0);
    EXPECT_EQ (TakeCommands(), (std::vector<std::string> { "load plugin '/music/drops/script.lua'" }));
}

// One suitable file among several is enough, and an empty list is refused. This answer does not
// bind filesDropped, which turns a .wav file into a load when it is called directly.
TEST_F (DropFixture, InterestedInPatchesScriptsAndImportableFiles)
{
    Make();
    const struct
    {
        juce::StringArray files;
        bool interested;
    } cases[] = {
        { { "/a/b.patch" }, true },    { { "/a/b.OPatch" }, true }, { { "/a/b.LUA" }, true },  { { "/a/b.html" }, true },
        { { "/a/b.zip" }, true },      { { "/a/b.sfz" }, true },    { { "/a/b.txt" }, false }, { { "/a/b.wav" }, false },
        { { "/a/b.txt", "/a/c.zip" }, true }, { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (component->isInterestedInFileDrag (c.files), c.interested) << c.files.joinIntoString (",");
}

TEST_F (RenderSwitch, TypedTextReachesTheQueueLineByLine)
{
    Make();
    auto& field = component->GetTextField();
    // The false suppresses the field's own notification, so the text reaches the queue only
    // through the callback called next, and just once.
    field.setText ("ab", false);
    component->textEditorTextChanged (field);
    field.setText ("abc", false);
    // Return queues the whole text with a newline at its end and then empties the field, ready for
    // the next line.
    component->textEditorReturnKeyPressed (field);
    EXPECT_TRUE (field.getText().isEmpty());

    std::string line;
    ASSERT_TRUE (component->PopTypedText (line));
    EXPECT_EQ (line, "ab");
    ASSERT_TRUE (component->PopTypedText (line));
    EXPECT_EQ (line, "abc\n");
    EXPECT_FALSE (component->PopTypedText (line));

    // A reader that falls behind gets the first 9 lines; later ones are dropped, as the writer
    // never moves the reader's position.
    for (int i = 0; i < 12; ++i)
    {
        field.setText (juce::String (i), false);
        component->textEditorTextChanged (field);
    }
    // Of the lines "0" to "11", the reader gets "0" to "8"; the last three found no room.
    for (int i = 0; i < 9; ++i)
    {
        ASSERT_TRUE (component->PopTypedText (line));
        EXPECT_EQ (line, std::to_string (i));
    }
    EXPECT_FALSE (component->PopTypedText (line));
}

TEST_F (RenderSwitch, ShowKeyboardReplacesTheQueueAndDoesNotWaitOffTheMessageThread)
{
    Make();
    auto& field = component->GetTextField();
    // The queue is left full, so the new text can only get in if ShowKeyboard clears the old lines
    // first.
    for (int i = 0; i < 12; ++i) // more than the queue holds
    {
        field.setText ("old " + juce::String (i), false);
        component->textEditorTextChanged (field);
    }
    // Called on the message thread, this takes effect before it returns: the field shows the text
    // and the queue holds that one line.
    component->ShowKeyboard ("Patch name");
    EXPECT_EQ (field.getText(), "Patch name");
    std::string line;
    ASSERT_TRUE (component->PopTypedText (line));
    EXPECT_EQ (line, "Patch name");
    EXPECT_FALSE (component->PopTypedText (line));

    std::thread gl ([this] { component->ShowKeyboard ("From the GL thread"); });
    // This thread is the message thread and is blocked in join. If ShowKeyboard waited for it,
    // neither could go on and the test would hang.
    gl.join(); // returned without the message thread running
    // The call has only been posted, so the field still shows the earlier text.
    EXPECT_EQ (field.getText(), "Patch name");
    // Runs the message loop for 50 ms, which gives the posted call its chance to change the field
    // and the queue.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (field.getText(), "From the GL thread");
    ASSERT_TRUE (component->PopTypedText (line));
    EXPECT_EQ (line, "From the GL thread");
}
} // namespace render_switch_input_tests
