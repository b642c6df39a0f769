#pragma once

// The UI probe: runs frames of the user interface's root, or of one view over it, headless (no
// sprite server, no GL) at a given size, density and frame rate, feeds scripted pointer and key
// events between frames, and writes one JSON object per frame: the views with their sprites,
// the texts drawn into each sprite's texture and the parameter spots, then what the frame
// caused outside the views: commands queued to the controller, downloads queued, the settings,
// log lines and addresses opened.
//
// The controller is the tests' stand-in: its timer is stopped, so queued commands are only
// recorded, and nothing reaches the network. The data folder is the process's
// (TONVEXA_DATA_DIR).

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class MainComponent;
struct ModuleAPI;
class View;

namespace tonvexa::probe
{
// One scripted event, applied before the frame with its number:
//   move X Y | down [right] | up [right] | drag DX DY | wheel DX DY | click X Y [right] |
//   key NAME [MODIFIERS] | click-text TEXT | click-spot SLOT PARAMETER
// NAME is a character ("a"), a number (a view key code) or one of escape, return, backspace,
// tab, left, right, up, down, pageup, pagedown, home, end; MODIFIERS joins shift, ctrl and alt
// with "+". click-text clicks the centre of the sprite, in the topmost view that drew one in the
// frame before, whose texts read TEXT (the rest of the line, any case); click-spot the centre of
// the parameter spot of the slot's parameter (a chain member's row is its position). Both fail
// when nothing in the frame before matches; the frame's "clicked" lists where they clicked.
struct ProbeEvent
{
    int frame = 0;
    std::vector<std::string> words; // the verb first
};

struct ProbeOptions
{
    int width = 1320;
    int height = 900;
    float dpi = 96.0f;
    int framesPerSecond = 60;
    int frames = 1;
    // Empty: the root alone, with the program's views. Otherwise a view of ProbeViews, opened
    // over a plain base view when it is an overlay.
    std::string view;
    // The text a message view shows.
    std::string message = "Message";
    bool plugin = false; // a VST3 controller instead of the standalone program's
    // A patch file loaded before the first frame as the program loads a saved patch, with the
    // program's module factory and its module catalogue.
    std::string patch;
    // The controller runs its queued commands after each frame (its timer's work, with the sweep
    // of replaced layouts) until none waits, instead of recording them: the frame's "commands"
    // stay empty.
    bool run = false;
    std::vector<ProbeEvent> events;
};

// A view the probe opens by name. A view's own work adds its row in ProbeViews.cpp.
struct ProbeView
{
    std::string name;
    std::string help;
    std::function<View* (MainComponent& root, ModuleAPI& api, const ProbeOptions& options)> make;
};
const std::vector<ProbeView>& ProbeViews();

// Reads script lines "<frame> <event words>" ('#' starts a comment; ';' also ends a line).
[[nodiscard]] std::string ParseScript (const std::string& text, std::vector<ProbeEvent>& events);

// Runs the frames and writes one JSON object per line and frame. The error names what went wrong
// (an unknown view or event), empty on success.
[[nodiscard]] std::string RunProbe (const ProbeOptions& options, std::ostream& json);
} // namespace tonvexa::probe
