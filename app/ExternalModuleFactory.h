#pragma once

// The module factory's step for descriptions of the format "Meridia": a module from a shared
// library outside the program, hosted by an ExternalModuleProcessor.
//
// Opening a library runs its code with the program's rights, and a description can come from a
// tampered plug-in cache file, a patch or a downloaded repository. So the factory opens a
// library only when its identifier is listed with the format "Meridia" in one of the engine's
// plug-in lists, is an absolute path to an existing regular file ending in ".so", and lies
// outside the data folder's "Patches" and "Temp" trees (where downloads and patch archives
// unpack). Otherwise, and when the library cannot be opened, has no create export or gives no
// module, the processor is returned without module (the patch line survives a re-save), the
// cause is logged ("Could not load module library <path>: <cause>") and the user is notified
// once ("Plugin <name> could not be loaded").

#include <juce_core/juce_core.h>

#include <string>

class DedoridEngine;
class VSTHostProcessor;
struct ModuleRequest;

// [loader or message] The processor for the request's description (identifier not empty),
// owned by the caller; never null.
VSTHostProcessor* CreateExternalModuleProcessor (const ModuleRequest& request);

// [loader or message] Empty when the factory may open the library at `path`; otherwise why not.
[[nodiscard]] std::string CheckModuleLibraryLocation (DedoridEngine& engine, const juce::String& path);
