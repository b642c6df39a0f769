#include "modules/synth/DX10SynthModule.h"

#include "modules/synth/DX10.h"
#include "render/Rect.h"
#include "render/Sprite.h"

namespace dx10_synth_module_detail
{
SynthCoreModule::Traits DX10Traits() noexcept
{
    SynthCoreModule::Traits t;
    t.bendRange = 2;
    t.mpe = false;
    t.noteNodes = false;
    t.passesTiming = false;
    t.panelWidth = 5.0f;
    t.beyondTableText = "?";
    return t;
}

// The panel, in fractions of the module's rectangle (a panel 5 units wide): the program row
// under the caption band, then the 16 knobs on a 4 x 4 grid, parameter i in column i mod 4
// and row i div 4.
constexpr Rect kProgramRow { 0.05f, 0.24f, 0.90f, 0.10f };
constexpr float kGridX = 0.10f;
constexpr float kGridY = 0.36f;
constexpr float kColumnWidth = 0.20f;
constexpr float kRowHeight = 0.155f;
} // namespace dx10_synth_module_detail

DX10SynthModule::DX10SynthModule (ModuleAPI& api, const LoadData& data)
    : SynthCoreModule (api, std::make_unique<DX10>(), dx10_synth_module_detail::DX10Traits(), data)
{
}

DX10SynthModule::~DX10SynthModule() = default;

const DX10& DX10SynthModule::Core() const noexcept { return static_cast<const DX10&> (GetCore()); }

void DX10SynthModule::RenderControls (const Sprite& panel)
{
    using namespace dx10_synth_module_detail;
    ShowSelectorRow (panel, 0, programSelector.GetItemText (programSelector.Get()), kProgramRow);
    for (int i = 0; i < DX10::kParameters; ++i)
        PlaceKnob (panel, i,
                   { kGridX + kColumnWidth * (float) (i % 4), kGridY + kRowHeight * (float) (i / 4), kColumnWidth,
                     kRowHeight });
}
