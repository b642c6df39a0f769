#pragma once

// What the panel screenshot checks share: a base view that draws one host processor's panel
// over the whole frame, and a count of the pixels that changed between two shots.

#include "framework/ModuleHostProcessor.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/ScreenshotCheck.h"
#include "ui/View.h"
#include "ui/ViewTable.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tonvexa::screenshot
{
// The base view: the shown processor's panel over the whole frame; its sprites are the
// processor's. The processor is handed over once it exists (the rack may be made first) and
// taken back (stored as null, then a frame or two) before it goes.
class ProcessorPanelView final : public View
{
public:
    ProcessorPanelView (ModuleAPI& hostApi, RenderLoop& rootToUse, std::atomic<ModuleHostProcessor*>& shownProcessor)
        : View (hostApi, 0), root (rootToUse), processor (shownProcessor)
    {
        slideOffset = 0.0f;
    }
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override
    {
        ModuleHostProcessor* const next = processor.load();
        // Another processor's panel is a new look: its textures are packed anew, as the rack's
        // are when it shows another module (a processor made where a released one lay would
        // otherwise have its textures taken for the old ones').
        if (next != drawing)
            changed = 1;
        drawing = next;
        if (drawing != nullptr)
        {
            drawing->Render (sprite, sprite, mouse, keys, root);
            frames.fetch_add (1);
        }
        return true;
    }
    const std::vector<Sprite>& GetSprites() override
    {
        return drawing != nullptr ? drawing->api.GetSprites() : View::GetSprites();
    }

    std::atomic<int> frames { 0 };

private:
    RenderLoop& root;
    std::atomic<ModuleHostProcessor*>& processor;
    ModuleHostProcessor* drawing = nullptr; // [gl] the processor of this frame
};

// The view makers of a check window whose base view is a ProcessorPanelView over the shown
// processor; the view made (on the GL thread) is stored into `made`.
inline ViewMakers ProcessorPanelMakers (std::atomic<ModuleHostProcessor*>& shownProcessor,
                                        std::atomic<ProcessorPanelView*>& made)
{
    ViewMakers makers;
    makers.rack = [&shownProcessor, &made] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        auto* view = new ProcessorPanelView (hostApi, loop, shownProcessor);
        made.store (view);
        return view;
    };
    return makers;
}

// A check window whose base view draws one processor's panel through the real GL renderer, with
// the program's fonts: the processor to show goes into `shownProcessor`; `view` is the panel
// view once the GL thread has made it.
struct PanelCheckWindow
{
    ProgramLook look;
    std::atomic<ModuleHostProcessor*> shownProcessor { nullptr };
    std::atomic<ProcessorPanelView*> view { nullptr };
    ContentWindow shown;

    PanelCheckWindow (const juce::String& title, int width, int height)
        : shown (title, width, height, RenderSwitchComponent::Environment::Default(),
                 ProcessorPanelMakers (shownProcessor, view))
    {
    }

    // Frames the panel view has drawn so far.
    int FramesDrawn() const
    {
        auto* v = view.load();
        return v != nullptr ? v->frames.load() : 0;
    }

    // Waits (at most 30 s) for `count` more frames of the panel view; answers whether they came.
    bool DrawFrames (int count)
    {
        const int from = FramesDrawn();
        return shown.Settle ([&] { return FramesDrawn() >= from + count; }, tonvexa::test::kHangLimitMs);
    }

    // Shows the processor's panel and waits for `count` frames of it.
    bool Show (ModuleHostProcessor& processor, int count)
    {
        shownProcessor.store (&processor);
        return DrawFrames (count);
    }

    // Ten more frames (a changed knob's face is redrawn, packed, then shown), checked as
    // `drawnSays`, then a shot of the window into `file`.
    Shot ShootNext (const juce::String& drawnSays, const juce::File& file)
    {
        Check (DrawFrames (10), drawnSays);
        return TakeShot (file, shown.content->getScreenBounds());
    }

    // For each value: `set (value)`, ten frames drawn with it, and a shot of the window into
    // "<file>-<value>.png" in `work`. Each step is checked ("the panel was drawn at <caption>
    // <value>"); the shots taken up to the first that failed.
    template <typename Set>
    std::vector<Shot> ShootAtValues (std::initializer_list<float> values, const juce::String& caption,
                                     const juce::String& file, const juce::File& work, Set&& set)
    {
        std::vector<Shot> shots;
        for (const float value : values)
        {
            set (value);
            Shot shot = ShootNext ("the panel was drawn at " + caption + " " + juce::String (value, 2),
                                   work.getChildFile (file + "-" + juce::String (value, 2) + ".png"));
            Check (shot.image.isValid(), "import -window root took the screen");
            if (! shot.image.isValid())
                break;
            shots.push_back (std::move (shot));
        }
        return shots;
    }

