#include "engine/AmpUnit.h"

#include <algorithm>

AmpUnit::AmpUnit (double rate) noexcept : sampleRate (rate)
{
    monoBlock.mono = new (std::nothrow) MonoBuffer();
    if (monoBlock.mono != nullptr)
        monoBlock.mono->sampleCount = 128;
}

AmpUnit::~AmpUnit() = default;

void AmpUnit::RunDeepStage (DeepBuffer* deep, const DedoridFrame& frame, BraskelWiring::ChainState& state,
                            StereoBuffer& output, ChainContext* context, DedoridPlayer& player,
                            bool& resynthesisRan) noexcept
{
    if (deep == nullptr)
        return;

    if (deep->modelModules.empty())
    {
        if (deep->shiftActive != 0 && monoBlock.mono != nullptr)
        {
            monoBlock.format = DedoridAudioBlock::Mono;
            monoBlock.sampleCount = 128;
            monoBlock.mono->sampleCount = 128;
            std::copy_n (deep->audio.samples, 128, monoBlock.mono->samples);
            std::fill (monoBlock.mono->samples + 128, monoBlock.mono->samples + MonoBuffer::kCapacity, 0.0f);
            state.ProcessStrings (monoBlock, &frame, deep->transpose, deep->stringShift, 1.0f, deep->stringGain,
                                  (int) sampleRate, player);
            const float* samples = monoBlock.mono->samples;
            std::copy_n (samples, 128, output.left);
            std::copy_n (samples, 128, output.right);
        }
        else
        {
            const int count = std::clamp ((int) output.sampleCount, 0, MonoBuffer::kCapacity);
            std::copy_n (deep->audio.samples, count, output.left);
            std::copy_n (deep->audio.samples, count, output.right);
        }
        return;
    }

    // Built at the chain's first need and again on a rate or variant change; never per block.
    const int flag = deep->variantParameter > 0.0f ? 1 : 0;
    if (equaliser == nullptr || flag != builtWithFlag || builtAtRate != sampleRate)
    {
        state.hasCurves.store (false, std::memory_order_relaxed);
        // The new equaliser is made before the old one goes, so the two never share an address.
        std::unique_ptr<AbstractResynthEQ> fresh (new (std::nothrow) ResynthEQ<60, 18000> (sampleRate));
        if (fresh == nullptr)
            return;
        equaliser = std::move (fresh);
        builtWithFlag = flag;
        builtAtRate = sampleRate;
    }
    resynthesisRan = true;
    equaliser->Process (deep->audio, *deep, deep->nodes[0], deep->harmonicGain, frame, output, context);

    // The drawing thread reads only this copy, never the equaliser that a rate change may
    // replace; a torn copy only affects one picture. Release pairs with the drawing's acquire.
    state.displayCurves = equaliser->GetDisplayCurves();
    state.hasCurves.store (true, std::memory_order_release);
}
