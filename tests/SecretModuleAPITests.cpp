/*
 * Checks the API object that a module in one slot uses to reach the host: its texture pool, image
 * loading, slot addressing, CPU counter and sprite list. The tests build a host fixture, put one
 * or more slot APIs over it, and then read the results from the pool, the draw list or the host's
 * live and stored values. Image contents are checked by decoding a texture's recorded commands.
 * Remote images pass through a cache file named by address, which a test fills by hand or has
 * filled by a small server thread that answers a single request.
 */
#include <gtest/gtest.h>

#include "engine/ProcessorSlot.h"
#include "patch/ChainLayout.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <juce_graphics/juce_graphics.h>

#include <thread>

namespace secret_module_api_tests
{
using tonvexa::test::HostApiFixture;

// A w x h image of `strips` vertical strips, strip i filled with grey level 40 * (i + 1).
juce::Image StripImage (int w, int h, int strips)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
        {
            // Integer division finds the strip: in a 400 wide image with 4 strips, x = 150 gives
            // 150 / 100 = 1 and level 80. The width must be a multiple of the strip count, and six
            // strips, level 240, are the most a byte can hold.
            const auto level = (juce::uint8) (40 * (x / (w / strips) + 1));
            image.setPixelAt (x, y, juce::Colour (level, level, level));
        }
    return image;
}

juce::File WriteImage (const juce::Image& image, const juce::String& name, bool jpeg)
{
    const auto file = tonvexa::test::dataFolder().getChildFile ("images").getChildFile (name);
    file.getParentDirectory().createDirectory();
    // An output stream on an existing file appends to it, so a file left by an earlier run has to
    // go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (jpeg)
        juce::JPEGImageFormat().writeImageToStream (image, out);
    else
        juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

// The pixel bytes of a texture's image command (one per texture: the first layer).
std::vector<uint8_t> ImagePixels (Texture* texture, int& cols, int& rows)
{
    // Returns the bytes of the first command with opcode 43, whose arguments are columns, rows and
    // pixels. Without one the result is empty and cols and rows keep the caller's values.
    const auto records = tonvexa::test::DecodeList (texture->GetLayer (0));
    for (const auto& r : records)
        if (r.opcode == 43)
        {
            cols = (int) r.args.at (0).number;
            rows = (int) r.args.at (1).number;
            return r.args.at (2).bytes;
        }
    return {};
}

TEST (SecretModuleAPI, TexturePoolStartsAtEntry7AndHolds193)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 3);
    EXPECT_EQ (api.CreateTexture (1), &api.PoolEntry (7));
    // 191 textures here, plus one before and one after the loop, make 193: entries 7 to 199.
    for (int i = 2; i < 193; ++i)
        ASSERT_NE (api.CreateTexture (1), nullptr);
    EXPECT_EQ (api.CreateTexture (1), &api.PoolEntry (199)); // the 193rd
    // From here on the pool is full, and every way of making a texture must answer null instead of
    // reusing an entry.
    EXPECT_EQ (api.CreateTexture (1), nullptr);
    EXPECT_EQ (api.NewTexture (1), nullptr);
    EXPECT_EQ (api.NewCaptionTexture ("full", nullptr), nullptr);
    EXPECT_EQ (api.NewButtonTexture ("full", nullptr), nullptr);
    EXPECT_EQ (api.NewImageTexture ({}, 0, 1), nullptr);
}

TEST (SecretModuleAPI, ImageKindsShareOneShaderEntry)
{
    HostApiFixture f;
    // Two slots on the same host, so the equal ids below show that the image shader entry is
    // shared between slots, not made for each API object.
    SecretModuleAPI a (*f.api, 1), b (*f.api, 2);
    auto* first = static_cast<SecretTexture*> (a.CreateTexture (2));
    auto* second = static_cast<SecretTexture*> (b.CreateTexture (3));
    auto* drawn = static_cast<SecretTexture*> (b.CreateTexture (1));
    EXPECT_EQ (first->mode, 2);
    EXPECT_EQ (second->mode, 3);
    EXPECT_EQ (first->textureId, second->textureId);
    EXPECT_EQ (first->textureId, ImageShaderIndex (a));
    // A texture of kind 1 is drawn by commands and stays at id 0, apart from the image kinds.
    EXPECT_EQ (drawn->textureId, 0);
}

