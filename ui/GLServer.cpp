/*
 * Renders the window with OpenGL. In each frame renderOpenGL lets the root draw its views, which
 * come back through ViewDrawn to be packed into an atlas and split into batches; the atlases are
 * then rasterised, and DrawFrame turns the batches into draw items for the line, lit and visual
 * programs. JUCE calls the frame on its render thread, so window size, screen density, statistics
 * and the screenshot request pass between the threads as atomics.
 */
#include "ui/GLServer.h"

#include "app/MotherModuleAPI.h"
#include "framework/ModuleAPI.h"
#include "render/DrawGather.h"
#include "render/FontCache.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"
#include "ui/RenderComponent.h"
#include "ui/Screenshot.h"
#include "ui/View.h"

#include <cmath>

namespace gl_server_detail
{
// Room for the batches of a busy view and the draw items of a frame; more only grows them once.
constexpr size_t kReservedBatches = 4096;
constexpr size_t kReservedTextures = 1024;
constexpr size_t kReservedItems = 8192;
constexpr int kRequiredVersion = 33; // major * 10 + minor
// The lit shader's pixel size is the relief scale over this many frame rows per 800.
constexpr float kPixelSizeRows = 800.0f;
// Time in the shader-visual programs: frames at 60 per second.
constexpr float kFramesPerBeat = 60.0f;
constexpr float kScreenDensityFloor = 10.0f;

// Rounds to the nearest pixel: 333 at scale 1.5 is 499.5 and gives 500.
int PixelExtent (int logical, float scale) noexcept { return (int) std::floor ((float) logical * scale + 0.5f); }
} // namespace gl_server_detail

GLServer::GLServer (MotherModuleAPI& apiToUse, RenderComponent& rootToUse, juce::Component&, HostViewState& displayRecord)
    : root (rootToUse), display (displayRecord), api (apiToUse)
{
    namespace d = gl_server_detail;
    api.Log (kBeginMessage, true);
    for (auto& view : drawn)
        view.batches.reserve (d::kReservedBatches);
    packSet.reserve (d::kReservedTextures);
    drawItems.reserve (d::kReservedItems);

    context.setRenderer (this);
    // This is a minimum request, made before Attach because JUCE reads it when attaching.
    // newOpenGLContextCreated checks the version really given and wants 3.3.
    context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
    // There are no depth or stencil bits, so what covers what depends on the order of the draw
    // items.
    juce::OpenGLPixelFormat format (8, 8, 0, 0);
    context.setPixelFormat (format);
    // Zero repaints without pause; a positive rate leaves repainting to the timer, which starts
    // once the context exists.
    context.setContinuousRepainting (frameRateSetting == 0);
    context.setComponentPaintingEnabled (false);

    const auto& style = root.GetStyle();
    fonts = std::make_unique<FontCache> (style.moduleFont, style.defaultFont);
    api.Log (kEndMessage, true);
}

GLServer::~GLServer()
{
    stopTimer();
    // Detaching calls openGLContextClosing, which uses lit, lines and visuals, so it has to happen
    // here while the members still exist.
    context.detach();
}

// --- SpriteServer ---------------------------------------------------------------------------------

void GLServer::Attach (juce::Component& component)
{
    // Read before attaching, since frames can start right afterwards. JUCE's display list belongs
    // to the message thread, so the frame takes the density from the atomic instead.
    ReadScreenDensity();
    context.attachTo (component);
}

void GLServer::Detach() { context.detach(); }

void GLServer::SetBounds (int width, int height, int, int)
{
    ReadScreenDensity();
    logicalWidth.store (width, std::memory_order_relaxed);
    logicalHeight.store (height, std::memory_order_relaxed);
}

void GLServer::ReadScreenDensity()
{
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    screenDensity.store (primary != nullptr ? (float) primary->dpi : 0.0f, std::memory_order_relaxed);
}

bool GLServer::GetStatistics (int& renderRate, int& frameRate, int& drawCallCount)
{
    renderRate = clock.RenderRate();
    frameRate = clock.FrameRate();
    drawCallCount = drawCalls.load (std::memory_order_relaxed);
    return true;
}

bool GLServer::RequestScreenshot()
{
    // Sets a flag that renderOpenGL clears after drawing; several requests before then give one
    // picture.
    screenshotRequest.exchange (1);
    return true;
}

// --- The context ------------------------------------------------------------------------------

