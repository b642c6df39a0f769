// The media modules' video window: which files open one, its title, size and aspect, the muted
// start at the audio position + 0.1 s, the correction of drift with one "Video synced", and no
// second window once it was closed. The picture comes from a scripted surface.
#include "modules/sampler/BackingMediaModule.h"
#include "modules/sampler/MediaModuleVideoWindow.h"

#include "tests/ConvolutionModuleFixture.h"
#include "tests/LogRing.h"
#include "tests/SampleBankFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace video_window_tests
{
using namespace tonvexa::test;

// A surface whose video position is what the window set, moved by the test.
struct ScriptedSurface final : MediaModule::VideoWindow::Surface
{
    static inline ScriptedSurface* last = nullptr;
    juce::File loaded;
    double position = -1.0;
    float volume = 1.0f;
    int plays = 0;
    ScriptedSurface() { last = this; }
    ~ScriptedSurface() override { last = last == this ? nullptr : last; }
    bool Load (const juce::File& file) override { loaded = file; return true; }
    void Play() override { ++plays; }
    double GetPosition() const override { return position; }
    void SetPosition (double seconds) override { position = seconds; }
    void SetVolume (float v) override { volume = v; }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::red); }
};

// Desktop windows with a native title bar need a display with a window manager (a bare X
// server refuses the title bar's properties).
bool HasWindowManager()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;
    juce::ChildProcess xprop;
    if (! xprop.start ("xprop -root _NET_SUPPORTING_WM_CHECK"))
        return false;
    return xprop.readAllProcessOutput().contains ("window id");
}

struct VideoFixture : ConvolutionModuleFixture
{
    std::unique_ptr<BackingMediaModule> module;
    VideoFixture()
    {
        MediaModule::VideoWindow::SetSurfaceMaker ([] { return std::make_unique<ScriptedSurface>(); });
        module = std::make_unique<BackingMediaModule> (slotApi, engine->GetAudioFormatManager(), LoadData {});
    }
    ~VideoFixture()
    {
        module.reset();
        MediaModule::VideoWindow::SetSurfaceMaker ({});
    }
    // One tick of the module's timer.
    void Tick() { module->SharePlayer()->UpdateVideo(); }
};

TEST (VideoWindow, OnlyVideoExtensionsInAnyCase)
{
    const struct
    {
        const char* path;
        bool video;
    } cases[] = { { "/a/clip.MOV", true }, { "clip.mp4", true }, { "x/clip.M4v", true }, { "clip.avi", true },
                  { "clip.mkv", false }, { "song.wav", false }, { "mov", false }, { "clip.mov.wav", false } };
    for (const auto& c : cases)
        EXPECT_EQ (MediaModule::VideoWindow::IsVideoFile (c.path), c.video) << c.path;
}

TEST (VideoWindow, OpensMutedAtTheAudioPositionAndFollowsIt)
{
    if (! HasWindowManager())
        GTEST_SKIP() << "no display with a window manager for desktop windows";
    VideoFixture f;
    const auto clip = freshFolder ("video").getChildFile ("clip.MOV");
    clip.replaceWithText ("not decodable here");
    f.module->LoadFile (clip.getFullPathName().toStdString());
    auto player = f.module->SharePlayer();
    ASSERT_NE (player, nullptr);
    f.Tick();
    auto* window = player->GetVideoWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "clip.MOV");
    EXPECT_EQ (window->getWidth(), 500);
    EXPECT_NEAR ((double) window->getConstrainer()->getFixedAspectRatio(), 16.0 / 9.0, 1e-6);
    EXPECT_TRUE (window->isVisible());
    auto* surface = ScriptedSurface::last;
    ASSERT_NE (surface, nullptr);
    EXPECT_EQ (surface->loaded, clip);
    EXPECT_EQ (surface->volume, 0.0f);
    EXPECT_DOUBLE_EQ (surface->position, 0.1);
    EXPECT_EQ (surface->plays, 1);

    // Dragged 3 s ahead: back at the audio position + 0.1 s within one tick, logged once.
    (void) ReadLog (f.slotApi);
    surface->position = 3.1;
    f.Tick();
    EXPECT_DOUBLE_EQ (surface->position, 0.1);
    f.Tick();
    const std::string log = ReadLog (f.slotApi);
    EXPECT_EQ (log.find ("Video synced"), log.rfind ("Video synced"));
    EXPECT_NE (log.find ("Video synced"), std::string::npos);

    // Closed: not opened again for this player.
    window->closeButtonPressed();
    EXPECT_EQ (player->GetVideoWindow(), nullptr);
    f.Tick();
    EXPECT_EQ (player->GetVideoWindow(), nullptr);
}

// A one-colour test picture muxed by GStreamer's own tools into `file`; false when an element
// (an encoder or muxer) is missing.
bool MakeClip (const juce::File& file, const char* encodeAndMux)
{
    file.deleteFile();
    const juce::String command = juce::String ("gst-launch-1.0 -q videotestsrc pattern=solid-color "
                                               "foreground-color=0xff2050e0 num-buffers=90 ! "
                                               "video/x-raw,width=320,height=180,framerate=30/1 ! videoconvert ! ")
                                 + encodeAndMux + " ! filesink location=\"" + file.getFullPathName() + "\" 2>/dev/null";
    return std::system (command.toRawUTF8()) == 0 && file.getSize() > 0;
}

TEST (VideoWindow, DecoderSurfaceShowsThePictureAndSeeks)
{
    const struct
    {
        const char* name;
        const char* encodeAndMux;
    } cases[] = { { "clip.MOV", "jpegenc ! qtmux" }, { "clip.avi", "jpegenc ! avimux" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = freshFolder ("video-decoder").getChildFile (c.name);
        if (! MakeClip (file, c.encodeAndMux))
        {
            std::cout << "skipped " << c.name << ": GStreamer could not make the test clip\n";
            continue;
        }
        auto surface = MediaModule::VideoWindow::MakeDecoderSurface();
        ASSERT_TRUE (surface->Load (file));
        surface->SetVolume (0.0f);
        surface->SetPosition (1.0);
        surface->Play();
        for (int i = 0; i < 100 && (! surface->GetPicture().isValid() || surface->GetPosition() < 1.3); ++i)
            ConvolutionModuleFixture::RunMessages (30);
        const auto picture = surface->GetPicture();
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), 320);
        const auto colour = picture.getPixelAt (160, 90);
        EXPECT_NEAR (colour.getRed(), 0x20, 24);
        EXPECT_NEAR (colour.getGreen(), 0x50, 24);
        EXPECT_NEAR (colour.getBlue(), 0xe0, 24);
        EXPECT_GE (surface->GetPosition(), 1.0);
        EXPECT_LT (surface->GetPosition(), 3.0);
    }
}

TEST (VideoWindow, AudioFilesOpenNone)
{
    VideoFixture f;
    const auto song = freshFolder ("video-audio").getChildFile ("song.wav");
    song.replaceWithText ("x");
    f.module->LoadFile (song.getFullPathName().toStdString());
    f.Tick();
    EXPECT_EQ (f.module->SharePlayer()->GetVideoWindow(), nullptr);
}
} // namespace video_window_tests
