#pragma once

// Neural amp model files written by the tests themselves: small hand-made models whose outputs
// are known (identity, gain, a short low-pass, a tiny tanh net), in the program's own format.

#include "tests/TestSupport.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tonvexa::test
{
struct ModelMeta
{
    double sampleRate = 0.0; // 0: the key is left out
    bool hasLoudness = false;
    double loudness = 0.0;
};

inline std::string JoinFloats (const std::vector<float>& values)
{
    std::string text;
    char number[32];
    for (size_t i = 0; i < values.size(); ++i)
    {
        std::snprintf (number, sizeof number, "%.9g", (double) values[i]);
        text += (i == 0 ? "" : ", ") + std::string (number);
    }
    return text;
}

inline std::string MetaKeys (const ModelMeta& meta)
{
    std::string text;
    char number[64];
    if (meta.sampleRate > 0.0)
    {
        std::snprintf (number, sizeof number, ", \"sample_rate\": %.17g", meta.sampleRate);
        text += number;
    }
    if (meta.hasLoudness)
    {
        std::snprintf (number, sizeof number, ", \"loudness\": %.17g", meta.loudness);
        text += number;
    }
    return text;
}

// A Linear model: taps oldest first (the last meets the current sample), an optional bias.
inline std::string LinearModel (const std::vector<float>& taps, const ModelMeta& meta = {}, const float* bias = nullptr)
{
    std::vector<float> weights = taps;
    if (bias != nullptr)
        weights.push_back (*bias);
    return "{ \"version\": \"1.0.0\", \"architecture\": \"Linear\", \"config\": { \"receptive_field\": "
           + std::to_string (taps.size()) + (bias != nullptr ? ", \"bias\": true" : "") + " }, \"weights\": [ "
           + JoinFloats (weights) + " ]" + MetaKeys (meta) + " }";
}

// The identity: one tap of 1.
inline std::string IdentityModel (const ModelMeta& meta = {}) { return LinearModel ({ 1.0f }, meta); }

// A Dense model: hidden-layer rows, hidden biases, output weights, output bias.
inline std::string DenseModel (int field, int hidden, const std::vector<float>& weights, const ModelMeta& meta = {})
{
    return "{ \"version\": \"1.0.0\", \"architecture\": \"Dense\", \"config\": { \"receptive_field\": "
           + std::to_string (field) + ", \"hidden_size\": " + std::to_string (hidden) + " }, \"weights\": [ "
           + JoinFloats (weights) + " ]" + MetaKeys (meta) + " }";
}

// Writes the text as a file of the data folder's "models" folder; answers its full path.
inline std::string WriteModelFile (const std::string& name, const std::string& text)
{
    const auto folder = dataFolder().getChildFile ("models");
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    file.replaceWithText (text, false, false, "\n");
    return file.getFullPathName().toStdString();
}
} // namespace tonvexa::test
