#pragma once

class PatchNode;
class FileTree;

// What a module is constructed and restored from: its settings node in the patch (may be
// absent), the patch's file tree (may be absent) and an optional saved state block. Nothing is
// owned; everything outlives the module's construction and Load call.
struct LoadData
{
    const PatchNode* settings = nullptr;
    FileTree* files = nullptr;
    const void* state = nullptr;
    int stateSize = 0;
};
