// Bytes from a browser page as the WebSocket server receives them: the opening handshake and
// the frames after it, parsed by the same library with the server's settings (largest message,
// the Origin rule, the "stop-listening" text, client texts queued as the server queues them and
// read as name=value). The first byte gives the size of the pieces the bytes arrive in, so
// messages split across reads are parsed too. The stream transport stands in for the socket.
//
// The queue is made once, as the server makes it once for its whole life: its 10,000 text
// slots are ten megabytes, which made anew per input held the target to about ten inputs a
// second. Every input leaves it empty.

#include "modules/script/ScriptLimits.h"
#include "modules/script/WebSocketServer.h"

#include <websocketpp/config/core.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace
{
using Endpoint = websocketpp::server<websocketpp::config::core>;

// The server's queue without a listening endpoint.
struct QueueOnly final : AbstractSocketServer
{
    bool run() override { return false; }
    void stop() override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = (size_t) data[0] % 64 + 1;
    ++data;
    --size;

    static auto server = std::make_unique<QueueOnly>();
    auto& queue = *server;
    std::ostringstream sent;
    Endpoint endpoint;
    endpoint.clear_access_channels (websocketpp::log::alevel::all);
    endpoint.clear_error_channels (websocketpp::log::elevel::all);
    endpoint.set_max_message_size (ScriptLimits::kFrameBytes);
    endpoint.register_ostream (&sent);
    endpoint.set_validate_handler ([&endpoint] (websocketpp::connection_hdl handle) {
        auto connection = endpoint.get_con_from_hdl (handle);
        if (! IsAllowedOrigin (connection->get_origin()))
        {
            connection->set_status (websocketpp::http::status_code::forbidden);
            return false;
        }
        return true;
    });
    endpoint.set_message_handler ([&queue] (websocketpp::connection_hdl, Endpoint::message_ptr message) {
        const std::string& payload = message->get_payload();
        if (payload != "stop-listening")
            queue.PushMessage (payload);
    });
    try
    {
        auto connection = endpoint.get_connection();
        connection->start();
        for (size_t at = 0; at < size; at += piece)
            connection->read_some (reinterpret_cast<const char*> (data) + at, std::min (piece, size - at));
        connection->eof();
    }
    catch (...)
    {
    }

    ClientText text;
    while (queue.PopMessage (text))
    {
        if (text.length > ScriptLimits::kClientTextBytes)
            std::abort();
        std::string_view name;
        double value = 0;
        if (ReadClientMessage (text.View(), name, value) && name.empty())
            std::abort();
    }
    return 0;
}
