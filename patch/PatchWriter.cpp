/*
 * Builds the text of a patch from a PatchWriterSource and stores it in a FileTree.
 * writePatchToTree drives the work: it opens the asset folder, then joins the block of slot 34,
 * the blocks of the modules in the chain layout and those of slots 32 and 33. Each block comes
 * from writeModuleNode, which asks the source for the name and settings. One indentation level
 * travels by reference through these calls, and writeModuleNode puts it back after raising it.
 */
#include "patch/PatchWriter.h"

#include "patch/ChainLayout.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"

#include <juce_core/juce_core.h>

namespace patch_writer_detail
{
void indent (std::string& text, int level)
{
    // Three blanks per level. The guard keeps a negative level from turning into a huge size_t
    // count.
    if (level > 0)
        text.append ((size_t) level * 3, ' ');
}

bool isBareChar (unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_';
}

// A quoted token ends at the next double quote, so one inside a name would cut it.
std::string withoutDoubleQuotes (const std::string& name)
{
    if (name.find ('"') == std::string::npos)
        return name;
    juce::Logger::writeToLog ("Patch writer: double quote in name written as ': " + juce::String::fromUTF8 (name.c_str()));
    std::string result = name;
    for (auto& c : result)
        if (c == '"')
            c = '\'';
    return result;
}

constexpr int settingsSlot = 34;
constexpr int extraSlots[] = { 32, 33 };
} // namespace patch_writer_detail

bool isAllDigits (const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string patchModuleNameText (const std::string& name)
{
    const auto clean = patch_writer_detail::withoutDoubleQuotes (name);
    bool bare = true;
    // "Lead 2" stays bare, while "Amp-2" gets quotes. A non-ASCII letter brings quotes too,
    // because its UTF-8 bytes lie outside the accepted ranges.
    for (char c : clean)
        bare = bare && patch_writer_detail::isBareChar ((unsigned char) c);
    return bare ? clean : "\"" + clean + "\"";
}

std::string writeModuleNode (int slot, PatchWriterSource& source, bool hasProcessor, FileTree* assets, int& level,
                             bool deep)
{
    std::string text;
    patch_writer_detail::indent (text, level);
    const std::string name = hasProcessor ? source.GetName (slot) : std::string ("None");
    text += "host " + std::to_string (slot) + " : " + patchModuleNameText (name) + "\n";
    patch_writer_detail::indent (text, level);
    text += "{\n";
    if (hasProcessor)
    {
        ++level;
        ByteBuffer settings;
        if (source.SaveSettings (slot, settings, assets, deep))
            text += settings.FormatIndented (level);
        // The caller's level is changed directly, so without this step every later block would
        // move three blanks further in.
        --level;
    }
    patch_writer_detail::indent (text, level);
    text += "}\n";
    return text;
}

void writeChainLayoutNodes (const ChainLayout& node, PatchWriterSource& source, FileTree* assets, std::string& text,
                            int& level, bool deep)
{
    for (int i = 0; i < node.GetNumChildren(); ++i)
    {
        const auto& child = node.GetChild (i);
        // Id 0 marks a free record, so a lookup with it would match the first free slot instead of
        // a module.
        if (child.moduleId != 0)
        {
            // Records 0 to 99: modules the loader placed in slots 40 and up are written too.
            for (int record = 0; record < PatchWriterSource::slotCount; ++record)
            {
                // writePatchToTree writes these three slots itself; a match here would put them
                // into the text twice.
                if (record >= 32 && record <= 34)
                    continue;
                if (source.GetModuleId (record) == child.moduleId)
                {
                    if (source.HasProcessor (record))
                        text += writeModuleNode (record, source, true, assets, level, deep);
                    // The search ends at the first record with this id, even if its slot has no
                    // processor, so one layout node writes at most one block.
                    break;
                }
            }
        }
        writeChainLayoutNodes (child, source, assets, text, level, deep);
    }
}

void writePatchToTree (FileTree& tree, const std::string& patchName, PatchWriterSource& source, bool deep)
{
    std::string text = "\"" + patch_writer_detail::withoutDoubleQuotes (patchName) + "\" : Patch\n{\n";
    // Held until the end of the function, because the modules receive only the raw pointer.
    const auto assets = tree.OpenFolder (patchName, true);
    int level = 1;
    const int settings = patch_writer_detail::settingsSlot;
    // Slot 34 is written even when empty, as "None"; slots 32 and 33 below are left out when they
    // hold no processor.
    text += writeModuleNode (settings, source, source.HasProcessor (settings), assets.get(), level, deep);
    if (const auto layout = source.GetChainLayout())
    {
        const ChainLayout root (*layout);  // a private copy: the walk never sees a half-published tree
        writeChainLayoutNodes (root, source, assets.get(), text, level, deep);
    }
    for (int slot : patch_writer_detail::extraSlots)
        if (source.HasProcessor (slot))
            text += writeModuleNode (slot, source, true, assets.get(), level, deep);
    text += "}";
    tree.WriteFile (patchName + ".patch", text.data(), (int64_t) text.size());
}
