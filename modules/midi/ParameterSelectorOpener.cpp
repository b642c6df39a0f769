#include "modules/midi/ParameterSelectorOpener.h"

#include "render/RenderLoop.h"

#include <atomic>

namespace parameter_selector_opener_detail
{
// Installed by the UI root on the message or GL thread, read on the GL thread: a plain
// function, so nothing else is published with it (relaxed).
std::atomic<ParameterSelectorMaker>& Maker() noexcept
{
    static std::atomic<ParameterSelectorMaker> maker { nullptr };
    return maker;
}
} // namespace parameter_selector_opener_detail

void SetParameterSelectorMaker (ParameterSelectorMaker maker) noexcept
{
    parameter_selector_opener_detail::Maker().store (maker, std::memory_order_relaxed);
}

bool OpenParameterSelector (RenderLoop& loop, ExternalVSTModule& module, int knob)
{
    const ParameterSelectorMaker maker = parameter_selector_opener_detail::Maker().load (std::memory_order_relaxed);
    if (maker == nullptr)
        return false;
    View* view = maker (module, knob, loop);
    if (view == nullptr)
        return false;
    loop.OpenView (view);
    return true;
}
