/*
 * Saves and restores the chosen file and the link on parameter 0, handing the loading of paths to
 * MediaModule. Load takes the settings children in their stored order and treats "file" and
 * "enable" independently, so either may be missing; of several "file" children the last one's path
 * stays in currentFile.
 */
#include "modules/sampler/BackingMediaModule.h"

#include "framework/LoadData.h"
#include "framework/ModulationNode.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "patch/PatchParser.h"

BackingMediaModule::BackingMediaModule (ModuleAPI& api, juce::AudioFormatManager& formatsToUse, const LoadData& data)
    : MediaModule (api, formatsToUse)
{
    // The answer can be dropped because Load returns true on every path. During construction this
    // call reaches this class's Load, not an override further down.
    if (data.settings != nullptr)
        (void) Load (data);
    std::string kind = kResourceFolder;
    RefreshFileLists (kind, {}, false);
}

BackingMediaModule::~BackingMediaModule() = default;

bool BackingMediaModule::SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep)
{
    if (storedParameters != nullptr && (*storedParameters)[0].type == ModulationNode::Link)
        SaveParameterCable (out, "enable", 0);
    return SaveFile (out, files, deep, {}, kFileSizeLimit);
}

bool BackingMediaModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return true;
    ModulationNode defaultNode;
    defaultNode.Init (ModulationNode::Scalar);
    for (const auto& child : data.settings->children)
    {
        if (child == nullptr)
            continue;
        if (child->name == "file")
        {
            const std::string path = ResolveFile (child.get(), data.files, kRestoreFolder, {});
            // Same two steps as LoadFile, with the base loader named explicitly.
            currentFile = path;
            MediaModule::LoadFile (path);
            std::string kind = kResourceFolder;
            RefreshFileLists (kind, {}, true);
        }
        else if (child->name == "enable")
            LoadParameterCable (*this, *child, 0, defaultNode);
    }
    return true;
}

void BackingMediaModule::LoadFile (const std::string& path)
{
    currentFile = path;
    MediaModule::LoadFile (path);
}
