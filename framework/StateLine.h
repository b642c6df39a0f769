#pragma once

// The state line: how a processor whose settings are a binary state block (the built-in
// synthesizers' programs, the chord wheel's key) keeps them in patch text. The block is
// written as one settings line, `state : "<bytes>"`, the bytes in the framework's base-64
// memory-block text (the byte count, '.', then the encoded bytes), and read back from the
// module's settings when the patch loads. A settings block without the line gives no state,
// so patches written before it existed load with the defaults.

#include <juce_core/juce_core.h>

class ByteBuffer;
class JUCEVSTHostProcessor;
class PatchNode;
struct LoadData;

// The key of the line.
inline constexpr const char* kStateLineKey = "state";

// [message] Writes the processor's state block as the state line; false (nothing written)
// when the block is empty.
bool WriteStateLine (ByteBuffer& out, JUCEVSTHostProcessor& processor);

// [loader or message] The bytes of the state line among the settings; false (bytes empty)
// without settings, without the line or when its text does not decode.
bool ReadStateLine (const PatchNode* settings, juce::MemoryBlock& bytes);

// [loader or message] The state line of the load data's settings through the processor's
// LoadState; false without one or when the processor refuses it.
bool LoadStateLine (JUCEVSTHostProcessor& processor, const LoadData& data);

// [loader or message] What a processor made with load data restores: the binary state block
// when there is one, else the state line.
void RestoreState (JUCEVSTHostProcessor& processor, const LoadData& data);
