/*
 * Accepts WebSocket connections from permitted peers and page origins, and passes text between
 * them and the audio thread through two bounded queues. Create sets up the handlers and the
 * listening socket, but nothing is served until run() drives the event loop on the calling thread.
 * The handlers, the send timer and the posted part of stop() all execute inside that loop, which
 * is why the connection set needs no lock. Client texts go into one queue as they arrive; a
 * repeating timer empties the other and sends each text to every connection. The owner calls
 * stop(), or Halt() as a last resort, and joins the thread before destroying the server.
 */
#include "modules/script/WebSocketServer.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace web_socket_server_detail
{
using Endpoint = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

// The listener is an IPv6 socket, so IPv4 clients appear as v4-mapped addresses. They are
// unwrapped first, because the v6 loopback test holds only for ::1.
bool IsLoopback (const boost::asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_v4().is_loopback();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4 (boost::asio::ip::v4_mapped, v6).is_loopback();
    return v6.is_loopback();
}

bool IsPrivate (const boost::asio::ip::address& address)
{
    auto v4Private = [] (const boost::asio::ip::address_v4& a) {
        const auto bytes = a.to_bytes();
        // The mask keeps second bytes 16 to 31 of the 172 range: 31 & 0xF0 is 16, but 32 & 0xF0 is
        // 32.
        return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) || (bytes[0] == 192 && bytes[1] == 168)
               || (bytes[0] == 169 && bytes[1] == 254);
    };
    if (address.is_v4())
        return v4Private (address.to_v4());
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return v4Private (boost::asio::ip::make_address_v4 (boost::asio::ip::v4_mapped, v6));
    const auto bytes = v6.to_bytes();
    return v6.is_link_local() || (bytes[0] & 0xFE) == 0xFC; // fe80::/10, fc00::/7
}
} // namespace web_socket_server_detail

using namespace web_socket_server_detail;

// Loopback peers pass whatever `allowLan` says, private ones only with it; text that does not
// parse as an address is refused.
bool IsAllowedPeer (std::string_view text, bool allowLan)
{
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address (std::string (text), error);
    if (error)
        return false;
    return IsLoopback (address) || (allowLan && IsPrivate (address));
}

