#pragma once

class JX10;

// [message] Writes the 45 factory programs into the core: every record first to the default
// record "Empty Patch", then each program.
void FillJX10Programs (JX10& core) noexcept;
