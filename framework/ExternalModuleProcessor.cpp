#include "framework/ExternalModuleProcessor.h"

#include "framework/DedoridModule.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"

#include <dlfcn.h>

#include <exception>

namespace external_module_processor_detail
{
// The text of an exception a library let out, or a stand-in for one that is not std::exception.
std::string WhatOf (const std::exception_ptr& error)
{
    try
    {
        std::rethrow_exception (error);
    }
    catch (const std::exception& e)
    {
        const char* what = e.what();
        return what != nullptr && *what != 0 ? std::string (what) : std::string ("exception without text");
    }
    catch (...)
    {
        return "exception of an unknown type";
    }
}
} // namespace external_module_processor_detail

ExternalModuleProcessor::ExternalModuleProcessor (ModuleAPI& mother, std::string libraryPath, int slotIndex)
    : ModuleHostProcessor (mother, LibraryFileName (libraryPath), kDescription, slotIndex),
      path (std::move (libraryPath))
{
}

ExternalModuleProcessor::~ExternalModuleProcessor()
{
    // The base destructors then delete the lock, close the library (ScriptedProcessor's
    // `library` field) and destroy the embedded API, which is declared before it.
    DestroyLibraryModule();
}

void ExternalModuleProcessor::DestroyLibraryModule() noexcept
{
    using Table = ScriptedFunctionTable;
    void* module = table.entries[Table::kModule];
    const auto destroy = table.As<Table::Destroy> (1);
    // The base class must find nothing left to destroy.
    table.entries[Table::kModule] = nullptr;
    table.entries[0] = nullptr;
    table.entries[1] = nullptr;
    try
    {
        if (destroy != nullptr)
            destroy (module); // also with no module: the library may have made other things
        else
            delete static_cast<DedoridModule*> (module);
    }
    catch (...)
    {
        const auto what = external_module_processor_detail::WhatOf (std::current_exception());
        api.Log ("Module library " + path + ": " + kDestroyExport + " threw: " + what, true);
    }
}

std::string ExternalModuleProcessor::Open (const LoadData& loadData)
{
    using Table = ScriptedFunctionTable;
    library = std::make_unique<juce::DynamicLibrary>();
    if (! library->open (juce::String::fromUTF8 (path.c_str())))
    {
        const char* reason = dlerror();
        return reason != nullptr ? std::string (reason) : std::string ("the library could not be opened");
    }

    table.entries[0] = library->getFunction (kCreateExport);
    table.entries[1] = library->getFunction (kDestroyExport);
    const auto create = table.As<Table::Create> (0);
    if (create == nullptr)
        return std::string ("no ") + kCreateExport + " export";

    // The library gets its own copy: what it changes there cannot reach the caller's record.
    LoadData forLibrary = loadData;
    void* module = nullptr;
    try
    {
        module = create (&api, &forLibrary);
    }
    catch (...)
    {
        return std::string (kCreateExport) + " threw: "
               + external_module_processor_detail::WhatOf (std::current_exception());
    }
    if (module == nullptr)
        return std::string (kCreateExport) + " gave no module";
    AttachModule (static_cast<DedoridModule*> (module));
    return {};
}

bool ExternalModuleProcessor::IsLibraryOpen() const noexcept
{
    return library != nullptr && library->getNativeHandle() != nullptr;
}

std::string ExternalModuleProcessor::LibraryFileName (const std::string& libraryPath)
{
    const auto separator = libraryPath.find_last_of ("\\/");
    return separator == std::string::npos ? libraryPath : libraryPath.substr (separator + 1);
}
