/*
 * Draws the patch as rows of panels and runs the editing steps over them. _Draw takes the lock and
 * DrawLocked does the frame, whose order matters: the slot map is filled before the zoom, the row
 * width and the module drop read it. The layouter's sprites and parameter spots are merged into
 * this view's lists before the cable and link steps look for their ends there. The scrolls are
 * updated last, so a movement shows in the next frame. Two row rectangles run through it all: R
 * follows the horizontal scroll, R0 does not.
 */
#include "ui/ModulesView.h"

#include "framework/ModuleAPI.h"
#include "framework/SlotRecord.h"
#include "framework/TransportState.h"
#include "patch/ChainLayout.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/RenderComponent.h"
#include "ui/ViewLight.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace modules_view_detail
{
// The rack's vertical slide lives in the root so that it survives new modules views; a root
// that is not the program's keeps none, and this one stands in.
SmoothValue& FallbackChainScroll()
{
    // One value shared by every root that is not a RenderComponent.
    static SmoothValue value;
    return value;
}

SmoothValue& ChainScroll (RenderLoop& loop)
{
    if (auto* component = dynamic_cast<RenderComponent*> (&loop))
        return component->GetChainScroll();
    return FallbackChainScroll();
}

DrawGradient Gradient (std::uint8_t count, float x1, float y1, float x2, float y2, bool radial,
                       std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> stops)
{
    DrawGradient g;
    g.count = count;
    g.x1 = x1, g.y1 = y1, g.x2 = x2, g.y2 = y2;
    g.radial = radial ? 1 : 0;
    int i = 0;
    // The count is passed separately and must equal the number of stops, which are stored in the
    // order given.
    for (const auto& [argb, position] : stops)
    {
        g.colours[i] = ColourFromARGB (argb);
        g.positions[i] = position;
        ++i;
    }
    return g;
}

bool HasNoGaps (const std::string& name)
{
    // The first name must match whole, the second anywhere after a space: "KICK MINI" has no gaps,
    // "MINI KICK" does.
    return name == "INTRODUCTION" || name.find (" MINI") != std::string::npos;
}
} // namespace modules_view_detail

namespace d = modules_view_detail;

ModulesView::ModulesView (ModuleAPI& hostApi, RenderLoop& loop, int, float scale)
    : View (hostApi, 1),
      renderLoop (loop),
      chainLayouter (*api),
      twoRowsLayouter (*api),
      adaptiveLayouter (*api),
      panelScale (scale),
      emptyTree (std::make_unique<ChainLayout>())
{
    // A starting range only; DrawLocked replaces it once the layouter reports a width above zero.
    rowsScroll.SetRange (-1.0, 0.0);
    rowsScroll.rows = 1;
    rowsScroll.position = std::clamp (rowsScroll.position, rowsScroll.lowerLimit, rowsScroll.upperLimit);

    background = api->CreateTexture (1);
    rowTexture = api->CreateTexture (1);
    shadow = api->CreateTexture (1);
    hint = api->CreateTexture (1);
    if (background != nullptr)
    {
        background->SetGrid (16, 16);
        auto& layer = background->GetLayer (0);
        layer.SetGradient (d::Gradient (3, 0.5f, 0.1f, 1.0f, 0.5f, true,
                                        { { 0x50ffffffu, 0 }, { 0x40ffffffu, 50 }, { 0x20ffffffu, 100 } }));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        layer.uniform = 0; // rasterised at full size both ways
    }
    if (shadow != nullptr)
    {
        auto& layer = shadow->GetLayer (0);
        layer.SetGradient (d::Gradient (3, 0.5f, 0.0f, 0.5f, 0.5f, false,
                                        { { 0x00000000u, 0 }, { 0x60000000u, 90 }, { 0xa0000000u, 100 } }));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        layer.uniform = 1; // varies only vertically
    }
    // The identity every later frame is compared with. Without patch info it stays an empty name
    // and generation 0.
    if (const auto* info = hostApi.GetPatchInfo())
    {
        patchName = info->name;
        generation = info->serial;
    }
    slots.Clear();
}

ModulesView::~ModulesView() = default;

void ModulesView::SubmitSprite (const Sprite& sprite)
{
    if (sprite.kind == Sprite::quad && sprite.texture != nullptr)
        sprite.texture->SetPixelSize (sprite.w, sprite.h);
    api->AddSprite (sprite);
}

