// The entry point of a fuzz target in the normal build: feeds every file named on the command
// line (folders: every regular file inside, in name order) to the target once. CI runs each
// target over its seed corpus this way, so a reproducer that crashes again fails the tests
// even without the fuzzing compiler.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
bool Replay (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    if (! in)
    {
        std::fprintf (stderr, "cannot read %s\n", file.string().c_str());
        return false;
    }
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::printf ("replaying %s (%zu bytes)\n", file.string().c_str(), bytes.size());
    std::fflush (stdout);
    LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    int replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path (argv[i]);
        if (std::filesystem::is_directory (path))
        {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator (path))
                if (entry.is_regular_file())
                    files.push_back (entry.path());
            std::sort (files.begin(), files.end());
            for (const auto& file : files)
                ok = Replay (file) && ok, ++replayed;
        }
        else
        {
            ok = Replay (path) && ok;
            ++replayed;
        }
    }
    if (replayed == 0)
    {
        std::fprintf (stderr, "no input replayed\n");
        return 1;
    }
    std::printf ("%d input(s) replayed\n", replayed);
    return ok ? 0 : 1;
}
