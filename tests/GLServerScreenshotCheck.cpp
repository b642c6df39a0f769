// The GL sprite server on a real X display (run under Xvfb by tests/scripts/screenshot_check.sh,
// Mesa's software GL): a 320 x 240 window holding the editor's content component, whose root is
// scripted to show one base view and an overlay, drawn by the program's own server (the content
// component's default server factory). The base view shows lit quads of a knob texture at two
// depths, a line strip, a quad whose fragment code writes a constant colour, a code-only quad
// that shows its position helpers, a quad whose code does not compile (the atlas image through
// the default program), a colour wheel through the default program and a lit panel behind a
// clip record; the overlay shows a white panel from its own atlas and records the keys it sees.
// The checks read the server's log, its statistics, its own screenshots (two requests, two files
// on the desktop) and an ImageMagick `import -window root` shot; keys go through `xdotool`.
//
// With --old-context, Mesa is told to offer OpenGL 3.2 only: the server logs its failure, keeps
// running frames and draws nothing.
//
//   tonvexa_gl_screenshot <work folder> [--old-context]
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TonvexaInterface.h"
#include "app/TvLookAndFeel.h"
#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "render/ModuleStyle.h"
#include "render/SpriteServer.h"
#include "render/Texture.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace gl_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Where the base view puts things (frame pixels).
const juce::Rectangle<int> kKnobShallow (10, 10, 60, 60); // depth 0.2
const juce::Rectangle<int> kKnobDeep (80, 10, 60, 60);    // depth 0.9
const juce::Rectangle<int> kLine (150, 10, 160, 40);      // a horizontal strip through its middle
const juce::Rectangle<int> kConstant (10, 80, 60, 40);
const juce::Rectangle<int> kPosition (80, 80, 60, 40);
const juce::Rectangle<int> kBroken (150, 80, 40, 40);
const juce::Rectangle<int> kWheel (200, 80, 80, 80);
const juce::Rectangle<int> kOverlayPanel (10, 170, 60, 60);
const juce::Rectangle<int> kOverlayLine (10, 158, 300, 10); // drawn before the overlay's panel
const juce::Rectangle<int> kNote (290, 170, 20, 20);
const juce::Rectangle<int> kClip (100, 170, 40, 40);
const juce::Rectangle<int> kClipped (100, 170, 70, 60);

// The constant colour the code writes, and the solid colour of the broken code's texture.
constexpr const char* kConstantCode = "void main() { o = vec4(0.2, 0.6, 0.4, 1.0); }\n";
constexpr const char* kPositionCode = "void main() { o = vec4(X(), Y(), 0.0, 1.0); }\n";
constexpr const char* kBrokenCode = "void main() { o = vec4(1.0) }\n";
// Code without parameters reads zeros from `param`; `note` is the sprite colour in bytes.
constexpr const char* kNoteCode = "void main() { o = vec4(param.rgb + note.rgb / 255.0, 1.0); }\n";
constexpr std::uint32_t kNoteColour = 0xff204080;
const ColourRGBA kBrokenFill { 200, 40, 90, 255 };

juce::String Describe (juce::Colour c) { return "#" + c.toDisplayString (false); }

// Each channel within the tolerance.
bool Near (juce::Colour c, int r, int g, int b, int tolerance = 2)
{
    return std::abs (c.getRed() - r) <= tolerance && std::abs (c.getGreen() - g) <= tolerance
           && std::abs (c.getBlue() - b) <= tolerance;
}

int Brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

// A texture of the view's own host API with its fragment code registered.
SecretTexture* CodeTexture (ModuleAPI& api, int mode, const char* code)
{
    auto* texture = static_cast<SecretTexture*> (api.NewTexture (mode));
    texture->textureId = api.AddShader ({ code, nullptr });
    return texture;
}

SecretTexture* SolidTexture (ModuleAPI& api, int mode, ColourRGBA colour)
{
    auto* texture = static_cast<SecretTexture*> (api.NewTexture (mode));
    texture->Colour().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, colour);
    return texture;
}

Sprite At (const juce::Rectangle<int>& r)
{
    Sprite s;
    s.x = (float) r.getX();
    s.y = (float) r.getY();
    s.w = (float) r.getWidth();
    s.h = (float) r.getHeight();
    return s;
}

