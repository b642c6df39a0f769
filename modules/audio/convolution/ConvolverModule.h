#pragma once

// "Cabinet": convolves the stereo signal with a short cabinet impulse response and plays the
// result fully wet, doubled. The IR comes from a sound file of the "cabinets" resource folder
// (at most 10 s) or is generated: a 485-sample seeded noise burst, so a generated cabinet is
// one 64-bit seed. The panel offers a random new cabinet, a "Like" memory of the preferred one
// and an evolution that searches for a seed whose spectrum resembles the liked one.
//
// Parameter 0 "enable": the convolution runs while it is above 0.5 (a new slot's defaults set
// it). Settings: "seed : <signed decimal>" (or the "file" line), then "enable : 1.00". The Like
// memory is not saved. A file is named (and embedded in a patch archive) only once it loaded as
// an impulse response; a file a patch names that cannot be read here stays a plain reference.
//
// Processors are built off the audio thread: the first by the constructor (for the engine's
// running set-up), then one per IR change on the changing thread, and one on the message
// thread after Prepare reports a set-up the current one was not made for (blocks that do not
// fit pass until then).
//
// Threads: construction and Load on the loading thread; the panel and its buttons on the GL
// thread; LoadFile on a loading thread; SaveWithFiles on the message thread; ProcessAudio on
// the audio thread, which never waits, allocates or frees.

#include "framework/FileBasedDedoridModule.h"
#include "modules/audio/convolution/ImpulseResponsePlayer.h"

#include <atomic>
#include <cstdint>
#include <string>

struct LoadData;

class ConvolverModule : public FileBasedDedoridModule
{
public:
    static constexpr double kFileLimitSeconds = 10.0;
    static constexpr int kFileSizeLimit = 10000000;
    static constexpr const char* kCustomEntry = "Custom Cabinet";
    static constexpr int kEvolutionSeconds = 1;
    static constexpr const char* kEvolveHint = "Generate a new Cabinet IR that is somewhat similar to the liked Cabinet.";
    static constexpr const char* kRandomHint = "Generate a new random Cabinet IR.";
    static constexpr const char* kLikeHint = "Find a random Cabinet you like to evolve similar Cabinets out of it.";

    // [message, loader] "Cabinet": settings or state of `data`, else the default seed.
    ConvolverModule (ModuleAPI& api, const LoadData& data);
    // [message, loader] An existing file (the catalogue passes kind 1).
    ConvolverModule (ModuleAPI& api, int kind, const std::string& path);
    // [message, loader] A generated cabinet "<kind>_<seed>" (the name is not used); the liked
    // name starts as the seed, so Evolve Similar shows at once.
    ConvolverModule (ModuleAPI& api, const std::string& name, int kind, std::int64_t seed);
    ~ConvolverModule() override;

    // [audio] Takes the newest processor (its seed becomes the current seed); while enabled,
    // convolves the block in place and doubles it.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [before the first block] See the class note.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [message]
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep) override;
    // [loader] "enable", "seed", "file"; true when a seed was read or a file loaded.
    bool Load (const LoadData& data) override;
    // [loader] TakeSelection.
    void LoadFile (const std::string& path) override;

    // [gl] The panel (see ConvolverModulePanel.cpp).
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using FileBasedDedoridModule::Render;

    // [gl, loader] "/Custom Cabinet" (or the selector's built-in entry): the current seed
    // again; digits: that seed; "similar": a 1 s evolution towards the liked spectrum; any
    // other text: a file path (a file that does not load changes nothing).
    void TakeSelection (const std::string& text);
    // [any] The current seed in decimal when not 0, else the file name, else "".
    std::string GetImpulseResponseName();
    // [gl] The spectrum as 128 grey bars (bin 127 at the top) in the texture's first list.
    void DrawThumbnail (const std::string& name, Texture* texture, const float spectrum[256]);
    // [gl] Like: remembers the current IR as the target of the evolution.
    void Like();
    // [gl] A positive seed from a system-seeded generator (the Random button).
    static std::int64_t NewRandomSeed();

    std::int64_t GetCurrentSeed() const noexcept { return currentSeed.load (std::memory_order_relaxed); }
    std::int64_t GetPendingSeed() const noexcept { return pendingSeed.load (std::memory_order_relaxed); }
    int GetKind() const noexcept { return kind; }
    std::string GetFileName();
    bool IsFilePlaying();
    const std::string& GetLikedName() const noexcept { return likedName; }
    const std::string& GetLikedText() const noexcept { return likedText; }
    const float* GetLikedSpectrum() const noexcept { return likedSpectrum; }
    ImpulseResponsePlayer& GetPlayer() noexcept { return player; }
    Texture* GetThumbnailTexture() const noexcept { return currentThumbnail; }
    Texture* GetLikedThumbnailTexture() const noexcept { return likedThumbnail; }
    Texture* GetButtonTexture (int index) const noexcept { return buttons[index]; } // 0 evolve, 1 random, 2 like

private:
    ConvolverModule (ModuleAPI& api, int kind, const char* fileFilter, const char* title);
    void SetUpFileSelector();
    // Holding the player's lock.
    void GenerateLocked (std::int64_t seed);
    bool LoadFileLocked (const std::string& path);
    void InstallFirstProcessor();

    ImpulseResponsePlayer player;
    const int kind;
    std::atomic<std::int64_t> currentSeed { 0 };
    std::atomic<std::int64_t> pendingSeed { 0 };
    bool filePlaying = false; // currentFile loaded as an IR (under the player's lock)
    // GL thread (the Like memory lives only in the module).
    std::string likedText;
    std::string likedName;
    std::string thumbnailName;
    float currentSpectrum[256] {};
    float likedSpectrum[256] {};
    Texture* buttons[3] {};
    Texture* currentThumbnail = nullptr;
    Texture* likedThumbnail = nullptr;
};
