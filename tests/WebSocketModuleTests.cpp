// The WebSocket server under the script module, driven by a real websocketpp client on this
// computer over IPv4 and IPv6 loopback: who may connect, texts queued for the audio thread in
// order, the broadcast text of every tenth block, "stop-listening", and the close on stop.

#include "framework/DedoridFrame.h"
#include "framework/SecretModuleAPI.h"
#include "modules/script/WebSocketModule.h"
#include "modules/script/WebSocketServer.h"
#include "tests/HostApiFixture.h"
#include "tests/WebSocketClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace websocket_module_tests
{
using tonvexa::test::WebSocketClient;

TEST (WebSocketServerRules, PeersAndOrigins)
{
    struct PeerCase
    {
        const char* address;
        bool lan;
        bool allowed;
    };
    const PeerCase peers[] = {
        { "127.0.0.1", false, true },    { "127.3.4.5", false, true },     { "::1", false, true },
        { "::ffff:127.0.0.1", false, true }, { "192.168.1.20", false, false }, { "192.168.1.20", true, true },
        { "10.0.0.7", true, true },       { "172.20.0.1", true, true },     { "172.32.0.1", true, false },
        { "fe80::1", true, true },        { "fd00::5", true, true },        { "8.8.8.8", true, false },
        { "2001:db8::1", true, false },   { "::ffff:10.1.1.1", true, true }, { "not an address", true, false },
        { "", false, false },
    };
    for (const auto& c : peers)
        EXPECT_EQ (IsAllowedPeer (c.address, c.lan), c.allowed) << c.address << " lan " << c.lan;

    struct OriginCase
    {
        const char* origin;
        bool allowed;
    };
    const OriginCase origins[] = {
        { "", true },
        { "null", true },
        { "file://", true },
        { "http://localhost", true },
        { "http://localhost:8000", true },
        { "http://127.0.0.1:5500", true },
        { "http://[::1]:3000", true },
        { "https://localhost", false },
        { "http://localhost.evil.example", false },
        { "http://localhost:80/path", false },
        { "http://127.0.0.1:", false },
        { "http://example.com", false },
        { "http://[::1]x", false },
    };
    for (const auto& c : origins)
        EXPECT_EQ (IsAllowedOrigin (c.origin), c.allowed) << c.origin;
}

TEST (WebSocketServerRules, ClientMessageReader)
{
    struct Case
    {
        const char* text;
        bool read;
        const char* name;
        double value;
    };
    const Case cases[] = {
        { "volume=0.5", true, "volume", 0.5 },
        { "a=b=3", true, "a", 3.0 },
        { "x= -2.5e1", true, "x", -25.0 },
        { "x=+7", true, "x", 7.0 },
        { "x=abc", true, "x", 0.0 },
        { "x=", true, "x", 0.0 },
        { "x=1e999", true, "x", 0.0 },
        { "=4", false, "", 0.0 },
        { "no equals", false, "", 0.0 },
        { "", false, "", 0.0 },
    };
    for (const auto& c : cases)
    {
        std::string_view name;
        double value = -1.0;
        ASSERT_EQ (ReadClientMessage (c.text, name, value), c.read) << c.text;
        if (c.read)
        {
            EXPECT_EQ (name, c.name) << c.text;
            EXPECT_DOUBLE_EQ (value, c.value) << c.text;
        }
    }
}

// One voice started and moved to the given pitch, pressure and brightness.
void SetVoice (DedoridFrame& frame, int nid, int age, int string, int key, float pitch, float pressure, float brightness)
{
    auto& v = frame.voices[frame.voiceCount++];
    v.Start (nid, key, (float) key, 1.0f, 0.5f, 0, string);
    v.age = age;
    v.SetPitch (pitch);
    v.SetPressure (pressure);
    v.SetBrightness (brightness);
}

TEST (WebSocketBroadcast, TextOfOneBlock)
{
    DedoridFrame input, output;
    input.Clear();
    output.Clear();
    SetVoice (input, 1007, 3, 5, 40, 39.88f, 240.2f, 0.55f);
    char text[4096];
    auto n = WebSocketModule::FormatNotes (text, sizeof (text), 20, 1.5f, input, output);
    EXPECT_EQ (std::string (text, n), "20, 1, 500\n1\n1007, 3, 5, 40, -12, 240, 55\n0\n");

    // Cents, the pressure floor and brightness rounding; the beat's thousandths reach 1000.
    input.Clear();
    SetVoice (input, 1, 1, -1, 40, 40.49f, 0.3f, 0.5f);
    SetVoice (output, 2, 7, 2, 40, 39.5f, 1.6f, 0.004f);
    n = WebSocketModule::FormatNotes (text, sizeof (text), 30, 2.9996f, input, output);
    EXPECT_EQ (std::string (text, n), "30, 2, 1000\n1\n1, 1, -1, 40, 49, 1, 50\n1\n2, 7, 2, 40, -50, 2, 0\n");

    // A text longer than the room keeps what fits, line by line.
    n = WebSocketModule::FormatNotes (text, 16, 30, 0.0f, input, output);
    EXPECT_EQ (std::string (text, n), "30, 0, 0\n1\n");
}

// A server on a free port run by its own thread, as the module's thread runs it.
struct RunningServer
{
    std::unique_ptr<WebSocketServer> server = WebSocketServer::Create (ScriptLimits::kAnyFreePort, false);
    std::thread thread;
    bool ran = false;

    RunningServer()
    {
        if (server->IsListening())
            thread = std::thread ([this] { ran = server->run(); });
    }
    ~RunningServer()
    {
        server->stop();
        if (thread.joinable())
            thread.join();
    }
    int Port() const { return server->LocalPort(); }

    // The queued texts, waiting for `count` (limited against a hang).
    std::vector<std::string> Pop (std::size_t count)
    {
        std::vector<std::string> texts;
        ClientText item;
        const auto until = std::chrono::steady_clock::now() + tonvexa::test::kHangLimit;
        while (texts.size() < count && std::chrono::steady_clock::now() < until)
        {
            if (server->PopMessage (item))
                texts.emplace_back (item.View());
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return texts;
    }

    void Broadcast (const std::string& text)
    {
        BroadcastText item;
        item.length = (std::uint32_t) text.size();
        std::memcpy (item.bytes, text.data(), text.size());
        ASSERT_TRUE (server->broadcast (item));
    }
};

TEST (WebSocketServerLive, LoopbackClientsTalkAndListen)
{
    RunningServer running;
    ASSERT_TRUE (running.server->IsListening()) << running.server->ListenError();
    WebSocketClient v4 ("127.0.0.1", running.Port());
    WebSocketClient v6 ("[::1]", running.Port(), "http://localhost:8000");
    ASSERT_TRUE (v4.WaitOpen());
    ASSERT_TRUE (v6.WaitOpen());
    ASSERT_TRUE (tonvexa::test::WaitUntil ([&] { return running.server->ConnectionCount() == 2; }));

    // Texts arrive unchanged and in order; a text above 1,024 bytes is dropped and counted.
    v4.Send ("volume=0.5");
    v4.Send (std::string (1025, 'x'));
    v4.Send ("a=b=3");
    EXPECT_EQ (running.Pop (2), (std::vector<std::string> { "volume=0.5", "a=b=3" }));
    EXPECT_EQ (running.server->DroppedMessages(), 1u);

    running.Broadcast ("1, 0, 0\n0\n0\n");
    EXPECT_EQ (v4.WaitTexts (1), (std::vector<std::string> { "1, 0, 0\n0\n0\n" }));
    EXPECT_EQ (v6.WaitTexts (1), (std::vector<std::string> { "1, 0, 0\n0\n0\n" }));

    // "stop-listening": the sender and the other page stay and keep receiving; nothing is
    // queued; the listening socket is closed, so a new connect is refused (not left to the
    // client's own time-out, which is longer than the wait) on either address family.
    v6.Send ("stop-listening");
    const auto until = std::chrono::steady_clock::now() + tonvexa::test::kHangLimit;
    while (running.server->IsAccepting() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    EXPECT_FALSE (running.server->IsAccepting());
    for (const char* host : { "127.0.0.1", "[::1]" })
    {
        WebSocketClient late (host, running.Port());
        EXPECT_TRUE (late.WaitRefused()) << host;
        EXPECT_TRUE (late.ConnectionRefused()) << host;
        EXPECT_FALSE (late.WaitOpen (0)) << host;
    }
    running.Broadcast ("2");
    EXPECT_EQ (v6.WaitTexts (2).back(), "2");
    EXPECT_EQ (v4.WaitTexts (2).back(), "2");
    ClientText item;
    EXPECT_FALSE (running.server->PopMessage (item));

    // Stop closes both with "going away" and lets run() return.
    running.server->stop();
    EXPECT_EQ (v4.WaitClosed(), 1001);
    EXPECT_EQ (v6.WaitClosed(), 1001);
    running.thread.join();
    EXPECT_TRUE (running.ran);
}

TEST (WebSocketServerLive, ForeignOriginIsRefused)
{
    RunningServer running;
    ASSERT_TRUE (running.server->IsListening());
    WebSocketClient foreign ("127.0.0.1", running.Port(), "http://example.com");
    EXPECT_TRUE (foreign.WaitRefused());
    EXPECT_EQ (running.server->ConnectionCount(), 0);
}

TEST (WebSocketServerLive, FullQueueDropsTheNewText)
{
    auto server = WebSocketServer::Create (ScriptLimits::kAnyFreePort, false);
    for (int i = 0; i < 10001; ++i)
        server->PushMessage (std::to_string (i));
    EXPECT_EQ (server->DroppedMessages(), 1u);
    ClientText item;
    int expected = 0;
    while (server->PopMessage (item))
        ASSERT_EQ (item.View(), std::to_string (expected++));
    EXPECT_EQ (expected, 10000);
}

TEST (WebSocketServerLive, PortInUseIsReported)
{
    RunningServer first;
    ASSERT_TRUE (first.server->IsListening());
    auto second = WebSocketServer::Create (first.Port(), false);
    // Address reuse lets a second listener bind only where the system allows it; when it
    // refuses, the server says why and does not run.
    if (! second->IsListening())
    {
        EXPECT_FALSE (second->ListenError().empty());
        EXPECT_FALSE (second->run());
    }
}

// The module: every tenth block goes out to a connected page; the module's log line.
TEST (WebSocketModuleLive, EveryTenthBlockIsBroadcast)
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI slotApi { *host.api, 3 };
    WebSocketModule module (slotApi, false);
    module.StartServer ("app.html", ScriptLimits::kAnyFreePort);
    ASSERT_NE (module.GetServer(), nullptr);
    ASSERT_TRUE (module.GetServer()->IsListening());
    WebSocketClient page ("127.0.0.1", module.GetServer()->LocalPort());
    ASSERT_TRUE (page.WaitOpen());
    // The client may see its connection open before the server has taken it among those it
    // broadcasts to: a text sent before then reaches nobody.
    ASSERT_TRUE (tonvexa::test::WaitUntil ([&] { return module.GetServer()->ConnectionCount() == 1; }));

    DedoridFrame input, output;
    input.Clear();
    output.Clear();
    SetVoice (input, 1007, 3, 5, 40, 39.88f, 240.2f, 0.55f);
    for (int block = 1; block <= 25; ++block)
        module.BroadcastNotes (input, output);
    const auto texts = page.WaitTexts (2);
    ASSERT_EQ (texts.size(), 2u);
    EXPECT_EQ (texts[0], "10, 0, 0\n1\n1007, 3, 5, 40, -12, 240, 55\n0\n");
    EXPECT_EQ (texts[1].substr (0, 9), "20, 0, 0\n");

    module.StartServer ("other.html", ScriptLimits::kAnyFreePort); // only notifies
    EXPECT_EQ (module.GetAppPath(), "app.html");
    module.Stop();
    EXPECT_EQ (page.WaitClosed(), 1001);
}
// The UDP sender's choices: the same items, and the destination sets this module's address;
// the server is not touched by them.
TEST (WebSocketModuleSelectors, ChoicesOfTheUdpSenderSetTheAddress)
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI slotApi { *host.api, 3 };
    WebSocketModule module (slotApi, false);
    EXPECT_EQ (module.outputSelector.GetCount(), 2);
    EXPECT_EQ (module.outputSelector.GetItemText (0), "AUDIO+MIDI");
    EXPECT_EQ (module.destinationSelector.GetCount(), 3);
    EXPECT_EQ (module.destinationSelector.GetItemText (1), "CABLED LAN (wireless is too slow)");
    EXPECT_EQ (module.destinationSelector.GetItemText (3), "");

    struct Case
    {
        int item;
        const char* address;
    };
    for (const Case c : { Case { 1, "192.168.1.123" }, Case { 2, "192.168.1.123" }, Case { 0, "127.0.0.1" } })
    {
        module.destinationSelector.Set (c.item);
        EXPECT_EQ (module.destinationSelector.Get(), c.item);
        EXPECT_EQ (module.GetAddress(), c.address) << c.item;
    }
    EXPECT_EQ (module.GetServer(), nullptr);
}
} // namespace websocket_module_tests
