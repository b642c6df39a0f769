// Texts from outside the program into the script module: what browser pages send through the
// WebSocket server (queued for the audio thread, then read as name=value), the peer and Origin
// rules, and texture names a script gives (split into file and size, confined to the script's
// folder). The input is split at NUL bytes into texts; each goes through every reader.

#include "modules/script/LuaTextures.h"
#include "modules/script/WebSocketServer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace
{
// The server's queue without a listening endpoint.
struct QueueOnly final : AbstractSocketServer
{
    bool run() override { return false; }
    void stop() override {}
};

bool LeavesFolder (std::string_view base)
{
    const std::string wrapped = "/" + std::string (base) + "/";
    return base.front() == '/' || wrapped.find ("/../") != std::string::npos
           || base.find_first_of (std::string_view ("\\:\0", 3)) != std::string_view::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto server = std::make_unique<QueueOnly>();
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    std::size_t start = 0;
    while (start <= input.size())
    {
        const auto end = std::min (input.find ('\0', start), input.size());
        const auto text = input.substr (start, end - start);
        start = end + 1;

        const bool queued = server->PushMessage (text);
        ClientText item;
        if (queued != (server->PopMessage (item) && item.View() == text))
            std::abort();
        std::string_view name;
        double value = 0.0;
        if (ReadClientMessage (text, name, value) && (name.empty() || name.size() > text.size() || value != value))
            std::abort();
        IsAllowedPeer (text, true);
        IsAllowedOrigin (text);

        const auto split = SplitTextureName (text);
        if (split.base.size() > text.size() || split.width < -1000000 || split.height > 1000000)
            std::abort();
        if (IsConfinedTextureName (split.base) && LeavesFolder (split.base))
            std::abort();
        IsWebTextureName (split.base);
    }
    return 0;
}
