#pragma once

// "Reverb": the stereo convolution reverb of a patch. Its impulse response is read from a sound
// file of the "reverbs" resource folder (at most 30 s) or synthesised from a 64-bit seed whose
// top bytes carry ROOM SIZE, DAMPING and REFLECTION (ReverbSynthesis.h). A new IR is built
// into a prepared ConvolverProcessor off the audio thread and handed over; the audio thread
// mixes dry and wet by DRY / WET (parameter 0).
//
// Parameters: 0 DRY / WET, 2 ROOM SIZE, 3 DAMPING, 4 REFLECTION (all 0.5 new). The room knobs
// feed the next Generate only; turning them changes no sound by itself. Host indices: without
// a file 0..2 set the room knobs and 3 DRY / WET; with a file every index sets DRY / WET.
//
// Settings: "seed : <signed decimal>" (or the "file" line), then "drywet : 0.50". The saved
// seed is the playing IR's. A file is named (and embedded in a patch archive) only once it
// loaded as an impulse response; a file named by a patch that cannot be read here stays a
// plain reference, so a re-save keeps it.
//
// Threads: construction, Load and LoadState on the loading thread; the panel, Generate and the
// file selector on the GL thread; LoadFile on a loading thread; SaveWithFiles on the message
// thread; ProcessAudio on the audio thread, which never waits, allocates or frees.

#include "framework/FileBasedDedoridModule.h"
#include "modules/audio/convolution/ImpulseResponsePlayer.h"

#include <atomic>
#include <cstdint>
#include <string>

struct LoadData;

class ReverbModule : public FileBasedDedoridModule
{
public:
    static constexpr double kFileLimitSeconds = 30.0;
    static constexpr int kFileSizeLimit = 10000000; // bytes embedded in a patch archive
    static constexpr const char* kCustomEntry = "Custom Reverb";
    static constexpr const char* kGenerateHint = "Generate a new randomized reverb response with the below parameters";

    // [message, loader] Parameters, then the settings or saved state of `data` (restored
    // whatever the audio set-up), then the IR: built and handed over when the engine runs at a
    // non-zero rate in blocks of 128 or 256, else at the first Prepare.
    ReverbModule (ModuleAPI& api, const LoadData& data);
    ~ReverbModule() override;

    // [any but audio] See the class note.
    void SetParameterValue (int index, float value) override;
    // [audio] Takes the newest processor (its seed becomes the current seed) and mixes.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [before the first block] Stores the set-up; a processor made for another set-up is
    // rebuilt on the message thread (blocks pass until then).
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [message]
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep) override;
    // [loader] "drywet", "file", "seed"; true when a file or seed line was there.
    bool Load (const LoadData& data) override;
    // [loader] 'e' seed and DRY / WET, 'd' file name and DRY / WET, anything else the default
    // seed; false for an empty block.
    bool LoadState (const void* data, int size) override;
    // [loader] TakeSelection.
    void LoadFile (const std::string& path) override;

    // [gl] The panel (see ReverbModulePanel.cpp).
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using FileBasedDedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any but audio] The current seed, and the room knobs from its top bytes.
    void SetSeed (std::uint64_t seed);
    // [any but audio] Synthesises the IR of `seed` and hands it over; the file name goes.
    void GenerateImpulseResponse (std::uint64_t seed);
    // [any but audio] Reads the file and hands its IR over; on failure nothing changes. Answers
    // whether it loaded.
    bool LoadImpulseResponseFile (const std::string& path);
    // [any but audio] Reads a "reverbs" resource file (30 s at most) into the buffer.
    [[nodiscard]] std::string ReadReverbFile (const std::string& path, juce::AudioBuffer<float>& ir, int& rate);
    // [gl, loader] Digits (the empty text too): that seed; "/Custom Reverb" (or the selector's
    // built-in entry): a new seed from the room knobs; any other text: a file path.
    void TakeSelection (const std::string& text);
    // [gl] A seed from the room knobs (stored values) and 40 random bits, positive.
    std::uint64_t NewCustomSeed();
    // [gl, loader] The IR's channel 0 as dots (up to 9999 samples); nothing without samples.
    void DrawImpulseResponsePicture (Texture* texture);

    std::uint64_t GetCurrentSeed() const noexcept { return currentSeed.load (std::memory_order_relaxed); }
    std::uint64_t GetPendingSeed() const noexcept { return pendingSeed.load (std::memory_order_relaxed); }
    // [any but audio] The named file ("" while synthesised) and whether it is playing.
    std::string GetFileName();
    bool IsFilePlaying();
    ImpulseResponsePlayer& GetPlayer() noexcept { return player; }
    Texture* GetPictureTexture() const noexcept { return pictureTexture; }
    Texture* GetGenerateTexture() const noexcept { return generateTexture; }

private:
    // Holding the player's lock.
    void GenerateLocked (std::uint64_t seed);
    bool LoadFileLocked (const std::string& path);
    void DrawPictureLocked (Texture* texture);
    void SetRoomKnobs (std::uint64_t seed);
    void SetDryWet (float value);

    ImpulseResponsePlayer player;
    std::atomic<std::uint64_t> currentSeed;
    std::atomic<std::uint64_t> pendingSeed { 0 };
    bool filePlaying = false; // currentFile loaded as an IR (under the player's lock)
    Texture* generateTexture = nullptr;
    Texture* pictureTexture = nullptr;
    // Audio thread: the wet signal of one block.
    float wetLeft[256] {};
    float wetRight[256] {};
};