TEST (SecretModuleAPI, LoadTextureCopiesOneStrip)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 3);
    const auto png = WriteImage (StripImage (400, 100, 4), "strips.png", false);

    // Strip 2 of 4, counted from 0: the width is 400 / 4 = 100 and the level 40 * (2 + 1) = 120.
    auto* texture = static_cast<SecretTexture*> (api.LoadTexture (png.getFullPathName().toStdString(), 2, 4));
    ASSERT_NE (texture, nullptr);
    EXPECT_EQ (texture->mode, 2);
    EXPECT_EQ (texture->pixelWidth, 100);
    EXPECT_EQ (texture->pixelHeight, 100);
    int cols = 0, rows = 0;
    const auto pixels = ImagePixels (texture, cols, rows);
    EXPECT_EQ (cols, 100);
    EXPECT_EQ (rows, 100);
    // Four bytes per pixel, with alpha last.
    ASSERT_EQ (pixels.size(), 100u * 100u * 4u);
    EXPECT_EQ (pixels[0], 120);                 // strip 2: level 120 in every colour byte
    // Two before the end is the last colour byte of the final pixel. Checking both ends shows that
    // no neighbouring strip was copied in.
    EXPECT_EQ (pixels[pixels.size() - 2], 120);
    EXPECT_EQ (pixels[3], 255);                 // opaque

    auto* whole = static_cast<SecretTexture*> (api.LoadTexture (png.getFullPathName().toStdString(), 0, 0));
    ASSERT_NE (whole, nullptr);
    EXPECT_EQ (whole->pixelWidth, 400); // a frame count of 0 counts as 1

    const auto jpeg = WriteImage (StripImage (64, 32, 2), "strips.jpg", true);
    // The JPEG check looks only at the size, 64 / 2 = 32, because lossy coding need not keep the
    // exact levels.
    auto* fromJpeg = static_cast<SecretTexture*> (api.LoadTexture (jpeg.getFullPathName().toStdString(), 1, 2));
    ASSERT_NE (fromJpeg, nullptr);
    EXPECT_EQ (fromJpeg->pixelWidth, 32);

    EXPECT_EQ (api.LoadTexture ("/no/such/file.png", 0, 1), nullptr);
    const auto junk = tonvexa::test::dataFolder().getChildFile ("images/junk.png");
    // This file exists but does not decode, a different failure from the missing file above; both
    // give null.
    junk.replaceWithText ("not an image");
    EXPECT_EQ (api.LoadTexture (junk.getFullPathName().toStdString(), 0, 1), nullptr);
}

TEST (SecretModuleAPI, ImageFromMemory)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 3);
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat().writeImageToStream (StripImage (30, 10, 3), bytes);
    // Strip 1 of 3 from a 30 wide image: 10 pixels wide, level 80.
    auto* texture = static_cast<SecretTexture*> (api.NewImageTexture ({ bytes.getData(), bytes.getDataSize() }, 1, 3));
    ASSERT_NE (texture, nullptr);
    EXPECT_EQ (texture->pixelWidth, 10);
    int cols = 0, rows = 0;
    EXPECT_EQ (ImagePixels (texture, cols, rows)[0], 80);
    const char junk[] = "junk";
    EXPECT_EQ (api.NewImageTexture ({ junk, sizeof junk }, 0, 1), nullptr);
}

TEST (SecretModuleAPI, RemoteCacheIsNamedByTheWholeAddress)
{
    const auto a = RemoteTextureCachePath ("http://one.example/images/knob.png");
    const auto b = RemoteTextureCachePath ("http://two.example/other/knob.png");
    // Both addresses end in knob.png. A cache named by the last part alone would show one site's
    // image for the other.
    EXPECT_NE (a, b);
    EXPECT_TRUE (juce::String (a).endsWith (".png"));
    EXPECT_TRUE (juce::String (a).contains ("Temp/Textures/"));
    // The same address must always lead to the same path, or a cached file would never be found
    // again.
    EXPECT_EQ (a, RemoteTextureCachePath ("http://one.example/images/knob.png"));
}

