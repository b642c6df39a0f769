#include "app/CommandSeams.h"

#include "engine/DedoridPlayer.h"
#include "patch/ChainLayout.h"
#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <mutex>

namespace command_seams_detail
{
// The framework's native chooser. Without a display there is no browser to show.
class FrameworkChooser final : public CommandChooser
{
public:
    struct FrameworkHandle final : public Handle
    {
        std::unique_ptr<juce::FileChooser> chooser;
    };

    // The alert box of an overwrite question; destroying the handle closes it unanswered.
    struct AlertHandle final : public Handle
    {
        ~AlertHandle() override
        {
            *alive = false;
            if (alert != nullptr)
                alert->exitModalState (0);
        }
        juce::Component::SafePointer<juce::AlertWindow> alert;
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    };

    std::unique_ptr<Handle> Open (const ChooserRequest& request, Result result) override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            return nullptr;
        auto handle = std::make_unique<FrameworkHandle>();
        handle->chooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.pattern, true, false);
        // The chooser's window takes the keys; the component that had them (the editor, whose
        // shortcut asked for the chooser) gets them back when it closes, as without a click
        // the program's shortcuts would go nowhere.
        lastFocus = juce::Component::getCurrentlyFocusedComponent();
        auto returnFocus = KeyFocusReturner (lastFocus.getComponent());
        handle->chooser->launchAsync (request.flags, [result, returnFocus] (const juce::FileChooser& chooser) {
            returnFocus();
            result (chooser.getURLResults());
        });
        return handle;
    }

    std::unique_ptr<Handle> ConfirmOverwrite (const juce::File& file, std::function<void (bool)> answer) override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            return nullptr;
        // The framework's chooser asks in these words before it overwrites a file.
        auto* alert = new juce::AlertWindow ("File already exists",
                                             "There's already a file called: " + file.getFullPathName()
                                                 + "\n\nAre you sure you want to overwrite it?",
                                             juce::MessageBoxIconType::WarningIcon);
        alert->addButton ("Overwrite", 1, juce::KeyPress (juce::KeyPress::returnKey));
        alert->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        auto handle = std::make_unique<AlertHandle>();
        handle->alert = alert;
        auto returnFocus = KeyFocusReturner (lastFocus.getComponent());
        alert->enterModalState (true,
                                juce::ModalCallbackFunction::create ([alive = handle->alive, answer = std::move (answer),
                                                                      returnFocus] (int result) {
                                    returnFocus();
                                    if (*alive)
                                        answer (result != 0);
                                }),
                                true);
        return handle;
    }

private:
    juce::Component::SafePointer<juce::Component> lastFocus;
};

std::mutex& ChooserLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<CommandChooser>& ChooserSlot()
{
    static std::shared_ptr<CommandChooser> chooser = std::make_shared<FrameworkChooser>();
    return chooser;
}

// The patch serial is the layout's generation: every patch load starts a new one.
int CurrentSerial (ModuleAPI& api)
{
    auto* info = api.GetPatchInfo();
    return info != nullptr ? info->serial : 0;
}

constexpr int kFocusRetryMs = 50;
constexpr int kFocusRetries = 40; // two seconds

void ReturnKeyFocus (juce::Component::SafePointer<juce::Component> focus, int triesLeft)
{
    if (focus == nullptr || ! focus->isShowing() || focus->hasKeyboardFocus (false))
        return;
    // A modal box that opened meanwhile (a question after a chooser) keeps the keys; it gives
    // them back itself when it closes.
    if (auto* modal = juce::Component::getCurrentlyModalComponent();
        modal != nullptr && modal != focus.getComponent() && ! modal->isParentOf (focus.getComponent()))
        return;
    focus->grabKeyboardFocus();
    // The grab lands only while the component's window has the system's input focus, which the
    // closing dialog's window may still hold: tried again shortly, a bounded number of times.
    if (! focus->hasKeyboardFocus (false) && triesLeft > 0)
        juce::Timer::callAfterDelay (kFocusRetryMs, [focus, triesLeft] { ReturnKeyFocus (focus, triesLeft - 1); });
}
} // namespace command_seams_detail

std::function<void()> KeyFocusReturner (juce::Component* target)
{
    return [focus = juce::Component::SafePointer<juce::Component> (target)] {
        juce::MessageManager::callAsync (
            [focus] { command_seams_detail::ReturnKeyFocus (focus, command_seams_detail::kFocusRetries); });
    };
}

std::unique_ptr<CommandChooser::Handle> CommandChooser::ConfirmOverwrite (const juce::File&, std::function<void (bool)>)
{
    return nullptr;
}

CommandChooser& CommandChooser::Get()
{
    const std::lock_guard<std::mutex> lock (command_seams_detail::ChooserLock());
    return *command_seams_detail::ChooserSlot();
}

void CommandChooser::Set (std::shared_ptr<CommandChooser> chooser)
{
    const std::lock_guard<std::mutex> lock (command_seams_detail::ChooserLock());
    command_seams_detail::ChooserSlot() = chooser != nullptr
                                              ? std::move (chooser)
                                              : std::make_shared<command_seams_detail::FrameworkChooser>();
}

LayoutNodeRef::LayoutNodeRef (DedoridPlayer& player, ModuleAPI& api, const ChainLayout* node)
{
    if (node == nullptr)
        return;
    requested = true;
    // The serial is read under the player lock, so it belongs to the layout walked here.
    const juce::ScopedLock lock (player.GetPlayerLock());
    const auto root = player.GetChainLayout();
    if (root == nullptr)
        return;
    valid = root->FindPath (node, path);
    serial = command_seams_detail::CurrentSerial (api);
}

const ChainLayout* LayoutNodeRef::Find (const ChainLayout& root, ModuleAPI& api) const
{
    if (! valid || serial != command_seams_detail::CurrentSerial (api))
        return nullptr;
    return const_cast<ChainLayout&> (root).AtPath (path);
}

bool LayoutNodeRef::ReadModuleId (DedoridPlayer& player, ModuleAPI& api, int& id, int memberIndex) const
{
    const juce::ScopedLock lock (player.GetPlayerLock());
    const auto root = player.GetChainLayout();
    const auto* node = root != nullptr ? Find (*root, api) : nullptr;
    if (node == nullptr)
        return false;
    if (memberIndex < 0)
        id = node->moduleId;
    else
        id = memberIndex < node->GetNumChildren() ? node->GetChild (memberIndex).moduleId : 0;
    return true;
}

bool LayoutNodeRef::WriteModuleId (DedoridPlayer& player, ModuleAPI& api, int id, int memberIndex) const
{
    const juce::ScopedLock lock (player.GetPlayerLock());
    const auto root = player.GetChainLayout();
    if (root == nullptr || Find (*root, api) == nullptr)
        return false;
    ChainLayout copy (*root);
    auto* node = copy.AtPath (path);
    if (node == nullptr)
        return false;
    if (memberIndex >= 0)
    {
        // The member place is made here, under the lock, on the copy that gets published.
        node->EnsureChild (memberIndex);
        node = &node->GetChild (memberIndex);
    }
    node->moduleId = id;
    player.SetChainLayout (copy);
    return true;
}

std::pair<int, int> thumbnailSize (int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    if (width < height)
        return { (int) std::floor ((double) width * 256.0 / (double) height + 0.5), 256 };
    return { 256, (int) std::floor ((double) height * 256.0 / (double) width + 0.5) };
}
