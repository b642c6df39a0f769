#pragma once

// MediaModule::VideoWindow: the desktop window that shows a media module's video file while the
// module plays the file's sound in the chain, kept in step with the audio by the module's
// 1000 ms timer. The picture comes from a VideoWindow::Surface: the framework's own video
// component is not built on this platform, so by default the surface is a GStreamer decoder
// (MakeDecoderSurface); a video it cannot load leaves the window black.
//
// Threads: message thread only.

#include "modules/sampler/MediaModule.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

class MediaModule::VideoWindow final : public juce::DocumentWindow
{
public:
    static constexpr float kOffsetSeconds = 0.1f;
    static constexpr double kMaxDrift = 0.2;
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 333;
    static constexpr double kAspect = 16.0 / 9.0;

    // What shows a video file: a component painting its newest picture, with load, play,
    // position and volume. [message]
    class Surface : public juce::Component
    {
    public:
        // False when the file cannot be shown (the surface then stays empty).
        virtual bool Load (const juce::File& file) = 0;
        virtual void Play() = 0;
        // Seconds into the video.
        virtual double GetPosition() const = 0;
        virtual void SetPosition (double seconds) = 0;
        virtual void SetVolume (float volume) = 0;
        // The newest picture shown (none before the first).
        virtual juce::Image GetPicture() const { return {}; }
    };
    using SurfaceMaker = std::function<std::unique_ptr<Surface>()>;
    // [message] Installs what makes the surfaces of windows opened from now on (none: the
    // decoder surface).
    static void SetSurfaceMaker (SurfaceMaker maker);
    // [message] The GStreamer surface: a playbin with its pictures in an app sink and its sound
    // in a fake sink, polled by a 30 Hz timer.
    static std::unique_ptr<Surface> MakeDecoderSurface();

    // [any] ".mp4", ".m4v", ".avi" and ".mov", compared in lower case.
    static bool IsVideoFile (const std::string& path);

    // [message] The window titled with the file's name, 500 × 333 centred, kept at 16:9, on the
    // desktop and visible; the surface loads the file, muted, as its content.
    VideoWindow (Player& player, const std::string& path);
    ~VideoWindow() override;

    // [message] Positions the video at the audio position + 0.1 s and starts it.
    void Start (double audioSeconds);
    // [message] When the video drifted more than 0.2 s from the audio, positions it again
    // (audio + 0.1 s), starts it and logs "Video synced".
    void Follow (double audioSeconds, ModuleAPI& api);
    // The close button: the player lets the window go.
    void closeButtonPressed() override;

    Surface& GetSurface() noexcept { return *surface; }

private:
    Player& player;
    bool flag = false;
    const float offset = kOffsetSeconds;
    std::unique_ptr<Surface> surface;
    juce::ComponentBoundsConstrainer constrainer;
};