TEST (SecretModuleAPI, RemoteTextureComesFromTheCacheOrNotAtAll)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 3);
    // The .invalid domain is reserved and never resolves, so a texture for this address can come
    // only from the cache file.
    const std::string cached = "http://cached.invalid/panel.png";
    juce::File cacheFile (RemoteTextureCachePath (cached));
    cacheFile.getParentDirectory().createDirectory();
    {
        juce::FileOutputStream out (cacheFile);
        // The stream opens an existing file at its end. Rewinding and truncating replaces what an
        // earlier run left there. The enclosing block closes the file before it is loaded.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (StripImage (8, 8, 1), out);
    }
    EXPECT_NE (api.LoadTexture (cached, 0, 1), nullptr);

    // Nothing listens here: the fetch fails at once and nothing is cached.
    const std::string refused = "http://127.0.0.1:1/none.png";
    EXPECT_EQ (api.LoadTexture (refused, 0, 1), nullptr);
    EXPECT_FALSE (juce::File (RemoteTextureCachePath (refused)).exists());
}

TEST (SecretModuleAPI, OwnSlotReplacesSlotZero)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 12);
    // The two slots hold different values at the same parameter, so the reads below tell which
    // slot was used.
    f.Live()[12][3].levelA = 0.4f;
    f.Live()[0][3].levelA = 0.9f;
    // Through the slot API, slot 0 means the module's own slot, here 12. The host API takes 0
    // literally, and another number such as 5 is passed on as it is.
    EXPECT_FLOAT_EQ (api.GetParameterValue (0, 3), 0.4f);
    EXPECT_FLOAT_EQ (f.api->GetParameterValue (0, 3), 0.9f);
    EXPECT_FLOAT_EQ (api.GetParameterValue (5, 3), 0.0f);

    api.SetParameterValue (0, 2, 0.7f);
    // Writes are redirected in the same way and arrive in the stored values of slot 12.
    EXPECT_EQ (f.Stored()[12][2].levelA, 0.7f);
    api.SetSlotSetting (0, 5, 42);
    EXPECT_EQ (f.player->SlotSetting (12, 5), 42);

    int slot = -1, parameter = -1;
    api.Hover (6);
    f.api->GetHover (&slot, &parameter);
    EXPECT_EQ (slot, 12);
    EXPECT_EQ (parameter, 6);
    api.SetHover (3, 1); // any slot given ends as the own slot
    f.api->GetHover (&slot, &parameter);
    EXPECT_EQ (slot, 12);

    api.GetSlotIndex (&slot);
    EXPECT_EQ (slot, 12);

    // The link is made through the host with slot 12 as its target, then removed by naming slot 0.
    // The target turning back into a plain scalar shows that the removal reached slot 12.
    ASSERT_TRUE (f.api->LinkParameters (5, 2, 12, 4));
    api.RemoveLink (0, 4);
    EXPECT_EQ (f.Stored()[12][4].type, (uint32_t) ModulationNode::Scalar);
}

TEST (SecretModuleAPI, CpuTimingAddsToTheSlotCounter)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 7);
    api.BeginCpuTiming();
    std::this_thread::sleep_for (std::chrono::milliseconds (2));
    api.EndCpuTiming();
    ASSERT_NE (f.api->GetSlotCpuCounter (7), nullptr);
    const float first = f.api->GetSlotCpuCounter (7)->load();
    // The counter is in milliseconds. The limit is a little under the 2 ms sleep to leave room for
    // timer differences.
    EXPECT_GE (first, 1.5f);
    {
        // A begin and end pair must not allocate, so that it can be used on the audio thread.
        tonvexa::test::AllocationCounter counter;
        api.BeginCpuTiming();
        api.EndCpuTiming();
        EXPECT_EQ (counter.count(), 0u);
    }
    // The second, nearly empty measurement adds to the counter. If it replaced the value, the
    // result would fall below the first reading.
    EXPECT_GE (f.api->GetSlotCpuCounter (7)->load(), first);
    EXPECT_EQ (f.api->GetSlotCpuCounter (6)->load(), 0.0f);
}