// The overlay: a white lit panel from atlas 1; it records the keys of each frame.
class OverlayView final : public View
{
public:
    explicit OverlayView (ModuleAPI& hostApi) : View (hostApi, 1)
    {
        slideOffset = 0.0f;
        panel = SolidTexture (*api, SecretTexture::shaded, GreyColour (1.0f));
        linePoints = { 0.0f, 0.5f, 1.0f, 0.5f };
    }
    bool _Draw (const Sprite&, const MouseState&, const KeyState& keys) override
    {
        for (const auto& key : keys)
            keyCodes.push_back (key.keyCode);
        api->SetColour (0xffffffff);
        // Right after the base view's clipped panel: the line has no clip of its own.
        Sprite strip;
        DrawTextureAndLines (strip, At (kOverlayLine), Sprite::lineStripXY, linePoints.data(), 2, 0.02f, 0.0f, 1.0f);
        api->DrawTexture (At (kOverlayPanel), panel, 0.0f, 0.0f);
        return true;
    }

    SecretTexture* panel = nullptr;
    std::vector<float> linePoints;
    std::vector<int> keyCodes;
};

// The base view: everything else; it opens the overlay in its first frame.
class BaseView final : public View
{
public:
    BaseView (ModuleAPI& hostApi, RenderLoop& rootToUse) : View (hostApi, 0), root (rootToUse)
    {
        slideOffset = 0.0f;
        knob = static_cast<SecretTexture*> (api->NewTexture (SecretTexture::shaded));
        knob->Knob (0.7f, false, *api->GetStyle(), "Level", "7", 0);
        constant = CodeTexture (*api, SecretTexture::plain, kConstantCode);
        constant->Colour().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (0.5f));
        position = CodeTexture (*api, SecretTexture::codeOnly, kPositionCode);
        broken = CodeTexture (*api, SecretTexture::plain, kBrokenCode);
        broken->Colour().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, kBrokenFill);
        note = CodeTexture (*api, SecretTexture::codeOnly, kNoteCode);
        wheel = static_cast<SecretTexture*> (api->NewTexture (SecretTexture::plain));
        wheel->ColourWheel (0.1f, 0.5f, 0.5f);
        panel = SolidTexture (*api, SecretTexture::shaded, GreyColour (0.8f));
        for (int i = 0; i < 3; ++i)
            linePoints.insert (linePoints.end(), { (float) i / 2.0f, 0.5f });
    }

    bool _Draw (const Sprite&, const MouseState&, const KeyState& keys) override
    {
        if (firstFrame < 0)
        {
            firstFrame = root.GetFrameCounter();
            overlay = new OverlayView (*api);
            root.OpenView (overlay);
        }
        keysSeen += keys.Count();
        api->SetColour (0xffff4040);
        api->DrawTexture (At (kKnobShallow), knob, 0.0f, 0.2f);
        api->DrawTexture (At (kKnobDeep), knob, 0.0f, 0.9f);
        api->SetColour (0xffffffff);
        Sprite strip;
        DrawTextureAndLines (strip, At (kLine), Sprite::lineStripXY, linePoints.data(), 3, 0.03f, 0.0f, 1.0f);
        api->DrawTexture (At (kConstant), constant, 0.0f, 0.0f);
        api->DrawTexture (At (kPosition), position, 0.0f, 0.0f);
        api->DrawTexture (At (kBroken), broken, 0.0f, 0.0f);
        api->DrawTexture (At (kWheel), wheel, 0.0f, 0.0f);
        api->SetColour (kNoteColour);
        api->DrawTexture (At (kNote), note, 0.0f, 0.0f);
        api->SetColour (0xffffffff);
        api->SetClip ((float) kClip.getX(), (float) kClip.getY(), (float) kClip.getWidth(), (float) kClip.getHeight());
        api->DrawTexture (At (kClipped), panel, 0.0f, 0.0f);
        return true;
    }

    RenderLoop& root;
    int firstFrame = -1;
    int keysSeen = 0;
    OverlayView* overlay = nullptr;
    SecretTexture* knob = nullptr;
    SecretTexture* constant = nullptr;
    SecretTexture* position = nullptr;
    SecretTexture* broken = nullptr;
    SecretTexture* wheel = nullptr;
    SecretTexture* note = nullptr;
    SecretTexture* panel = nullptr;
    std::vector<float> linePoints;
};

// The frame's pixel (x, y) in one picture.
using Pixels = std::function<juce::Colour (int x, int y)>;

