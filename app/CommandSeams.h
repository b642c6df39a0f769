#pragma once

#include "framework/SystemShell.h"
#include "patch/AppDataFolder.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DedoridPlayer;
struct ChainLayout;
struct ModuleAPI;
namespace juce
{
class Component;
}

// Flag sums of the framework's file browser used by the commands' choosers.
namespace ChooserFlags
{
constexpr int openFile = 1;
constexpr int saveFile = 2;
constexpr int canSelectFiles = 4;
constexpr int canSelectDirectories = 8;
constexpr int useTreeView = 32;
constexpr int warnAboutOverwriting = 128;
constexpr int openFilesTree = openFile | canSelectFiles | useTreeView;             // 37
constexpr int saveFileWarn = saveFile | canSelectFiles | warnAboutOverwriting;    // 134
constexpr int foldersTree = canSelectDirectories | useTreeView;                  // 40
constexpr int openFiles = openFile | canSelectFiles;                              // 5
} // namespace ChooserFlags

// What a command asks of a file chooser.
struct ChooserRequest
{
    juce::String title;
    juce::File start;       // no starting point when it is the empty file
    juce::String pattern;
    int flags = 0;
};

// The one seam through which the commands ask the user for files and folders. The result
// arrives on the message thread, at most once, with the chosen locations (empty when
// cancelled); it never arrives after the handle is destroyed.
class CommandChooser
{
public:
    using Result = std::function<void (const juce::Array<juce::URL>&)>;
    // Keeps an open chooser alive; destroying it closes the chooser without a result.
    struct Handle
    {
        virtual ~Handle() = default;
    };

    virtual ~CommandChooser() = default;
    // [message] Opens the chooser asynchronously; null when this system has no file browser.
    virtual std::unique_ptr<Handle> Open (const ChooserRequest& request, Result result) = 0;
    // [message] Asks, as the save chooser does before it overwrites, whether the existing
    // `file` may be replaced ("File already exists", "Overwrite" or "Cancel"). The answer
    // arrives on the message thread at most once, never after the handle is destroyed; null
    // (and no answer) when there is nobody to ask, which is all this base does. The
    // framework's chooser shows an alert box and then gives the keyboard focus back to the
    // component its last chooser took it from.
    virtual std::unique_ptr<Handle> ConfirmOverwrite (const juce::File& file, std::function<void (bool)> answer);

    // [message] The chooser in use: the framework's native dialog, which reports no browser
    // when no display is present.
    static CommandChooser& Get();
    // [message] Replaces the chooser (tests); null restores the framework's.
    static void Set (std::shared_ptr<CommandChooser> chooser);
};

// [message] A call that gives the keyboard focus back to `target` (a dialog took it), posted to
// the message loop: the dialog is still being taken down when it reports. Tried again every
// 50 ms for up to two seconds while the target's window lacks the system's focus. Nothing happens
// when the target is null, has gone or is not showing by then.
std::function<void()> KeyFocusReturner (juce::Component* target);

// A node of player 0's chain layout, remembered as its child-index path in the layout that
// was current when the request was made, together with the patch serial then. A patch load
// in between replaces the layout and bumps the serial; the reference then finds nothing.
class LayoutNodeRef
{
public:
    LayoutNodeRef() = default;
    // [any] Looks the node up in the player's current layout; invalid when it is not there
    // (or is null).
    LayoutNodeRef (DedoridPlayer& player, ModuleAPI& api, const ChainLayout* node);

    bool IsValid() const noexcept { return valid; }
    // True when a node was given (found or not).
    bool WasRequested() const noexcept { return requested; }
    // [any] The node's module id in the current layout; false when the layout was replaced
    // or the node is gone. With a member index of 0 or more the place is that child of the
    // node; a child the node does not have yet reads as an empty place (id 0).
    bool ReadModuleId (DedoridPlayer& player, ModuleAPI& api, int& id, int memberIndex = -1) const;
    // [loader or message] Copies the current layout, sets the node's module id and publishes
    // the copy, all under the player lock; false (and nothing changed) when the patch was
    // replaced since the request or the node is gone. With a member index of 0 or more the
    // place is that child of the node, made (with empty places before it) when missing.
    bool WriteModuleId (DedoridPlayer& player, ModuleAPI& api, int id, int memberIndex = -1) const;
    // [message] The node in the current snapshot `root`, or null.
    const ChainLayout* Find (const ChainLayout& root, ModuleAPI& api) const;

private:
    std::vector<int> path;
    int serial = 0;
    bool valid = false;
    bool requested = false;
};

// pluginThumbnailFile: patch/AppDataFolder.h.

// The size of a thumbnail of an image: the longer side becomes 256 and the other is scaled
// and rounded (floor(x + 0.5)); (width, height), zeros for an empty image. [any]
std::pair<int, int> thumbnailSize (int width, int height);
