#pragma once

#include <atomic>
#include <string>

struct ModuleAPI;

// Records a newly chosen folder for a kind: logs it, stores it as the kind's string setting,
// rewrites the bookmark file and raises `settingsChanged` (when given). Answers true. [message]
bool saveResourceLocation (ModuleAPI& api, const std::string& kind, const std::string& folder,
                           std::atomic<bool>* settingsChanged);