void GLServer::newOpenGLContextCreated()
{
    using namespace juce::gl;
    std::string errors;
    GLint major = 0, minor = 0;
    glGetIntegerv (GL_MAJOR_VERSION, &major);
    glGetIntegerv (GL_MINOR_VERSION, &minor);
    if (major * 10 + minor < gl_server_detail::kRequiredVersion)
    {
        errors = "OpenGL 3.3 or newer is needed; the context offers " + std::to_string (major) + "."
                 + std::to_string (minor) + "\n";
    }
    else
    {
        errors += lines.Create();
        errors += lit.Create (root.GetStyle());
        errors += visuals.Create();
    }
    if (errors.empty())
        api.Log (kCreatedMessage, true);
    else
        api.Log (kFailedMessage + errors, true);
    // A new context holds none of the old textures, so both atlases are marked lost and ViewDrawn
    // repacks them even if their views did not change.
    atlasesLost[0] = atlasesLost[1] = true;
    if (frameRateSetting > 0)
        startTimer ((int) std::floor (1000.0 / frameRateSetting + 0.5));
}

void GLServer::openGLContextClosing()
{
    if (frameRateSetting > 0)
        stopTimer();
    // GL objects have to be deleted while their context is current, as it is during this callback.
    lit.Release();
    lines.Release();
    visuals.Release();
}

void GLServer::timerCallback()
{
    if (frameRateSetting <= 0)
        stopTimer();
    else
        context.triggerRepaint();
}

// --- The frame ---------------------------------------------------------------------------------

void GLServer::renderOpenGL()
{
    namespace d = gl_server_detail;
    auto& style = root.GetStyle();
    display.uiStep.exchange (clock.BeginFrame (style.frameCap != 0), std::memory_order_relaxed);

    const float scale = (float) context.getRenderingScale();
    renderScale.store (scale, std::memory_order_relaxed);
    const int width = logicalWidth.load (std::memory_order_relaxed);
    const int height = logicalHeight.load (std::memory_order_relaxed);
    const int W = d::PixelExtent (width, scale), H = d::PixelExtent (height, scale);
    // A window too small to draw ends the frame before the size is compared or the screenshot flag
    // read, so a resize and a waiting screenshot are left for the next frame that is large enough.
    if (W < kMinimumExtent || H < kMinimumExtent)
        return;

    const bool displayChanged = width != lastWidth || height != lastHeight;
    if (displayChanged)
    {
        const float density = screenDensity.load (std::memory_order_relaxed);
        // ReadScreenDensity stores 0 when there is no primary display; the record then keeps its
        // earlier values, while the change is still logged.
        if (density > d::kScreenDensityFloor)
        {
            display.viewWidth.exchange (W, std::memory_order_relaxed);
            display.viewHeight.exchange (H, std::memory_order_relaxed);
            display.displayDensity.exchange (density, std::memory_order_relaxed);
        }
        api.Log ((juce::String (kDisplayChangeMessage) + juce::String (width) + "x" + juce::String (height) + ", scale "
                  + juce::String (scale) + ", dpi " + juce::String (density))
                     .toStdString(),
                 true);
        lastWidth = width;
        lastHeight = height;
    }
    reliefScale = (float) style.shading;

    // The order matters: RunRootFrame calls ViewDrawn, which fills the slots counted from here and
    // packs the atlases, and these must be rasterised before DrawFrame samples them.
    drawnCount = 0;
    RunRootFrame (root, W, H, displayChanged, this);
    RasteriseAtlases (scale);
    DrawFrame (W, H);

    clock.EndFrame();
    root.IncrementFrameCounter();
    visuals.SweepPrograms (root.GetFrameCounter());
    // Taken after drawing and before JUCE swaps the buffers on return, so the picture shows this
    // frame.
    if (screenshotRequest.exchange (0) != 0)
        TakeScreenshot (W, H);
}

void GLServer::ViewDrawn (View& view, int index, const std::vector<Sprite>& sprites, bool changed)
{
    // The upper of two views is the overlay and uses atlas 1. A view out of its place makes the
    // root close every view; it gets no batches.
    const int atlas = root.GetViewCount() == 2 && index == 1 ? 1 : 0;
    if (view.GetLayer() != atlas || drawnCount >= 2)
        return;
    auto& slot = drawn[drawnCount++];
    slot.view = &view;
    // Kept as a pointer, so the sprite list has to stay alive until DrawFrame has used it.
    slot.sprites = &sprites;
    slot.atlas = atlas;
    slot.batches.clear();
    const bool repack = changed || atlasesLost[atlas];
    atlasesLost[atlas] = false;
    CollectTextures (sprites, repack, packSet);
    BuildBatches (atlas, sprites, packSet, slot.batches, repack);
}

