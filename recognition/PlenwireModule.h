#pragma once

// "Tonvexa Network": the network tracker. Instead of analysing an instrument it receives the
// notes and the audio that another instance's network sender sends to UDP port 2118, and hands
// them to the patch as if they had been tracked here. Everything happens in ProcessAudio on
// the engine's audio thread: it drains the socket without waiting, keeps the newest note set
// as its frame and plays the received audio out of three small block queues (eight-channel,
// stereo, mono), of which the kind received last feeds the output.
//
// The port listens on every local address, so that another machine on the local network can
// send to it; a datagram gives at most the voices it holds, and records with a string outside
// -1..5, a non-finite value or a note outside 2..127 are dropped.
//
// Threads: construction, Bind and Stop on the message or GL thread (Bind also from the panel's
// retry press); ProcessAudio on the audio thread, which alone touches the socket's reads, the
// frame and the queues; the panel on the GL thread reads the display record (relaxed atomics)
// and the delay (an atomic int). Stop only sets the stopped flag and shuts the socket.

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "framework/NetworkPackets.h"
#include "framework/UdpSocket.h"
#include "recognition/TrackerNoteDisplay.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PlenwireModule final : public DedoridModule
{
public:
    static constexpr int kQueueBlocks = 8; // 7 usable
    static constexpr int kDelayRing = 100;
    static constexpr int kStaleBlocks = 20;
    static constexpr int kMaxDelayMs = 10000;
    static constexpr const char* kNotConnected = "NOT CONNECTED!";

    // Milliseconds of the wall clock; tests give a clock of their own.
    using Clock = std::int64_t (*)() noexcept;

    // One received audio block: up to six channels of 128 samples.
    struct AudioBlock
    {
        float samples[NetworkPackets::kMaxAudioChannels][NetworkPackets::kBlockSamples] {};
    };

    // A queue of received blocks, written and read on the audio thread only; a push into a
    // full queue drops the oldest block.
    struct BlockQueue
    {
        AudioBlock blocks[kQueueBlocks];
        int start = 0, count = 0;

        void Push (const AudioBlock& block) noexcept;
        // Pops into `out` the block to play now: the oldest, or, while three or more would
        // remain, the newer ones over it (the earlier are discarded), so at most two stay
        // queued. False when the queue is empty.
        bool PopForOutput (AudioBlock& out) noexcept;
    };

    // [message] Defaults, the instrument kind 100 and the socket bound to `port` (2118; 0 for
    // a port the system picks, for tests) on every local address.
    explicit PlenwireModule (ModuleAPI& api, int port = NetworkPackets::kReceiverPort);
    ~PlenwireModule() override;

    // [audio] The block's road: silence, the waiting datagrams, the audio out, the display, the
    // stale-note count; the received frame (the incoming frame once stopped).
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [message] Shuts the socket and stops reception for good.
    bool Stop() override;
    // [audio] One datagram of `length` bytes (at most 2048), dispatched by its length, at the
    // wall-clock time nowMs (low 32 bits).
    void Dispatch (const std::uint8_t* data, int length, std::uint32_t nowMs) noexcept;
    // [message or gl] Binds the socket again; clears the status text when it succeeds.
    bool Bind();

    // [gl] Panel.
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] The "+ N ms" text of a delay.
    static std::string DelayText (int delayMs);

    int LocalPort() const noexcept { return socket.LocalPort(); }
    bool IsConnected() const noexcept { return connected.load(); }
    bool IsStopped() const noexcept { return stopped.load(); }

    const int port;
    Clock clock;
    std::int32_t displayLowestNote = 40;
    DedoridFrame receivedFrame;
    float incomingBlockMs = 0.0f;
    Texture* statusTexture = nullptr;
    Texture* delayTexture = nullptr;
    Texture* addressTexture = nullptr;
    std::string shownDelay;     // [gl] the text in delayTexture
    TrackerNoteDisplay display; // the icon, the shown voices and the output level
    std::unique_ptr<BlockQueue> eightChannelQueue, stereoQueue, monoQueue;
    float delayRing[kDelayRing] {};
    int delayRingIndex = 0;
    std::atomic<int> networkDelayMs { 0 };
    bool fadeInPending = false;
    int lastAudioChannels = 0;
    int lastNoteBlock = 0;
    int blockCounter = 0;

private:
    // [audio] Plays the queue's next block into the block (made in the kind's format), or
    // silence and a fade-in for the next one.
    void PlayQueue (BlockQueue& queue, DedoridAudioBlock& block, int channels) noexcept;

    UdpSocket socket;
    std::atomic<bool> connected { false };
    std::atomic<bool> stopped { false };
    std::uint8_t packet[NetworkPackets::kMaxDatagramBytes] {};
    std::unique_ptr<AudioBlock> scratch;
    std::vector<int> updatedIds; // reserved at construction
};
