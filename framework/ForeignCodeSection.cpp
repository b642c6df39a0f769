#include "framework/ForeignCodeSection.h"

#include <atomic>

namespace foreign_code
{
namespace
{
std::atomic<Observer> installed { nullptr };
}

void SetObserver (Observer observer) noexcept { installed.store (observer); }

// The observer seen on entry is the one told on exit, so a change in between never leaves a
// section open.
Section::Section() noexcept : observer (installed.load (std::memory_order_acquire))
{
    if (observer != nullptr)
        observer (true);
}

Section::~Section()
{
    if (observer != nullptr)
        observer (false);
}
} // namespace foreign_code
