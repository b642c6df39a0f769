#pragma once

// Reading what modules wrote to a host API's log ring.

#include "framework/ModuleAPI.h"

#include <string>

namespace tonvexa::test
{
// Everything in the host API's log ring so far (and empties it). [message]
inline std::string ReadLog (ModuleAPI& api)
{
    std::string text;
    char c = 0;
    while (api.ReadLogByte (&c))
        text += c;
    return text;
}
} // namespace tonvexa::test
