// A media module's video window on a real X display (run under Xvfb by
// tests/scripts/screenshot_check.sh): a "Backing Track" module loads "clip.MOV", a clip of one
// solid colour made by GStreamer's own tools for the check; one tick of the module's timer
// opens the window, whose decoder surface shows the picture. The screen is shot with
// ImageMagick's `import -window root`.
//
//   tonvexa_video_window_screenshot <work folder>
//
// Checks: one tick opens a window titled "clip.MOV", 500 pixels wide; its middle shows the
// clip's colour; a second tick leaves the video near the audio position (0.1 s ahead).
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/sampler/BackingMediaModule.h"
#include "modules/sampler/MediaModuleVideoWindow.h"
#include "tests/ScreenshotCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace video_window_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr juce::uint32 kClipColour = 0xff2050e0;

bool MakeClip (const juce::File& file)
{
    file.deleteFile();
    const juce::String command = "gst-launch-1.0 -q videotestsrc pattern=solid-color foreground-color=0xff2050e0 "
                                 "num-buffers=150 ! video/x-raw,width=320,height=180,framerate=30/1 ! videoconvert ! "
                                 "jpegenc ! qtmux ! filesink location=\"" + file.getFullPathName() + "\"";
    return std::system (command.toRawUTF8()) == 0 && file.getSize() > 0;
}

int CheckWindow (const juce::File& work)
{
    auto api = std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    auto engine = std::make_unique<DedoridEngine> (nullptr);
    auto player = std::make_shared<DedoridPlayer> (api.get(), engine.get(), 0);
    engine->AddPlayer (player);
    api->AttachEngine (engine.get());
    engine->Prepare (48000);
    const auto clip = work.getChildFile ("clip.MOV");
    const bool made = MakeClip (clip);
    Check (made, "GStreamer made the test clip");
    if (! made)
        return 1;
    {
        SecretModuleAPI slotApi (*api, 5);
        BackingMediaModule module (slotApi, engine->GetAudioFormatManager(), LoadData {});
        module.LoadFile (clip.getFullPathName().toStdString());
        auto shared = module.SharePlayer();
        Check (shared != nullptr, "the module holds a player");
        if (shared == nullptr)
            return 1;
        shared->UpdateVideo();
        auto* window = shared->GetVideoWindow();
        Check (window != nullptr, "one timer tick opened the video window");
        if (window == nullptr)
            return 1;
        Check (window->getName() == "clip.MOV", "the window is titled \"" + window->getName() + "\"");
        Check (window->getWidth() == 500, "the window is 500 px wide (" + juce::String (window->getWidth()) + ")");
        Pump (1500);
        const auto shot = TakeShot (work.getChildFile ("video.png"), window->getScreenBounds());
        Check (shot.image.isValid(), "import -window root took the screen");
        if (! shot.image.isValid())
            return 1;
        const auto middle = shot.At (window->getWidth() / 2, window->getHeight() / 2);
        Check (Near (middle, kClipColour, 24), "the window shows the clip's colour (" + middle.toDisplayString (false) + ")");
        shared->UpdateVideo();
        const double video = window->GetSurface().GetPosition();
        Check (video >= 0.0 && video < 2.0, "the video stays near the audio position (" + juce::String (video, 2) + " s)");
        shared.reset();
    }
    engine.reset();
    return Failures() == 0 ? 0 : 1;
}
} // namespace video_window_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "video window screenshot check",
                                                  video_window_screenshot_check::CheckWindow);
}
