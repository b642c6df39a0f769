#pragma once

// A per-note processing object that follows one voice of the note frame through its life:
// started at the note's onset, given a copy of the voice every block, asked to process audio,
// released when the note is gone and dropped once it reports that it has finished.
//
// Renderers live in a RendererPool: a fixed number of them, made off the audio thread before
// the first block, of which an ordered list is in use. Reconciling the pool with the frame
// takes free renderers instead of allocating; a note that finds the pool exhausted gets no
// renderer. Threads: construction on the message or loader thread; everything else on the
// audio thread, without allocation.

#include "framework/DedoridFrame.h"

#include <array>
#include <memory>

class VoiceRenderer
{
public:
    virtual ~VoiceRenderer() = default;
    // [audio] The voice (re)starts.
    virtual void Start() noexcept {}
    virtual double Reserved1() noexcept { return 0.0; }
    // [audio] Retune from the voice; data is renderer-specific (null: nothing).
    virtual void Update (const DedoridFrame::Voice&, const float*) noexcept {}
    virtual int Reserved2() noexcept { return 0; }
    // [audio] One sample; the meaning of the arguments is the renderer's.
    virtual bool ProcessSample() noexcept { return false; }
    virtual int Reserved3() noexcept { return 0; }
    virtual int Reserved4() noexcept { return 0; }
    virtual int Reserved5() noexcept { return 0; }
    virtual void Reserved6() noexcept {}
    // [audio] The note is gone.
    virtual void Release() noexcept = 0;
    // [audio] May be dropped.
    virtual bool IsFinished() const noexcept = 0;
    // [audio] 0 while held, else when (in the renderer's own count) it was released.
    virtual int ReleasedAt() const noexcept = 0;

    DedoridFrame::Voice voice; // the copy of the followed voice, refreshed every block
};

// N renderers of type R made at construction; `Active` lists those in use in their order of
// first use (the "creation order" of the pool). R provides Fresh(): back to the state of a
// newly made renderer, as a reused one must start.
template <class R, int N>
class RendererPool
{
public:
    static constexpr int kCapacity = N;

    // [message or loader] Makes every renderer with the given arguments.
    template <class... Args>
    explicit RendererPool (Args&&... args)
    {
        for (auto& r : storage)
            r = std::make_unique<R> (args...);
        for (int i = 0; i < N; ++i)
            freeList[(size_t) i] = N - 1 - i;
        freeCount = N;
    }

    RendererPool (const RendererPool&) = delete;
    RendererPool& operator= (const RendererPool&) = delete;

    int Count() const noexcept { return activeCount; }
    R& Active (int i) noexcept { return *storage[(size_t) active[(size_t) i]]; }
    const R& Active (int i) const noexcept { return *storage[(size_t) active[(size_t) i]]; }

    // [audio] A free renderer appended to the active list, or null when all are in use.
    R* Append() noexcept
    {
        if (freeCount == 0)
            return nullptr;
        const int index = freeList[(size_t) --freeCount];
        active[(size_t) activeCount++] = index;
        return storage[(size_t) index].get();
    }

    // [audio] Returns every active renderer for which drop(r) holds to the free list, keeping
    // the order of the others.
    template <class Drop>
    void RemoveIf (Drop drop) noexcept
    {
        int kept = 0;
        for (int i = 0; i < activeCount; ++i)
        {
            const int index = active[(size_t) i];
            if (drop (*storage[(size_t) index]))
                freeList[(size_t) freeCount++] = index;
            else
                active[(size_t) kept++] = index;
        }
        activeCount = kept;
    }

    // [audio] The pool's reconciliation with a frame, renderers matched by the voice's note
    // number: a renderer following the same note number takes the voice (started when its age
    // is 1); else, at an onset, the first released renderer is reused and started; else a free
    // renderer is appended. Renderers whose note was not seen are released (one taken in this
    // block has not processed a sample, and Release keeps it held); finished ones are dropped.
    void ReconcileByNote (const DedoridFrame& frame) noexcept
    {
        std::array<bool, 128> seen {};
        for (int v = 0; v < frame.voiceCount; ++v)
        {
            const auto& voice = frame.voices[v];
            const int note = voice.note & 127;
            R* match = nullptr;
            for (int i = 0; i < activeCount && match == nullptr; ++i)
                if (Active (i).voice.note == voice.note)
                    match = &Active (i);
            if (match == nullptr && voice.age == 1)
                for (int i = 0; i < activeCount && match == nullptr; ++i)
                    if (Active (i).ReleasedAt() > 0)
                        match = &Active (i);
            if (match != nullptr)
            {
                match->voice = voice;
                seen[(size_t) note] = true;
                if (voice.age == 1)
                    match->Start();
            }
            else if (R* made = Append())
            {
                made->Fresh();
                made->voice = voice;
            }
        }
        for (int i = 0; i < activeCount; ++i)
            if (! seen[(size_t) (Active (i).voice.note & 127)])
                Active (i).Release();
        RemoveIf ([] (const R& r) { return r.IsFinished(); });
    }

private:
    std::array<std::unique_ptr<R>, N> storage {};
    std::array<int, N> active {};
    std::array<int, N> freeList {};
    int activeCount = 0;
    int freeCount = 0;
};