void ModulesView::AppendViewOutput (View& view)
{
    auto& viewApi = view.GetAPI();
    for (const auto& sprite : viewApi.GetSprites())
        api->AddSpriteAsIs (sprite);
    for (const auto& spot : viewApi.GetParameterSpots())
        api->AddParameterSpotAsIs (spot);
}

Sprite ModulesView::PointerLight (const Sprite& view, const MouseState& mouse, float pulse, int beatIndex) noexcept
{
    // Divided by the view's size without taking its origin off: the rack's view starts at 0.
    return LightSprite ((float) (mouse.x + mouse.dragX) / view.w, (float) (mouse.y + mouse.dragY) / view.h, 10.0f,
                  0.2f + 0.1f * pulse * (beatIndex == 0 ? 2.0f : 1.0f));
}

Layouter& ModulesView::LayouterFor (int rowsMode) noexcept
{
    // The chain case and any value not listed both end at the chain layouter.
    switch (Layouter::KindForRowsMode (rowsMode))
    {
        case Layouter::Kind::adaptive: return adaptiveLayouter;
        case Layouter::Kind::twoRows: return twoRowsLayouter;
        case Layouter::Kind::chain: break;
    }
    return chainLayouter;
}

bool ModulesView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    auto* lock = api->GetPlayerLock();
    // Unlike a busy lock, a null one means there is nothing to guard the patch with, so nothing is
    // drawn, but the view stays open.
    if (lock == nullptr)
        return true;
    // Never waits: while a loader or the audio thread holds the lock the frame is skipped.
    const juce::ScopedTryLock guard (*lock);
    if (! guard.isLocked())
        return true;
    return DrawLocked (sprite, mouse, keys);
}

