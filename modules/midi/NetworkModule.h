#pragma once

// "Plenwire": passes the note frame and the audio block through and, once per engine block,
// sends the frame's voices and the block's audio as two UDP datagrams (framework/
// NetworkPackets.h) from local port 2117 to port 2118 of the destination: another instance's
// network tracker on this computer or on the local network. It saves no settings; every
// instance starts sending to this computer.
//
// Threads: the drawing thread edits the destination (selectors, the typed LAN address) and
// publishes it, parsed, as one atomic word; the audio thread copies that word in ObserveFrame
// and sends from ProcessAudio without waiting, allocating or locking. A send that would block
// drops its datagram.

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "framework/NetworkPackets.h"
#include "framework/UdpSocket.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

class NetworkModule : public DedoridModule
{
public:
    static constexpr const char* kLocalAddress = "127.0.0.1";
    static constexpr int kLanAddressLength = 15; // the longest typed LAN address

    // [any] The texts of the output and destination choices ("" outside them).
    static std::string OutputText (int index);
    static std::string DestinationText (int index);

    // The output choice: stored and shown; both send the same.
    struct OutputSelector : SlotMachineSelector
    {
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int value) override { choice.store (value); }
        int Get() override { return choice.load(); }
        std::atomic<int> choice { 0 };
    };

    // Where the datagrams go: this computer, the typed LAN address, or the server option
    // (which leaves the address to the field, see Render).
    struct DestinationSelector : SlotMachineSelector
    {
        explicit DestinationSelector (NetworkModule& owner) : module (owner) {}
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override { return choice.load(); }
        NetworkModule& module;
        std::atomic<int> choice { 0 };
    };

    // [message or loader] Binds local port 2117 (a failed bind is not reported: the system then
    // picks the port); sends to `destinationPort` (2118 but in tests).
    explicit NetworkModule (ModuleAPI& api, int destinationPort = NetworkPackets::kReceiverPort);
    ~NetworkModule() override;

    // [audio] Takes the destination the drawing thread last published.
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    // [audio] Sends the frame's note packet and the block's audio packet when the destination
    // is an address, counts the block, and hands the frame on; the block is not changed.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;

    // [audio] Builds and sends one datagram each; false when it was not sent.
    bool SendNotes (const DedoridFrame& frame) noexcept;
    bool SendAudio (std::uint32_t blockNumber, const DedoridAudioBlock& block) noexcept;

    // [gl] Panel: "BEAM" over the output selector, "TO" over the destination selector, and the
    // address field for a LAN destination.
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [gl] Draws the address field with the text.
    void DrawAddressField (const std::string& text);
    // [gl] The address field's face (a light field, the text in dark grey) into `texture`.
    static void DrawAddressFieldInto (Texture* texture, const std::string& text);

    // [gl] The destination address in use, and the one typed for the LAN.
    const std::string& GetAddress() const noexcept { return address; }
    const std::string& GetLanAddress() const noexcept { return lanAddress; }
    // [gl] The address in use: published to the audio thread (an address that is not a numeric
    // IPv4 address of at least 7 characters publishes "send nothing").
    void SetAddress (const std::string& text);

    // [any] The local port the socket is bound to (2117 unless it was taken).
    int LocalPort() const noexcept { return socket.LocalPort(); }
    // [any] Blocks counted so far.
    std::uint32_t BlockCount() const noexcept { return blockCounter.load (std::memory_order_relaxed); }
    // [message] The socket, for tests that fill its send buffer.
    UdpSocket& Socket() noexcept { return socket; }

    OutputSelector outputSelector;
    DestinationSelector destinationSelector { *this };
    Texture* destinationTexture = nullptr;
    Texture* outputTexture = nullptr;
    Texture* addressTexture = nullptr;
    Texture* spareTexture = nullptr;

private:
    // [gl] Applies the keys of this frame to the LAN address (Render step b).
    void TypeKeys (const KeyState& keys);

    const int destinationPort;
    std::string address { kLocalAddress };   // [gl]
    std::string lanAddress { "192.168.1.123" }; // [gl]
    std::atomic<std::uint64_t> publishedDestination { 0 }; // [gl] writes, [audio] reads
    std::uint64_t sendCopy = 0;                // [audio] the destination of this block; 0 none
    std::atomic<std::uint32_t> blockCounter { 0 }; // [audio] writes
    UdpSocket socket;
    DedoridFrame emptyFrame;                    // sent for a block without a frame
    std::array<std::uint8_t, NetworkPackets::kMaxNotePacketBytes> notePacket {};
    std::array<std::uint8_t, NetworkPackets::kMaxAudioPacketBytes> audioPacket {};
};