TEST (SecretModuleAPI, PlaceSpriteWithNegativeHeightExtendsUpwards)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 1);
    const Sprite parent = Sprite::FromSize (200, 100);
    // The height of -0.2 from y = 0.5 is turned into a top at 0.3 and a height of 0.2, so on the
    // 200 x 100 parent the child lies at y = 30 and is 20 high.
    Rect rectangle { 0.1f, 0.5f, 0.4f, -0.2f };
    Sprite child;
    EXPECT_EQ (api.PlaceSprite (&child, parent, rectangle, 0.0f), &child);
    EXPECT_FLOAT_EQ (child.y, 30.0f);
    EXPECT_FLOAT_EQ (child.h, 20.0f);
    EXPECT_FLOAT_EQ (child.x, 20.0f);
    EXPECT_FLOAT_EQ (child.w, 80.0f);
    // The caller's rectangle is rewritten too, so it must not be a constant that is used again
    // with its negative height.
    EXPECT_FLOAT_EQ (rectangle.y, 0.3f);
    EXPECT_FLOAT_EQ (rectangle.h, 0.2f);

    Rect square { 0.0f, 0.0f, 1.0f, 1.0f };
    // The last argument is the width to height ratio to fit, while 0 above keeps the rectangle as
    // it is. In 200 x 100 the square is 100 wide and starts at (200 - 100) / 2 = 50.
    api.PlaceSprite (&child, parent, square, 1.0f); // fitted to a centred square
    EXPECT_FLOAT_EQ (child.w, 100.0f);
    EXPECT_FLOAT_EQ (child.x, 50.0f);
}

TEST (SecretModuleAPI, SpritesTakeTheCurrentColourUnlessAddedAsIs)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 1);
    Sprite sprite = Sprite::FromSize (10, 10);
    sprite.colour = ColourFromARGB (0xFF00FF00u);
    // The current colour differs from the sprite's own, so the two entries show which one each
    // call uses.
    api.SetColour (0x80FF0000u);
    api.AddSprite (sprite);
    api.AddSpriteAsIs (sprite);
    ASSERT_EQ (api.GetSprites().size(), 2u);
    EXPECT_EQ (api.GetSprites()[0].colour, ColourFromARGB (0x80FF0000u));
    EXPECT_EQ (api.GetSprites()[1].colour, ColourFromARGB (0xFF00FF00u));
    uint32_t colour = 0;
    api.GetColour (&colour);
    EXPECT_EQ (colour, 0x80FF0000u);

    auto* texture = api.CreateTexture (1);
    // Ratio 1 fits the 40 x 20 area to a 20 x 20 square, centred at x = (40 - 20) / 2 = 10. The
    // texture takes its pixel size from the square as drawn, not from the area passed in.
    api.DrawTexture (Sprite::FromSize (40, 20), texture, 1.0f, 0.5f);
    const auto& drawn = api.GetSprites().back();
    EXPECT_EQ (drawn.texture, texture);
    EXPECT_EQ (drawn.depth, 0.5f);
    EXPECT_FLOAT_EQ (drawn.w, 20.0f);
    EXPECT_FLOAT_EQ (drawn.x, 10.0f);
    EXPECT_EQ (static_cast<SecretTexture*> (texture)->pixelWidth, 20);

    // Slot 0 is recorded as the module's own slot, here 1, while slot 8 is kept.
    api.AddParameterSpot (0, 3, sprite);
    api.AddParameterSpot (8, 4, sprite);
    ASSERT_EQ (api.GetParameterSpots().size(), 2u);
    EXPECT_EQ (api.GetParameterSpots()[0].slot, 1);
    EXPECT_EQ (api.GetParameterSpots()[0].setting, 7);
    EXPECT_EQ (api.GetParameterSpots()[1].slot, 8);

    // The reset empties the parameter spots together with the sprites, so one call prepares the
    // next frame.
    api.ResetDrawList();
    EXPECT_TRUE (api.GetSprites().empty());
    EXPECT_TRUE (api.GetParameterSpots().empty());
}

