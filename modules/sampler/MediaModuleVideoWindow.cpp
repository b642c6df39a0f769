/*
 * Shows a video in its own desktop window and keeps it in step with the sound. The constructor
 * builds the window and loads a surface into it, Start places the picture slightly ahead of the
 * audio and plays it, and Follow repeats Start when the two have moved too far apart. The window
 * is owned by its player, which deletes it when the close button is pressed.
 */
#include "modules/sampler/MediaModuleVideoWindow.h"

#include "framework/ModuleAPI.h"

#include <cmath>

namespace
{
// A static inside the function exists from its first use, whichever file asks for it first.
MediaModule::VideoWindow::SurfaceMaker& Maker()
{
    static MediaModule::VideoWindow::SurfaceMaker maker;
    return maker;
}
} // namespace

void MediaModule::VideoWindow::SetSurfaceMaker (SurfaceMaker maker)
{
    Maker() = std::move (maker);
}

bool MediaModule::VideoWindow::IsVideoFile (const std::string& path)
{
    const auto extension = juce::File::createFileWithoutCheckingPath (juce::String::fromUTF8 (path.c_str()))
                               .getFileExtension()
                               .toLowerCase();
    return extension == ".mp4" || extension == ".m4v" || extension == ".avi" || extension == ".mov";
}

MediaModule::VideoWindow::VideoWindow (Player& owner, const std::string& path)
    : juce::DocumentWindow (juce::File::createFileWithoutCheckingPath (juce::String::fromUTF8 (path.c_str()))
                                .getFileName(),
                            juce::Colours::black, juce::DocumentWindow::allButtons, true),
      player (owner)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    constrainer.setFixedAspectRatio (kAspect);
    setConstrainer (&constrainer);
    centreWithSize (kWidth, kHeight);
    setVisible (true);

    surface = Maker() ? Maker()() : MakeDecoderSurface();
    surface->Load (juce::File (juce::String::fromUTF8 (path.c_str())));
    // Muted after Load, because the decoder surface ignores a volume while it has no pipeline.
    surface->SetVolume (0.0f);
    setContentNonOwned (surface.get(), false);
}

MediaModule::VideoWindow::~VideoWindow()
{
    // The window does not own its content, so it lets go of the surface before that member is
    // destroyed.
    clearContentComponent();
}

void MediaModule::VideoWindow::Start (double audioSeconds)
{
    surface->SetPosition (audioSeconds + offset);
    surface->Play();
}

void MediaModule::VideoWindow::Follow (double audioSeconds, ModuleAPI& api)
{
    // With the audio at 10.0 s, a video at 10.1 s is left alone; at 10.3 s it is set back to 10.1
    // s.
    const double drift = surface->GetPosition() - audioSeconds;
    if (std::abs (drift) <= kMaxDrift)
        return;
    Start (audioSeconds);
    api.Log ("Video synced", false);
}

void MediaModule::VideoWindow::closeButtonPressed()
{
    // Deletes this window.
    player.CloseVideoWindow();
}