    // Shows the processor's panel (set up anew, as the rack does when it shows a module) and
    // shoots it after `change (0)` and after `change (1)` into "<name>-<step>.png" in `work`,
    // each step checked ("the <name> panel was drawn (step <step>)"); then the view lets go of
    // the processor. The shots taken up to the first that failed.
    std::vector<Shot> ShootSteps (ModuleHostProcessor& processor, const juce::String& name,
                                  const std::function<void (int step)>& change, const juce::File& work)
    {
        processor.SetupPanel();
        shownProcessor.store (&processor);
        std::vector<Shot> shots;
        for (int step = 0; step < 2; ++step)
        {
            change (step);
            Shot shot = ShootNext ("the " + name + " panel was drawn (step " + juce::String (step) + ")",
                                   work.getChildFile (name + "-" + juce::String (step) + ".png"));
            Check (shot.image.isValid(), "import -window root took the screen");
            if (! shot.image.isValid())
                break;
            shots.push_back (std::move (shot));
        }
        Hide();
        return shots;
    }

    // The view shows no processor any more (a frame or two on the GL thread).
    void Hide()
    {
        shownProcessor.store (nullptr);
        shown.Settle (500);
    }

    // The view lets go of the processor before it goes.
    template <typename Processor>
    void LetGo (std::unique_ptr<Processor>& processor)
    {
        Hide();
        processor->Release();
        processor.reset();
    }
};

// Pixels of the part whose colour differs by more than a few steps from the part's most common
// colour (its background); `background` receives how many pixels have that colour.
inline int PixelsOffBackground (const Shot& shot, juce::Rectangle<int> part, int* background = nullptr)
{
    std::map<juce::uint32, int> colours;
    for (int y = part.getY(); y < part.getBottom(); ++y)
        for (int x = part.getX(); x < part.getRight(); ++x)
            ++colours[shot.At (x, y).getARGB()];
    juce::uint32 common = 0;
    int most = 0;
    for (const auto& [colour, count] : colours)
        if (count > most)
        {
            most = count;
            common = colour;
        }
    if (background != nullptr)
        *background = most;
    return shot.Count ([&] (juce::Colour c) { return ! Near (c, common, 8); }, part);
}

// Pixels of the part that differ by more than a few steps between the shots.
inline int DifferingPixels (const Shot& a, const Shot& b, juce::Rectangle<int> part)
{
    int n = 0;
    for (int y = part.getY(); y < part.getBottom(); ++y)
        for (int x = part.getX(); x < part.getRight(); ++x)
            n += Near (a.At (x, y), b.At (x, y).getARGB(), 8) ? 0 : 1;
    return n;
}

// One processor's panel shot before and after a change (PanelCheckWindow::ShootSteps): the
// part the change is to show in, with what its check says, and a part it is to leave alone.
struct PanelStage
{
    juce::String name;
    std::function<void (int step)> change; // step 0, then 1
    juce::Rectangle<int> changing;
    juce::Rectangle<int> staying;
    juce::String changedSays {}; // "<name>: <changedSays> (<n> pixels)"
    juce::String stayedSays {};  // "<name>: <stayedSays> (<n> pixels differ)"
};

// The stage's two shots differ in more than 20 pixels of the changing part, in none of the
// staying one.
inline void CheckStage (const std::vector<Shot>& shots, const PanelStage& stage)
{
    if (shots.size() != 2)
        return;
    const int changed = DifferingPixels (shots[0], shots[1], stage.changing);
    Check (changed > 20, stage.name + ": " + stage.changedSays + " (" + juce::String (changed) + " pixels)");
    const int stayed = DifferingPixels (shots[0], shots[1], stage.staying);
    Check (stayed == 0, stage.name + ": " + stage.stayedSays + " (" + juce::String (stayed) + " pixels differ)");
}

// Shoots the stage and checks it; false when a shot failed.
inline bool RunPanelStage (PanelCheckWindow& window, ModuleHostProcessor& processor, const PanelStage& stage,
                           const juce::File& work)
{
    const auto shots = window.ShootSteps (processor, stage.name, stage.change, work);
    CheckStage (shots, stage);
    return shots.size() == 2;
}
} // namespace tonvexa::screenshot
