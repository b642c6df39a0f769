#pragma once

// Where the tests find the source tree and the harness program. Kept out of the compile
// definitions of the test sources so that their objects do not depend on the checkout's path
// (a compiler cache can then share them between checkouts).
namespace tonvexa::test
{
// The source tree's root folder.
const char* sourceDir();

// The full path of the built harness program.
const char* harnessBinary();
} // namespace tonvexa::test
