#include "framework/RefusalReport.h"

#include "framework/ModuleAPI.h"

#include <algorithm>

void ReportRefusal (ModuleAPI& api, std::string_view text) noexcept
{
    ReportRefusal (api, { text });
}

void ReportRefusal (ModuleAPI& api, std::initializer_list<std::string_view> pieces) noexcept
{
    // Composed on the stack: the audio thread may call this.
    char line[refusal_report::kMaxTextBytes + 1];
    line[0] = refusal_report::kLineCode;
    std::size_t length = 1;
    for (const auto piece : pieces)
    {
        const std::size_t taken = std::min (piece.size(), refusal_report::kMaxTextBytes + 1 - length);
        std::copy_n (piece.data(), taken, line + length);
        length += taken;
    }
    if (length > 1)
        api.Log (std::string_view (line, length), true);
}

bool IsRefusalLine (std::string_view line, std::string_view& text) noexcept
{
    if (line.empty() || line.front() != refusal_report::kLineCode)
        return false;
    text = line.substr (1);
    return true;
}
