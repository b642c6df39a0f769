#pragma once

// The module base that lets a script module talk to a browser page: it owns a WebSocketServer
// run by its own thread ("Websocket server"), and every tenth block queues the block's input
// and output notes as text for every connected page. The factory never makes it alone: the
// Lua module derives from it, starts the server when its script comes with an HTML app,
// drains the client texts once per block and calls BroadcastNotes from its audio processing.

#include "framework/DedoridFrame.h"
#include "framework/FileBasedDedoridModule.h"
#include "modules/midi/NetworkModule.h"
#include "modules/script/WebSocketServer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string>

class WebSocketModule : public FileBasedDedoridModule, public juce::Thread
{
public:
    // The UDP sender's two choices, with its items and effects on this module's addresses. The
    // server listens and sends the same whatever they say, and the panel shows neither.
    using OutputSelector = NetworkModule::OutputSelector;
    struct DestinationSelector : SlotMachineSelector
    {
        explicit DestinationSelector (WebSocketModule& owner) : module (owner) {}
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override { return NetworkModule::DestinationText (index); }
        // [gl] This computer's address (item 0) or the LAN address (item 1); the server item
        // keeps the address.
        void Set (int value) override;
        int Get() override { return choice.load(); }
        WebSocketModule& module;
        std::atomic<int> choice { 0 };
    };

    // [message or loader] With `start`, StartServer (no app, 8080).
    WebSocketModule (ModuleAPI& api, bool start);
    ~WebSocketModule() override;

    // The file is the derived module's business.
    void LoadFile (const std::string&) override {}

    // [message or loader] Makes the server at the port (0: 8080; kAnyFreePort: one the system
    // picks) and starts the thread; a second call only notifies "Websocket already running.".
    // The peer rule's LAN switch comes from the preference "websocket lan" ("enabled").
    void StartServer (const std::string& appPath, int port);

    // [server thread] Runs the server until it stops.
    void run() override;
    // [releasing thread] Stops the server and ends the thread (waiting up to 5 s).
    bool Stop() override;

    // [audio] Keeps the transport's beat for the next broadcast.
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    // [audio] Counts the call; on every tenth, with a server, queues the notes' text.
    void BroadcastNotes (const DedoridFrame& input, const DedoridFrame& output) noexcept;

    // [gl] The default panel set-up, then the black texture and the address field.
    void SetupPanel (const std::string& caption) override;
    // [gl] "WEB CC n" under knob n.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] The server (none until started) and the app it serves.
    WebSocketServer* GetServer() const noexcept { return server.get(); }
    const std::string& GetAppPath() const noexcept { return appPath; }
    bool HasApp() const noexcept { return ! appPath.empty(); }

    // [any] The broadcast text of one block into `out` (at most `capacity` bytes; voices that
    // do not fit are left out, counts stay): "k, B, F" with the beat's whole part B and its
    // thousandths F, the input voice count and one line per input voice, the same for the
    // output. A voice line: id, age, string, key, cents, pressure, brightness.
    static std::size_t FormatNotes (char* out, std::size_t capacity, int counter, float beat, const DedoridFrame& input,
                                    const DedoridFrame& output) noexcept;

    OutputSelector outputSelector;
    DestinationSelector destinationSelector { *this };

    // [gl] The address the destination choice gave, and the LAN address.
    const std::string& GetAddress() const noexcept { return address; }
    const std::string& GetLanAddress() const noexcept { return lanAddress; }

protected:
    std::string address { "127.0.0.1" };
    std::string lanAddress { "192.168.1.123" };
    std::string appPath;
    std::atomic<float> beatValue { 0.0f }; // [audio] the look-ahead beat after the last block
    int broadcastCounter = 0;              // [audio]
    Texture* spareTextureA = nullptr;
    Texture* spareTextureB = nullptr;
    Texture* addressTexture = nullptr;
    Texture* blackTexture = nullptr;

private:
    // [releasing thread] Stops the server and waits for its thread: 5 s for the connections to
    // close, then the service is halted.
    void ShutDownServer();

    std::unique_ptr<WebSocketServer> server;
    BroadcastText outgoing; // [audio] built here, copied into the server's ring
};
