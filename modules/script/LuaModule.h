#pragma once

// "Lua": runs a user script inside the patch. Per block the script turns the input notes into
// the module's output notes (Process); per drawn frame the audio thread calls its Render when
// the panel asked for it and queues the records it wrote, which the GL thread replays on the
// panel. A script may declare textures, shaders, knobs and selectors, read the module's 20
// parameters, take the texts that pages send to the module's WebSocket server, issue commands
// and record the module's audio. An ".html" beside the script is an app served through that
// server (then the panel shows only "Show App").
//
// Threads: the constructor, Load and Save on the loading thread; Prepare, Process,
// ProcessAudio and ObserveFrame on the audio thread, which alone uses the Lua state after
// construction; SetupPanel, Render, DrawKnob and GetPanelLayout on the GL thread. The two meet
// only in fixed rings (records, commands, error texts) and atomics; neither waits.
//
// A script failure never escapes: every call is protected and budgeted (LuaSandbox); a failure
// sets the error flag, after which the module outputs no notes and calls the script no more
// until the patch is loaded again. All script calls of one block (Message, Process, Recording,
// Render, GetCommands) share one deadline of 1 ms (the loading calls one of 100 ms); a script
// stopped by it (or by its instruction budget or memory cap) fails, and that block's output is
// the one the module gives without a script.

#include "framework/BoundedMpscQueue.h"
#include "modules/script/LuaSandbox.h"
#include "modules/script/WebSocketModule.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FileTree;
struct ChainLayout;
struct LoadData;

class LuaModule : public WebSocketModule
{
public:
    // A selector a script declares for one of its parameters: its choice is kept in the
    // parameter (index / (count - 1)) and shown from it.
    struct CustomSelector : DedoridModule::DarkSlotMachineSelector
    {
        CustomSelector (LuaModule& owner, int parameter, std::vector<std::string> options);
        int GetCount() override { return (int) options.size(); }
        std::string GetItemText (int index) override;
        void Set (int index) override;
        int Get() override;

        LuaModule& owner;
        int parameter;
        std::vector<std::string> options;
    };

    struct CommandText
    {
        char text[ScriptLimits::kCommandBytes];
    };
    struct ErrorSlot
    {
        char text[ScriptLimits::kErrorBytes];
    };

    // [loader] Loads the script at `path` (".lua", ".zip", or ".html" with its ".lua" beside),
    // or the one the settings name. `serverPort` is where an HTML app's server listens (0:
    // 8080; tests pass ScriptLimits::kAnyFreePort); the script's time is read from `clock`
    // (tests drive it themselves).
    LuaModule (ModuleAPI& api, const std::string& path, const LoadData& data, int serverPort = 0,
               ScriptClock& clock = ScriptClock::System());
    ~LuaModule() override;

    void LoadFile (const std::string&) override {}
    std::string GetDisplayName() override;

    // [audio]
    void Prepare (std::uint8_t flag, int sampleRate, int blockSize) override;
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;

    // [loader]
    bool Save (ByteBuffer& out) override;
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep) override;
    bool Load (const LoadData& data) override;

    // [gl] LuaModulePanel.cpp
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Whether a script failure stopped the module.
    bool HasFailed() const noexcept { return errorFlag.load (std::memory_order_acquire); }
    // [gl] The newest error text (empty when there was none); reading takes what the audio
    // thread queued.
    const std::string& ErrorText();
    // [gl] What the panel's status line shows: the error with the script's own line number,
    // else the last client text.
    std::string StatusText();
    // [gl] Takes every queued command; the last one is returned (empty when none).
    std::string TakeLastCommand();
    // [gl] Takes the next queued record; false when none.
    bool TakeSprite (LuaSprite& out) noexcept { return spriteQueue->TryPop (out); }
    // [gl] Asks the audio thread for a Render call in its next block, with the panel's state.
    void RequestRender (float width, float mouseX, float mouseY, int clicks) noexcept;

    // [any] Script textures by number (1..99), the shader index of a script shader number, the
    // names of parameters declared as knobs, and the selectors.
    Texture* GetScriptTexture (int n) const noexcept { return n > 0 && n < ScriptLimits::kTextures ? textures[n] : nullptr; }
    int GetShaderProgram (int n) const noexcept { return n > 0 && n < ScriptLimits::kTextures ? shaderPrograms[n] : 0; }
    CustomSelector* GetSelector (int n) const noexcept { return n >= 0 && n < 20 ? selectors[n].get() : nullptr; }
    const std::string& GetParameterName (int n) const { return parameterNames[n]; }
    int GetTextureShaderNumber (int n) const noexcept { return n >= 0 && n < 20 ? textureShaderNumbers[n] : 0; }

    // [any] The sandbox (tests read its memory and the script's globals), the output frame,
    // the block counter, the recording buffers.
    const LuaSandbox* Sandbox() const noexcept { return sandbox.get(); }
    LuaSandbox* Sandbox() noexcept { return sandbox.get(); }
    const DedoridFrame& OutputFrame() const noexcept { return outputFrame; }
    std::uint32_t BlockCounter() const noexcept { return blockCounter.load(); }
    const std::vector<float>& RecordingLeft() const noexcept { return recording[0]; }
    bool IsRecording() const noexcept { return recordingOn; }

    // The module browser the script's commands open (the UI installs it; none in tests that
    // do not), and how the HTML app and the script file are opened (tests replace it).
    using BrowserOpener = void (*) (ModuleAPI& api, RenderLoop& loop, const ChainLayout* chain);
    using FileOpener = void (*) (const std::string& path);
    static BrowserOpener browserOpener;
    static FileOpener fileOpener;

    // [any] The colour a colour record sets, as red, green, blue, alpha bytes.
    static std::uint32_t RecordColour (const LuaSprite& record) noexcept;