// The checks of one picture of the frame.
void CheckFrame (const Pixels& at, const juce::String& source)
{
    auto tag = [&] (const juce::String& what) { return what + " [" + source + "]"; };
    const juce::Point<int> empty[] = { { 5, 5 }, { 145, 60 }, { 300, 230 }, { 190, 200 } };
    bool clear = true;
    for (auto p : empty)
        clear = clear && IsClear (at (p.x, p.y));
    Check (clear, tag ("the clear grey outside the sprites (" + Describe (at (5, 5)) + ")"));

    const auto c = at (kConstant.getCentreX(), kConstant.getCentreY());
    Check (c.getRed() == 51 && c.getGreen() == 153 && c.getBlue() == 102,
           tag ("exactly the constant colour (51, 153, 102) of the code in the shader quad (" + Describe (c) + ")"));

    const auto line = at (kLine.getCentreX(), kLine.getCentreY());
    Check (Brightness (line) > 3 * kClearGrey + 60 && IsClear (at (kLine.getCentreX(), kLine.getY() + 2)),
           tag ("the line is brighter than the background and thin (" + Describe (line) + ")"));

    int differsFromClear = 0, differsBetweenDepths = 0;
    for (int y = 0; y < kKnobShallow.getHeight(); ++y)
        for (int x = 0; x < kKnobShallow.getWidth(); ++x)
        {
            const auto shallow = at (kKnobShallow.getX() + x, kKnobShallow.getY() + y);
            const auto deep = at (kKnobDeep.getX() + x, kKnobDeep.getY() + y);
            differsFromClear += IsClear (shallow) ? 0 : 1;
            differsBetweenDepths += Near (shallow, deep.getRed(), deep.getGreen(), deep.getBlue(), 8) ? 0 : 1;
        }
    Check (differsFromClear > 600, tag ("the knob covers its area (" + juce::String (differsFromClear) + " pixels)"));
    Check (differsBetweenDepths > 50, tag ("the knob differs between depths 0.2 and 0.9 (" + juce::String (differsBetweenDepths) + " pixels)"));

    const auto bottomLeft = at (kPosition.getX(), kPosition.getBottom() - 1);
    const auto topRight = at (kPosition.getRight() - 1, kPosition.getY());
    Check (bottomLeft.getRed() < 10 && bottomLeft.getGreen() < 10 && topRight.getRed() > 245 && topRight.getGreen() > 245,
           tag ("the code-only quad's X() and Y() run from 0 at its bottom left (" + Describe (bottomLeft)
                + ") to 1 at its top right (" + Describe (topRight) + ")"));

    const auto fallback = at (kBroken.getCentreX(), kBroken.getCentreY());
    Check (Near (fallback, kBrokenFill.g, kBrokenFill.b, kBrokenFill.r),
           tag ("code that does not compile shows the atlas image through the default program: a stream colour "
                "(r, g, b) = (200, 40, 90) shows as (g, b, r) (" + Describe (fallback) + ")"));

    // The wheel's outer ring at 32 pixels from its centre: hue 0 below, 0.25 right, 0.5 above,
    // 0.75 left; HSV (h, 0.75, 1).
    const int cx = kWheel.getX() + kWheel.getWidth() / 2, cy = kWheel.getY() + kWheel.getHeight() / 2;
    const auto below = at (cx, cy + 32), right = at (cx + 32, cy), above = at (cx, cy - 32), left = at (cx - 32, cy);
    Check (Near (below, 255, 64, 64, 3) && Near (right, 159, 255, 64, 3) && Near (above, 64, 255, 255, 3)
               && Near (left, 159, 64, 255, 3),
           tag ("the colour wheel through the default program shows its hues: red below (" + Describe (below) + "), "
                + Describe (right) + " right, " + Describe (above) + " above, " + Describe (left) + " left"));

    const auto overlay = at (kOverlayPanel.getCentreX(), kOverlayPanel.getCentreY());
    Check (Near (overlay, 255, 255, 255, 3) && Near (at (kOverlayPanel.getX() + 5, kOverlayPanel.getY() + 5), 255, 255, 255, 3),
           tag ("the overlay's white panel from its own atlas (" + Describe (overlay) + ")"));

    const auto note = at (kNote.getCentreX(), kNote.getCentreY());
    Check (note.getRed() == 32 && note.getGreen() == 64 && note.getBlue() == 128,
           tag ("code without parameters reads zeros, and `note` is the sprite colour (32, 64, 128) in bytes (" + Describe (note) + ")"));

    const auto overlayLine = at (250, kOverlayLine.getCentreY());
    Check (Brightness (overlayLine) > 3 * kClearGrey + 60,
           tag ("the overlay's line right after the clipped panel is not clipped (" + Describe (overlayLine) + ")"));

    const auto inside = at (kClip.getCentreX(), kClip.getCentreY());
    const bool outsideClear = IsClear (at (kClip.getRight() + 10, kClip.getCentreY())) && IsClear (at (kClip.getCentreX(), kClip.getBottom() + 10))
                              && IsClear (at (kClipped.getRight() - 3, kClipped.getBottom() - 3));
    Check (! IsClear (inside) && outsideClear,
           tag ("the clipped panel shows inside the clip (" + Describe (inside) + ") and nothing outside it"));
}

