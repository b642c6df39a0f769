#pragma once

// What the reverb and cabinet tests share: a module slot on a real engine (its rate set as a
// running engine's), stereo blocks, settings text in and out, impulse-response files written
// into the test's data folder, and the message loop that frees retired processors and runs
// posted rebuilds.

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Sprite.h"
#include "tests/HostApiFixture.h"
#include "tests/PatchText.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
struct ConvolutionModuleFixture : HostApiFixture
{
    static constexpr int kSlot = 5;
    SecretModuleAPI slotApi { *api, kSlot };
    DedoridAudioBlock block { 128 };
    std::unique_ptr<PatchNode> settingsRoot;

    // rate 0: no audio runs when the module is made.
    explicit ConvolutionModuleFixture (int rate = 48000)
    {
        if (rate > 0)
            engine->Prepare (rate);
    }

    // The stored nodes become the live ones, as the player publishes them before a block.
    void PublishLive()
    {
        for (int i = 0; i < 20; ++i)
            Live()[kSlot][i] = HostApiFixture::Stored()[kSlot][i];
    }

    float Stored (int index) { return HostApiFixture::Stored()[kSlot][index].Evaluate (0.0f); }

    // The first sprite of a frame that shows `texture`; null when none does.
    static const Sprite* Find (const std::vector<Sprite>& sprites, const Texture* texture)
    {
        for (const auto& s : sprites)
            if (texture != nullptr && s.texture == texture)
                return &s;
        return nullptr;
    }

    // A stereo block of k samples.
    StereoBuffer& Fill (const std::vector<float>& left, const std::vector<float>& right)
    {
        block.sampleCount = (int) left.size();
        auto* stereo = block.MakeStereo();
        stereo->sampleCount = (int) left.size();
        std::copy (left.begin(), left.end(), stereo->left);
        std::copy (right.begin(), right.end(), stereo->right);
        return *stereo;
    }

    LoadData Settings (const std::string& text)
    {
        settingsRoot = ParseBlockText ("{ " + text + " }");
        LoadData data;
        data.settings = settingsRoot.get();
        return data;
    }

    static std::string Text (const ByteBuffer& out)
    {
        std::string text = out.ToString();
        text.erase (std::remove (text.begin(), text.end(), '\0'), text.end());
        return text;
    }

    // Runs the message loop (posted sweeps and rebuilds) for a while.
    static void RunMessages (int milliseconds = 30)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    // A WAV file in the data folder: `channels` channels of decaying noise.
    static juce::File WriteImpulseResponse (const juce::String& name, int channels, double rate, int samples)
    {
        const auto file = dataFolder().getChildFile ("irs").getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::AudioBuffer<float> audio (channels, samples);
        juce::Random random (samples + channels);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                audio.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-5.0f * (float) i / (float) samples));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned) channels, 24, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, samples);
        }
        return file;
    }
};
} // namespace tonvexa::test
