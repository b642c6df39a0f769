#pragma once

#include <string>

namespace juce
{
class File;
}

// The example MIDI-machine scripts: twelve machines and two libraries ("Helpers/Chords",
// "Helpers/Scales"), written as ".lua" files into the data folder's "RARERuzovirs".
struct BuiltInScript
{
    const char* name;  // may hold "/" (the libraries live in "Helpers")
    const char* text;
};

// The fourteen scripts in writing order. [any]
const BuiltInScript* builtInScripts (int& count);

// Writes folder/<name>.lua. With `replace` an existing file is deleted first (nothing is
// written when that fails); an existing file is otherwise kept, so a user's edits survive. [message]
void writeBuiltInScript (const juce::File& folder, const std::string& name, const std::string& text, bool replace);

// Writes every script into appDataFile ("RARERuzovirs"). [message]
void installBuiltInScripts (bool replace);
