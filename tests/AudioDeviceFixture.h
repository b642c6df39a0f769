/*
 * Gives tests an AudioDeviceModule whose device types are fakes, steered and observed through two
 * Behaviour objects. The constructor prepares the engine and installs the type factory, then Make
 * builds the module, which SetParameter and SaveText work on.
 */
#pragma once

// An "Audio Device" module in player slot 8 of an engine at 48 kHz, with fake device types
// "Fake A" (listing "Line In") and "Fake B" (listing "USB Mic").

#include "framework/LoadData.h"
#include "modules/midi/AudioDeviceModule.h"
#include "patch/ByteBuffer.h"
#include "tests/FakeInputDevices.h"
#include "tests/SlotPlayerFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
struct AudioDeviceFixture : SlotPlayerFixture
{
    static constexpr int kSlot = 8;

    Behaviour behaviourA, behaviourB;
    std::unique_ptr<AudioDeviceModule> module;

    AudioDeviceFixture() : SlotPlayerFixture (Wrapper::wrapperType_Standalone, kSlot)
    {
        // Both fakes offer the engine's 48000, so a device opens unless a test changes its
        // Behaviour.
        behaviourA.rates = { 44100.0, 48000.0 };
        behaviourB.rates = { 44100.0, 48000.0 };
        engine->Prepare (48000);
        AudioDeviceModule::SetTypeFactory ([this] {
            std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
            types.push_back (std::make_unique<FakeInputs> ("Fake A", juce::StringArray { "Line In" }, behaviourA));
            types.push_back (std::make_unique<FakeInputs> ("Fake B", juce::StringArray { "USB Mic" }, behaviourB));
            return types;
        });
    }
    ~AudioDeviceFixture()
    {
        // The module goes first, while the engine and the behaviours still exist. The factory is
        // then cleared because it captures this fixture and would outlive it.
        module.reset();
        AudioDeviceModule::SetTypeFactory ({});
    }

    AudioDeviceModule& Make (const char* lines = nullptr)
    {
        LoadData data;
        if (lines != nullptr)
        {
            // Kept in a member because data holds just a plain pointer to it.
            settings = ParseSettings (lines);
            data.settings = settings.get();
        }
        module = std::make_unique<AudioDeviceModule> (*api, data);
        Publish();
        return *module;
    }

    void SetParameter (int index, float value)
    {
        Stored()[index].levelA = value;
        Publish();
    }

    std::string SaveText()
    {
        // Make must have run, since module is null until then.
        ByteBuffer out;
        module->Save (out);
        return out.ToIndentedString();
    }
};

} // namespace tonvexa::test
