#include "app/ExternalModuleFactory.h"

#include "app/ModuleFactory.h"
#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "framework/ExternalModuleProcessor.h"
#include "patch/AppDataFolder.h"

#include <filesystem>
#include <memory>
#include <system_error>

namespace external_module_factory_detail
{
namespace fs = std::filesystem;

// The data folder's trees whose files arrive from outside: downloaded repositories and unpacked
// patch archives.
constexpr const char* kUntrustedTrees[] = { "Patches", "Temp" };

bool IsListed (DedoridEngine& engine, const juce::String& path)
{
    for (int kind = 0; kind < DedoridEngine::numPluginKinds; ++kind)
        for (const auto& type : engine.GetPluginList (kind).getTypes())
            if (type.pluginFormatName == ExternalModuleProcessor::kFormat && type.fileOrIdentifier == path)
                return true;
    return false;
}

// Whether `path` is `root` or lies below it, compared part by part (both already resolved).
bool IsWithin (const fs::path& path, const fs::path& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
    {
        if (r->empty())
            continue; // the empty part a trailing separator leaves
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}
} // namespace external_module_factory_detail

std::string CheckModuleLibraryLocation (DedoridEngine& engine, const juce::String& path)
{
    namespace detail = external_module_factory_detail;
    namespace fs = std::filesystem;
    if (! detail::IsListed (engine, path))
        return "not listed as a module library in the plug-in lists";
    const std::string text = path.toStdString();
    if (! path.startsWithChar ('/'))
        return "not an absolute path";
    if (! path.endsWith (".so"))
        return "not a \".so\" file";

    std::error_code error;
    if (! fs::is_regular_file (fs::path (text), error))
        return fs::exists (fs::path (text), error) ? "not a regular file" : "no such file";
    // Both the path as written (".." parts folded) and the file it resolves to (symbolic links
    // followed) must lie outside the trees: a link can lead neither out of one nor into one.
    const auto written = fs::path (text).lexically_normal();
    const auto resolved = fs::canonical (fs::path (text), error);
    if (error)
        return "the path cannot be resolved: " + error.message();
    const fs::path dataFolder (getAppDataFolder (""));
    for (const char* tree : detail::kUntrustedTrees)
    {
        const auto root = (dataFolder / tree).lexically_normal();
        const auto resolvedRoot = fs::weakly_canonical (root, error);
        if (error)
            return "the data folder cannot be resolved: " + error.message();
        if (detail::IsWithin (written, root) || detail::IsWithin (resolved, resolvedRoot))
            return std::string ("refused: it lies in the data folder's \"") + tree + "\" folder";
    }
    return {};
}

VSTHostProcessor* CreateExternalModuleProcessor (const ModuleRequest& request)
{
    const auto& path = request.path;
    auto processor = std::make_unique<ExternalModuleProcessor> (request.mother, path.toStdString(), request.slot);
    auto cause = CheckModuleLibraryLocation (request.engine, path);
    if (cause.empty())
        cause = processor->Open (request.loadData);
    if (! cause.empty())
    {
        request.mother.Log ("Could not load module library " + path.toStdString() + ": " + cause, true);
        const auto& name = request.description.name;
        const std::string shown = name.isNotEmpty() ? name.toStdString() : processor->GetName();
        request.mother.PostNotification ("Plugin " + shown + " could not be loaded");
    }
    return processor.release();
}
