#include "framework/StateLine.h"

#include "framework/LoadData.h"
#include "framework/ScriptedProcessor.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <string>

bool WriteStateLine (ByteBuffer& out, JUCEVSTHostProcessor& processor)
{
    juce::MemoryOutputStream stream;
    processor.SaveState (stream);
    if (stream.getDataSize() == 0)
        return false;
    // The base-64 alphabet holds no double quote, so the text stands between quotes as it is.
    const std::string text = juce::MemoryBlock (stream.getData(), stream.getDataSize()).toBase64Encoding().toStdString();
    out.AppendKeyString ((std::string (kStateLineKey) + " : ").c_str(), ("\"" + text + "\"").c_str(), true);
    return true;
}

bool ReadStateLine (const PatchNode* settings, juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (settings == nullptr)
        return false;
    const std::string text = settings->GetString (kStateLineKey, true);
    // The count before the '.' sizes the block: it may not claim more bytes than the
    // characters after it encode (six bits each), so a damaged line cannot ask for gigabytes.
    const auto dot = text.find ('.');
    if (dot == std::string::npos || dot == 0 || dot > 9)
        return false;
    for (size_t i = 0; i < dot; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    const auto claimed = std::stoull (text.substr (0, dot));
    if (claimed > (text.size() - dot - 1) * 6 / 8 + 1)
        return false;
    if (! bytes.fromBase64Encoding (juce::String (text)))
    {
        bytes.reset();
        return false;
    }
    return bytes.getSize() > 0;
}

bool LoadStateLine (JUCEVSTHostProcessor& processor, const LoadData& data)
{
    juce::MemoryBlock bytes;
    if (! ReadStateLine (data.settings, bytes))
        return false;
    return processor.LoadState (bytes.getData(), (int) bytes.getSize()) != 0;
}

void RestoreState (JUCEVSTHostProcessor& processor, const LoadData& data)
{
    if (data.state != nullptr)
        (void) processor.LoadState (data.state, data.stateSize);
    else
        (void) LoadStateLine (processor, data);
}