TEST (SecretModuleAPI, LinesAndClip)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 1);
    const float points[3] = { 0.1f, 0.5f, 0.9f };
    Sprite frame = Sprite::FromSize (100, 70);
    // A single point makes no line, so the whole call is dropped.
    api.DrawLines (frame, points, 1, 2.0f, 1.0f, 0.0f);
    EXPECT_TRUE (api.GetSprites().empty()); // not even the frame

    api.DrawLines (frame, points, 3, 2.0f, 0.8f, 0.1f);
    // A line graph adds two entries: the frame sprite first, then the strip drawn over it.
    ASSERT_EQ (api.GetSprites().size(), 2u);
    const auto& line = api.GetSprites()[1];
    EXPECT_EQ (line.kind, Sprite::lineStrip);
    EXPECT_EQ (line.Lines().count, 3);
    // The width scales with the frame height: 70 / 700 * 2 = 0.2.
    EXPECT_FLOAT_EQ (line.Lines().width, 70.0f / 700.0f * 2.0f);
    EXPECT_EQ (line.Lines().yOffset, 0.8f); // value A
    EXPECT_EQ (line.Lines().yScale, 0.1f);  // value B

    // By the same rule the width would be 70 / 700 * 100 = 10, so it is limited to 0.5. Entry 2 is
    // the second frame and entry 3 its line.
    api.DrawLinesFlagged (frame, points, 3, 100.0f, 1.0f, 0.0f, 1);
    EXPECT_EQ (api.GetSprites()[3].kind, 3);
    EXPECT_EQ (api.GetSprites()[3].Lines().width, 0.5f); // at most 0.5

    api.SetClip (5, 6, 7, 8);
    // The clip is an entry in the sprite list itself and keeps the numbers it was given, so its
    // place among the sprites matters.
    const auto& clip = api.GetSprites().back();
    EXPECT_EQ (clip.kind, Sprite::clip);
    EXPECT_EQ (clip.x, 5.0f);
    EXPECT_EQ (clip.h, 8.0f);
}

TEST (SecretModuleAPI, DrawnTexturesAndInvalidation)
{
    HostApiFixture f;
    SecretModuleAPI api (*f.api, 1);
    ModuleStyle style;
    struct Case { const char* name; Texture* texture; };
    // One texture from each drawing helper, some with a style and some with null, which these
    // helpers accept.
    const Case cases[] = {
        { "label", api.NewLabelTexture ("Gain", nullptr) },
        { "caption", api.NewCaptionTexture ("Caption", &style) },
        { "settings icon", api.NewSettingsIconTexture (nullptr, nullptr) },
        { "text", api.NewTextTexture ("Text", &style) },
        { "icon", api.NewIconTexture ("M0,0L1,1z", 0, 0, 1, 1) },
        { "button", api.NewButtonTexture ("OK", &style) },
        { "light button", api.NewLightButtonTexture ("OK", &style) },
        { "value", api.NewValueTexture ("0.5", &style, true) },
    };
    for (const auto& c : cases)
    {
        ASSERT_NE (c.texture, nullptr) << c.name;
        EXPECT_FALSE (c.texture->IsEmpty()) << c.name;
    }
    // Entry 5 is the button, so inserting a case before it would move this check to another
    // texture.
    EXPECT_TRUE (cases[5].texture->FindText ("OK"));

    // A texture with nothing drawn in it, for contrast with the others.
    auto* empty = static_cast<SecretTexture*> (api.CreateTexture (1));
    // The marks are cleared first; otherwise the change left by the first drawing would hide
    // whether the invalidation did anything.
    for (const auto& c : cases)
        static_cast<SecretTexture*> (c.texture)->Colour().changed = 0;
    empty->Colour().changed = 0;
    api.InvalidateTextures();
    for (const auto& c : cases)
        EXPECT_EQ (c.texture->IsChanged(), 1) << c.name;
    // Only textures with content are marked, since an empty one has nothing to draw again.
    EXPECT_EQ (empty->IsChanged(), 0);
}

} // namespace secret_module_api_tests

