/*
 * Runs a websocketpp client for the tests on a thread of its own. The constructor registers the
 * handlers, starts the connection and then the thread; the handlers record what happened through
 * Set, which wakes callers blocked in Wait. The Wait methods look at that shared state under the
 * same mutex, so an event that came before the call counts as well. The public class at the end
 * forwards to this implementation.
 */
#include "tests/WebSocketClient.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tonvexa::test
{
// The handlers and the thread capture this, so the object has to stay at one address and outlive
// the thread; the destructor joins before any field goes.
struct WebSocketClient::Impl
{
    using Endpoint = websocketpp::client<websocketpp::config::asio_client>;

    // Connects to ws://host:port/ (host "127.0.0.1" or "[::1]"), sending the Origin when given.
    Impl (const std::string& host, int port, const std::string& origin)
    {
        endpoint.clear_access_channels (websocketpp::log::alevel::all);
        endpoint.clear_error_channels (websocketpp::log::elevel::all);
        endpoint.init_asio();
        endpoint.set_open_handler ([this] (websocketpp::connection_hdl) { Set ([this] { opened = true; }); });
        endpoint.set_fail_handler ([this] (websocketpp::connection_hdl h) {
            // Failed in the socket itself (nothing listens there), not in a handshake that the
            // server refused or that timed out.
            const bool refused = endpoint.get_con_from_hdl (h)->get_ec()
                                 == websocketpp::transport::error::make_error_code (websocketpp::transport::error::pass_through);
            Set ([this, refused] {
                failed = true;
                connectionRefused = refused;
            });
        });
        endpoint.set_close_handler ([this] (websocketpp::connection_hdl h) {
            // Close codes are unsigned, which leaves -1 free to mean that no close has been seen.
            const auto code = endpoint.get_con_from_hdl (h)->get_remote_close_code();
            Set ([this, code] { closeCode = (int) code; });
        });
        endpoint.set_message_handler ([this] (websocketpp::connection_hdl, Endpoint::message_ptr m) {
            const auto payload = m->get_payload();
            Set ([this, payload] { received.push_back (payload); });
        });
        websocketpp::lib::error_code error;
        connection = endpoint.get_connection ("ws://" + host + ":" + std::to_string (port) + "/", error);
        if (error)
        {
            // No thread runs yet, so the flag needs no lock. With it set, WaitOpen and WaitRefused
            // answer at once instead of using up their time.
            failed = true;
            return;
        }
        if (! origin.empty())
            connection->replace_header ("Origin", origin);
        connection->set_open_handshake_timeout (2 * (long) kHangLimitMs);
        // This only starts the connect; its handlers run inside run(). The header and the time-out
        // therefore have to be set before it.
        endpoint.connect (connection);
        thread = std::thread ([this] { endpoint.run(); });
    }

    ~Impl()
    {
        if (connection != nullptr && opened && closeCode < 0)
        {
            // The overload with an error code reports a failure without throwing, which a
            // destructor needs.
            websocketpp::lib::error_code ignored;
            connection->close (websocketpp::close::status::normal, "", ignored);
        }
        if (thread.joinable())
        {
            // run() returns by itself once the connection has no work left, so this gives the
            // closing handshake time to finish. After the limit, stop() ends the loop by force so
            // that join() cannot hang.
            const auto until = std::chrono::steady_clock::now() + kHangLimit;
            while (! endpoint.stopped() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            endpoint.stop();
            thread.join();
        }
    }

    // True once open; false when it failed or closed first (or after the time-out).
    bool WaitOpen (int ms = kHangLimitMs)
    {
        // opened is never reset, so a connection that opened and later closed still answers true.
        // With ms = 0 this just tests the present state.
        return Wait (ms, [this] { return opened || failed || closeCode >= 0; }) && opened && ! failed;
    }
    // True when the server refused or closed it within the time.
    bool WaitRefused (int ms = kHangLimitMs)
    {
        return Wait (ms, [this] { return failed || closeCode >= 0; });
    }
    // The close code the server sent, or -1 when none came within the time.
    int WaitClosed (int ms = kHangLimitMs)
    {
        Wait (ms, [this] { return closeCode >= 0; });
        // Wait has released the mutex by now, so the read locks it again.
        std::lock_guard<std::mutex> lock (mutex);
        return closeCode;
    }
    // Waits until at least `count` texts arrived; answers them.
    std::vector<std::string> WaitTexts (std::size_t count, int ms = kHangLimitMs)
    {
        Wait (ms, [this, count] { return received.size() >= count; });
        std::lock_guard<std::mutex> lock (mutex);
        // A copy of everything since the connection began, not just the new texts; after a
        // time-out it may hold fewer than count.
        return received;
    }

    void Send (const std::string& text)
    {
        websocketpp::lib::error_code ignored;
        connection->send (text, websocketpp::frame::opcode::text);
    }

    template <typename F>
    void Set (F&& change)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            change();
        }
        // Notified after the unlock, so a woken waiter does not run straight into a held mutex.
        changed.notify_all();
    }
    template <typename P>
    bool Wait (int ms, P&& done)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (ms), done);
    }

    Endpoint endpoint;
    Endpoint::connection_ptr connection;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool failed = false;
    bool connectionRefused = false;
    int closeCode = -1;
    std::vector<std::string> received;
};

WebSocketClient::WebSocketClient (const std::string& host, int port, const std::string& origin)
    : impl (std::make_unique<Impl> (host, port, origin))
{
}
// Defined here because unique_ptr can destroy Impl only where the type is complete.
WebSocketClient::~WebSocketClient() = default;
bool WebSocketClient::WaitOpen (int ms) { return impl->WaitOpen (ms); }
bool WebSocketClient::WaitRefused (int ms) { return impl->WaitRefused (ms); }
int WebSocketClient::WaitClosed (int ms) { return impl->WaitClosed (ms); }
std::vector<std::string> WebSocketClient::WaitTexts (std::size_t count, int ms) { return impl->WaitTexts (count, ms); }
void WebSocketClient::Send (const std::string& text) { impl->Send (text); }
bool WebSocketClient::ConnectionRefused() const
{
    std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->connectionRefused;
}
} // namespace tonvexa::test
