#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

// The standalone program's audio device settings: the framework's device selector over the
// holder's device manager and, when the processor could feed its output back into its input,
// the "Mute audio input" toggle bound to the holder's mute value. [message]
class AudioSettingsComponent final : public juce::Component
{
public:
    static constexpr int kFirstWidth = 500;
    static constexpr int kFirstHeight = 550;

    AudioSettingsComponent (juce::AudioDeviceManager& deviceManager, juce::Value& muteInput, int maxInputChannels,
                            int maxOutputChannels, bool showMidiOutput, bool offerMuteToggle);
    // Runs the closing action (the dialog deletes its content when it closes).
    ~AudioSettingsComponent() override;

    // What runs when the dialog closes: the program gives the keyboard focus back to its
    // editor, which lost it to the dialog and would otherwise get no keys until clicked.
    void SetClosingAction (std::function<void()> action) { closingAction = std::move (action); }

    // The height the selector wants, plus the toggle's row when there is one.
    void SetToRecommendedSize();

    juce::AudioDeviceSelectorComponent& GetDeviceSelector() noexcept { return deviceSelector; }
    juce::ToggleButton& GetMuteToggle() noexcept { return muteToggle; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

private:
    int ToggleRowHeight() const;

    juce::AudioDeviceSelectorComponent deviceSelector;
    juce::Label muteLabel;
    juce::ToggleButton muteToggle;
    const bool offersMuteToggle;
    bool isResizing = false;
    std::function<void()> closingAction;
};

namespace AudioSettingsDialog
{
constexpr const char* kTitle = "Audio Device Settings";

// [message] Fills the dialog's options: titled "Audio Device Settings", the settings component
// first sized 500 x 550 and then to its recommended size, the content's window background,
// Escape closes it, native title bar, fixed size. The options own the content; `onClose`, when
// given, runs as the dialog closes.
void MakeOptions (juce::DialogWindow::LaunchOptions& options, juce::AudioDeviceManager& deviceManager,
                  juce::Value& muteInput, int maxInputChannels, int maxOutputChannels, bool showMidiOutput,
                  bool offerMuteToggle, std::function<void()> onClose = {});
} // namespace AudioSettingsDialog