bool ModulesView::DrawLocked (const Sprite& V, const MouseState& mouse, const KeyState& keys)
{
    // 2. Patch check.
    const auto* info = api->GetPatchInfo();
    // Missing patch info ends the view too, and info can be dereferenced from here on.
    if (info == nullptr || info->name != patchName || info->serial != generation)
        return false;

    // 3. Background.
    {
        Sprite back = V;
        back.texture = background;
        SubmitSprite (back);
    }

    // 4. The tree: the published snapshot, which only changes under the player lock held here,
    // so it is walked in place rather than copied.
    const ChainLayout* tree = api->GetChainLayout();
    // The layouter calls below dereference the tree, so it must not be null.
    if (tree == nullptr)
        tree = emptyTree.get();

    auto& chainScroll = d::ChainScroll (renderLoop);
    const float H = V.h;

    // 5. Keys: 't' opens or closes the rack's panel.
    for (int k = 0; k < keys.Count(); ++k)
        if (keys[k].character == 't')
            chainScroll.Fling (chainScroll.GetPosition() > 0.5 ? -0.25 * H : 0.25 * H);

    // 6. Slot map.
    slots.Fill (*api);
    // With no slots the frame ends after the background, and the view stays open.
    if (slots.Size() == 0)
        return true;

    // 7. Frame constants.
    auto& style = *api->GetStyle();
    const float G = style.flat == 0 ? 0.985f : 0.98f;
    const bool gap = ! d::HasNoGaps (info->name);
    const int mode = info->rows;
    // A rows mode above zero is narrow whatever the shape. In mode 0 the aspect decides: 1920 x
    // 1080 (1.78) is narrow, 2000 x 1000 (2.0) is wide.
    const bool narrow = mode > 0 || V.Aspect() <= kWideAspect;
    const bool wide = ! narrow;

    // 8. Layouter and zoom.
    Layouter& L = LayouterFor (mode);
    // Holds pointers to locals and to the locked tree, so it must not outlive this call. firstRow
    // and zoom are filled in just before Draw, once they are known.
    LayoutFrame frame;
    frame.view = V;
    frame.root = tree;
    frame.slots = &slots;
    frame.loop = &renderLoop;
    frame.mouse = &mouse;
    frame.keys = &keys;
    frame.wide = wide;
    frame.scale = panelScale;
    frame.aspect = kPanelAspect;
    frame.gap = gap;
    frame.shrink = G;
    const float z = L.FindZoom (frame);
    // Without a positive zoom the rows mode stands in, at least 1: mode 3 gives 3, mode 0 gives 1.
    const float K = z > 0.0f ? z : std::max (1.0f, (float) mode);
    // zoom starts at -1, so the first frame to get here adopts K; from then on any difference,
    // however small, ends the view.
    if (! (zoom > 0.0f))
        zoom = K;
    if (K != zoom || (currentLayouter != nullptr && currentLayouter != &L))
        return false;
    currentLayouter = &L;

    // 9. The rows the panels are drawn at, for the modules to size their drawing (the same
    // field is the lit look's relief scale).
    style.shading = std::max (1, (int) std::floor (K + 0.5f));

    // 10. A click in the bottom strip closes the open panel.
    if (chainScroll.GetPosition() > 0.5)
    {
        // The strip is a tenth of a row-sized share of the view: at K = 2 it is the lowest 5
        // percent.
        const Sprite closer = V.BottomPart (0.1f / K);
        if (mouse.IsOver (closer) && mouse.consumed == 0 && mouse.clicked > 0)
        {
            // Returns before the modules and the editing steps run, so the same click cannot act
            // on them as well.
            chainScroll.Fling (-0.25 * H);
            return true;
        }
    }

    // 11. Beat.
    int beatIndex = 3;
    float pulse = 0.0f;
    if (const auto* transport = api->GetTransport(); transport != nullptr && transport->playing.load() != 0)
    {
        const double b = transport->ppqPosition.load();
        beatIndex = (int) std::floor (b + 0.5) % 4;
        // 1 exactly on a beat and falling steeply: about 0.43 a tenth of a beat away, about 0.004
        // halfway between beats.
        pulse = (float) std::pow (1.0 - std::fabs (b - std::round (b)), 8.0);
    }

    // 12. Geometry.
    const float margin = narrow ? 0.5f : 0.2f;
    // One row's share of the view height. Narrow with K = 2 gives 1 / 2.5 = 0.4: 0.08 above the
    // rows, 0.8 for two rows and 0.12 left for the header strip. Wide has no strip, so its margin
    // is only the 0.2 above.
    const float inv = 1.0f / (K + margin);
    const float slide = (float) chainScroll.GetPosition();
    Sprite R = Sprite::Child (V, rowTexture, 0.0f, slide * (narrow ? 1.0f - 0.3f * inv : 1.0f) + 0.2f * inv, 1.0f, inv);
    // Kept before the horizontal scroll is applied; the shadows, cables, link line and hit areas
    // use it and must agree on it.
    const Sprite R0 = R;

    // 13. Header views.
    for (int slot : { kMidiControlSlot, kKeyboardSlot, kPatchSettingsSlot })
        if (slot != kMidiControlSlot || narrow)
            headerViews.Get (*api, renderLoop, slot);

    // 14. Horizontal range.
    const float w = L.TotalWidth (*tree, slots, (int) K, panelScale, gap);
    if (w > 0.0f)
    {
        const float W = w * R.h / kPanelAspect;
        // The spare width as a share of the view. Rows 1600 wide in a view of 2000 give 0.2, and
        // both limits become 0.1, which centres them. Rows 2400 wide give -0.2, so the position
        // runs from -0.2 to 0.
        const float v = (V.w - W) / V.w;
        if (v > 0.0f)
            rowsScroll.SetRange (v / 2.0f, v / 2.0f);
        else
            rowsScroll.SetRange (v, 0.0);
        // Clamped before use, because the range may just have shrunk or the last scroll may have
        // overshot it.
        rowsScroll.position = std::clamp (rowsScroll.position, rowsScroll.lowerLimit, rowsScroll.upperLimit);
        chainScroll.SetRange (0.0, 1.0);
        R.x = V.x + V.w * (float) rowsScroll.position;
    }

    // 15. First light.
    SubmitSprite (style.mouseLight != 0 ? PointerLight (V, mouse, pulse, beatIndex)
                                        : LightSprite (0.5f, -0.5f, 1.0f, 0.075f));

    // 16. Header views, drawn.
    Sprite strip = R.SliceY (K, 0.3f);
    // The strip was cut from the scrolled R; this puts it back across the full view, so the
    // headers slide vertically but do not scroll sideways.
    strip.x = V.x;
    strip.w = V.w;
    static const Sprite noSprite {};
    for (int slot : { kMidiControlSlot, kKeyboardSlot, kPatchSettingsSlot })
    {
        auto* view = headerViews.Find (*api, slot);
        if (view == nullptr || (slot != kPatchSettingsSlot && ! narrow))
            continue;
        Sprite place;
        if (slot == kPatchSettingsSlot)
        {
            place = V.TopPartOf (0.2f * inv);
            api->AddSprite (LightSprite (0.5f, -0.3f / K, 1.0f, 0.075f));
        }
        else if (slot == kKeyboardSlot)
        {
            // The leftmost box belongs to the MIDI control module; the keyboard starts after it
            // with a gap of a twentieth of its height.
            const Sprite box = strip.FitAspectLeft (4.0f);
            place = strip;
            place.x = box.x + box.w + box.h / 20.0f;
            place.w = V.w - (box.x + box.w);
        }
        else
        {
            place = strip.FitAspectLeft (4.0f);
        }
        // A place of 100 or less skips the header's Frame as well as its output.
        if (! (place.w > kNarrowestHeader))
            continue;
        view->Frame (place, noSprite, mouse, keys);
        AppendViewOutput (*view);
    }
    SubmitSprite (style.mouseLight != 0 ? PointerLight (V, mouse, pulse, beatIndex)
                                        : LightSprite (0.5f, (R.y - 0.7f * R.h) / V.h, 1.0f, 0.075f));

    // 17. Modules.
    L.GetAPI().ResetDrawList();
    // The scrolled row, so the panels move with the horizontal scroll.
    frame.firstRow = R;
    frame.zoom = K;
    L.Draw (frame);
    AppendViewOutput (L);

    // 18. Row shadows.
    const Sprite below = R.SliceY (K, 0.3f);
    // Each band is the lowest 0.02 of the row above a row's top edge; K = 2 gives bands for f = 0,
    // 1 and 2.
    for (int f = 0; (float) f <= 1.05f * K; ++f)
    {
        Sprite band = R0.SliceY ((float) f - 0.02f, 0.02f);
        // In a narrow view, bands level with the header strip's top or lower are left out.
        if (narrow && ! (band.y < below.y))
            continue;
        band.texture = shadow;
        SubmitSprite (band);
    }

    referenceRow = R0;
    const float lineWidth = 0.01f / K;

    // 19. Module drop.
    if (mouse.consumed == 0)
        RunModuleDrop (drop, *api, renderLoop, mouse, slots);

    // 20. Cables.
    cables.Update (*api, api->GetParameterSpots(), R0);
    // Must get the same R0 as Update, since the cable ends are stored as fractions of it.
    cables.Draw (*api, R0, rowTexture, lineWidth);

    // 21. Link drag.
    if (mouse.consumed != 0)
    {
        // Consumed input also skips the wheel and slide handling below.
        linkDrag.Cancel();
    }
    else
    {
        const auto step = linkDrag.Step (api->GetParameterSpots(), mouse, R0, false);
        // The cables were updated above, so a link made here gets its cable in a later frame at
        // the earliest.
        if (step.connect)
            api->LinkParameters (step.sourceSlot, step.sourceParameter, step.targetSlot, step.targetParameter);
        if (step.drawLine)
        {
            SetSpriteColour (kLinkLineColour);
            Sprite out;
            DrawTextureAndLines (out, R0, Sprite::lineStripXY, linkDrag.Line(), 2, lineWidth, 0.0f, 1.0f);
        }

        // 22. Wheel and slide.
        if (chainScroll.GetPosition() >= 0.5)
        {
            // With the panel at least half open the rows stop scrolling and the horizontal wheel
            // goes to the scrub, as 0 unless it outweighs the vertical one.
            api->SetScrub (std::fabs (mouse.wheelX) > std::fabs (mouse.wheelY) ? (double) mouse.wheelX : 0.0, true);
        }
        else
        {
            ScrollRows (rowsScroll, mouse, R0.TopPartOf (K), true, true);
        }
        // A copy without the vertical wheel, so that ScrollValue sees none when it updates the
        // slide.
        MouseState vertical = mouse;
        vertical.wheelY = 0.0f;
        ScrollValue (chainScroll, vertical, false, R.TopPartOf (K), chainScroll.GetPosition() >= 0.5, false);
    }

    // 23. Hint line.
    DrawHint (V);
    return true;
}

