// The video window's decoder surface: a GStreamer playbin whose pictures arrive as BGRx frames
// in an app sink and whose sound goes to a fake sink (the window is always muted). Everything
// runs on the message thread: a 30 Hz timer takes the newest picture from the sink and paints
// it; position, seeking and playing are direct pipeline calls.

#include "modules/sampler/MediaModuleVideoWindow.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

namespace
{
// One surface serves one file: Load builds the pipeline, which then lives until the destructor.
// Until then, and after a failed build, pipeline is null and the other calls do nothing or return
// 0.
class GStreamerSurface final : public MediaModule::VideoWindow::Surface, private juce::Timer
{
public:
    static constexpr int kPollHz = 30;
    // How long Load waits for the file to open and show its first picture.
    static constexpr GstClockTime kOpenTimeout = 5 * GST_SECOND;

    GStreamerSurface()
    {
        // The static makes GStreamer start up once, with the first surface; later surfaces share
        // that result.
        static const bool initialised = gst_init_check (nullptr, nullptr, nullptr);
        ready = initialised;
    }

    ~GStreamerSurface() override
    {
        // Stopped first, because the callback uses sink, which goes away together with the
        // pipeline.
        stopTimer();
        if (pipeline != nullptr)
        {
            // GStreamer wants an element in the NULL state before its last reference is dropped;
            // this also ends its streaming threads.
            gst_element_set_state (pipeline, GST_STATE_NULL);
            gst_object_unref (pipeline);
        }
    }

    bool Load (const juce::File& file) override
    {
        if (! ready || pipeline != nullptr)
            return false;
        pipeline = gst_element_factory_make ("playbin", nullptr);
        GstElement* video = gst_element_factory_make ("appsink", nullptr);
        GstElement* audio = gst_element_factory_make ("fakesink", nullptr);
        if (pipeline == nullptr || video == nullptr || audio == nullptr)
        {
            // No pipeline has taken these elements over yet, so those that were made have to be
            // released one by one.
            for (GstElement* element : { pipeline, video, audio })
                if (element != nullptr)
                    gst_object_unref (element);
            pipeline = nullptr;
            return false;
        }
        sink = video;
        GstCaps* caps = gst_caps_from_string ("video/x-raw,format=BGRx");
        // The sink holds at most two pictures and drops the oldest for a new one, so a busy
        // message thread shows fewer pictures instead of holding up the decoder.
        g_object_set (sink, "caps", caps, "max-buffers", 2, "drop", TRUE, nullptr);
        gst_caps_unref (caps);
        gchar* uri = gst_filename_to_uri (file.getFullPathName().toRawUTF8(), nullptr);
        // The playbin takes over both sinks here. From now on sink is only a borrowed pointer,
        // valid as long as pipeline.
        g_object_set (pipeline, "uri", uri, "video-sink", sink, "audio-sink", audio, nullptr);
        g_free (uri);
        // PAUSED makes the pipeline open the file and decode its first picture without running on.
        // The change happens in the background, so the next call waits for it and blocks the
        // message thread for up to five seconds.
        gst_element_set_state (pipeline, GST_STATE_PAUSED);
        const auto result = gst_element_get_state (pipeline, nullptr, nullptr, kOpenTimeout);
        // Started whatever the result, so a picture that arrives after the timeout is still shown.
        startTimerHz (kPollHz);
        // NO_PREROLL is the answer of a live source, which has no picture while paused but did
        // open.
        return result == GST_STATE_CHANGE_SUCCESS || result == GST_STATE_CHANGE_NO_PREROLL;
    }

    void Play() override
    {
        if (pipeline != nullptr)
            gst_element_set_state (pipeline, GST_STATE_PLAYING);
    }

    double GetPosition() const override
    {
        gint64 nanoseconds = 0;
        if (pipeline != nullptr && gst_element_query_position (pipeline, GST_FORMAT_TIME, &nanoseconds))
            return (double) nanoseconds / (double) GST_SECOND;
        return 0.0;
    }

