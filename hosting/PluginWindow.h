#pragma once

// The desktop window that shows a hosted plug-in's own editor for one player slot. The slot
// holds it while it is open and remembers where it was when it closes, so the next window of
// that slot opens there.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ProcessorSlot;
class VSTHostProcessor;

namespace PluginManager
{
class VSTPluginWindow final : public juce::DocumentWindow
{
public:
    // [message] A window with a close button only at (x, y) around the editor of the slot's
    // processor, shown at once. Without an editor the window stays empty and hidden until it is
    // closed.
    VSTPluginWindow (int x, int y, ProcessorSlot& slot, const juce::String& title);
    // [message] Tells the slot its last position and forgets it there, then deletes the editor.
    ~VSTPluginWindow() override;

    bool HasEditor() const noexcept { return getContentComponent() != nullptr; }

    // The window is never scaled by the desktop, keeps no position of its own and has no border.
    float getDesktopScaleFactor() const override { return 1.0f; }
    void moved() override {}
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }
    // The close button deletes the window.
    void closeButtonPressed() override;

private:
    ProcessorSlot& slot;
    // The editor's processor stays alive while its editor is shown, also when the slot has
    // been given another processor meanwhile.
    std::shared_ptr<VSTHostProcessor> processor;
};

// [message] The slot's window maker for ProcessorSlot::SetDefaultWindowFactory: a window at the
// slot's remembered position with an empty title.
std::unique_ptr<juce::Component> MakeWindow (ProcessorSlot& slot, float scale, bool optionA, bool optionB);
} // namespace PluginManager
