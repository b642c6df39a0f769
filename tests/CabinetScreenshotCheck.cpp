// A Cabinet panel on a real X display (run under Xvfb by tests/scripts/screenshot_check.sh,
// Mesa's software GL), drawn by the program's own GL sprite server: a 600 x 400 window holding
// the editor's content component, whose first view holds the default cabinet, liked, so its
// panel shows both spectrum thumbnails (the current one at 70 % of the band, the liked one at
// 30 %), Evolve Similar, Random and Like. The screen is shot with ImageMagick's
// `import -window root`.
//
//   tonvexa_cabinet_screenshot <work folder>
//
// Checks: each thumbnail's band holds grey bars of more than one level; the liked one, made from
// the same response, shows the same levels row by row; the buttons are drawn. Prints one line
// per check; exits with 0 when all passed, 1 otherwise.
#include "app/TvLookAndFeel.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "modules/audio/convolution/ConvolverModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/ScreenshotCheck.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

namespace cabinet_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 600;
constexpr int kHeight = 400;

// The view that holds the cabinet: the module draws its panel over the whole view with the
// pointer away, through the view's own host API (so its textures live in the view's atlas).
class CabinetView final : public View
{
public:
    CabinetView (ModuleAPI& hostApi, RenderLoop& rootToUse) : View (hostApi, 0), root (rootToUse)
    {
        slideOffset = 0.0f;
        cabinet = std::make_unique<ConvolverModule> (*api, LoadData {});
        cabinet->Like();
    }

    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState&) override
    {
        MouseState away;
        away.x = -1000;
        away.y = -1000;
        cabinet->Render (sprite, away, root);
        ++frames;
        return true;
    }

    RenderLoop& root;
    std::unique_ptr<ConvolverModule> cabinet;
    std::atomic<int> frames { 0 }; // drawn on the GL thread, read by the check
};

juce::Rectangle<int> ToInt (const Sprite& s) { return juce::Rectangle<float> (s.x, s.y, s.w, s.h).toNearestInt(); }

int Brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

// The brightness down the middle column of a thumbnail's bars (its inner 90 %).
std::vector<int> Column (const Shot& shot, juce::Rectangle<int> thumbnail)
{
    std::vector<int> levels;
    const int x = thumbnail.getCentreX();
    const int top = thumbnail.getY() + thumbnail.getHeight() / 20, bottom = thumbnail.getBottom() - thumbnail.getHeight() / 20;
    for (int y = top; y < bottom; ++y)
        levels.push_back (Brightness (shot.At (x, y)));
    return levels;
}

// The correlation of the row-to-row brightness steps of two columns of one height (the steps
// keep the bars and drop the light's slow change across a thumbnail).
double StepCorrelation (const std::vector<int>& a, const std::vector<int>& b)
{
    if (a.size() != b.size() || a.size() < 3)
        return 0.0;
    std::vector<double> x, y;
    for (size_t i = 1; i < a.size(); ++i)
    {
        x.push_back (a[i] - a[i - 1]);
        y.push_back (b[i] - b[i - 1]);
    }
    const double n = (double) x.size();
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        mx += x[i] / n;
        my += y[i] / n;
    }
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt (sxx * syy) : 0.0;
}

void CheckThumbnail (const Shot& shot, juce::Rectangle<int> thumbnail, const char* name)
{
    const auto column = Column (shot, thumbnail);
    const std::set<int> levels (column.begin(), column.end());
    const auto [darkest, brightest] = std::minmax_element (column.begin(), column.end());
    Check (levels.size() > 4 && *brightest - *darkest > 60,
           juce::String (name) + " thumbnail: " + juce::String ((int) levels.size()) + " grey levels down its middle, "
               + juce::String (*darkest) + " to " + juce::String (*brightest) + " (r + g + b)");
}

int CheckPanel (const juce::File& work)
{
    // Made on the GL thread, looked at by the check.
    std::atomic<CabinetView*> view { nullptr };
    ViewMakers makers;
    makers.rack = [&view] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        auto* made = new CabinetView (hostApi, loop);
        view = made;
        return made;
    };
    ContentWindow shown ("Cabinet panel check", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    const Sprite panel = Sprite::FromSize (kWidth, kHeight);
    const Sprite area = panel.ScaleWidthCentred (0.9f);
    const Sprite band = area.SliceY (0.22f, 0.33f);
    const auto current = ToInt (band.LeftPart (0.7f)), liked = ToInt (band.RightPart (0.3f));

    // Software GL on a loaded machine draws slowly: shoot until the band shows (at most 30 s).
    Shot shot;
    const bool drawn = shown.Settle (
        [&] {
            if (view.load() == nullptr || view.load()->frames < 3)
                return false;
            shot = TakeShot (work.getChildFile ("cabinet.png"), shown.content->getScreenBounds());
            if (! shot.image.isValid())
                return false;
            const auto column = Column (shot, current);
            return std::set<int> (column.begin(), column.end()).size() > 4;
        },
        tonvexa::test::kHangLimitMs);
    const int frames = view.load() != nullptr ? view.load()->frames.load() : 0;
    Check (frames >= 3, "the cabinet's view was drawn (" + juce::String (frames) + " frames)");
    Check (shown.content->GetSpriteServer() != nullptr, "the content component's default factory made the sprite server");
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! drawn || ! shot.image.isValid())
    {
        Check (false, "the thumbnails showed within 30 s");
        return 1;
    }

    CheckThumbnail (shot, current, "current");
    CheckThumbnail (shot, liked, "liked");

    // Both show the one response: the same bars, under the renderer's light, which falls
    // differently on the two places. Their row-to-row steps go together (correlation).
    const auto a = Column (shot, current), b = Column (shot, liked);
    const double together = StepCorrelation (a, b);
    Check (a.size() == b.size() && together > 0.8,
           "the liked thumbnail repeats the current one's bars (correlation of their row steps "
               + juce::String (together, 3) + ")");

    auto lit = [] (juce::Colour c) { return Brightness (c) > 120; };
    const auto evolve = ToInt (area.SliceY (0.64f, 0.08f));
    const auto random = ToInt (area.SliceY (0.55f, 0.08f).LeftPart (0.7f));
    const auto like = ToInt (area.SliceY (0.55f, 0.08f).RightPart (0.3f));
    for (const auto& [place, name] : { std::pair (evolve, "Evolve Similar"), std::pair (random, "Random"), std::pair (like, "Like") })
        Check (shot.Count (lit, place.reduced (2)) > place.getWidth(), juce::String (name) + " button drawn");

    return Failures() == 0 ? 0 : 1;
}

int RunCheck (const juce::File& work)
{
    // The program's fonts, as the processor installs them with its editor, for the check's life.
    const ProgramLook look;
    return CheckPanel (work);
}
} // namespace cabinet_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "cabinet screenshot check", cabinet_screenshot_check::RunCheck);
}
