#include "modules/audio/amp/nam/NamModelLoader.h"

#include "modules/audio/amp/nam/NamModels.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace nam_model_loader_detail
{
using Json = nlohmann::json;

// A whole number key of the object, `fallback` when absent; false with the error set when it
// is not a whole number within low..high.
bool ReadCount (const Json& object, const char* key, long long fallback, long long low, long long high, long long& out,
                std::string& error)
{
    out = fallback;
    const auto found = object.find (key);
    if (found == object.end())
        return true;
    if (! found->is_number_integer())
    {
        error = std::string ("\"") + key + "\" is not a whole number";
        return false;
    }
    out = found->get<long long>();
    if (out < low || out > high)
    {
        error = std::string ("\"") + key + "\" is " + std::to_string (out) + ", outside " + std::to_string (low)
                + ".." + std::to_string (high);
        return false;
    }
    return true;
}

// An optional finite number of the object; false with the error set when it is present but not
// one.
bool ReadOptionalNumber (const Json& object, const char* key, bool& present, double& out, std::string& error)
{
    present = false;
    const auto found = object.find (key);
    if (found == object.end() || found->is_null())
        return true;
    if (! found->is_number() || ! std::isfinite (found->get<double>()))
    {
        error = std::string ("\"") + key + "\" is not a finite number";
        return false;
    }
    out = found->get<double>();
    present = true;
    return true;
}

bool ReadWeights (const Json& file, std::vector<float>& weights, std::string& error)
{
    const auto found = file.find ("weights");
    if (found == file.end() || ! found->is_array())
    {
        error = "\"weights\" is missing or not a list";
        return false;
    }
    weights.reserve (found->size());
    for (const auto& value : *found)
    {
        if (! value.is_number())
        {
            error = "weight " + std::to_string (weights.size()) + " is not a number";
            return false;
        }
        const double weight = value.get<double>();
        const float narrowed = (float) weight;
        if (! std::isfinite (narrowed))
        {
            error = "weight " + std::to_string (weights.size()) + " is not a finite single-precision number";
            return false;
        }
        weights.push_back (narrowed);
    }
    return true;
}

std::string CountMismatch (long long expected, std::size_t found)
{
    return "expected " + std::to_string (expected) + " weights, found " + std::to_string (found);
}

bool CheckVersion (const Json& file, std::string& error)
{
    const auto found = file.find ("version");
    if (found == file.end() || ! found->is_string())
    {
        error = "\"version\" is missing or not a text";
        return false;
    }
    const auto text = found->get<std::string>();
    const auto major = text.substr (0, text.find ('.'));
    if (major != "1")
    {
        error = "unsupported model version \"" + text + "\"";
        return false;
    }
    return true;
}

std::string Build (const Json& file, std::unique_ptr<nam::DSP>& model)
{
    std::string error;
    if (! file.is_object())
        return "the file is not a JSON object";
    if (! CheckVersion (file, error))
        return error;

    const auto architecture = file.find ("architecture");
    if (architecture == file.end() || ! architecture->is_string())
        return "\"architecture\" is missing or not a text";
    const auto configFound = file.find ("config");
    if (configFound == file.end() || ! configFound->is_object())
        return "\"config\" is missing or not an object";
    const Json& config = *configFound;

    long long inputs = 1, outputs = 1, field = 0;
    if (! ReadCount (config, "input_channels", 1, 1, 64, inputs, error)
        || ! ReadCount (config, "output_channels", 1, 1, 64, outputs, error))
        return error;
    // The processor hands a model one channel each way.
    if (inputs != 1 || outputs != 1)
        return "models with more than one input or output channel are not supported ("
               + std::to_string (inputs) + " in, " + std::to_string (outputs) + " out)";
    if (config.find ("receptive_field") == config.end())
        return "\"config\" has no \"receptive_field\"";
    if (! ReadCount (config, "receptive_field", 0, 1, nam::kMaxReceptiveField, field, error))
        return error;

    double rate = -1.0, loudness = 0.0, inputLevel = 0.0, outputLevel = 0.0;
    bool hasRate = false, hasLoudness = false, hasInput = false, hasOutput = false;
    if (! ReadOptionalNumber (file, "sample_rate", hasRate, rate, error)
        || ! ReadOptionalNumber (file, "loudness", hasLoudness, loudness, error)
        || ! ReadOptionalNumber (file, "input_level", hasInput, inputLevel, error)
        || ! ReadOptionalNumber (file, "output_level", hasOutput, outputLevel, error))
        return error;
    if (! hasRate)
        rate = -1.0;
    if (rate > 0.0 && (rate < nam::kMinModelRate || rate > nam::kMaxModelRate))
        return "\"sample_rate\" " + std::to_string (rate) + " is outside 8000..384000 Hz";

    std::vector<float> weights;
    if (! ReadWeights (file, weights, error))
        return error;

    const auto kind = architecture->get<std::string>();
    std::unique_ptr<nam::DSP> built;
    if (kind == "Linear")
    {
        const auto biasFound = config.find ("bias");
        if (biasFound != config.end() && ! biasFound->is_boolean())
            return "\"bias\" is not true or false";
        const bool withBias = biasFound != config.end() && biasFound->get<bool>();
        const long long expected = field + (withBias ? 1 : 0);
        if ((long long) weights.size() != expected)
            return CountMismatch (expected, weights.size());
        const float bias = withBias ? weights.back() : 0.0f;
        weights.resize ((std::size_t) field);
        built = std::make_unique<nam::Linear> ((int) field, std::move (weights), bias, rate);
    }
    else if (kind == "Dense")
    {
        long long hidden = 0;
        if (config.find ("hidden_size") == config.end())
            return "\"config\" has no \"hidden_size\"";
        if (! ReadCount (config, "hidden_size", 0, 1, nam::kMaxHiddenSize, hidden, error))
            return error;
        if (hidden * field > nam::kMaxDenseWeights)
            return "the hidden layer has more than " + std::to_string (nam::kMaxDenseWeights) + " weights";
        const long long expected = nam::Dense::WeightCount (field, hidden);
        if ((long long) weights.size() != expected)
            return CountMismatch (expected, weights.size());
        built = std::make_unique<nam::Dense> ((int) field, (int) hidden, weights, rate);
    }
    else
    {
        return "unknown architecture \"" + kind + "\"";
    }

    if (hasLoudness)
        built->SetLoudness (loudness);
    if (hasInput)
        built->SetInputLevel (inputLevel);
    if (hasOutput)
        built->SetOutputLevel (outputLevel);
    model = std::move (built);
    return {};
}
} // namespace nam_model_loader_detail

