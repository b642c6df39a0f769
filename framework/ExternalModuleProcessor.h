#pragma once

// A module processor whose module comes from a shared library outside the program. The library
// exports two C functions:
//
//     void* CreateMeridiaModule (ModuleAPI* api, LoadData* data); // a DedoridModule, or null
//     void DestroyMeridiaModule (void* module);                   // releases what create made
//
// The processor opens the library, keeps both functions in table entries 0 and 1, asks create
// for a module with its embedded host API and hosts the answer (entry 29) exactly like a
// built-in module. The library runs with the program's rights: whoever picks the path decides
// what code runs, so callers open only libraries the user listed (the module factory's rules).
//
// Teardown order: the library's destroy function runs first (the module's virtual destructor
// when the library has none), while the library is mapped and the embedded API still answers;
// then the processor's lock goes, then the library is closed, and the embedded API goes last.
//
// Threads: built and opened on a loader or the message thread, destroyed on the message thread
// (the engine's retired list): the library's initialisers, create, destroy and finalisers never
// run on the audio thread. Forwarding on the audio thread is ModuleHostProcessor's.

#include "framework/ModuleHostProcessor.h"

#include <string>

struct LoadData;

class ExternalModuleProcessor final : public ModuleHostProcessor
{
public:
    // The plug-in description format that names a module library.
    static constexpr const char* kFormat = "Meridia";
    static constexpr const char* kCreateExport = "CreateMeridiaModule";
    static constexpr const char* kDestroyExport = "DestroyMeridiaModule";
    static constexpr const char* kDescription = "description";

    // [loader or message] Named after the library file (LibraryFileName of the path), described
    // as "description"; clears the names of parameters 0..9 of the slot. Opens nothing yet: a
    // processor that is never opened stays without module, as one whose library failed.
    ExternalModuleProcessor (ModuleAPI& mother, std::string libraryPath, int slotIndex);
    // [message] Destroys the module (destroy export, else the virtual destructor), then the
    // library is closed, then the embedded API goes. An exception from the library's destroy
    // is caught and logged; the teardown goes on.
    ~ExternalModuleProcessor() override;

    // [loader or message] Opens the library at the path given to the constructor (a new handle;
    // a previous one is closed), looks up both exports into table entries 0 and 1 and, when
    // create exists, calls it with the embedded API and a copy of `loadData`, hosting what it
    // returns. Empty on success; otherwise the cause, and the processor stays without module:
    // the loader's own text, a missing create export, a create that gave no module, or the
    // exception a create threw (caught here, never passed on). Call it once.
    [[nodiscard]] std::string Open (const LoadData& loadData);

    // [any] The library's path as given.
    const std::string& GetLibraryPath() const noexcept { return path; }
    // [any] Whether a library is open now.
    bool IsLibraryOpen() const noexcept;

    // [any] The text after the last '\' or '/' ("C:\Modules\Tuner.dll" gives "Tuner.dll").
    static std::string LibraryFileName (const std::string& libraryPath);

private:
    // Runs the destroy export (or the module's destructor) once, catching what it throws.
    void DestroyLibraryModule() noexcept;

    std::string path;
};