void GLServer::BuildBatches (int atlasIndex, const std::vector<Sprite>& sprites, std::span<SecretTexture* const> textures,
                             std::vector<SpriteBatch>& batches, bool viewChanged)
{
    auto& atlas = GetAtlas (atlasIndex);
    // A negative result means the atlas is full. The warned mark keeps the notice from coming up
    // on every frame, and an unchanged view still gets its batches.
    if (PackTextures (atlas, textures, viewChanged, 1) < 0 && atlas.warned == 0)
    {
        atlas.warned = 1;
        api.Notify (kAtlasFullMessage);
    }
    // A changed view is packed anew and drawn from the next frame on.
    if (viewChanged)
        return;
    SplitIntoBatches (sprites, batches);
}

void GLServer::RasteriseAtlases (float scale)
{
    bool uploaded = false;
    const int views = std::min (root.GetViewCount(), 2);
    for (int i = 0; i < views; ++i)
    {
        View* view = root.GetView (i);
        const auto* style = view != nullptr ? view->GetAPI().GetStyle() : nullptr;
        const bool flat = style != nullptr && style->flat != 0;
        // The streams and the redraw flag are cleared after an upload; on false they stay, so the
        // pending work is still there in the next frame.
        if (AtlasRasterise (lit, atlases[i], i, 1.0f / scale, flat, *fonts))
        {
            uploaded = true;
            atlases[i].EmptyStreams();
            atlases[i].fullRedraw = 0;
        }
    }
    atlasUploaded.store (uploaded, std::memory_order_relaxed);
}

void GLServer::DrawFrame (int width, int height)
{
    using namespace juce::gl;
    glViewport (0, 0, width, height);
    // glClear obeys the scissor box, so one left enabled would limit the clearing.
    glDisable (GL_SCISSOR_TEST);
    glClearColor (kClearGrey, kClearGrey, kClearGrey, 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);

    lit.Begin();
    visuals.Begin();
    lit.ResetCount();
    lines.ResetCount();
    visuals.ResetCount();

    // The active views after this frame's changes, bottom first; a view that entered this frame
    // was not drawn and has no batches yet.
    ViewBatches views[2];
    int viewCount = 0;
    const int active = std::min (root.GetViewCount(), 2);
    for (int i = 0; i < active; ++i)
    {
        // Slots are matched by address without following their view pointer, so a view that left
        // the root during this frame is passed over.
        const View* view = root.GetView (i);
        for (int k = 0; k < drawnCount; ++k)
            if (drawn[k].view == view)
                views[viewCount++] = { drawn[k].sprites, &drawn[k].batches, drawn[k].atlas };
    }
    GatherDrawItems (std::span<const ViewBatches> (views, (size_t) viewCount), width, height, lines, lit, visuals, drawItems);

    // The uploads wait until GatherDrawItems has gone through all batches and come before the
    // first draw.
    lit.Upload();
    lines.Upload();
    visuals.Upload();

    // Relief scale 2 gives 2.0 on a frame of 800 rows and 1.0 on one of 1600.
    const float pixelSize = reliefScale * gl_server_detail::kPixelSizeRows / (float) height;
    // Time is counted in frames, not read from a clock: frame 90 is 1.5, and a lower frame rate
    // slows the visuals down.
    const float time = (float) root.GetFrameCounter() / gl_server_detail::kFramesPerBeat;
    for (const auto& item : drawItems)
    {
        if (item.IsLine())
        {
            lines.Draw (item, width, height);
        }
        else if (item.HasCode())
        {
            auto error = visuals.Draw (item, width, height, root.GetFrameMouse(), time, root.GetFrameCounter(), *this,
                                       lit.AtlasTexture (item.view));
            if (! error.empty())
                api.Notify (error);
        }
        else
        {
            lit.Draw (item, width, height, pixelSize);
        }
    }
    glBindVertexArray (0);
    glDisable (GL_SCISSOR_TEST);
    drawCalls.store ((int) drawItems.size(), std::memory_order_relaxed);
}

void GLServer::GetShaderSource (std::string& out, int textureId, const float*& parameters)
{
    root.GetShaderSource (out, textureId, parameters);
}

void GLServer::TakeScreenshot (int width, int height)
{
    using namespace juce::gl;
    std::vector<std::uint8_t> pixels ((size_t) width * (size_t) height * 4);
    // Rows of width x 4 bytes are already multiples of 4, so no padding is added and they fill the
    // vector exactly. OpenGL delivers the bottom row first.
    glPixelStorei (GL_PACK_ALIGNMENT, 4);
    glPixelStorei (GL_PACK_ROW_LENGTH, 0);
    glReadPixels (0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    const auto picture = screenshot::Compose (pixels.data(), width, height, kClearGrey);
    const auto error = screenshot::Write (picture, juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
    if (! error.empty())
        api.Log (error, true);
}
