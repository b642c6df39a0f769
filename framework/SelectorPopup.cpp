#include "framework/SelectorPopup.h"

#include "render/RenderLoop.h"

#include <atomic>

namespace selector_popup_detail
{
// Installed by the UI root on the message or GL thread, read on the GL thread: an atomic
// pointer (relaxed: the maker is a plain function, nothing else is published with it).
std::atomic<SelectorPopupMaker>& Maker() noexcept
{
    static std::atomic<SelectorPopupMaker> maker { nullptr };
    return maker;
}
} // namespace selector_popup_detail

void SetSelectorPopupMaker (SelectorPopupMaker maker) noexcept
{
    selector_popup_detail::Maker().store (maker, std::memory_order_relaxed);
}

bool OpenSelectorPopup (RenderLoop& loop, ModuleAPI& api, DedoridModule::SlotMachineSelector& selector,
                        bool rightAligned)
{
    const SelectorPopupMaker maker = selector_popup_detail::Maker().load (std::memory_order_relaxed);
    if (maker == nullptr)
        return false;
    View* view = maker (api, selector, rightAligned);
    if (view == nullptr)
        return false;
    loop.OpenView (view);
    return true;
}
