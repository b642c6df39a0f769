/*
 * Serves one drawing client on top of a shared main API: it keeps the client's textures, sprite
 * list, parameter spots, colour and CPU timing itself and hands other requests to `main`. Texture
 * makers take the next pool entry through CreateTexture, fill it, and return null once the pool is
 * used up. Drawing calls turn rectangles and textures into sprites, which pass through AddSprite
 * to pick up the current colour and pile up until ResetDrawList. Images given by address are first
 * fetched into a cache file, then take the same decoding path as local files and in-memory bytes.
 */
#include "framework/SecretModuleAPI.h"
#include "render/SafePng.h"

#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "framework/DedoridQueue.h"
#include "patch/AppDataFolder.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace secret_module_api_detail
{
constexpr int64_t remoteSizeCap = 1000000;   // bytes; larger remote images are not fetched
constexpr int connectTimeoutMs = 10000;
constexpr double remoteDeadlineMs = 30000.0; // the caller never waits longer than this

// A gear outline in a 24 x 24 box.
constexpr const char* gearPath =
    "M19.14,12.94c0.04-0.3,0.06-0.61,0.06-0.94c0-0.32-0.02-0.64-0.07-0.94l2.03-1.58c0.18-0.14,"
    "0.23-0.41,0.12-0.61l-1.92-3.32c-0.12-0.22-0.37-0.29-0.59-0.22l-2.39,0.96c-0.5-0.38-1.03-0.7-"
    "1.62-0.94L14.4,2.81c-0.04-0.24-0.24-0.41-0.48-0.41h-3.84c-0.24,0-0.43,0.17-0.47,0.41L9.25,5.35"
    "C8.66,5.59,8.12,5.92,7.63,6.29L5.24,5.33c-0.22-0.08-0.47,0-0.59,0.22L2.74,8.87C2.62,9.08,2.66,"
    "9.34,2.86,9.48l2.03,1.58C4.84,11.36,4.8,11.69,4.8,12s0.02,0.64,0.07,0.94l-2.03,1.58c-0.18,0.14-"
    "0.23,0.41-0.12,0.61l1.92,3.32c0.12,0.22,0.37,0.29,0.59,0.22l2.39-0.96c0.5,0.38,1.03,0.7,1.62,"
    "0.94l0.36,2.54c0.05,0.24,0.24,0.41,0.48,0.41h3.84c0.24,0,0.44-0.17,0.47-0.41l0.36-2.54c0.59-"
    "0.24,1.13-0.56,1.62-0.94l2.39,0.96c0.22,0.08,0.47,0,0.59-0.22l1.92-3.32c0.12-0.22,0.07-0.47-"
    "0.12-0.61L19.14,12.94z M12,15.6c-1.98,0-3.6-1.62-3.6-3.6s1.62-3.6,3.6-3.6s3.6,1.62,3.6,3.6"
    "S13.98,15.6,12,15.6z";

// Grey level for text on drawn textures; callers may pass a null style and then get 0.85.
float TextGrey (const ModuleStyle* style) noexcept { return style != nullptr ? style->captionGrey : 0.85f; }

// A channel scaled by a fraction, to a whole number.
uint32_t ScaleGrey (uint32_t argb, int numerator, int denominator) noexcept
{
    // Multiplying before dividing matters in whole numbers: 5 / 6 alone would be 0, while 0xAA
    // (170) * 5 / 6 gives 141. The numerator must not exceed the denominator, or a channel could
    // pass 255 and spill into its neighbour's bits. The source alpha is dropped and the result is
    // opaque.
    const uint32_t r = ((argb >> 16) & 0xFF) * (uint32_t) numerator / (uint32_t) denominator;
    const uint32_t g = ((argb >> 8) & 0xFF) * (uint32_t) numerator / (uint32_t) denominator;
    const uint32_t b = (argb & 0xFF) * (uint32_t) numerator / (uint32_t) denominator;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Tries PNG first and falls back to JPEG, so the format is found from the bytes and not from a
// file extension. Null, empty or undecodable input comes back as an invalid image, which the
// caller has to test for.
juce::Image DecodeImage (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    // PNG or JPEG, each through the reader that survives damaged files.
    if (auto image = DecodePngSafely (data, size); image.isValid())
        return image;
    return DecodeJpegSafely (data, size);
}

// Fetches a remote address into `target`, reading at most remoteSizeCap bytes whether or not
// the server reports a length; nothing is written when the reply is larger, fails or the
// deadline passes. True when the file was written.
bool FetchCapped (const std::string& address, const juce::File& target)
{
    // Taken before the connection is opened, so time spent connecting and following redirects
    // counts against the same limit as the reading.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + remoteDeadlineMs;
    int status = 0;
    auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                       .withConnectionTimeoutMs (connectTimeoutMs)
                       .withNumRedirectsToFollow (5)
                       .withStatusCode (&status);
    auto stream = juce::URL (juce::String (address)).createInputStream (options);
    // A status of 0 means no code was reported, as with a scheme that has none, and is let
    // through; a reported code must lie in 200 to 299.
    if (stream == nullptr || (status != 0 && (status < 200 || status >= 300)))
        return false;
    // An early way out when the length is known. JUCE reports an unknown length as -1, which
    // passes here, so the loop below has to count the bytes itself.
    if (stream->getTotalLength() > remoteSizeCap)
        return false;

    juce::MemoryBlock bytes;
    char chunk[16384];
    while (! stream->isExhausted())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        const int n = stream->read (chunk, (int) sizeof chunk);
        if (n <= 0)
            break;
        // Tested before appending, so the block never grows past the cap. After 61 full chunks
        // (999424 bytes) there is room for 576 more: a reply of exactly 1000000 bytes is accepted,
        // one byte more rejects the whole reply.
        if ((int64_t) bytes.getSize() + n > remoteSizeCap)
            return false;
        bytes.append (chunk, (size_t) n);
    }
    // An empty reply must not reach the disk: LoadTexture takes any existing cache file as a
    // finished download and would not fetch that address again.
    if (bytes.getSize() == 0)
        return false;
    // The cache folder may not exist on the first download, and writing the file does not create
    // it. replaceWithData goes through a temporary file that is then swapped in, so a half-written
    // image does not appear under the cached name.
    target.getParentDirectory().createDirectory();
    return target.replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace secret_module_api_detail

int ImageShaderIndex (ModuleAPI& api)
{
    // Set once for the whole run; std::call_once makes concurrent first uses safe.
    static std::once_flag once;
    // Shared by the whole process, so `api` matters only in the call that registers the shader;
    // later callers get the same index whichever API they pass.
    static int index = 0;
    std::call_once (once, [&api] { index = api.AddShader (ShaderSource {}); });
    return index;
}

std::string RemoteTextureCachePath (const std::string& address)
{
    // JUCE leaves the query parameters out of the file name, so a path ending in pic.png followed
    // by a query still yields the extension .png.
    const auto name = juce::URL (juce::String (address)).getFileName();
    // The File object exists only to split off the extension and nothing is opened. The leading
    // slash makes the bare name look like a full path.
    auto extension = juce::File::createFileWithoutCheckingPath ("/" + name).getFileExtension();
    // The length includes the dot, so at most seven letters or digits may follow it. Anything else
    // is dropped, which keeps odd characters from the address out of the local file name. An empty
    // extension passes the test and stays empty.
    if (extension.length() > 8 || ! extension.substring (1).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        extension = {};
    // The hash covers the full text including the query, so addresses differing only there get
    // separate files. Its hexadecimal form is 64 characters long, whatever the address contains;
    // with .png the name has 68.
    const auto hash = juce::SHA256 (address.data(), address.size()).toHexString();
    return (juce::String (getAppDataFolder ("Temp/Textures")) + "/" + hash + extension).toStdString();
}

// --- construction --------------------------------------------------------------------------

SecretModuleAPI::SecretModuleAPI (ModuleAPI& mainApi, int slotIndex)
    : main (&mainApi), slot (slotIndex)
{
    // Looked up once and kept for the life of this API. It may be null, in which case EndCpuTiming
    // does nothing.
    cpuCounter = main->GetSlotCpuCounter (slot);
    // Room for a small draw list from the start. ResetDrawList clears the vector without giving up
    // its capacity, so later redraws reuse what earlier ones grew.
    sprites.reserve (16);
}

SecretModuleAPI::~SecretModuleAPI() = default;

// --- own slot --------------------------------------------------------------------------------

float SecretModuleAPI::GetModulatedParameter (int s, int p, const DedoridFrame::Voice* v, bool b) noexcept
{
    return main->GetModulatedParameter (Own (s), p, v, b);
}
// Own() replaces only 0: with slot 5, an argument of 0 reads slot 5 and an argument of 3 reads
// slot 3. Slot 0 can therefore not be addressed through these calls unless it is the own slot.
float SecretModuleAPI::GetParameterValue (int s, int p) noexcept { return main->GetParameterValue (Own (s), p); }
ParameterBlock* SecretModuleAPI::SetParameterValue (int s, int p, float v) { return main->SetParameterValue (Own (s), p, v); }
void SecretModuleAPI::SetSlotSetting (int s, int i, int v) noexcept { main->SetSlotSetting (Own (s), i, v); }
void SecretModuleAPI::RemoveLink (int s, int p) { main->RemoveLink (Own (s), p); }
// The slot argument is ignored, whatever its value: a client can set the hover only for its own
// slot.
void SecretModuleAPI::SetHover (int, int parameter) { main->SetHover (slot, parameter); }
void SecretModuleAPI::Hover (int parameter) { SetHover (slot, parameter); }
void SecretModuleAPI::GetSlotIndex (int* out) noexcept
{
    if (out != nullptr)
        *out = slot;
}

// Posts a load command for a place in the chain. A null node stands for the place of this API's
// own module, which is looked up at the time of the call, so it follows the module when the layout
// changes.
void SecretModuleAPI::PostLoadCommand (const ChainLayout* node, int kind, const std::string& text)
{
    if (node == nullptr)
    {
        // The own place: the first layout node, depth first, holding this slot's module id.
        const ChainLayout* root = GetChainLayout();
        const SlotRecord* record = GetSlotRecord (slot);
        // Without a layout or a record for the slot there is no place to name, so the command is
        // dropped without notice to the caller.
        if (root == nullptr || record == nullptr)
            return;
        const int id = record->moduleId.load();
        // The const_cast is there only to call FindNode; the node found is kept and passed on as a
        // pointer to const.
        node = root->moduleId == id ? root : const_cast<ChainLayout*> (root)->FindNode (id);
        if (node == nullptr)
            return;
    }
    main->PostLoadCommand (node, kind, text);
}

// --- CPU timing --------------------------------------------------------------------------

void SecretModuleAPI::BeginCpuTiming() noexcept { timingStart = juce::Time::getHighResolutionTicks(); }

// Adds the time since the last BeginCpuTiming to the slot's counter, so several begin and end
// pairs sum up until the counter is reset. There is one start value: a pair nested inside another
// overwrites the outer start and shortens the outer measurement.
void SecretModuleAPI::EndCpuTiming() noexcept
{
    if (cpuCounter == nullptr)
        return;
    const auto elapsed = juce::Time::getHighResolutionTicks() - timingStart;
    // The division is done in double because a block usually takes far less than a second and
    // whole numbers would give 0. For example, 25000 ticks at 10000000 ticks per second are 0.0025
    // s, or 2.5 ms.
    const auto ms = (float) ((double) elapsed / (double) juce::Time::getHighResolutionTicksPerSecond() * 1000.0);
    // Read, add, exchange: the load reader swaps the counter with 0 from another thread, so an
    // addition racing with that reset may be lost, which the load figure tolerates.
    cpuCounter->exchange (cpuCounter->load (std::memory_order_relaxed) + ms, std::memory_order_relaxed);
}

// --- textures ----------------------------------------------------------------------------

SecretTexture& SecretModuleAPI::PoolEntry (int i)
{
    // There is no range check, so the caller must keep i within the pool. Making an entry here
    // does not advance textureCount, so CreateTexture later hands out that same object. Entries
    // are held by pointer in a fixed array, so a texture's address does not change.
    auto& entry = pool[(size_t) i];
    if (entry == nullptr)
        entry = std::make_unique<SecretTexture>();
    return *entry;
}

// Takes the next pool entry and sets its mode. Every texture maker in this class ends up here, so
// each one can return null. Entries are not given back, so a client should make its textures once
// and keep the pointers instead of making them on every redraw.
Texture* SecretModuleAPI::CreateTexture (int kind)
{
    // Counting starts at kFirstTexture, so 200 - 7 = 193 calls succeed and the next one returns
    // null.
    if (textureCount >= kPoolSize)
        return nullptr;
    auto& texture = PoolEntry (textureCount);
    texture.mode = kind;
    // Kinds 2 and 3 draw through the shared image shader. The first such texture in the run
    // registers it, by way of this API's AddShader and so with the main API.
    if (kind == 2 || kind == 3)
        texture.textureId = ImageShaderIndex (*this);
    ++textureCount;
    return &texture;
}

Texture* SecretModuleAPI::NewTexture (int kind) { return CreateTexture (kind); }

Texture* SecretModuleAPI::TextureFromImageBytes (const void* data, size_t size, int frame, int frameCount)
{
    // Decoding comes before CreateTexture, so data that cannot be decoded does not use up one of
    // the limited pool entries.
    auto image = secret_module_api_detail::DecodeImage (data, size);
    if (! image.isValid())
        return nullptr;
    // A frame count of 0 or less is treated as a single frame, which also keeps the division below
    // from dividing by zero.
    const int frames = std::max (frameCount, 1);
    // The cast holds because CreateTexture returns only entries of the pool, which are all
    // SecretTexture objects. The other makers rely on the same fact.
    auto* texture = static_cast<SecretTexture*> (CreateTexture (2));
    if (texture == nullptr)
        return nullptr;
    // Frames lie side by side and share the full height. A 256 pixel strip of 4 frames gives 64
    // each; a width that does not divide evenly loses the rest, so 130 pixels in 4 frames give 32
    // each and the last 2 columns are unused.
    const int width = image.getWidth() / frames;
    const int height = image.getHeight();
    texture->pixelWidth = width;
    texture->pixelHeight = height;
    // A frame outside the strip still returns a texture, with its size set but no pixels, so a
    // non-null result does not prove there is a picture. The width is 0 when there are more frames
    // than pixel columns, such as 4 frames in 3 pixels.
    if (frame < 0 || frame >= frames || width <= 0)
        return texture;

    // Decoded images can come in other layouts, such as three-byte RGB without alpha. Converting
    // first gives the pixel copy below one fixed layout of four bytes per pixel.
    image = image.convertedToFormat (juce::Image::ARGB);
    // Maps just the wanted frame: with 64 pixel frames, frame 2 starts at column 128. The line
    // stride still spans the whole strip, so it has to be passed along and cannot be worked out
    // from the frame width.
    const juce::Image::BitmapData pixels (image, frame * width, 0, width, height, juce::Image::BitmapData::readOnly);
    texture->Colour().PixelImage (pixels.data, pixels.lineStride, width, height);
    return texture;
}

Texture* SecretModuleAPI::NewImageTexture (const ImageBytes& bytes, int frame, int frameCount)
{
    return TextureFromImageBytes (bytes.data, bytes.size, frame, frameCount);
}

// Accepts a remote address or an absolute local path. A remote image is fetched on the calling
// thread, which waits for it, and null is returned for every failure before a texture exists.
Texture* SecretModuleAPI::LoadTexture (const std::string& text, int frame, int frameCount)
{
    juce::File file;
    const juce::String location (text);
    // The comparison is case-sensitive, so only lower-case schemes count as remote; other text has
    // to be a local path.
    if (location.startsWith ("http:") || location.startsWith ("https:") || location.startsWith ("ftp:"))
    {
        file = juce::File (RemoteTextureCachePath (text));
        // A cached file is used as it is, without asking the server again, so a changed remote
        // image shows up only after its cache file is gone.
        if (! file.existsAsFile() && ! secret_module_api_detail::FetchCapped (text, file))
            return nullptr;
    }
    else
    {
        // A relative path would depend on the current folder of the host process, so it is
        // refused.
        if (! juce::File::isAbsolutePath (location))
            return nullptr;
        file = juce::File (location);
    }
    if (! file.existsAsFile())
        return nullptr;
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return nullptr;
    return TextureFromImageBytes (bytes.getData(), bytes.getSize(), frame, frameCount);
}

// A null label becomes an empty one, which the icon makers below use to get the plain panel as
// their background.
Texture* SecretModuleAPI::NewLabelTexture (const char* label, const void*)
{
    auto* texture = static_cast<SecretTexture*> (CreateTexture (1));
    if (texture != nullptr)
        texture->LabelPanel (label != nullptr ? label : "");
    return texture;
}

Texture* SecretModuleAPI::NewCaptionTexture (const char* text, const ModuleStyle* style)
{
    auto* texture = static_cast<SecretTexture*> (CreateTexture (1));
    if (texture == nullptr)
        return nullptr;
    // The background goes first, since whatever is drawn later lies on top. With null text it is
    // all that is drawn.
    texture->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.1f, 0.1f, 0.1f);
    if (text != nullptr)
        texture->Text (text, { 0.05f, 0.0f, 0.9f, 1.0f }, secret_module_api_detail::TextGrey (style), 1, 1);
    return texture;
}

Texture* SecretModuleAPI::NewSettingsIconTexture (const void*, const void*)
{
    auto* texture = static_cast<SecretTexture*> (NewLabelTexture (nullptr, nullptr));
    if (texture == nullptr)
        return nullptr;
    texture->Colour().SetColour (GreyColour (0.2f));
    // Uses the full width and the middle 60 per cent of the height, from 0.2 to 0.8.
    texture->Colour().SvgPath (secret_module_api_detail::gearPath, 0.0f, 0.2f, 1.0f, 0.6f);
    return texture;
}

// Same text placement as a caption, from 0.05 to 0.95 across, but without a background rectangle.
// With null text the texture is returned with nothing drawn on it.
Texture* SecretModuleAPI::NewTextTexture (const char* text, const ModuleStyle* style)
{
    auto* texture = static_cast<SecretTexture*> (CreateTexture (1));
    if (texture != nullptr && text != nullptr)
        texture->Text (text, { 0.05f, 0.0f, 0.9f, 1.0f }, secret_module_api_detail::TextGrey (style), 1, 1);
    return texture;
}

Texture* SecretModuleAPI::NewIconTexture (const char* svgPath, float x, float y, float width, float height)
{
    auto* texture = static_cast<SecretTexture*> (NewLabelTexture (nullptr, nullptr));
    if (texture == nullptr)
        return nullptr;
    const ModuleStyle* style = GetStyle();
    // A null style counts as not flat and gives the dark grey 0.15. In a flat style the icon takes
    // the style's caption grey, so it matches the text.
    const bool flat = style != nullptr && style->flat != 0;
    texture->Colour().SetColour (GreyColour (flat ? secret_module_api_detail::TextGrey (style) : 0.15f));
    texture->Colour().SvgPath (svgPath, x, y, width, height);
    return texture;
}

// Draws the parts shared by both button kinds, from back to front; the caller adds its text
// afterwards, as text drawn earlier would be covered.
void SecretModuleAPI::DrawButtonBody (SecretTexture& texture)
{
    using secret_module_api_detail::ScaleGrey;
    constexpr uint32_t highlight = 0xFFAAAAAAu;
    constexpr uint32_t base = 0xFF868686u;
    auto& colour = texture.Colour();
    colour.SetColour (GreyColour (0.1f));
    // Spans the whole texture. The two halves drawn over it run from 0.01 to 0.99 across and from
    // 0.02 to 0.96 down, so a dark edge stays visible around them.
    colour.FrameRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);

    DrawGradient upper;
    upper.count = 3;
    upper.x1 = 0.5f, upper.y1 = 0.0f, upper.x2 = 0.5f, upper.y2 = 0.5f;
    upper.colours[0] = ColourFromARGB (highlight);
    // Worked out, the three stops are 0xAA, 0xAA * 5 / 6 = 0x8D and 0x86 * 10 / 13 = 0x67, so the
    // upper half darkens quickly at first and then slowly.
    upper.colours[1] = ColourFromARGB (ScaleGrey (highlight, 5, 6));
    upper.colours[2] = ColourFromARGB (ScaleGrey (base, 10, 13));
    upper.positions[0] = 0, upper.positions[1] = 15, upper.positions[2] = 100;
    colour.SetGradient (upper);
    // Reaches down to 0.02 + 0.52 = 0.54, a little past the middle. The lower half starts at 0.5
    // and is drawn later, so the overlap leaves no gap between them.
    colour.FrameRect (0.01f, 0.02f, 0.98f, 0.52f, 0.1f, 0.0f);

    DrawGradient lower;
    lower.count = 3;
    lower.x1 = 0.5f, lower.y1 = 0.5f, lower.x2 = 0.5f, lower.y2 = 1.0f;
    // Starts at 0x86, lighter than the 0x67 on which the upper half ends, which makes the visible
    // step across the middle of the button. From there it falls to 0x67 and then 0x43.
    lower.colours[0] = ColourFromARGB (base);
    lower.colours[1] = ColourFromARGB (ScaleGrey (base, 10, 13));
    lower.colours[2] = ColourFromARGB (ScaleGrey (base, 1, 2));
    lower.positions[0] = 0, lower.positions[1] = 80, lower.positions[2] = 100;
    colour.SetGradient (lower);
    colour.FrameRect (0.01f, 0.5f, 0.98f, 0.46f, 0.1f, 0.0f);
}

// Dark text on the button body. The style argument is not used, so these buttons look the same
// under every style.
Texture* SecretModuleAPI::NewButtonTexture (const char* text, const ModuleStyle*)
{
    auto* texture = static_cast<SecretTexture*> (CreateTexture (1));
    if (texture == nullptr)
        return nullptr;
    DrawButtonBody (*texture);
    texture->Colour().SetColour (ColourFromARGB (0xFF333333u));
    texture->Colour().Text (text != nullptr ? text : "", 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
    return texture;
}

// Differs from NewButtonTexture only in its white text; a change to the layout of one belongs in
// the other too.
Texture* SecretModuleAPI::NewLightButtonTexture (const char* text, const ModuleStyle*)
{
    auto* texture = static_cast<SecretTexture*> (CreateTexture (1));
    if (texture == nullptr)
        return nullptr;
    DrawButtonBody (*texture);
    texture->Colour().SetColour (ColourFromARGB (0xFFFFFFFFu));
    texture->Colour().Text (text != nullptr ? text : "", 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
    return texture;
}

Texture* SecretModuleAPI::NewValueTexture (const char* text, const ModuleStyle* style, bool highlight)
{
    auto* texture = static_cast<SecretTexture*> (CreateTexture (1));
    if (texture == nullptr)
        return nullptr;
    texture->Clear();
    const ModuleStyle fallback;
    texture->PanelBackground (style != nullptr ? *style : fallback, highlight);
    if (text != nullptr)
        texture->Text (text, { 0.05f, 0.0f, 0.9f, 1.0f }, secret_module_api_detail::TextGrey (style), 1, 0);
    return texture;
}

// Marks the drawn textures as changed without redrawing anything here. The loop starts at 0
// although handing out starts at 7, so the null test is needed for entries that were never made.
void SecretModuleAPI::InvalidateTextures()
{
    for (int i = 0; i < textureCount; ++i)
        if (auto& texture = pool[(size_t) i]; texture != nullptr && ! texture->IsEmpty())
            texture->Colour().changed = 1;
}

// --- sprites and spots -----------------------------------------------------------------------

void SecretModuleAPI::SetColour (uint32_t argb) { spriteColour = argb; }
// The colour is remembered state: it holds for each later AddSprite until it is set again, and
// ResetDrawList does not restore the starting value.
void SecretModuleAPI::GetColour (uint32_t* argb)
{
    if (argb != nullptr)
        *argb = spriteColour;
}

// Overwrites whatever colour the sprite brought along with the current one. Use AddSpriteAsIs to
// keep the sprite's own colour.
void SecretModuleAPI::AddSprite (const Sprite& sprite)
{
    sprites.push_back (sprite);
    sprites.back().colour = ColourFromARGB (spriteColour);
}

void SecretModuleAPI::AddSpriteAsIs (const Sprite& sprite) { sprites.push_back (sprite); }

void SecretModuleAPI::DrawTexture (const Sprite& sprite, Texture* texture, float aspect, float depth)
{
    // An aspect of 0 means the sprite's rectangle is used as given. The work is done on a copy, so
    // the caller's sprite is left alone.
    Sprite copy = aspect != 0.0f ? sprite.FitAspect (aspect) : sprite;
    copy.texture = texture;
    copy.depth = depth;
    // Must come after the fitting, since the texture is told the size it will really have. A null
    // texture is allowed and the sprite is still added, so a maker's null result can be passed
    // straight in.
    if (texture != nullptr)
        texture->SetPixelSize (copy.w, copy.h);
    AddSprite (copy);
}

void SecretModuleAPI::DrawSprite (const Sprite& sprite, Texture* texture, float aspect, float depth)
{
    DrawTexture (sprite, texture, aspect, depth);
}

void SecretModuleAPI::DrawTextureAt (const Sprite& parent, Texture* texture, const Rect& r, float aspect, float depth)
{
    DrawTexture (Sprite::At (parent, r.x, r.y, r.w, r.h), texture, aspect, depth);
}

void SecretModuleAPI::DrawTexturePlaced (const Sprite& parent, Texture* texture, const Rect& r, float aspect)
{
    DrawTextureAt (parent, texture, r, aspect, 0.0f);
}

Sprite* SecretModuleAPI::PlaceSprite (Sprite* out, const Sprite& parent, Rect& rectangle, float aspect)
{
    // Turns an upside-down rectangle into the same area with a positive height: y 10 with height
    // -4 becomes y 6 with height 4. The rectangle is a reference, so the caller sees the change. A
    // negative width is passed on as it is.
    if (rectangle.h < 0.0f)
    {
        rectangle.y += rectangle.h;
        rectangle.h = -rectangle.h;
    }
    return main->PlaceSprite (out, parent, rectangle, aspect);
}

void SecretModuleAPI::DrawLines (const Sprite& frame, const float* points, int count, float width, float valueA, float valueB)
{
    AddLines (frame, points, count, width, valueA, valueB, Sprite::lineStrip);
}

void SecretModuleAPI::DrawLinesFlagged (const Sprite& frame, const float* points, int count, float width,
                                        float valueA, float valueB, int flags)
{
    // Bit 1 is set whatever the caller passes, so flags of 4 give a kind of 6, and the cast keeps
    // only the low eight bits.
    AddLines (frame, points, count, width, valueA, valueB, (uint8_t) (flags | 2));
}

void SecretModuleAPI::AddLines (const Sprite& frame, const float* points, int count, float width, float valueA,
                                float valueB, uint8_t kind)
{
    // A line needs two points. With fewer, nothing is added at all, not even the frame.
    if (count <= 1)
        return;
    // The frame goes in directly before its lines, so the two sprites stay next to each other in
    // the list; keep this order. Both take the current sprite colour.
    AddSprite (frame);
    // Starting from 0 sends a view without a size to the fixed width below and avoids a division
    // by zero.
    int viewWidth = 0, viewHeight = 0;
    GetViewSize (&viewWidth, &viewHeight);
    // Scales the width by the frame's share of the view height, then caps it at 0.5. With a view
    // height of 1000 and a width of 2, a frame height of 200 gives 0.4, while 600 would give 1.2
    // and is cut to 0.5.
    float lineWidth = viewHeight != 0 ? frame.h / (float) viewHeight * width : 0.5f;
    lineWidth = std::min (lineWidth, 0.5f);
    // Value A is the y offset and value B the y scale, as Sprite::MakeLines takes them: a
    // point's height in the frame is y * B + A (0, 1 draws the values as they are; 1, -1
    // draws 0 at the bottom and 1 at the top).
    AddSprite (Sprite::MakeLines (kind, points, count, lineWidth, valueA, valueB));
}

// The clip is itself an entry in the sprite list, so its place among the other sprites matters. It
// starts as a copy of the view sprite, so fields not set here keep the view's values.
void SecretModuleAPI::SetClip (float x, float y, float width, float height)
{
    Sprite clip;
    GetViewSprite (&clip);
    clip.x = x, clip.y = y, clip.w = width, clip.h = height;
    clip.kind = Sprite::clip;
    AddSprite (clip);
}

void SecretModuleAPI::ResetDrawList()
{
    // Sprites and spots are dropped together, as both describe the same drawing. Textures stay in
    // the pool, so pointers held by the client remain usable for the next one.
    sprites.clear();
    spots.clear();
}

void SecretModuleAPI::AddParameterSpot (int s, int parameter, const Sprite& sprite)
{
    // Resolved before use because GetSlotSetting passes its slot on unchanged and would take a 0
    // literally. The stored spot therefore also names the real slot.
    const int target = Own (s);
    spots.push_back ({ target, parameter, GetSlotSetting (target, parameter), sprite });
}

void SecretModuleAPI::AddParameterSpotAsIs (const ParameterSpot& spot) { spots.push_back (spot); }

// --- passed on unchanged -----------------------------------------------------------------

float SecretModuleAPI::GetTime() noexcept { return main->GetTime(); }
TransportState* SecretModuleAPI::GetTransport() noexcept { return main->GetTransport(); }
int SecretModuleAPI::AddShader (const ShaderSource& shader) { return main->AddShader (shader); }
std::unique_ptr<ModuleAPI> SecretModuleAPI::CreateModuleAPI() { return main->CreateModuleAPI(); }
void SecretModuleAPI::ReportUnhandled (const void* a, const void* b, int64_t v) { main->ReportUnhandled (a, b, v); }
void SecretModuleAPI::Notify (const std::string& text) { main->Notify (text); }
std::string SecretModuleAPI::TakeNotification() { return main->TakeNotification(); }
std::string SecretModuleAPI::GetProductName() { return main->GetProductName(); }
bool SecretModuleAPI::IsSandboxed() { return main->IsSandboxed(); }
bool SecretModuleAPI::IsStandalone() { return main->IsStandalone(); }
std::string SecretModuleAPI::LookupString (const std::string& key) { return main->LookupString (key); }
void SecretModuleAPI::StoreString (const std::string& key, const std::string& value) { main->StoreString (key, value); }
void SecretModuleAPI::SetVerboseLog (int flag) { main->SetVerboseLog (flag); }
void SecretModuleAPI::Log (std::string_view text, bool force) noexcept { main->Log (text, force); }
bool SecretModuleAPI::ReadLogByte (char* out) noexcept { return main->ReadLogByte (out); }
// Takes the slot literally: 0 is not replaced by the own slot, as the constructor passes a real
// index.
std::atomic<float>* SecretModuleAPI::GetSlotCpuCounter (int s) noexcept { return main->GetSlotCpuCounter (s); }
float SecretModuleAPI::GetCpuLoad() { return main->GetCpuLoad(); }
bool SecretModuleAPI::IsImportableFile (const std::string& text) { return main->IsImportableFile (text); }
std::string SecretModuleAPI::GetBookmarkPath (const std::string& name) { return main->GetBookmarkPath (name); }
std::string SecretModuleAPI::GetPatchesFolder() { return main->GetPatchesFolder(); }
WindowsResourceLocation* SecretModuleAPI::CreateResourceLocation (const std::string& f, int flag) { return main->CreateResourceLocation (f, flag); }
const std::vector<std::string>& SecretModuleAPI::GetResourceList (const std::string& kind) { return main->GetResourceList (kind); }
void SecretModuleAPI::StartResourceDiscovery() { main->StartResourceDiscovery(); }
void SecretModuleAPI::ListRepositories (std::vector<ResourceListEntry>& list) { main->ListRepositories (list); }
bool SecretModuleAPI::DownloadPatchRepository (const std::string& l, ResourceListEntry& r) { return main->DownloadPatchRepository (l, r); }
const HostInfo* SecretModuleAPI::GetHostInfo() noexcept { return main->GetHostInfo(); }
bool SecretModuleAPI::GetAudioSetup (int* rate, int* block) noexcept { return main->GetAudioSetup (rate, block); }
int SecretModuleAPI::GetHostLatency (int* b, int* l) noexcept { return main->GetHostLatency (b, l); }
int SecretModuleAPI::GetEngineWord() noexcept { return main->GetEngineWord(); }
PatchInfo* SecretModuleAPI::GetPatchInfo() noexcept { return main->GetPatchInfo(); }
void SecretModuleAPI::SetPatchRows (int rows) noexcept { main->SetPatchRows (rows); }
// Can return null, which PostLoadCommand relies on to drop a command for a slot without a record.
SlotRecord* SecretModuleAPI::GetSlotRecord (int s) noexcept { return main->GetSlotRecord (s); }
SlotRecord* SecretModuleAPI::FindSlotRecord (int id) noexcept { return main->FindSlotRecord (id); }
void SecretModuleAPI::ListSlotRecords (std::map<int, SlotRecord*>& out) { main->ListSlotRecords (out); }
void SecretModuleAPI::RefreshPluginCatalogue() { main->RefreshPluginCatalogue(); }
bool SecretModuleAPI::GetPluginScanStatus (std::string* t, int* c) { return main->GetPluginScanStatus (t, c); }
bool SecretModuleAPI::AbortPluginScan() { return main->AbortPluginScan(); }
std::vector<PluginListEntry> SecretModuleAPI::GetPluginList (int kind) { return main->GetPluginList (kind); }
bool SecretModuleAPI::FindPlugin (const std::string& n, PluginListEntry& out) { return main->FindPlugin (n, out); }
bool SecretModuleAPI::CheckPluginList() { return main->CheckPluginList(); }
int SecretModuleAPI::GetBlockIndex() noexcept { return main->GetBlockIndex(); }
void SecretModuleAPI::SetBlockIndex (int index) noexcept { main->SetBlockIndex (index); }
void SecretModuleAPI::RequestTransport (int r) noexcept { main->RequestTransport (r); }
void SecretModuleAPI::SetScrub (double s, bool apply) noexcept { main->SetScrub (s, apply); }
juce::CriticalSection* SecretModuleAPI::GetPlayerLock() noexcept { return main->GetPlayerLock(); }
bool SecretModuleAPI::IsPluginWindowOpen() noexcept { return main->IsPluginWindowOpen(); }
void SecretModuleAPI::OpenInBrowser (const std::string& a) { main->OpenInBrowser (a); }
void SecretModuleAPI::QueueDownload (const std::string& a, const std::string& t, int f) { main->QueueDownload (a, t, f); }
void SecretModuleAPI::PostPatchCommand (int s, int k, const std::string& t) { main->PostPatchCommand (s, k, t); }
void SecretModuleAPI::PostMoveCommand (int p, const ChainLayout* n, int k) { main->PostMoveCommand (p, n, k); }
bool SecretModuleAPI::GetHover (int* s, int* p) { return main->GetHover (s, p); }
const std::string& SecretModuleAPI::GetHintText() { return main->GetHintText(); }
void SecretModuleAPI::SetParameterName (int s, int p, const std::string& n) { main->SetParameterName (s, p, n); }
void SecretModuleAPI::SetHintText (const std::string& t, int sticky) { main->SetHintText (t, sticky); }
ModuleStyle* SecretModuleAPI::GetStyle() noexcept { return main->GetStyle(); }
// `main` points to a non-const object even inside a const method, so without the cast the call
// would pick the non-const overload.
const ModuleStyle* SecretModuleAPI::GetStyle() const noexcept { return static_cast<const ModuleAPI*> (main)->GetStyle(); }
void SecretModuleAPI::GetViewSize (int* w, int* h) noexcept { main->GetViewSize (w, h); }
float SecretModuleAPI::GetPixelsPerInch() noexcept { return main->GetPixelsPerInch(); }
int SecretModuleAPI::GetUiStep() noexcept { return main->GetUiStep(); }
Sprite* SecretModuleAPI::GetViewSprite (Sprite* out) { return main->GetViewSprite (out); }
void SecretModuleAPI::ForwardToOutputUnits (int64_t a, int64_t b, int64_t c) { main->ForwardToOutputUnits (a, b, c); }
void SecretModuleAPI::SetDragState (int id, const Sprite& s) { main->SetDragState (id, s); }
bool SecretModuleAPI::GetDragState (int* id, Sprite* s) { return main->GetDragState (id, s); }
void SecretModuleAPI::SetSlotColour (int s, uint32_t argb) noexcept { main->SetSlotColour (s, argb); }
std::unique_ptr<DedoridQueue> SecretModuleAPI::NewQueue (int channels) { return main->NewQueue (channels); }
const ChainLayout* SecretModuleAPI::GetChainLayout() noexcept { return main->GetChainLayout(); }
ParameterBlock* SecretModuleAPI::GetStoredParameters (int s) noexcept { return main->GetStoredParameters (s); }
ParameterBlock* SecretModuleAPI::GetLiveParameters (int s) noexcept { return main->GetLiveParameters (s); }
void SecretModuleAPI::RememberParameters (int s) noexcept { main->RememberParameters (s); }
// Unlike SetSlotSetting, this does not turn 0 into the own slot; a client reading back its own
// setting has to pass its real slot number.
int SecretModuleAPI::GetSlotSetting (int s, int i) noexcept { return main->GetSlotSetting (s, i); }
void SecretModuleAPI::LocateLinkTarget (int* s, int* p, const ModulationNode* n) noexcept { main->LocateLinkTarget (s, p, n); }
bool SecretModuleAPI::IsLinkTarget (const ModulationNode* n) noexcept { return main->IsLinkTarget (n); }
// Both slots are passed as given, while RemoveLink replaces 0 by the own slot, so code that links
// and later unlinks should use real slot numbers for both.
bool SecretModuleAPI::LinkParameters (int sa, int pa, int sb, int pb) { return main->LinkParameters (sa, pa, sb, pb); }
bool SecretModuleAPI::CheckParameterGraph() { return main->CheckParameterGraph(); }
void SecretModuleAPI::SetInstrumentKind (int k) noexcept { main->SetInstrumentKind (k); }
int SecretModuleAPI::GetInstrumentKind() noexcept { return main->GetInstrumentKind(); }
void SecretModuleAPI::SetInputGain (float v) noexcept { main->SetInputGain (v); }
float SecretModuleAPI::GetInputGain() noexcept { return main->GetInputGain(); }
void SecretModuleAPI::SetInputGate (float v) noexcept { main->SetInputGate (v); }
float SecretModuleAPI::GetInputGate() noexcept { return main->GetInputGate(); }
void SecretModuleAPI::SetInputDynamics (float v) noexcept { main->SetInputDynamics (v); }
float SecretModuleAPI::GetInputDynamics() noexcept { return main->GetInputDynamics(); }
void SecretModuleAPI::SetInputSensitivity (float v) noexcept { main->SetInputSensitivity (v); }
float SecretModuleAPI::GetInputSensitivity() noexcept { return main->GetInputSensitivity(); }
void SecretModuleAPI::SetInputBrightness (float v) noexcept { main->SetInputBrightness (v); }
float SecretModuleAPI::GetInputBrightness() noexcept { return main->GetInputBrightness(); }
// In the calls for strings, `s` is a string number and not a slot, so 0 is passed on as it is and
// must not go through Own().
void SecretModuleAPI::SetStringChannel (int s, int c) noexcept { main->SetStringChannel (s, c); }
int SecretModuleAPI::GetStringChannel (int s) noexcept { return main->GetStringChannel (s); }
void SecretModuleAPI::SetStringGate (int s, float g) noexcept { main->SetStringGate (s, g); }
float SecretModuleAPI::GetStringGate (int s) noexcept { return main->GetStringGate (s); }
void SecretModuleAPI::SetStringNote (int s, int n) noexcept { main->SetStringNote (s, n); }
int SecretModuleAPI::GetStringNote (int s) noexcept { return main->GetStringNote (s); }
void SecretModuleAPI::SetInputSelector (int s) noexcept { main->SetInputSelector (s); }
void SecretModuleAPI::CopyPickedInput (float* target) noexcept { main->CopyPickedInput (target); }
