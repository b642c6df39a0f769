/*
 * Lays out the audio settings content and packs it into dialog launch options. Size flows both
 * ways: the content's resized gives the selector its bounds, and a height change of the selector
 * comes back through childBoundsChanged and resizes the content. MakeOptions builds the content,
 * sizes it, attaches the closing action and hands over ownership last.
 */
#include "app/AudioSettingsDialog.h"

AudioSettingsComponent::AudioSettingsComponent (juce::AudioDeviceManager& deviceManager, juce::Value& muteInput,
                                                int maxInputChannels, int maxOutputChannels, bool showMidiOutput,
                                                bool offerMuteToggle)
    : deviceSelector (deviceManager, 0, maxInputChannels, 0, maxOutputChannels, true, showMidiOutput, true, false),
      muteLabel ("Feedback Loop:", "Feedback Loop:"),
      muteToggle ("Mute audio input"),
      offersMuteToggle (offerMuteToggle)
{
    setOpaque (true);
    muteToggle.setClickingTogglesState (true);
    // Toggle and holder then share one value source, so a click changes the holder's value and a
    // change there moves the toggle.
    muteToggle.getToggleStateValue().referTo (muteInput);
    addAndMakeVisible (deviceSelector);
    if (offersMuteToggle)
    {
        addAndMakeVisible (muteToggle);
        addAndMakeVisible (muteLabel);
        muteLabel.attachToComponent (&muteToggle, true);
    }
}

AudioSettingsComponent::~AudioSettingsComponent()
{
    if (closingAction)
        closingAction();
}

int AudioSettingsComponent::ToggleRowHeight() const
{
    // Must match what resized takes off the top: with an item height of 24, a row of 24 plus a gap
    // of 12, so 36.
    const int itemHeight = deviceSelector.getItemHeight();
    return offersMuteToggle ? itemHeight + itemHeight / 2 : 0;
}

void AudioSettingsComponent::SetToRecommendedSize()
{
    setSize (getWidth(), deviceSelector.getHeight() + ToggleRowHeight());
}

void AudioSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void AudioSettingsComponent::resized()
{
    // Placing the selector below calls childBoundsChanged; without this flag that would set the
    // size again from inside the layout.
    const juce::ScopedValueSetter<bool> resizing (isResizing, true);
    auto area = getLocalBounds();
    if (offersMuteToggle)
    {
        // The toggle sits in a row above the selector, the label to its left.
        const int itemHeight = deviceSelector.getItemHeight();
        const auto row = area.removeFromTop (itemHeight);
        muteToggle.setBounds (row.proportionOfWidth (0.35f), itemHeight / 2, row.proportionOfWidth (0.60f), itemHeight);
        area.removeFromTop (itemHeight / 2);
    }
    deviceSelector.setBounds (area);
}

void AudioSettingsComponent::childBoundsChanged (juce::Component* child)
{
    // The selector grows and shrinks with the device type's panels; the dialog follows.
    if (! isResizing && child == &deviceSelector)
        SetToRecommendedSize();
}

namespace AudioSettingsDialog
{
void MakeOptions (juce::DialogWindow::LaunchOptions& options, juce::AudioDeviceManager& deviceManager,
                  juce::Value& muteInput, int maxInputChannels, int maxOutputChannels, bool showMidiOutput,
                  bool offerMuteToggle, std::function<void()> onClose)
{
    auto content = std::make_unique<AudioSettingsComponent> (deviceManager, muteInput, maxInputChannels, maxOutputChannels,
                                                             showMidiOutput, offerMuteToggle);
    // The selector needs a width before its height means anything, and height changes during this
    // layout are ignored, so the recommended size is requested explicitly next.
    content->setSize (AudioSettingsComponent::kFirstWidth, AudioSettingsComponent::kFirstHeight);
    content->SetToRecommendedSize();
    content->SetClosingAction (std::move (onClose));

    options.dialogTitle = kTitle;
    options.dialogBackgroundColour = content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.content.setOwned (content.release());
}
} // namespace AudioSettingsDialog
