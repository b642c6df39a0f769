/*
 * Turns a JSON model file into a ready DSP, or into a message that says why not; an empty string
 * means success. ReadModelFile loads the bytes, ParseModel bounds their size and nesting and
 * parses them, and Build picks one of two file forms by the version. The builder for that form
 * checks the config, the rate, the levels and the weights, and compares the weight count with what
 * the architecture needs before it constructs anything. The caller's model is cleared at the start
 * and filled only as the last step, so after a failure it is empty.
 */
#include "modules/audio/amp/nam/NamModelLoader.h"

#include "modules/audio/amp/nam/NamModels.h"
#include "modules/audio/amp/nam/NamConvolutional.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>
#include <utility>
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
    // The fallback is not checked against low..high, so a caller with a required key must test for
    // its presence first. A null or a number such as 4.0 is refused, as neither is a JSON integer.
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
        // `out` already holds the refused value here, so callers must not use it once this returns
        // false.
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
    // Null counts as absent. `out` is written only on success with a value, so a default the
    // caller put there survives an absent key.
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

// Appends the numbers in file order; the constructors rely on that order. The list must be flat,
// since a nested list is not a number.
bool ReadWeights (const Json& file, std::vector<float>& weights, std::string& error)
{
    const auto found = file.find ("weights");
    if (found == file.end() || ! found->is_array())
    {
        error = "\"weights\" is missing or not a list";
        return false;
    }
    // The list's length is known, so one allocation serves the whole loop.
    weights.reserve (found->size());
    for (const auto& value : *found)
    {
        if (! value.is_number())
        {
            // The number of weights accepted so far is also the zero-based index of the one that
            // failed.
            error = "weight " + std::to_string (weights.size()) + " is not a number";
            return false;
        }
        const double weight = value.get<double>();
        // Tested after narrowing: 1e39 is finite as a double but becomes infinity in single
        // precision, and one such weight would spoil the output.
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

// Decides which builder Build calls. The two forms differ in their key names, in where the levels
// sit (top level or "metadata") and in the tap order of Linear.
enum class Form
{
    Own,    // the program's own forms, version 1
    Public, // the public model file, versions 0.5.0 to 0.7.x
};

// Which form the version names; false with the error set when it names none.
bool ReadVersion (const Json& file, Form& form, std::string& error)
{
    const auto found = file.find ("version");
    if (found == file.end() || ! found->is_string())
    {
        error = "\"version\" is missing or not a text";
        return false;
    }
    const auto text = found->get<std::string>();
    // Only the part before the first dot counts: "1", "1.0" and "1.2.3" are the own form, "10.0"
    // is not. Without a dot, find gives npos and substr keeps the whole text.
    if (text.substr (0, text.find ('.')) == "1")
    {
        form = Form::Own;
        return true;
    }
    // The public form: "M.m.p", digits only.
    int parts[3] = { -1, -1, -1 };
    // `at` walks through the text across the three parts; the loop stops at the first malformed
    // one.
    std::size_t at = 0;
    bool wellFormed = true;
    for (int p = 0; p < 3 && wellFormed; ++p)
    {
        const std::size_t start = at;
        // At most six digits are taken, so the value stays within 999999 and fits an int. A
        // seventh digit is then neither a dot nor the end, and the part fails below.
        long long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
            value = value * 10 + (text[at++] - '0');
        // A part needs at least one digit; the first two must be followed by a dot and the third
        // must end the text. "0.5.4" gives 0, 5, 4, while "0.5" and "0.5.4-beta" are refused.
        wellFormed = at > start && (p == 2 ? at == text.size() : at < text.size() && text[at] == '.');
        parts[p] = (int) value;
        // Steps over the dot to the start of the next part.
        ++at;
    }
    // The last part may be any number: 0.5.0 and 0.7.12 pass, 0.4.9 and 0.8.0 do not.
    if (wellFormed && parts[0] == 0 && parts[1] >= 5 && parts[1] <= 7)
    {
        form = Form::Public;
        return true;
    }
    error = "unsupported model version \"" + text + "\"";
    return false;
}

// The file's loudness (dB) and recorded levels (dBu), each when given.
struct Levels
{
    // A separate flag for each value, because 0 dB is a level a file may really give.
    bool hasLoudness = false, hasInput = false, hasOutput = false;
    double loudness = 0.0, input = 0.0, output = 0.0;

    // The key names come from the caller, as the two forms spell them differently. Stops at the
    // first bad value and leaves its message in `error`.
    bool Read (const Json& object, const char* loudnessKey, const char* inputKey, const char* outputKey, std::string& error)
    {
        return ReadOptionalNumber (object, loudnessKey, hasLoudness, loudness, error)
               && ReadOptionalNumber (object, inputKey, hasInput, input, error)
               && ReadOptionalNumber (object, outputKey, hasOutput, output, error);
    }

    // Sets only what the file gave, so HasLoudness and its siblings stay false on the model for
    // the rest.
    void ApplyTo (nam::DSP& model) const
    {
        if (hasLoudness)
            model.SetLoudness (loudness);
        if (hasInput)
            model.SetInputLevel (input);
        if (hasOutput)
            model.SetOutputLevel (output);
    }
};

// The config's channel counts (keys differ between the forms): the processor hands a model one
// channel each way.
std::string CheckOneChannel (const Json& config, const char* inputKey, const char* outputKey)
{
    // An absent count means one channel. Counts up to 64 are read as valid first, so that 2 gets
    // the message about unsupported channels and not one about a range.
    std::string error;
    long long inputs = 1, outputs = 1;
    if (! ReadCount (config, inputKey, 1, 1, 64, inputs, error) || ! ReadCount (config, outputKey, 1, 1, 64, outputs, error))
        return error;
    if (inputs != 1 || outputs != 1)
        return "models with more than one input or output channel are not supported (" + std::to_string (inputs)
               + " in, " + std::to_string (outputs) + " out)";
    return {};
}

// The optional model rate: -1 when absent or not above 0.
bool ReadRate (const Json& file, double& rate, std::string& error)
{
    bool hasRate = false;
    if (! ReadOptionalNumber (file, "sample_rate", hasRate, rate, error))
        return false;
    // Zero and negative rates mean "not known" and are no error: 0 and -44100 both become -1. This
    // must come before the range test, which looks at positive rates only.
    if (! hasRate || rate <= 0.0)
        rate = -1.0;
    if (rate > 0.0 && (rate < nam::kMinModelRate || rate > nam::kMaxModelRate))
    {
        error = "\"sample_rate\" " + std::to_string (rate) + " is outside 8000..384000 Hz";
        return false;
    }
    return true;
}

// Builds a Linear or Dense model from the own form. The settings shared by both kinds are read
// first, then the weights, and only then is the architecture's name looked at.
std::string BuildOwnForm (const Json& file, const std::string& kind, const Json& config, std::unique_ptr<nam::DSP>& model)
{
    std::string error = CheckOneChannel (config, "input_channels", "output_channels");
    if (! error.empty())
        return error;
    long long field = 0;
    // ReadCount would accept an absent key with its fallback of 0, which is below the allowed
    // minimum, so presence is tested on its own.
    if (config.find ("receptive_field") == config.end())
        return "\"config\" has no \"receptive_field\"";
    if (! ReadCount (config, "receptive_field", 0, 1, nam::kMaxReceptiveField, field, error))
        return error;

    // This form keeps the levels at the top level of the file, next to the weights.
    double rate = -1.0;
    Levels levels;
    if (! ReadRate (file, rate, error) || ! levels.Read (file, "loudness", "input_level", "output_level", error))
        return error;

    std::vector<float> weights;
    if (! ReadWeights (file, weights, error))
        return error;

    // Built into a local, so that `model` changes only once nothing can be refused any more.
    std::unique_ptr<nam::DSP> built;
    if (kind == "Linear")
    {
        // An absent "bias" means none. Null is refused here, unlike in ReadBool.
        const auto biasFound = config.find ("bias");
        if (biasFound != config.end() && ! biasFound->is_boolean())
            return "\"bias\" is not true or false";
        const bool withBias = biasFound != config.end() && biasFound->get<bool>();
        // One weight per tap and one for the bias: a field of 2048 with bias needs 2049 weights.
        const long long expected = field + (withBias ? 1 : 0);
        if ((long long) weights.size() != expected)
            return CountMismatch (expected, weights.size());
        // The bias is the last weight and must be taken before the resize cuts it off; without a
        // bias the resize changes nothing.
        const float bias = withBias ? weights.back() : 0.0f;
        weights.resize ((std::size_t) field);
        // The taps go in as they stand in the file; BuildLinear, for the public form, has to turn
        // them round.
        built = std::make_unique<nam::Linear> ((int) field, std::move (weights), bias, rate);
    }
    else if (kind == "Dense")
    {
        long long hidden = 0;
        if (config.find ("hidden_size") == config.end())
            return "\"config\" has no \"hidden_size\"";
        if (! ReadCount (config, "hidden_size", 0, 1, nam::kMaxHiddenSize, hidden, error))
            return error;
        // Both factors are already capped, but their product can still be too large, so it has a
        // limit of its own. The product is formed in long long.
        if (hidden * field > nam::kMaxDenseWeights)
            return "the hidden layer has more than " + std::to_string (nam::kMaxDenseWeights) + " weights";
        // The constructor takes exactly this many weights, so the count is settled before it runs.
        const long long expected = nam::Dense::WeightCount (field, hidden);
        if ((long long) weights.size() != expected)
            return CountMismatch (expected, weights.size());
        built = std::make_unique<nam::Dense> ((int) field, (int) hidden, weights, rate);
    }
    else
    {
        return "unknown architecture \"" + kind + "\"";
    }
    // `built` is set here: a kind that was not built has already returned.
    levels.ApplyTo (*built);
    model = std::move (built);
    return {};
}
// --- the public model file -----------------------------------------------------------------------

std::string Quoted (const std::string& key) { return "\"" + key + "\""; }

// A required whole number of the object within low..high.
bool ReadRequired (const Json& object, const char* key, long long low, long long high, long long& out, std::string& error)
{
    // Tested here because ReadCount lets an absent key through with its fallback; the 0 passed
    // below is therefore not used. A null is present and fails as not being a whole number.
    if (object.find (key) == object.end())
    {
        error = "\"config\" has no " + Quoted (key);
        return false;
    }
    return ReadCount (object, key, 0, low, high, out, error);
}

// Null counts as absent and gives the fallback. Numbers are not converted, so 1 is refused in
// place of true.
bool ReadBool (const Json& object, const char* key, bool fallback, bool& out, std::string& error)
{
    out = fallback;
    const auto found = object.find (key);
    if (found == object.end() || found->is_null())
        return true;
    if (! found->is_boolean())
    {
        error = Quoted (key) + " is not true or false";
        return false;
    }
    out = found->get<bool>();
    return true;
}

// An activation: a name, or an object with its "type" and parameters.
bool ReadActivation (const Json& value, nam::Activation& out, std::string& error)
{
    // Both spellings end in a name and, for the object, a pointer to its parameters. "LeakyReLU"
    // and { "type": "LeakyReLU", "negative_slope": 0.2 } go through the same table; only the
    // second changes the slope.
    std::string name;
    const Json* parameters = nullptr;
    if (value.is_string())
    {
        name = value.get<std::string>();
    }
    else if (value.is_object() && value.contains ("type") && value["type"].is_string())
    {
        name = value["type"].get<std::string>();
        parameters = &value;
    }
    else
    {
        error = "\"activation\" is not a name or an object with a \"type\"";
        return false;
    }
    // The names are matched exactly, case included: "Fasttanh" is found, "FastTanh" is not.
    static const std::pair<const char*, nam::ActivationKind> kinds[] = {
        { "Tanh", nam::ActivationKind::Tanh },         { "Fasttanh", nam::ActivationKind::FastTanh },
        { "ReLU", nam::ActivationKind::ReLU },         { "Sigmoid", nam::ActivationKind::Sigmoid },
        { "Hardtanh", nam::ActivationKind::Hardtanh }, { "LeakyReLU", nam::ActivationKind::LeakyReLU },
        { "SiLU", nam::ActivationKind::SiLU },         { "Hardswish", nam::ActivationKind::Hardswish },
        { "Softsign", nam::ActivationKind::Softsign },
    };
    for (const auto& [known, kind] : kinds)
    {
        if (name != known)
            continue;
        // Puts the slope back to its default, so nothing from an earlier use of `out` remains.
        out = {};
        out.kind = kind;
        // The slope is the only parameter read; those given for other activations are ignored.
        if (kind == nam::ActivationKind::LeakyReLU && parameters != nullptr)
        {
            bool present = false;
            // Stays at 0.01 when the key is absent or null, because ReadOptionalNumber then leaves
            // it alone.
            double slope = 0.01;
            if (! ReadOptionalNumber (*parameters, "negative_slope", present, slope, error))
                return false;
            out.negativeSlope = (float) slope;
        }
        return true;
    }
    error = "activation " + Quoted (name) + " is not supported";
    return false;
}

// Whether a key of the newer layer arrays is absent or holds the value that keeps the classic
// layer: `classic` judges a present value.
template <typename Judge>
bool CheckClassic (const Json& object, const char* key, Judge classic, std::string& error)
{
    // The judge sees only a value that is present and not null. A judge that returns false for
    // everything thus refuses the key altogether, as for "slimmable".
    const auto found = object.find (key);
    if (found == object.end() || found->is_null() || classic (*found))
        return true;
    error = "the model uses " + Quoted (key) + " in a form this reader does not support";
    return false;
}

// Accepts only an object that says "active": false outright; one without the key is not taken as
// inactive. The contains test must come first, as operator[] on a const object needs an existing
// key.
bool Inactive (const Json& block)
{
    return block.is_object() && block.contains ("active") && block["active"].is_boolean() && ! block["active"].get<bool>();
}

// Only the integer 1 passes; 1.0 is stored as a floating-point number and is refused.
bool OneGroup (const Json& value) { return value.is_number_integer() && value.get<long long>() == 1; }

// One value per layer from either a single value or a list of `layers` values.
bool PerLayer (const Json& value, std::size_t layers, std::size_t index, const Json*& out)
{
    // With 3 layers, "Tanh" serves all three, a list of 3 gives one to each and a list of 2 fails.
    // The type of the value is left to the caller.
    if (! value.is_array())
    {
        out = &value;
        return true;
    }
    if (value.size() != layers)
        return false;
    // Points into `value`, which must outlive the use of `out`; `index` must be below `layers`.
    out = &value[index];
    return true;
}

// Reads one layer array into `array` and refuses what WaveNet's layers cannot express. The length
// of "dilations" fixes the number of layers, and the per-layer lists are measured against it. How
// the arrays fit together is checked by BuildWaveNet.
bool ReadLayerArray (const Json& object, std::size_t index, nam::WaveNetArrayConfig& array, std::string& error)
{
    const std::string where = "layer array " + std::to_string (index) + ": ";
    // For errors a helper has written: puts the array's index in front. Messages written in this
    // method add `where` themselves.
    auto fail = [&] { error = where + error; return false; };
    if (! object.is_object())
    {
        error = where + "not an object";
        return false;
    }
    long long input = 0, condition = 0, channels = 0, headSize = 0;
    if (! ReadRequired (object, "input_size", 1, nam::kMaxChannels, input, error)
        || ! ReadRequired (object, "condition_size", 1, nam::kMaxChannels, condition, error)
        || ! ReadRequired (object, "channels", 1, nam::kMaxChannels, channels, error))
        return fail();
    array.inputSize = (int) input;
    array.conditionSize = (int) condition;
    array.channels = (int) channels;

    // The head: head_size and head_bias, or the newer head object with a kernel of 1.
    const auto headObject = object.find ("head");
    // A "head" that is absent, null or not an object leads to the classic keys. If it is an
    // object, "head_size" and "head_bias" are not looked at.
    if (headObject != object.end() && headObject->is_object())
    {
        // The range 1..1 makes this a check only: an absent kernel counts as 1, another size is
        // refused, and the value is not kept.
        long long kernel = 1;
        if (! ReadRequired (*headObject, "out_channels", 1, nam::kMaxChannels, headSize, error)
            || ! ReadCount (*headObject, "kernel_size", 1, 1, 1, kernel, error)
            || ! ReadBool (*headObject, "bias", false, array.headBias, error))
            return fail();
    }
    else if (! ReadRequired (object, "head_size", 1, nam::kMaxChannels, headSize, error)
             || ! ReadBool (object, "head_bias", false, array.headBias, error))
    {
        return fail();
    }
    array.headSize = (int) headSize;

    const auto dilations = object.find ("dilations");
    // An empty list is refused too, so there is at least one layer for the checks that follow.
    if (dilations == object.end() || ! dilations->is_array() || dilations->empty() || dilations->size() > (std::size_t) nam::kMaxLayers)
    {
        error = where + "\"dilations\" is not a list of 1.." + std::to_string (nam::kMaxLayers) + " numbers";
        return false;
    }
    const std::size_t layers = dilations->size();

    // Kernel sizes: one for all layers, or one per layer; not both.
    const auto kernelSize = object.find ("kernel_size");
    const auto kernelSizes = object.find ("kernel_sizes");
    const bool hasSize = kernelSize != object.end() && ! kernelSize->is_null();
    const bool hasSizes = kernelSizes != object.end() && ! kernelSizes->is_null();
    // Equal flags mean that both keys are given or neither is; a null counts as not given.
    if (hasSize == hasSizes)
    {
        error = where + "give one of \"kernel_size\" and \"kernel_sizes\"";
        return false;
    }
    const Json& kernels = hasSize ? *kernelSize : *kernelSizes;
    // Only "kernel_sizes" must be a list. A list under "kernel_size" fails in the loop, where it
    // is not a whole number.
    if (hasSizes && (! kernels.is_array() || kernels.size() != layers))
    {
        error = where + "\"kernel_sizes\" does not give one size per layer";
        return false;
    }

    // Gating: the classic bool, or "none" / "gated" per array or per layer.
    bool gatedDefault = false;
    // Holds for every layer unless "gating_mode" is given, which then decides alone, even against
    // "gated": true.
    if (! ReadBool (object, "gated", false, gatedDefault, error))
        return fail();
    const auto gatingMode = object.find ("gating_mode");
    const auto activation = object.find ("activation");
    if (activation == object.end())
    {
        error = where + "\"activation\" is missing";
        return false;
    }

    for (std::size_t l = 0; l < layers; ++l)
    {
        nam::WaveNetLayerConfig layer;
        const Json& d = (*dilations)[l];
        // The range is tested on the long long, before the cast to int.
        if (! d.is_number_integer() || d.get<long long>() < 1 || d.get<long long>() > nam::kMaxDilation)
        {
            error = where + "dilation " + std::to_string (l) + " is not a whole number in 1.." + std::to_string (nam::kMaxDilation);
            return false;
        }
        layer.dilation = (int) d.get<long long>();
        // With a single size the same value is checked again for each layer, so its message names
        // no layer.
        const Json& k = hasSize ? kernels : kernels[l];
        if (! k.is_number_integer() || k.get<long long>() < 1 || k.get<long long>() > nam::kMaxKernel)
        {
            error = where + "the kernel size is not a whole number in 1.." + std::to_string (nam::kMaxKernel);
            return false;
        }
        layer.kernelSize = (int) k.get<long long>();

        layer.gated = gatedDefault;
        if (gatingMode != object.end() && ! gatingMode->is_null())
        {
            const Json* mode = nullptr;
            // The order matters: `mode` is still null if PerLayer fails, and the comparisons make
            // sense only for a string.
            if (! PerLayer (*gatingMode, layers, l, mode) || ! mode->is_string()
                || (*mode != "none" && *mode != "gated"))
            {
                error = where + "\"gating_mode\" is not \"none\" or \"gated\" for every layer";
                return false;
            }
            layer.gated = *mode == "gated";
        }
        const Json* act = nullptr;
        if (! PerLayer (*activation, layers, l, act))
        {
            error = where + "\"activation\" does not give one per layer";
            return false;
        }
        // Read separately for each layer, so layers of one array may have different activations.
        if (! ReadActivation (*act, layer.activation, error))
            return fail();
        array.layers.push_back (layer);
    }

    // Newer keys are read only in the forms that keep the classic layer.
    const auto sameAsChannels = [&] (const Json& v) { return v.is_number_integer() && v.get<long long>() == channels; };
    // An object without "active" counts as active and one without "groups" as ungrouped, so an
    // empty object passes.
    const auto activeOneGroup = [] (const Json& v) {
        return v.is_object() && (! v.contains ("active") || v["active"] == true) && (! v.contains ("groups") || OneGroup (v["groups"]));
    };
    // These keys change the arithmetic or the weight layout of a layer. Reading a model while
    // ignoring one of them would give wrong sound or a wrong weight count, so an unsupported value
    // stops the load and the message names the key.
    if (! CheckClassic (object, "bottleneck", sameAsChannels, error) || ! CheckClassic (object, "layer1x1", activeOneGroup, error)
        || ! CheckClassic (object, "head1x1", Inactive, error) || ! CheckClassic (object, "groups_input", OneGroup, error)
        || ! CheckClassic (object, "groups_input_mixin", OneGroup, error)
        || ! CheckClassic (object, "secondary_activation", [] (const Json& v) { return v == "Sigmoid" || (v.is_object() && v.value ("type", "") == "Sigmoid"); }, error)
        || ! CheckClassic (object, "slimmable", [] (const Json&) { return false; }, error))
        return fail();
    // A block under one of these keys must say "active": false, or be absent or null.
    for (const char* film : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                              "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
        if (! CheckClassic (object, film, Inactive, error))
            return fail();
    return true;
}

// Reads the arrays one after another, checks each against the one before, adds up the history they
// need, and compares the weight count last, since it depends on the whole layout.
std::string BuildWaveNet (const Json& config, const std::vector<float>& weights, double rate, std::unique_ptr<nam::DSP>& model)
{
    std::string error;
    const auto layers = config.find ("layers");
    if (layers == config.end() || ! layers->is_array() || layers->empty() || layers->size() > (std::size_t) nam::kMaxLayerArrays)
        return "\"layers\" is not a list of 1.." + std::to_string (nam::kMaxLayerArrays) + " layer arrays";
    // Refuses any value other than null: neither a head at this level nor a separate condition
    // network is supported.
    const auto whole = [] (const Json&) { return false; };
    if (! CheckClassic (config, "head", whole, error) || ! CheckClassic (config, "condition_dsp", whole, error))
        return error;

    std::vector<nam::WaveNetArrayConfig> arrays (layers->size());
    long long history = 0;
    for (std::size_t j = 0; j < arrays.size(); ++j)
    {
        if (! ReadLayerArray ((*layers)[j], j, arrays[j], error))
            return error;
        const auto& a = arrays[j];
        // The chain: the raw input feeds array 0 and conditions every array; each later array
        // takes the previous one's output and starts its head sum from the previous head.
        const std::string where = "layer array " + std::to_string (j) + ": ";
        // The condition is the raw input itself, which has one channel.
        if (a.conditionSize != 1)
            return where + "\"condition_size\" is " + std::to_string (a.conditionSize) + ", not 1";
        if (j == 0 && a.inputSize != 1)
            return where + "\"input_size\" is " + std::to_string (a.inputSize) + ", not 1";
        // For example, array 0 with 16 channels and a head size of 8 must be followed by an array
        // with "input_size" 16 and "channels" 8.
        if (j > 0 && a.inputSize != arrays[j - 1].channels)
            return where + "\"input_size\" does not match the channels of the array before";
        if (j > 0 && a.channels != arrays[j - 1].headSize)
            return where + "\"channels\" does not match the head size of the array before";
        // A layer keeps d * (K - 1) past samples of all its channels, plus spare columns. With 16
        // channels, d = 512 and K = 3 that is 16 * (1024 + spare) values.
        for (const auto& l : a.layers)
            history += (long long) a.channels * (l.dilation * (l.kernelSize - 1) + nam::kHistorySpareColumns);
    }
    // The head of the last array is the model's output, which is one channel.
    if (arrays.back().headSize != 1)
        return "the last layer array's head is not one channel";
    // The layers may each be within their limits and still need too much together, so the sum is
    // bounded before the model is built.
    if (history > nam::kMaxHistoryValues)
        return "the model's history needs more than " + std::to_string (nam::kMaxHistoryValues) + " values";
    // Taken before the arrays are moved into the model below.
    const long long expected = nam::WaveNet::WeightCount (arrays);
    if ((long long) weights.size() != expected)
        return CountMismatch (expected, weights.size());
    model = std::make_unique<nam::WaveNet> (std::move (arrays), weights, rate);
    return {};
}

// The two sizes alone fix the layout, so the weight count follows from them. "input_size" must be
// given and must be 1; it is not passed on.
std::string BuildLstm (const Json& config, const std::vector<float>& weights, double rate, std::unique_ptr<nam::DSP>& model)
{
    std::string error;
    long long input = 0, hidden = 0, layers = 0;
    if (! ReadRequired (config, "input_size", 1, 1, input, error) || ! ReadRequired (config, "hidden_size", 1, nam::kMaxHiddenSize, hidden, error)
        || ! ReadRequired (config, "num_layers", 1, nam::kMaxLayers, layers, error))
        return error;
    const long long expected = nam::Lstm::WeightCount ((int) hidden, (int) layers);
    if ((long long) weights.size() != expected)
        return CountMismatch (expected, weights.size());
    model = std::make_unique<nam::Lstm> ((int) hidden, (int) layers, weights, rate);
    return {};
}

// Checks the config as BuildWaveNet does, with one activation for all blocks. Unlike the others,
// the constructor can still refuse the weights.
std::string BuildConvNet (const Json& config, const std::vector<float>& weights, double rate, std::unique_ptr<nam::DSP>& model)
{
    std::string error;
    long long channels = 0, groups = 1;
    bool batchNorm = false;
    nam::Activation activation;
    // "groups" may be absent or 1; the value is read only to refuse grouped convolutions, which
    // would have fewer weights.
    if (! ReadRequired (config, "channels", 1, nam::kMaxChannels, channels, error) || ! ReadBool (config, "batchnorm", false, batchNorm, error)
        || ! ReadCount (config, "groups", 1, 1, 1, groups, error))
        return error;
    // Tested first because config is const, and operator[] then needs an existing key.
    if (! config.contains ("activation"))
        return "\"config\" has no \"activation\"";
    if (! ReadActivation (config["activation"], activation, error))
        return error;
    const auto list = config.find ("dilations");
    if (list == config.end() || ! list->is_array() || list->empty() || list->size() > (std::size_t) nam::kMaxLayers)
        return "\"dilations\" is not a list of 1.." + std::to_string (nam::kMaxLayers) + " numbers";
    std::vector<int> dilations;
    long long history = 0;
    for (const auto& d : *list)
    {
        if (! d.is_number_integer() || d.get<long long>() < 1 || d.get<long long>() > nam::kMaxDilation)
            return "a dilation is not a whole number in 1.." + std::to_string (nam::kMaxDilation);
        dilations.push_back ((int) d.get<long long>());
        // The kernel size is 2, so the past is the dilation itself: 8 channels with dilations 1,
        // 2, 4 need 8 * (7 + 3 * spare). Block 0 has a single input channel but is counted with
        // `channels`, so the sum is an upper bound.
        history += channels * (d.get<long long>() + nam::kHistorySpareColumns);
    }
    if (history > nam::kMaxHistoryValues)
        return "the model's history needs more than " + std::to_string (nam::kMaxHistoryValues) + " values";
    const long long expected = nam::ConvNet::WeightCount ((int) channels, (int) dilations.size(), batchNorm);
    if ((long long) weights.size() != expected)
        return CountMismatch (expected, weights.size());
    auto built = std::make_unique<nam::ConvNet> ((int) channels, dilations, batchNorm, activation, weights, rate, error);
    // A batch norm that does not fold into finite numbers is reported through `error`; the object
    // exists by then but must not be handed on.
    if (! error.empty())
        return error;
    model = std::move (built);
    return {};
}

// Takes the weights by value because it cuts, reverses and then moves them into the model.
std::string BuildLinear (const Json& config, std::vector<float> weights, double rate, std::unique_ptr<nam::DSP>& model)
{
    std::string error;
    long long field = 0;
    bool withBias = false;
    if (! ReadRequired (config, "receptive_field", 1, nam::kMaxReceptiveField, field, error) || ! ReadBool (config, "bias", false, withBias, error))
        return error;
    const long long expected = field + (withBias ? 1 : 0);
    if ((long long) weights.size() != expected)
        return CountMismatch (expected, weights.size());
    // Read before the bias is cut off, and the cut comes before the reversal; otherwise the bias
    // would end up as the first tap. A file with 1, 2, 3, 9 and a field of 3 gives the taps 3, 2,
    // 1 and the bias 9.
    const float bias = withBias ? weights.back() : 0.0f;
    weights.resize ((std::size_t) field);
    // The file's first tap meets the current sample; the FIR keeps its taps oldest first.
    std::reverse (weights.begin(), weights.end());
    model = std::make_unique<nam::Linear> ((int) field, std::move (weights), bias, rate);
    return {};
}

// Checks what the architectures share, then hands the config and weights to the builder for the
// kind. The levels are applied at the end, in one place for the four kinds.
std::string BuildPublic (const Json& file, const std::string& kind, const Json& config, std::unique_ptr<nam::DSP>& model)
{
    std::string error = CheckOneChannel (config, "in_channels", "out_channels");
    if (! error.empty())
        return error;
    double rate = -1.0;
    if (! ReadRate (file, rate, error))
        return error;

    // Metadata: any key may be absent or null.
    Levels levels;
    // The levels are a child object in this form, with the unit in two of the key names. A file
    // without metadata leaves them unset.
    const auto metadata = file.find ("metadata");
    if (metadata != file.end() && ! metadata->is_null())
    {
        if (! metadata->is_object())
            return "\"metadata\" is not an object";
        if (! levels.Read (*metadata, "loudness", "input_level_dbu", "output_level_dbu", error))
            return error;
    }

    // Looked up before the weights, so an unknown name is reported without walking a long list. It
    // also lets the last branch below stand for "Linear".
    static const char* const known[] = { "WaveNet", "LSTM", "ConvNet", "Linear" };
    if (std::find (std::begin (known), std::end (known), kind) == std::end (known))
        return "unknown architecture \"" + kind + "\"";

    std::vector<float> weights;
    if (! ReadWeights (file, weights, error))
        return error;
    // A general cap; the exact count is checked by the builder for the kind.
    if (weights.size() > (std::size_t) nam::kMaxWeights)
        return "the model has more than " + std::to_string (nam::kMaxWeights) + " weights";

    std::unique_ptr<nam::DSP> built;
    if (kind == "WaveNet")
        error = BuildWaveNet (config, weights, rate, built);
    else if (kind == "LSTM")
        error = BuildLstm (config, weights, rate, built);
    else if (kind == "ConvNet")
        error = BuildConvNet (config, weights, rate, built);
    else
        error = BuildLinear (config, std::move (weights), rate, built);
    // On an error `built` is still empty, so this must come before the levels are applied.
    if (! error.empty())
        return error;
    levels.ApplyTo (*built);
    model = std::move (built);
    return {};
}

// Checks the keys both forms have in common. From here on the builders can rely on `config` being
// an object.
std::string Build (const Json& file, std::unique_ptr<nam::DSP>& model)
{
    if (! file.is_object())
        return "the file is not a JSON object";
    std::string error;
    // A placeholder: ReadVersion sets it whenever it returns true.
    Form form = Form::Own;
    if (! ReadVersion (file, form, error))
        return error;
    const auto architecture = file.find ("architecture");
    if (architecture == file.end() || ! architecture->is_string())
        return "\"architecture\" is missing or not a text";
    const auto config = file.find ("config");
    if (config == file.end() || ! config->is_object())
        return "\"config\" is missing or not an object";
    const auto kind = architecture->get<std::string>();
    return form == Form::Own ? BuildOwnForm (file, kind, *config, model) : BuildPublic (file, kind, *config, model);
}
} // namespace nam_model_loader_detail

namespace nam
{
// Returns an empty text on success. The model is cleared first, so a caller who passes in an old
// one does not keep it after a failure.
std::string ParseModel (const void* data, std::size_t size, std::unique_ptr<DSP>& model)
{
    model.reset();
    if (size > kMaxModelFileBytes)
        return "the file is larger than 100 MB";
    const auto* begin = static_cast<const char*> (data);
    // Without exceptions: a syntax error gives a discarded value. Nesting is bounded by the
    // parser's own limits only, so very deep input is refused before it is parsed.
    int depth = 0;
    // A rough scan that only counts brackets; whether they match is left to the parser. 64 levels
    // pass and the 65th is refused.
    for (std::size_t i = 0; i < size; ++i)
    {
        // Brackets inside texts must not count, so a quote skips to its closing partner. A
        // backslash skips the character after it, which keeps an escaped quote from ending the
        // text early.
        const char c = begin[i];
        if (c == '[' || c == '{')
        {
            if (++depth > 64)
                return "the JSON is nested too deeply";
        }
        else if (c == ']' || c == '}')
        {
            // Stray closing brackets may take the depth below zero; the parser then reports the
            // syntax error.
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
    // The null is the unused parser callback, and false turns exceptions off, which makes the test
    // for a discarded value necessary.
    const auto file = nlohmann::json::parse (begin, begin + size, nullptr, false);
    if (file.is_discarded())
        return "the file is not valid JSON";
    return nam_model_loader_detail::Build (file, model);
}

std::string ReadModelFile (const std::filesystem::path& path, std::unique_ptr<DSP>& model)
{
    model.reset();
    // Copied element by element because u8string gives a string of char8_t from C++20 on; the
    // bytes stay UTF-8 for the message.
    const auto u8 = path.u8string();
    const std::string shown (u8.begin(), u8.end());
    // Refused before anything is read: a model file is a few megabytes at most.
    std::error_code failed;
    const auto bytesOnDisk = std::filesystem::file_size (path, failed);
    // If the size cannot be found, loading goes on: a missing file fails at the open below, and
    // ParseModel checks the size of what was read.
    if (! failed && bytesOnDisk > kMaxModelFileBytes)
        return "the file is larger than 100 MB";
    // Binary mode, so the bytes arrive without newline translation.
    std::ifstream stream (path, std::ios::binary);
    if (! stream)
        return "cannot read " + shown;
    // The extra parentheses around the first iterator keep this line from being taken as a
    // function declaration.
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return "cannot read " + shown;
    return ParseModel (bytes.data(), bytes.size(), model);
}
} // namespace nam