namespace secret_module_api_server_tests
{
using tonvexa::test::HostApiFixture;

// Serves one HTTP reply on 127.0.0.1 from its own thread, then closes the connection.
struct OneReplyServer
{
    juce::StreamingSocket listener;
    int port = 0;
    std::thread thread;

    explicit OneReplyServer (std::string reply)
    {
        // Tries random ports from 41000 to 60999, because any one of them may be in use. If all 50
        // attempts fail, port stays 0 and the test stops on that.
        for (int attempt = 0; attempt < 50 && port == 0; ++attempt)
        {
            const int candidate = 41000 + juce::Random::getSystemRandom().nextInt (20000);
            if (listener.createListener (candidate, "127.0.0.1"))
                port = candidate;
        }
        // Started only once the listener is open, so a client can connect as soon as the
        // constructor returns. The reply is moved into the thread, which no longer depends on the
        // caller's string.
        thread = std::thread ([this, reply = std::move (reply)] {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            // Waiting ends without a client when the destructor closes the listener.
            if (client == nullptr)
                return;
            std::string request;
            char c;
            // Reads up to the blank line that ends the request headers before sending anything,
            // one byte at a time so as not to read past it.
            while (request.find ("\r\n\r\n") == std::string::npos && client->read (&c, 1, true) == 1)
                request += c;
            size_t sent = 0;
            while (sent < reply.size())
            {
                // A write may take only part of the data, so the loop continues from what was
                // sent. It stops when the client hangs up, as it may once a reply exceeds its cap.
                const int n = client->write (reply.data() + sent, (int) std::min<size_t> (65536, reply.size() - sent));
                if (n <= 0)
                    break;
                sent += (size_t) n;
            }
            client->close();
        });
    }

    ~OneReplyServer()
    {
        // Closing comes before joining: it wakes a thread still waiting for a connection, which
        // join() would otherwise wait for without end.
        listener.close();
        thread.join();
    }

    std::string Address (const std::string& path) const { return "http://127.0.0.1:" + std::to_string (port) + path; }
};

std::string PngBytes()
{
    juce::MemoryOutputStream bytes;
    juce::Image image (juce::Image::ARGB, 8, 4, true);
    image.clear (image.getBounds(), juce::Colours::grey);
    juce::PNGImageFormat().writeImageToStream (image, bytes);
    // The length is given explicitly because PNG data contains zero bytes.
    return std::string ((const char*) bytes.getData(), bytes.getDataSize());
}

// Replies without a length are read up to the cap and kept when they fit; larger replies are
// refused whether or not the server reports their length.
TEST (SecretModuleAPIRemote, RepliesAreCappedWhileReading)
{
    struct Case
    {
        const char* name;
        std::string reply;
        bool loads;
    };
    const std::string png = PngBytes();
    // The second reply carries 1200000 bytes without saying so and must be stopped during reading.
    // The third announces 2000000 but holds a small valid image, so its refusal can rest only on
    // the announced length.
    const Case cases[] = {
        { "no length, small image", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + png, true },
        { "no length, over the cap", "HTTP/1.0 200 OK\r\n\r\n" + std::string (1200000, 'x'), false },
        { "reported length over the cap", "HTTP/1.0 200 OK\r\nContent-Length: 2000000\r\n\r\n" + png, false },
        { "server error", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", false },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        HostApiFixture f;
        SecretModuleAPI api (*f.api, 2);
        // A new server for each case, as one instance answers a single request.
        OneReplyServer server (c.reply);
        ASSERT_NE (server.port, 0);
        // The running number gives each case its own address and therefore its own cache file, so
        // a file kept from one case cannot satisfy the next.
        const auto address = server.Address ("/t" + std::to_string (n++) + "/image.png");
        auto* texture = api.LoadTexture (address, 0, 1);
        EXPECT_EQ (texture != nullptr, c.loads) << c.name;
        // The cache file must exist exactly when the texture loaded, so a refused reply leaves
        // nothing that a later load could pick up.
        EXPECT_EQ (juce::File (RemoteTextureCachePath (address)).existsAsFile(), c.loads) << c.name;
    }
}
} // namespace secret_module_api_server_tests