private:
    void LoadScript (const std::string& path, const LoadData& data, int serverPort);
    void MakeTextures();
    void ReplayRecord (const LuaSprite& record, bool includeDraws);
    void DrawRecord (const Sprite& panel, const LuaSprite& record, const MouseState& mouse);
    // [owner of the state] A protected call with the budget and the time of the block (or of
    // the load); a failure sets the error flag with `failure` and Lua's message and leaves
    // nothing on the stack.
    bool CallOrFail (int arguments, int results, std::int64_t budget, const char* failure) noexcept;
    void Fail (const char* prefix, const char* message) noexcept;
    void SetErrorText (const char* prefix, const char* message) noexcept;
    void PushNotes (const DedoridFrame& frame) noexcept;
    void ReadScriptNotes() noexcept;
    void HandleMessages() noexcept;
    void CallRender (double beat) noexcept;
    void CallCommands() noexcept;
    void CallRecording() noexcept;

    std::unique_ptr<LuaSandbox> sandbox;
    std::shared_ptr<FileTree> fileTree;
    std::string scriptPath;
    std::unique_ptr<BoundedMpscQueue<LuaSprite, ScriptLimits::kSpriteRecords>> spriteQueue;
    std::unique_ptr<BoundedMpscQueue<CommandText, ScriptLimits::kCommandSlots>> commandQueue;
    BoundedMpscQueue<ErrorSlot, 8> errorQueue;
    ErrorSlot pendingError {};             // [audio] built here, then queued
    std::string shownError;                // [gl]
    std::atomic<std::uint32_t> blockCounter { 0 };
    std::atomic<bool> errorFlag { false };
    std::uint32_t currentColour = 0xFF808080u; // [gl] red, green, blue, alpha from the top byte
    float shaderInput[4] {};
    Texture* textures[ScriptLimits::kTextures] {};
    int shaderPrograms[ScriptLimits::kTextures] {};
    int textureShaderNumbers[20] {};
    bool shadedTexture[ScriptLimits::kTextures] {}; // drawn by one of the script's shaders
    std::string parameterNames[20];
    std::unique_ptr<CustomSelector> selectors[20];
    int sampleRate = 0;
    DedoridFrame outputFrame;
    DedoridFrame inputCopy;
    DedoridFrame::Voice loudestVoice;
    DedoridFrame::Voice stringVoices[8];
    double previousBeat = 0.0;
    float stringShifts[6] {};
    std::vector<float> recording[2];
    bool recordingOn = false;
    int rememberedIds[ScriptLimits::kScriptOutputVoices * 4] {};
    ClientText clientText;                 // [audio]
    BoundedMpscQueue<ClientText, 4> lastMessages; // [audio] -> [gl]
    std::string shownMessage;              // [gl]
    std::atomic<bool> renderRequest { false };
    ScriptClock& scriptClock;
    std::int64_t blockDeadline = 0;        // [audio] the block's script deadline (0 outside a block)
    std::int64_t blockAllowance = ScriptLimits::kBlockTimeNs; // [audio] the time that deadline ends
    bool blockStopped = false;             // [audio] a call of this block was stopped (time, budget, memory)
    std::atomic<float> windowWidth { 4.0f };
    std::atomic<float> mouseX { 0.0f }, mouseY { 0.0f };
    std::atomic<int> mouseClick { 0 };
    std::string watchedFile;
    std::int64_t watchedTime = 0;
    int frameCounter = 0, lastCheck = 0;
    bool maximised = false;
    Texture* maximiseButton = nullptr;
    Texture* codeButton = nullptr;
    Texture* statusTexture = nullptr;
    std::string drawnStatus;
};