int RunCheck (const juce::File& work)
{
    // The program's fonts, as the processor installs them with its editor.
    TvLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();

    // The rack is the check's base view; the server is the program's own.
    BaseView* base = nullptr;
    int basesMade = 0;
    ViewMakers makers;
    makers.rack = [&base, &basesMade] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        base = new BaseView (hostApi, loop);
        ++basesMade;
        return base;
    };
    ContentWindow shown ("GL server check", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    auto& api = shown.controller.GetModuleAPI();
    auto& content = shown.content;
    auto* root = shown.root;
    // Until both views are drawn: 11 draw calls in the last frame.
    int renderRate = 0, frameRate = 0, drawCalls = 0;
    bool counted = false;
    shown.Settle (
        [&] {
            counted = root->GetFrameStatistics (renderRate, frameRate, drawCalls);
            return counted && drawCalls == 11;
        },
        tonvexa::test::kHangLimitMs);
    auto* server = content->GetSpriteServer();
    Check (server != nullptr, "the content component's default factory made the sprite server");
    if (server == nullptr || base == nullptr || base->overlay == nullptr)
    {
        Check (false, "the scripted views were made");
        return 1;
    }

    // The log: the three lines of the server and its context, then the first frame's display change.
    const auto log = TakeLogLines (api);
    const int begin = log.indexOf ("Begin initialising OPENGL");
    const int end = log.indexOf ("End initialising OPENGL");
    const int created = log.indexOf ("Created OPENGL context");
    int changed = -1;
    for (int i = 0; i < log.size() && changed < 0; ++i)
        if (log[i].startsWith ("Display change: "))
            changed = i;
    Check (begin >= 0 && begin < end && end < created && created < changed,
           "the log: \"Begin initialising OPENGL\", \"End initialising OPENGL\", \"Created OPENGL context\", then the display change ("
               + log.joinIntoString (" | ") + ")");
    Check (changed >= 0 && log[changed].startsWith ("Display change: 320x240, scale 1") && log[changed].contains (", dpi "),
           "the display change names the logical size, the scale and the density (" + log[changed] + ")");
    Check (base->firstFrame == 2, "the first frame closed every view and made none: the first view was drawn in frame "
                                      + juce::String (base->firstFrame));
    Check (log.joinIntoString ("\n").contains ("Error in compilation of shader: "), "the broken code's compiler log was told");
    Check (root->GetViewCount() == 2, "a base view and an overlay (" + juce::String (root->GetViewCount()) + " views)");
    // Both views' largest textures own the first cell, each in its view's atlas; the overlay's
    // pixel checks below show it drawn from its own.
    Check (base->wheel->cellX == 3 && base->wheel->cellY == 2 && base->overlay->panel->cellX == 3 && base->overlay->panel->cellY == 2,
           "the base view's wheel and the overlay's panel both own cell (3, 2): one atlas per view");

    Check (counted && frameRate >= 1 && drawCalls == 11,
           "statistics: " + juce::String (frameRate) + " frames and " + juce::String (renderRate)
               + " renders a second, 11 draw calls (" + juce::String (drawCalls) + ")");

    // Keys go to the top view only. A click on an empty spot gives the content the keyboard
    // focus; a press the display loses on its way (the system's focus still moving) is typed again.
    const auto area = content->getScreenBounds();
    Run ({ "xdotool", "mousemove", juce::String (area.getX() + 300), juce::String (area.getY() + 230) });
    Run ({ "xdotool", "click", "1" });
    Pump (300);
    const auto& keyCodes = base->overlay->keyCodes;
    for (int attempt = 0; attempt < 5 && keyCodes.empty(); ++attempt)
    {
        Run ({ "xdotool", "key", "a" });
        PumpUntil ([&] { return ! keyCodes.empty(); }, tonvexa::test::kHangLimitMs);
    }
    const bool allA = std::all_of (keyCodes.begin(), keyCodes.end(), [] (int code) { return code == 'A'; });
    Check (! keyCodes.empty() && allA && base->keysSeen == 0,
           "a key typed on the display reaches the overlay (" + juce::String ((int) keyCodes.size()) + " presses) and not the base view ("
               + juce::String (base->keysSeen) + ")");

    // The server's own screenshots: two requests, two files on the desktop.
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    const auto first = desktop.getChildFile ("Tv3Screenshot.png");
    const auto second = desktop.getChildFile ("Tv3Screenshot(2).png");
    // Written on the GL thread at the end of a frame; the check waits for each file in turn.
    auto written = [] (const juce::File& file) {
        return PumpUntil ([&] { return juce::ImageFileFormat::loadFrom (file).isValid(); }, tonvexa::test::kHangLimitMs);
    };
    Check (root->RequestScreenshot() && written (first), "the root passes a screenshot request to the server");
    Check (root->RequestScreenshot() && written (second), "a second request");
    const auto firstImage = juce::ImageFileFormat::loadFrom (first);
    const auto secondImage = juce::ImageFileFormat::loadFrom (second);
    Check (firstImage.isValid() && secondImage.isValid(), "\"Tv3Screenshot.png\" and \"Tv3Screenshot(2).png\" on the desktop ("
                                                              + desktop.getFullPathName() + ")");
    if (firstImage.isValid())
    {
        Check (firstImage.getWidth() == kWidth + 10 && firstImage.getHeight() == kHeight + 10,
               "the screenshot is 10 pixels wider and taller than the frame (" + juce::String (firstImage.getWidth()) + "x"
                   + juce::String (firstImage.getHeight()) + ")");
        Check (IsClear (firstImage.getPixelAt (kWidth + 5, 5)) && IsClear (firstImage.getPixelAt (5, 5))
                   && IsClear (firstImage.getPixelAt (kWidth + 5, kHeight + 5)),
               "the band above and right of the frame is the clear grey");
        CheckFrame ([&] (int x, int y) { return firstImage.getPixelAt (x, y + 10); }, "server PNG");
    }

    const auto shot = TakeShot (work.getChildFile ("frame.png"), area);
    Check (shot.image.isValid(), "import -window root took the screen");
    if (shot.image.isValid())
        CheckFrame ([&] (int x, int y) { return shot.At (x, y); }, "import -window root");

    const auto later = TakeLogLines (api).joinIntoString ("\n");
    Check (! later.contains ("Error in compilation of shader: "), "the compiler log was told once: the fallback program stays cached");
    Check (! later.contains ("Error: Not enough graphics memory allocated!"), "the atlases had room");

    // A context made again while the views stay (the server detached and attached again): the
    // atlases are packed and uploaded anew.
    server->Detach();
    Pump (300);
    server->Attach (*content);
    juce::StringArray attachLog;
    const bool remade = PumpUntil (
        [&] {
            attachLog.addArray (TakeLogLines (api));
            return attachLog.contains ("Created OPENGL context");
        },
        tonvexa::test::kHangLimitMs);
    Check (remade, "attached again, the server made a new context");
    // A few frames: the views pack again (not drawn in that frame), then draw.
    const int framesAtAttach = root->GetFrameCounter();
    PumpUntil ([&] { return root->GetFrameCounter() >= framesAtAttach + 4; }, tonvexa::test::kHangLimitMs);
    const auto thirdFile = desktop.getChildFile ("Tv3Screenshot(3).png");
    root->RequestScreenshot();
    written (thirdFile);
    const auto third = juce::ImageFileFormat::loadFrom (thirdFile);
    Check (third.isValid(), "a third screenshot, \"Tv3Screenshot(3).png\"");
    if (third.isValid())
    {
        auto at = [&] (int x, int y) { return third.getPixelAt (x, y + 10); };
        const auto knob = at (kKnobDeep.getCentreX(), kKnobDeep.getY() + 8);
        const auto panel = at (kOverlayPanel.getCentreX(), kOverlayPanel.getCentreY());
        const auto fallback = at (kBroken.getCentreX(), kBroken.getCentreY());
        Check (! IsClear (knob) && Near (panel, 255, 255, 255, 3) && Near (fallback, kBrokenFill.g, kBrokenFill.b, kBrokenFill.r),
               "the new context shows both atlases again: the knob (" + Describe (knob) + "), the overlay's panel ("
                   + Describe (panel) + "), the plain cell (" + Describe (fallback) + ")");
    }

    // A frame narrower than 10 pixels draws nothing and counts nothing; back at its size the
    // frame goes on without a display change.
    content->setSize (9, 200);
    Pump (500); // a frame under way when the size changed ends
    const int framesBefore = root->GetFrameCounter();
    Pump (500);
    Check (root->GetFrameCounter() == framesBefore, "9 pixels wide: no frame (" + juce::String (root->GetFrameCounter() - framesBefore) + ")");
    content->setSize (kWidth, kHeight);
    PumpUntil ([&] { return root->GetFrameCounter() > framesBefore + 2; }, tonvexa::test::kHangLimitMs);
    Check (root->GetFrameCounter() > framesBefore && ! TakeLogLines (api).joinIntoString ("\n").contains ("Display change"),
           "back at 320 x 240 the frames go on, with no display change");

    // A new size: a display change, every view closed, and the first view made again.
    content->setSize (300, 220);
    juce::StringArray resized;
    PumpUntil (
        [&] {
            resized.addArray (TakeLogLines (api));
            return basesMade == 2 && root->GetViewCount() == 2;
        },
        tonvexa::test::kHangLimitMs);
    Check (resized.contains ("Display change: 300x220, scale 1, dpi " + juce::String (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->dpi)),
           "a new size is a display change (" + resized.joinIntoString (" | ") + ")");
    Check (basesMade == 2 && root->GetViewCount() == 2, "every view was closed and the root made its views again ("
                                                            + juce::String (basesMade) + " base views made)");

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return Failures() == 0 ? 0 : 1;
}

