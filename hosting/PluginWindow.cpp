/*
 * Puts a plug-in's own editor into a desktop window: the constructor asks the slot's processor for
 * it, and the destructor reports the last position back.
 */
#include "hosting/PluginWindow.h"

#include "engine/ProcessorSlot.h"
#include "framework/ScriptedProcessor.h"

namespace PluginManager
{
VSTPluginWindow::VSTPluginWindow (int x, int y, ProcessorSlot& slotToUse, const juce::String& title)
    : juce::DocumentWindow (title, juce::Colours::white, juce::DocumentWindow::closeButton, true), slot (slotToUse)
{
    processor = slot.GetProcessor();
    // The cast yields null for a missing processor as well as for one of another type, so both
    // leave the window without content.
    auto* host = dynamic_cast<JUCEVSTHostProcessor*> (processor.get());
    juce::AudioProcessorEditor* editor = host != nullptr ? host->CreateEditor() : nullptr;
    if (editor == nullptr)
        return;
    setUsingNativeTitleBar (true);
    setContentOwned (editor, true);
    setResizable (editor->isResizable(), false);
    setTopLeftPosition (x, y);
    setVisible (true);
}

VSTPluginWindow::~VSTPluginWindow()
{
    slot.OnWindowClosed (getX(), getY());
    // Deletes the editor now, because the processor member is released only after this body ends.
    clearContentComponent();
}

void VSTPluginWindow::closeButtonPressed()
{
    delete this;
}

std::unique_ptr<juce::Component> MakeWindow (ProcessorSlot& slot, float, bool, bool)
{
    return std::make_unique<VSTPluginWindow> (slot.windowX, slot.windowY, slot, juce::String());
}
} // namespace PluginManager
