#pragma once

#include <memory>
#include <string>

class ByteBuffer;
class FileTree;
struct ChainLayout;

// What the patch writer reads of a player: the processors in its host slots, their records'
// module ids and the chain layout snapshot. The program's adapter reads a DedoridPlayer
// without taking the player lock (PlayerPatchSource); tests give a small fixture.
class PatchWriterSource
{
public:
    static constexpr int slotCount = 100;

    virtual ~PatchWriterSource() = default;
    // Whether host slot n holds a processor.
    virtual bool HasProcessor (int slot) = 0;
    // The processor's name (what follows "host <n> : ").
    virtual std::string GetName (int slot) = 0;
    // The processor's settings save into `out`, with the asset folder and the deep flag;
    // true when it wrote settings.
    virtual bool SaveSettings (int slot, ByteBuffer& out, FileTree* assets, bool deep) = 0;
    // Module id of slot record n (0 when free).
    virtual int GetModuleId (int record) = 0;
    // The current chain layout (null when there is none).
    virtual std::shared_ptr<const ChainLayout> GetChainLayout() = 0;
};

// Writes the whole patch into `tree`: the entry "<name>.patch" holding the patch text (slot
// 34 first, the chain layout's modules depth first, then slots 32 and 33), after opening the
// asset folder "<name>" that every module receives. [command or host-state thread]
void writePatchToTree (FileTree& tree, const std::string& patchName, PatchWriterSource& source, bool deep);

// The text of one module: "host <slot> : <name>", its block and its indented settings; an
// empty slot (`hasProcessor` false) is written as "None" with an empty block. `level` is the
// shared indentation level. [command or host-state thread]
std::string writeModuleNode (int slot, PatchWriterSource& source, bool hasProcessor, FileTree* assets, int& level,
                             bool deep);

// Appends the modules of a layout node's subtree, depth first. Each id is looked up in slot
// records 0 to 99 (32 to 34 are written separately); ids without a slot write nothing, but
// their children are still visited. [command or host-state thread]
void writeChainLayoutNodes (const ChainLayout& node, PatchWriterSource& source, FileTree* assets, std::string& text,
                            int& level, bool deep);

// The name as written after "host <n> : ": bare when it holds only ASCII letters, digits,
// spaces and '_', otherwise in double quotes. A double quote inside is written as "'", since
// a quoted token has no escape. [any]
std::string patchModuleNameText (const std::string& name);

// True when the text is not empty and holds only the digits 0-9. [any]
bool isAllDigits (const std::string& text);