    void SetPosition (double seconds) override
    {
        if (pipeline == nullptr)
            return;
        // The pipeline counts in nanoseconds, so 1.5 s becomes 1500000000. A negative time is
        // taken as the start.
        const auto at = (gint64) (std::max (0.0, seconds) * (double) GST_SECOND);
        // FLUSH throws away what is already queued, so the jump takes effect at once. ACCURATE
        // goes to the exact time instead of a nearby key frame, which could be far enough off for
        // Follow to seek again.
        gst_element_seek_simple (pipeline, GST_FORMAT_TIME,
                                 (GstSeekFlags) (GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at);
    }

    void SetVolume (float volume) override
    {
        if (pipeline != nullptr)
            g_object_set (pipeline, "volume", (double) std::clamp (volume, 0.0f, 1.0f), nullptr);
    }

    void paint (juce::Graphics& g) override
    {
        // The picture keeps its proportions and is centred, so black shows at the sides it does
        // not cover.
        g.fillAll (juce::Colours::black);
        if (picture.isValid())
            g.drawImage (picture, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
    }

    // A juce::Image shares its pixels when copied, so a caller that holds on to the result sees
    // later pictures of the same size written into it.
    juce::Image GetPicture() const override { return picture; }

private:
    void timerCallback() override
    {
        if (sink == nullptr)
            return;
        // A timeout of 0 returns at once when no picture is waiting, which keeps the message
        // thread free.
        GstSample* sample = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), 0);
        // A paused pipeline offers its first picture only as the preroll. It is asked for just
        // until some picture is there.
        if (sample == nullptr && ! picture.isValid())
            sample = gst_app_sink_try_pull_preroll (GST_APP_SINK (sink), 0);
        if (sample == nullptr)
            return;
        TakePicture (sample);
        // A pulled sample belongs to the caller. TakePicture has copied the pixels, so it can go
        // now.
        gst_sample_unref (sample);
        repaint();
    }

    // On any early return the previous picture stays and is painted again.
    void TakePicture (GstSample* sample)
    {
        GstVideoInfo info;
        GstCaps* caps = gst_sample_get_caps (sample);
        GstBuffer* buffer = gst_sample_get_buffer (sample);
        if (caps == nullptr || buffer == nullptr || ! gst_video_info_from_caps (&info, caps))
            return;
        const int width = (int) GST_VIDEO_INFO_WIDTH (&info);
        const int height = (int) GST_VIDEO_INFO_HEIGHT (&info);
        const int stride = (int) GST_VIDEO_INFO_PLANE_STRIDE (&info, 0);
        GstMapInfo map;
        if (width <= 0 || height <= 0 || ! gst_buffer_map (buffer, &map, GST_MAP_READ))
            return;
        // Rows can be padded, so their distance is stride and not 4 * width. The test makes sure
        // that all rows lie inside the mapped memory before they are read.
        if ((gsize) stride * (gsize) height <= map.size)
        {
            // The image is reused while the size stays the same and replaced when the video
            // changes it.
            if (! picture.isValid() || picture.getWidth() != width || picture.getHeight() != height)
                picture = juce::Image (juce::Image::ARGB, width, height, false);
            juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < height; ++y)
            {
                const guint8* from = map.data + (size_t) y * (size_t) stride;
                // BGRx stores blue, green, red and an unused byte, so red is at offset 2 and blue
                // at 0. The unused byte is no alpha, hence the fixed 255.
                for (int x = 0; x < width; ++x)
                    pixels.setPixelColour (x, y, juce::Colour (from[4 * x + 2], from[4 * x + 1], from[4 * x], (juce::uint8) 255));
            }
        }
        // Reached on both outcomes of the size test, because every successful map needs its unmap.
        gst_buffer_unmap (buffer, &map);
    }

    bool ready = false;
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr; // owned by the pipeline
    juce::Image picture;
};
} // namespace

std::unique_ptr<MediaModule::VideoWindow::Surface> MediaModule::VideoWindow::MakeDecoderSurface()
{
    return std::make_unique<GStreamerSurface>();
}
