#pragma once

#include "render/FrameClock.h"
#include "render/LineRenderer.h"
#include "render/LitRenderer.h"
#include "render/ShaderVisualRenderer.h"
#include "render/SpriteBatch.h"
#include "render/SpriteServer.h"
#include "render/TextureAtlas.h"
#include "ui/RootFrame.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class FontCache;
class MotherModuleAPI;
class RenderComponent;
class SecretTexture;
class View;
struct HostViewState;

// The program's one renderer: an OpenGL 3.2 core context (3.3 or newer is required) on the
// editor's content component, whose render thread (the GL thread) runs the user interface's
// frame. Each frame: the frame rate (capped at 60 when the style asks), the pixel size and a
// display change (logged, written into the display record, every view closed); the root's frame
// road (RunRootFrame: input, keys, each view drawn from the top, view changes), during which each
// view's changed textures are packed into its atlas (0 for the base view, 1 for the overlay) and
// its sprites split into batches; the atlases rasterised and uploaded; the batches handed to the
// line, lit and shader-visual renderers and drawn; the statistics, the sweep of unused shader
// programs and, when asked, a screenshot on the user's desktop.
//
// Threads: built, attached, sized and deleted on the message thread (the content component's
// timer); the frame and the context callbacks run on the GL thread, which takes no lock of its
// own: keys come through the root's ring, the screenshot request, the statistics and the
// display record are atomics. Deleting the server detaches the context, which ends the GL thread
// after it has released the GL objects.
class GLServer final : public SpriteServer,
                       private juce::OpenGLRenderer,
                       private juce::Timer,
                       private RootFrameObserver,
                       private ShaderSourceLookup
{
public:
    static constexpr const char* kBeginMessage = "Begin initialising OPENGL";
    static constexpr const char* kEndMessage = "End initialising OPENGL";
    static constexpr const char* kCreatedMessage = "Created OPENGL context";
    static constexpr const char* kFailedMessage = "Error! Failed to create OPENGL context:\n";
    static constexpr const char* kDisplayChangeMessage = "Display change: ";
    static constexpr const char* kAtlasFullMessage = "Error: Not enough graphics memory allocated!";
    // A frame narrower or lower than this many pixels draws nothing.
    static constexpr int kMinimumExtent = 10;
    static constexpr float kClearGrey = 0.1f;

    // [message] Logs the start, sets the context up (3.2 core, 8 bits per colour channel and
    // alpha, no depth or stencil buffer, continuous repainting, no component painting), loads the
    // style's two fonts and logs the end. Nothing draws before Attach names the component (the
    // host the server is made for).
    GLServer (MotherModuleAPI& api, RenderComponent& root, juce::Component& host, HostViewState& displayRecord);
    // [message] Detaches the context (the GL objects are released on the GL thread first).
    ~GLServer() override;

    // --- SpriteServer (threads as declared there) ---------------------------------------------
    void Attach (juce::Component& component) override;
    void Detach() override;
    void SetBounds (int width, int height, int physicalWidth, int physicalHeight) override;
    float GetDisplayScale() override { return renderScale.load (std::memory_order_relaxed); }
    bool IsAtlasFull (int atlas) override { return atlases[atlas == 1 ? 1 : 0].full != 0; }
    bool WasAtlasUploaded() override { return atlasUploaded.load (std::memory_order_relaxed); }
    bool GetStatistics (int& renderRate, int& frameRate, int& drawCalls) override;
    bool RequestScreenshot() override;

    // [gl] Packs the view's textures into atlas `atlasIndex` (all of them again after a change,
    // which resets the atlas) and, unless the view changed, splits its sprites into `batches`.
    // A failed packing is notified once per atlas until its next reset.
    void BuildBatches (int atlasIndex, const std::vector<Sprite>& sprites, std::span<SecretTexture* const> textures,
                       std::vector<SpriteBatch>& batches, bool viewChanged);
    // [gl] The atlas record of the base view (0) or the overlay (1).
    AtlasRecord& GetAtlas (int index) noexcept { return atlases[index == 1 ? 1 : 0]; }

private:
    // One view drawn this frame: its sprites, the atlas it uses and its batches.
    struct DrawnView
    {
        const View* view = nullptr;
        const std::vector<Sprite>* sprites = nullptr;
        int atlas = 0;
        std::vector<SpriteBatch> batches;
    };

    // The framework's renderer callbacks. [gl]
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;
    // [message] Repaints at the frame-rate setting (never started while it is 0).
    void timerCallback() override;
    // [gl] After each view of the root's frame road: packs and batches it.
    void ViewDrawn (View& view, int index, const std::vector<Sprite>& sprites, bool changed) override;
    // [gl] The root's fragment code of a texture id.
    void GetShaderSource (std::string& out, int textureId, const float*& parameters) override;

    // The frame's steps after the root's frame road. [gl]
    void RasteriseAtlases (float scale);
    void DrawFrame (int width, int height);
    void TakeScreenshot (int width, int height);
    // [message] The primary display's density, kept for the GL thread.
    void ReadScreenDensity();

    juce::OpenGLContext context;
    float reliefScale = 2.0f;
    int lastWidth = 0;
    int lastHeight = 0;
    std::atomic<std::uint8_t> screenshotRequest { 0 };
    std::unique_ptr<FontCache> fonts;
    AtlasRecord atlases[2];
    LineRenderer lines;
    LitRenderer lit;
    ShaderVisualRenderer visuals;
    std::atomic<int> logicalWidth { 0 };
    std::atomic<int> logicalHeight { 0 };
    std::atomic<float> screenDensity { 0.0f };
    FrameClock clock;
    RenderComponent& root;
    // 0: frames come from the context's continuous repainting; nothing sets another value.
    int frameRateSetting = 0;
    std::atomic<float> renderScale { 1.0f };
    HostViewState& display;
    MotherModuleAPI& api;
    std::atomic<bool> atlasUploaded { false };
    std::atomic<int> drawCalls { 0 };
    // Set when a context is made: the atlas textures are new, so each view packs everything again.
    bool atlasesLost[2] { true, true };
    // The frame's working lists, reserved once.
    DrawnView drawn[2];
    int drawnCount = 0;
    std::vector<SecretTexture*> packSet;
    std::vector<DrawItem> drawItems;
};
