/*
 * Hands out two paths fixed by build macros when compiled.
 */
#include "TestPaths.h"

namespace tonvexa::test
{
const char* sourceDir() { return TONVEXA_SOURCE_DIR; }

const char* harnessBinary() { return TONVEXA_HARNESS_BINARY; }
} // namespace tonvexa::test