// The texture is redrawn only when the text changes. An empty text is remembered too, so the same
// hint coming back later is drawn afresh.
void ModulesView::DrawHint (const Sprite& V)
{
    const auto& text = api->GetHintText();
    if (text != hintText)
    {
        hintText = text;
        if (! text.empty() && hint != nullptr)
        {
            hint->Clear();
            auto& layer = hint->GetLayer (0);
            layer.SetGradient (d::Gradient (2, 0.5f, 0.0f, 0.5f, 1.0f, false, { { 0x00000000u, 0 }, { 0xff000000u, 100 } }));
            layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            hint->TextString (text, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.9f, 0, 1);
        }
    }
    if (text.empty())
        return;
    // DrawLocked has set this row count earlier in the frame; with 2 rows the hint takes the
    // lowest 3.5 percent of the view.
    const int rows = std::max (1, (int) api->GetStyle()->shading);
    const float d = 0.07f / (float) rows;
    Sprite out;
    DrawTextureSprite (out, V.SliceY (1.0f - d, d), hint);
}

double ModulesView::ScrollRows (SmoothValue& sv, const MouseState& mouse, const Rect& rectangle, bool dragEnabled,
                                bool pressAndWheel) noexcept
{
    const double entry = sv.position;
    const bool over = mouse.IsOver (rectangle);
    // Needs the right button, the pointer over the rectangle and more horizontal than vertical
    // travel; a tie does not count.
    const bool horizontalDrag = dragEnabled && over && mouse.dragging != 0 && mouse.rightButtonDown != 0
                                && std::abs (mouse.dragX) > std::abs (mouse.dragY);
    if (horizontalDrag)
    {
        sv.moving = 1;
        // Half the old velocity plus this frame's step: a steady drag of 10 per frame settles at
        // 20. Without a drag, a tenth is lost per frame.
        sv.velocity = sv.velocity * 0.5 + (double) mouse.dragStepX;
    }
    else
    {
        sv.velocity *= 0.9;
    }
    if (pressAndWheel && over && (mouse.pressed != 0 || mouse.wheelX != 0.0f))
    {
        // A press or wheel turn stops the momentum of a moving scroll, but wakes a resting one so
        // that the branches below can move it.
        if (sv.moving != 0)
            sv.velocity = 0.0;
        else
            sv.moving = 1;
    }
    if (sv.moving != 0)
    {
        const double width = (double) rectangle.w;
        // One source moves the position per frame: the end of a drag first, then the wheel, a
        // running drag and last the momentum.
        if (mouse.dragEnded != 0)
        {
            if (dragEnabled && over)
                sv.position += sv.rows * (double) mouse.dragStepX / width;
        }
        else if (mouse.wheelX != 0.0f)
        {
            sv.position += (double) mouse.wheelX;
        }
        else if (horizontalDrag)
        {
            sv.position += sv.rows * (double) mouse.dragStepX / width;
        }
        else
        {
            const double step = sv.rows * sv.velocity / width;
            // Small momentum steps are dropped, not added. With width 1000, one row and no snap,
            // velocity 60 moves by 0.06, while 48 gives 0.048 and moves nothing.
            if (std::fabs (step) > (sv.snap != 0 ? 0.15 : 0.05))
                sv.position += step;
        }
        // Allows 0.02 past either limit.
        sv.position = std::clamp (sv.position, sv.lowerLimit - 0.02, sv.upperLimit + 0.02);
    }
    if (sv.moving != 0 && mouse.buttonDown == 0)
    {
        const double r = std::round (sv.position);
        // Comes to rest only within 0.001 of a whole position with no button down; anywhere else
        // the scroll stays marked as moving.
        if (std::fabs (sv.position - r) <= 0.001)
        {
            sv.moving = 0;
            sv.velocity = 0.0;
            sv.position = r;
            // Raised only for a new resting position and not lowered here, unlike changed, which
            // is worked out afresh on each call.
            if (r != sv.settled)
            {
                sv.settled = r;
                sv.settledChanged = 1;
            }
        }
    }
    sv.changed = sv.position != entry ? 1 : 0;
    return sv.position;
}