namespace nam
{
std::string ParseModel (const void* data, std::size_t size, std::unique_ptr<DSP>& model)
{
    model.reset();
    const auto* begin = static_cast<const char*> (data);
    // Without exceptions: a syntax error gives a discarded value. Nesting is bounded by the
    // parser's own limits only, so very deep input is refused before it is parsed.
    int depth = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = begin[i];
        if (c == '[' || c == '{')
        {
            if (++depth > 64)
                return "the JSON is nested too deeply";
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
        else if (c == '"')
        {
            // Skip the text, with its escapes.
            for (++i; i < size && begin[i] != '"'; ++i)
                if (begin[i] == '\\')
                    ++i;
        }
    }
    const auto file = nlohmann::json::parse (begin, begin + size, nullptr, false);
    if (file.is_discarded())
        return "the file is not valid JSON";
    return nam_model_loader_detail::Build (file, model);
}

std::string ReadModelFile (const std::filesystem::path& path, std::unique_ptr<DSP>& model)
{
    model.reset();
    const auto u8 = path.u8string();
    const std::string shown (u8.begin(), u8.end());
    std::ifstream stream (path, std::ios::binary);
    if (! stream)
        return "cannot read " + shown;
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return "cannot read " + shown;
    return ParseModel (bytes.data(), bytes.size(), model);
}
} // namespace nam
