#pragma once

#include <atomic>

// Whether the user interface may stop drawing when the pointer rests: one flag for the
// process. The UI root clears it before each view's frame; a module panel that permits power
// saving sets it every frame it is drawn (modules never reach the root); the editor's timer
// reads it and only then counts down towards switching the renderer off.
namespace PowerSaving
{
namespace detail
{
// Relaxed throughout: a lone flag that orders no other memory; a late read only shifts the
// countdown by one tick.
inline std::atomic<bool> allowed { false };
} // namespace detail

// [any]
inline void SetAllowed (bool allowed) noexcept { detail::allowed.store (allowed, std::memory_order_relaxed); }
// [any]
inline bool IsAllowed() noexcept { return detail::allowed.load (std::memory_order_relaxed); }
} // namespace PowerSaving
