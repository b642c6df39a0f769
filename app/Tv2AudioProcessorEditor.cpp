/*
 * Opens the editor at a stored or default size and passes later size changes to the render switch
 * child after a delay. The constructor's setSize already leads into resized, so the first layout
 * takes the same path as a user's drag: resized records the time and starts the timer, and
 * timerCallback lays out the child once the size has settled. Until then the child keeps its
 * earlier bounds, which are empty at first.
 */
#include "app/Tv2AudioProcessorEditor.h"

#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"

#include <cmath>

Tv2AudioProcessorEditor::Tv2AudioProcessorEditor (Tv2AudioProcessor& owner, Clock clockToUse)
    : AudioProcessorEditor (owner), processor (owner), clock (std::move (clockToUse))
{
    if (! clock)
        clock = [] { return (int64_t) juce::Time::getMillisecondCounterHiRes(); };

    setOpaque (true);
    auto& controller = processor.GetController();
    renderSwitch = std::make_unique<RenderSwitchComponent> (controller);
    addAndMakeVisible (*renderSwitch);

    const auto* info = controller.GetModuleAPI().GetHostInfo();
    // Without host info the plug-in defaults apply.
    const bool standalone = info != nullptr && info->hostKind == 1;
    const auto* mainDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto size = InitialSize (controller.GetWindowWidth(), controller.GetWindowHeight(), standalone,
                                   mainDisplay != nullptr ? &mainDisplay->userArea : nullptr);
    controller.SetWindowSize (size.x, size.y);
    setSize (size.x, size.y);
    setResizable (true, true);
}

Tv2AudioProcessorEditor::~Tv2AudioProcessorEditor()
{
    renderSwitch.reset();
    stopTimer();
    // The controller's record of the editor (the parent of the commands' file choosers) must
    // not outlive it.
    auto& controller = processor.GetController();
    // The controller may already hold a newer editor, whose record must stay.
    if (controller.GetEditor() == this)
        controller.SetEditor (nullptr);
}

juce::Point<int> Tv2AudioProcessorEditor::InitialSize (int width, int height, bool standalone,
                                                       const juce::Rectangle<int>* mainUserArea)
{
    // One side out of range discards both: 1300 x 100 gives the default size.
    if (width >= 200 && width <= 2999 && height >= 200 && height <= 1999)
        return { width, height };
    width = standalone ? kStandaloneWidth : kPluginWidth;
    height = standalone ? kStandaloneHeight : kPluginHeight;
    if (mainUserArea != nullptr)
    {
        // A standalone on a 1366 x 728 area opens at 1229 x 655.
        width = juce::jmin (width, (int) std::floor (0.9 * mainUserArea->getWidth() + 0.5));
        height = juce::jmin (height, (int) std::floor (0.9 * mainUserArea->getHeight() + 0.5));
    }
    return { width, height };
}

void Tv2AudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void Tv2AudioProcessorEditor::resized()
{
    AudioProcessorEditor::resized();
    processor.GetController().SetWindowSize (getWidth(), getHeight());
    lastResizeTime = clock();
    resizePending = true;
    startTimer (kResizeTimerMs);
}

void Tv2AudioProcessorEditor::visibilityChanged()
{
    // The child is null before the constructor builds it and after the destructor resets it.
    if (renderSwitch != nullptr)
        renderSwitch->DeleteServer();
}

void Tv2AudioProcessorEditor::timerCallback()
{
    // Exactly 200 ms is still too early; with ticks every 30 ms, the layout comes at about 210 ms.
    if (! resizePending || clock() - lastResizeTime <= kResizeSettleMs)
        return;
    resizePending = false;
    renderSwitch->setBounds (0, 0, getWidth(), getHeight());
    stopTimer();
}
