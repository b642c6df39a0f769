#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>

class RenderSwitchComponent;
class Tv2AudioProcessor;

// The processor's editor: what the host, or the standalone window, shows for the processor.
// Its one child is the render switch component, which hosts the program's own drawn user
// interface. The editor remembers its size in the controller, so the next editor opens at the
// same size, and hands a new size to the child only once the user has stopped resizing (the
// child's drawing surface is costly to resize). Everything runs on the message thread.
class Tv2AudioProcessorEditor final : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int kResizeTimerMs = 30;
    static constexpr int kResizeSettleMs = 200;
    static constexpr int kStandaloneWidth = 1320, kStandaloneHeight = 900;
    static constexpr int kPluginWidth = 800, kPluginHeight = 500;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    // [message] Opens at the controller's stored size, or at the default size of the build kept
    // within 90 % of the main display's user area; writes the size back. A clock may replace
    // the system's (tests).
    explicit Tv2AudioProcessorEditor (Tv2AudioProcessor& processor, Clock clock = {});
    // [message] Deletes the render switch component (with the renderer) and stops the timer.
    ~Tv2AudioProcessorEditor() override;

    // [any] The opening size: a stored size of 200..2999 by 200..1999 is kept; anything else
    // becomes the build's default (1320 x 900 standalone, 800 x 500 plug-in), each side then
    // limited to floor(0.9 * the user area's side + 0.5) when a main display is known.
    static juce::Point<int> InitialSize (int storedWidth, int storedHeight, bool standalone,
                                         const juce::Rectangle<int>* mainUserArea);

    RenderSwitchComponent& GetRenderSwitch() const noexcept { return *renderSwitch; }

    // The window background of the look-and-feel (0xff202020 with the program's).
    void paint (juce::Graphics& g) override;
    // Stores the size in the controller and restarts the 30 ms settle timer.
    void resized() override;
    // Shown or hidden: the renderer goes; the render switch makes a new one when needed.
    void visibilityChanged() override;
    // Once 0.2 s have passed since the last size change, the child gets the whole area.
    void timerCallback() override;

private:
    Tv2AudioProcessor& processor;
    Clock clock;
    std::unique_ptr<RenderSwitchComponent> renderSwitch;
    int64_t lastResizeTime = 0;
    bool resizePending = true;
};