// The same views on a context that offers OpenGL 3.2: the renderers are not built, the failure
// follows the server's two lines in the log, and the frames go on with nothing drawn.
int RunOldContextCheck (const juce::File&)
{
    TvLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();
    BaseView* base = nullptr;
    ViewMakers makers;
    makers.rack = [&base] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        base = new BaseView (hostApi, loop);
        return base;
    };
    ContentWindow shown ("GL server check, OpenGL 3.2", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    auto& api = shown.controller.GetModuleAPI();
    auto* root = shown.root;
    const bool framesRan = shown.Settle (
        [&] { return base != nullptr && base->firstFrame >= 0 && root->GetFrameCounter() > base->firstFrame + 2; }, tonvexa::test::kHangLimitMs);
    Check (framesRan && root->GetViewCount() == 2, "the frames go on: both views were made and drawn");

    const auto log = TakeLogLines (api);
    const int begin = log.indexOf ("Begin initialising OPENGL");
    const int end = log.indexOf ("End initialising OPENGL");
    const int failed = log.indexOf ("Error! Failed to create OPENGL context:");
    Check (begin >= 0 && begin < end && end < failed && log[failed + 1] == "OpenGL 3.3 or newer is needed; the context offers 3.2"
               && ! log.contains ("Created OPENGL context"),
           "the log: the server's two lines, then the failure with its cause (" + log.joinIntoString (" | ") + ")");

    const auto picture = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("Tv3Screenshot.png");
    const bool written = root->RequestScreenshot()
                         && PumpUntil ([&] { return juce::ImageFileFormat::loadFrom (picture).isValid(); }, tonvexa::test::kHangLimitMs);
    const auto image = juce::ImageFileFormat::loadFrom (picture);
    int drawn = -1;
    if (image.isValid())
    {
        drawn = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                drawn += IsClear (image.getPixelAt (x, y)) ? 0 : 1;
    }
    Check (written && drawn == 0, "the server's screenshot is the clear grey alone (" + juce::String (drawn) + " other pixels)");

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return Failures() == 0 ? 0 : 1;
}
} // namespace gl_screenshot_check

int main (int argc, char** argv)
{
    if (argc > 2 && std::strcmp (argv[2], "--old-context") == 0)
    {
        // Read by Mesa when the first context is made.
        setenv ("MESA_GL_VERSION_OVERRIDE", "3.2", 1);
        return tonvexa::screenshot::RunInApplication (argc, argv, "gl old-context check", gl_screenshot_check::RunOldContextCheck);
    }
    return tonvexa::screenshot::RunInApplication (argc, argv, "gl screenshot check", gl_screenshot_check::RunCheck);
}
