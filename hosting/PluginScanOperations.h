#pragma once

// The steps of a plug-in scan that the console scan and the scanner share: screening the
// plug-in folders, picking the next plug-in without a cache file, validating one plug-in into
// its cache file, and the product family's own-plug-in test.
//
// The cache lives in the data folder's "Plugins": "screening.txt" (key and identifier lines of
// the last screening) and one "<key>.txt" per tried plug-in: empty (or at most 4 characters)
// when it failed or crashed, else the plug-in's description as XML.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

// The word the product family's plug-in names share, and one edition word per product: a
// plug-in whose name holds the shared word and one edition word is the family's own.
constexpr const char* kProductFamilySharedWord = "Korvane";
constexpr const char* kProductEditionWords[] = { "Tonvexa", "Quellor", "Cordaro", "Serinth", "Plenwire" };

// The characters a cache key keeps; all others are dropped.
constexpr const char* kPluginKeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+";

// [any] Whether the name holds the family's shared word and one edition word (letter case
// respected).
bool isOwnProductPlugin (const juce::String& name);

// [any] The cache key of a plug-in: format name, "_", and the file name without extension,
// reduced to kPluginKeyAlphabet.
juce::String FormPluginKey (const juce::String& formatName, const juce::String& identifier);

// [any] A screening table: keys compared ignoring letter case, in the order first set.
juce::StringPairArray MakeScreeningTable();

// [any] Sets key to identifier in the table; a key present in another letter case keeps its
// place and takes the new identifier.
void SetScreeningEntry (juce::StringPairArray& table, const juce::String& key, const juce::String& identifier);

// [any] The screening table of a "screening.txt" text (key line, identifier line, each ended
// by "\n"): pairs with an empty key are passed over, a last key without an identifier line is
// dropped.
juce::StringPairArray ParseScreeningText (const juce::String& text);

// [any but audio] With `clean`: deletes the cache folder and reports it. Else screens the VST
// and VST3 plug-ins of the custom folder (the formats' default locations when empty) into the
// table and "screening.txt" and answers the report. The VST format is given only ".so" files
// outside ".vst3" bundles. Stops screening when the abort flag is set.
juce::String screenPluginFolders (bool clean, const juce::String& customFolder, juce::StringPairArray& table,
                                  const std::atomic<uint8_t>* abort = nullptr);

// [any but audio] The first screened plug-in without a cache file, as {key, identifier}; two
// empty texts when every key has one. Keys in `skip` (their cache file could not be made) are
// passed over. Without the cache folder: an empty key.
std::pair<juce::String, juce::String> nextUnscannedPlugin (const juce::StringPairArray& table,
                                                           const juce::StringArray& skip = {});

// [message] Fills the description with the first class the VST3 format finds in the file;
// leaves it unchanged when there is none or the format throws.
void describeVST3File (const juce::String& identifier, juce::PluginDescription& description);

// What ValidatePluginFile did with the cache file.
enum class PluginValidation
{
    written,        // the description's XML was written
    notOpened,      // no description: the file keeps what it held
    cacheNotMade,   // the empty cache file could not be created: the plug-in was not touched
};

// [any but audio] Validates one plug-in into its cache file "<key>.txt": the file is created
// empty before the plug-in is touched, and receives the description's XML (declaration first,
// CR LF) after a successful validation. Messages for the user go through `post`. A VST3 file is
// described on the message thread (waitForExecutionOnMainThread).
PluginValidation ValidatePluginFile (const juce::String& key, const juce::String& identifier,
                                     const std::function<void (const juce::String&)>& post);
