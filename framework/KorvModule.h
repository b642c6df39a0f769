#pragma once

#include "framework/DedoridFrame.h"

#include <atomic>
#include <cstdint>
#include <string>

struct ModuleAPI;
class DedoridAudioBlock;
struct MonoBuffer;
class ByteBuffer;
class FileTree;
struct LoadData;
struct Sprite;
struct MouseState;
struct KeyState;
class RenderLoop;
class Texture;
struct ModuleStyle;
struct PanelLayout;
struct ChainContext;

// The abstract root interface of every module.
//
// BINARY INTERFACE: external module libraries create objects with this operation layout, so
// the 38 virtual operations below (slot 0 the destructor) must stay declared in exactly this
// order with these argument and result types; never insert, remove, reorder or overload one
// (tests/ModuleAPITableTests.cpp pins every position). DedoridModule gives every default.
//
// Threads: slots 3, 4, 5, 24, 25 run on the audio thread; 6, 7 and 28 to 36 on the drawing
// thread under the host processor's lock; construction, Load, LoadState, Save, SaveWithFiles,
// TakeResource and Stop on the message or a loader thread; Run on the module's worker thread.
struct KorvModule
{
    ModuleAPI* api = nullptr; // the host API given to the constructor; outlives the module

    explicit KorvModule (ModuleAPI* hostApi) noexcept : api (hostApi) {}
    KorvModule (const KorvModule&) = delete;
    KorvModule& operator= (const KorvModule&) = delete;

    /*  0 */ virtual ~KorvModule() = default;
    /*  1 */ virtual float GetParameterValue (int index, bool live) noexcept = 0;
    /*  2 */ virtual void SetParameterValue (int index, float value) = 0;
    /*  3 */ virtual void ObserveFrame (const DedoridFrame* output) noexcept = 0;
    /*  4 */ virtual DedoridFrame* Process (DedoridFrame* incoming) noexcept = 0;
    /*  5 */ virtual DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept = 0;
    /*  6 */ virtual void SetupPanel (const std::string& caption) = 0;
    /*  7 */ virtual void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) = 0;
    /*  8 */ virtual std::string GetDisplayName() = 0;
    /*  9 */ virtual bool Stop() = 0;
    /* 10 */ virtual bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep) = 0;
    /* 11 */ virtual bool Save (ByteBuffer& out) = 0;
    /* 12 */ virtual bool Load (const LoadData& data) = 0;
    /* 13 */ virtual bool LoadState (const void* data, int size) = 0;
    /* 14 */ virtual std::string TakeResource (const std::string& path) = 0;
    /* 15 */ virtual bool ProcessWorkerBlock (int channel, MonoBuffer* buffer) = 0;
    /* 16 */ virtual bool Run (std::atomic<bool>* keepRunning) = 0;
    /* 17 */ virtual void Prepare (uint8_t flag, int sampleRate, int blockSize) = 0;
    /* 18 */ virtual void* Reserved18() = 0;
    /* 19 */ virtual bool AcceptsHex() = 0;
    /* 20 */ virtual bool RequiresHex() = 0;
    /* 21 */ virtual bool WantsDeepAudio() = 0;
    /* 22 */ virtual bool ProducesAudio() = 0;
    // Harmonic shaping for the resynthesis: note (MIDI, offset included), shaping parameter,
    // 1.0, modulation value, update count, voice, 128 harmonic amplitudes (in and out),
    // 128-float scratch, a 64-bit value and an int shared by one round of calls, out weight.
    /* 23 */ virtual bool ShapeHarmonics (float note, float shaping, float one, float modulation, int updateCount,
                                          const DedoridFrame::Voice* voice, float* harmonics, float* scratch,
                                          int64_t& roundValue, int& roundIndex, float& weight) noexcept = 0;
    /* 24 */ virtual DedoridFrame* ProcessBuffer (float* samples, int count) = 0;
    /* 25 */ virtual DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept = 0;
    /* 26 */ virtual void Reserved26() = 0;
    /* 27 */ virtual int Reserved27() = 0;
    /* 28 */ virtual bool PreRender (const Sprite& panel, const MouseState& mouse, const KeyState& keys) = 0;
    /* 29 */ virtual void RenderOverlay (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) = 0;
    /* 30 */ virtual void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) = 0;
    /* 31 */ virtual int Reserved31 (const Sprite& panel, const MouseState& mouse) = 0;
    /* 32 */ virtual bool IsParameterModified (int index) = 0;
    /* 33 */ virtual void DrawKnob (int index, Texture* texture, bool hovered) = 0;
    /* 34 */ virtual void DrawKnobValue (int index, Texture* texture, bool hovered, const std::string& label, int flags) = 0;
    /* 35 */ virtual const ModuleStyle& GetStyle() = 0;
    /* 36 */ virtual PanelLayout& GetPanelLayout (PanelLayout& out) = 0;
    /* 37 */ virtual bool WantsView (bool flag) = 0;
};