// A page loaded from another site also connects from this computer, so the peer address cannot
// tell it apart; its origin can. Browsers send "null" for pages opened from disk, and clients that
// are not browsers often send no origin.
bool IsAllowedOrigin (std::string_view origin)
{
    if (origin.empty() || origin == "null" || origin.substr (0, 5) == "file:")
        return true;
    constexpr std::string_view scheme = "http://";
    if (origin.substr (0, scheme.size()) != scheme)
        return false;
    auto rest = origin.substr (scheme.size());
    for (std::string_view host : { "localhost", "127.0.0.1", "[::1]" })
    {
        if (rest.substr (0, host.size()) != host)
            continue;
        auto port = rest.substr (host.size());
        if (port.empty())
            return true;
        // The rest must be a colon and one to five digits: ":8080" passes, while ".example" after
        // "localhost" fails here. No listed host is a prefix of another, so the first match
        // decides.
        if (port[0] != ':' || port.size() < 2 || port.size() > 6)
            return false;
        return std::all_of (port.begin() + 1, port.end(), [] (char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// --- AbstractSocketServer -----------------------------------------------------------------------

AbstractSocketServer::AbstractSocketServer()
    : messages (std::make_unique<BoundedMpscQueue<ClientText, ScriptLimits::kClientTextSlots>>()),
      broadcasts (std::make_unique<BoundedMpscQueue<BroadcastText, ScriptLimits::kBroadcastSlots>>())
{
}

AbstractSocketServer::~AbstractSocketServer() = default;

// Texts that are too long and texts that find the queue full are both dropped and share one
// counter.
bool AbstractSocketServer::PushMessage (std::string_view text) noexcept
{
    // The slot is filled on the stack first: the queue copies whole items. The server thread
    // is no real-time thread, so the 1 KB copy is cheap enough.
    if (text.size() <= ScriptLimits::kClientTextBytes)
    {
        ClientText item;
        item.length = (std::uint32_t) text.size();
        std::memcpy (item.bytes, text.data(), text.size());
        if (messages->TryPush (item))
            return true;
    }
    droppedMessages.fetch_add (1, std::memory_order_relaxed);
    return false;
}

bool AbstractSocketServer::PopMessage (ClientText& out) noexcept { return messages->TryPop (out); }

// Does not wait for room: when the ring is full the new text is lost and the queued ones stay.
// This also happens while no run() is emptying the ring.
bool AbstractSocketServer::broadcast (const BroadcastText& text) noexcept
{
    if (broadcasts->TryPush (text))
        return true;
    droppedBroadcasts.fetch_add (1, std::memory_order_relaxed);
    return false;
}

bool AbstractSocketServer::PopBroadcast (BroadcastText& out) noexcept { return broadcasts->TryPop (out); }

// --- WebSocketServer ------------------------------------------------------------------------------

struct WebSocketServer::Impl
{
    Endpoint endpoint;
    // Touched only on the server thread (handlers, the send timer, the posted stop).
    std::set<Handle, std::owner_less<Handle>> connections;
    // Made in run(), as it needs the endpoint's io_service. Declared after the endpoint, so it is
    // destroyed before it.
    std::unique_ptr<boost::asio::steady_timer> sendTimer;
    BroadcastText outgoing;
    bool allowLan = false;
    // Set once by the posted stop; from then on no handshake is accepted and the timer is not
    // armed again.
    bool stopping = false;
};

WebSocketServer::WebSocketServer() : impl (std::make_unique<Impl>()) {}

// Returns a server even when the set-up failed: `listening` is then false, `listenError` holds the
// reason, and run() and stop() return at once.
std::unique_ptr<WebSocketServer> WebSocketServer::Create (int port, bool allowLan)
{
    std::unique_ptr<WebSocketServer> server (new WebSocketServer());
    auto& self = *server;
    auto& impl = *self.impl;
    auto& endpoint = impl.endpoint;
    impl.allowLan = allowLan;
    try
    {
        // The library's own log lines would go to the standard output on every connection.
        endpoint.clear_access_channels (websocketpp::log::alevel::all);
        endpoint.clear_error_channels (websocketpp::log::elevel::all);
        endpoint.init_asio();
        // Lets the port be bound again while connections of an earlier run still linger in the
        // system.
        endpoint.set_reuse_addr (true);
        // Larger messages are refused by the library. Those between this limit and
        // kClientTextBytes still arrive, and PushMessage drops them.
        endpoint.set_max_message_size (ScriptLimits::kFrameBytes);

        endpoint.set_validate_handler ([&self, &impl] (Handle handle) {
            auto connection = impl.endpoint.get_con_from_hdl (handle);
            boost::system::error_code error;
            const auto remote = connection->get_raw_socket().remote_endpoint (error);
            if (error || ! IsAllowedPeer (remote.address().to_string(), impl.allowLan)
                || ! IsAllowedOrigin (connection->get_origin()))
            {
                connection->set_status (websocketpp::http::status_code::forbidden);
                return false;
            }
            // A connection taken from the socket just before listening ended can still reach its
            // handshake; it is refused here.
            return ! impl.stopping && self.accepting.load();
        });
        endpoint.set_open_handler ([&self, &impl] (Handle handle) {
            impl.connections.insert (handle);
            self.connectionCount.store ((int) impl.connections.size());
        });
        endpoint.set_close_handler ([&self, &impl] (Handle handle) {
            impl.connections.erase (handle);
            self.connectionCount.store ((int) impl.connections.size());
        });
        // Called when a connection ends before it opened, a refused handshake included. It is not
        // in the set then, and the erase does nothing.
        endpoint.set_fail_handler ([&self, &impl] (Handle handle) {
            impl.connections.erase (handle);
            self.connectionCount.store ((int) impl.connections.size());
        });
        endpoint.set_message_handler ([&self, &impl] (Handle, Endpoint::message_ptr message) {
            const std::string& payload = message->get_payload();
            // A command to the server itself, matched exactly and not queued. The exchange below
            // lets only the first of this and stop() close the listening socket.
            if (payload == "stop-listening")
            {
                // Open connections stay; only new ones are refused.
                if (self.accepting.exchange (false))
                {
                    websocketpp::lib::error_code ignored;
                    impl.endpoint.stop_listening (ignored);
                }
                return;
            }
            self.PushMessage (payload);
        });

        // kAnyFreePort (-1) becomes 0 here, with which the system picks a port; the port is
        // therefore read back below.
        endpoint.listen (boost::asio::ip::tcp::v6(), (uint16_t) std::max (0, port));
        endpoint.start_accept();
        boost::system::error_code error;
        self.localPort = endpoint.get_local_endpoint (error).port();
        self.listening = ! error;
        self.accepting.store (self.listening);
    }
    catch (const std::exception& e)
    {
        self.listenError = e.what();
    }
    catch (...)
    {
        self.listenError = "other exception";
    }
    // Covers the case in which nothing was thrown but the local endpoint could not be read.
    if (! self.listening && self.listenError.empty())
        self.listenError = "not listening";
    return server;
}

WebSocketServer::~WebSocketServer()
{
    // A run() still going returns once the service stops; the module joins its thread first.
    impl->endpoint.stop();
}

bool WebSocketServer::run()
{
    if (! listening)
        return false;
    auto& impl = *this->impl;
    impl.sendTimer = std::make_unique<boost::asio::steady_timer> (impl.endpoint.get_io_service());
    // The lambda refers to this local by name to arm itself again, so it must live as long as the
    // loop; it does, as endpoint.run() blocks below.
    std::function<void (const boost::system::error_code&)> sendQueued;
    sendQueued = [this, &impl, &sendQueued] (const boost::system::error_code& error) {
        // Cancelling the timer gives an error here; `stopping` catches a wait that had already
        // expired when the cancel came.
        if (error || impl.stopping)
            return;
        while (PopBroadcast (impl.outgoing))
        {
            for (const auto& handle : impl.connections)
            {
                // A connection that is closing or gone fails here; the others still get it.
                websocketpp::lib::error_code ignored;
                // The library copies the bytes into a message of its own, so `outgoing` can take
                // the next text at once.
                impl.endpoint.send (handle, impl.outgoing.bytes, impl.outgoing.length,
                                    websocketpp::frame::opcode::text, ignored);
            }
        }
        // Polling spares the audio thread from waking this one: it only has to push into the ring.
        impl.sendTimer->expires_after (std::chrono::milliseconds (ScriptLimits::kSendPollMs));
        impl.sendTimer->async_wait (sendQueued);
    };
    sendQueued ({});
    try
    {
        // Returns once no work is left, that is after a stop has closed the socket, ended the
        // timer and the last connection is gone, or at once after Halt().
        impl.endpoint.run();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void WebSocketServer::Halt() noexcept
{
    try
    {
        impl->endpoint.stop();
    }
    catch (...)
    {
    }
}

// Returns before anything is closed. A stop posted before run() has begun waits in the io_service
// and is carried out when the loop starts.
void WebSocketServer::stop()
{
    if (! listening)
        return;
    auto& impl = *this->impl;
    // Everything websocketpp does happens on the server thread: hand the stop over.
    boost::asio::post (impl.endpoint.get_io_service(), [this, &impl] {
        impl.stopping = true;
        if (accepting.exchange (false))
        {
            websocketpp::lib::error_code ignored;
            impl.endpoint.stop_listening (ignored);
        }
        if (impl.sendTimer != nullptr)
            impl.sendTimer->cancel();
        // close only begins the closing handshake; a connection leaves the set later, in its close
        // handler.
        for (const auto& handle : impl.connections)
        {
            websocketpp::lib::error_code ignored;
            impl.endpoint.close (handle, websocketpp::close::status::going_away, "", ignored);
        }
    });
}

// False only when there is no '=' or no name before it, and the outputs are then untouched. `name`
// points into `text` and is valid only as long as it.
bool ReadClientMessage (std::string_view text, std::string_view& name, double& value) noexcept
{
    const auto first = text.find ('=');
    if (first == std::string_view::npos || first == 0)
        return false;
    name = text.substr (0, first);
    // The name ends at the first '=' but the number starts after the last: "a=b=3" gives "a" and
    // 3.
    auto number = text.substr (text.rfind ('=') + 1);
    std::size_t i = 0;
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    while (i < number.size() && (number[i] == ' ' || number[i] == '\t' || number[i] == '\n' || number[i] == '\r'))
        ++i;
    if (i < number.size() && number[i] == '+')
        ++i;
    double parsed = 0.0;
    const auto result = std::from_chars (number.data() + i, number.data() + number.size(), parsed);
    // An empty, unreadable, out-of-range or infinite number counts as 0, while text after a valid
    // number is ignored: "x=abc" gives 0, "x=3abc" gives 3.
    value = result.ec == std::errc() && std::isfinite (parsed) ? parsed : 0.0;
    return true;
}
