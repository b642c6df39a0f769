#pragma once

#include <cstddef>
#include <memory>
#include <string>

class ArchiveFileTree;
class DedoridPlayer;
struct ModuleAPI;

// Helpers of the controller's patch model (app/TonvexaInterfacePatch.cpp).

// A path that is absolute on either platform: a leading '/' or '\', or a drive letter and
// ':'. [any]
bool isAbsolutePatchPath (const std::string& text);

// The MINI patch of the instrument kind: "QUELLOR MINI" (20), "CORDARO MINI" (30), else
// "TONVEXA MINI". [any]
std::string GetMiniPatchName (ModuleAPI& api);

// The tracker module of an instrument kind ("Tonvexa 3" for the guitar and unknown kinds). [any]
std::string trackerModuleName (int instrumentKind);

// The archive held in zstd-compressed host-state bytes; null when the bytes are not zstd or
// do not start with the archive header. [any]
std::shared_ptr<ArchiveFileTree> readArchiveFromMemory (const void* bytes, size_t length);

// The patch name stored in a host-state archive: an absolute path's file name without its
// extension, a text of ASCII letters, digits and blanks as it is, anything else "Default". [any]
std::string patchArchiveName (const std::string& nameOrPath);

// A patch change on a player [loader]: asks the audio thread to fade out, gives it 50 ms, then
// holds the player lock until destroyed. End commits the stored parameters, gives the audio
// thread up to about 20 ms to take them (less when no audio runs) and lifts the fade.
class PatchChange
{
public:
    explicit PatchChange (DedoridPlayer& player);
    ~PatchChange();

    PatchChange (const PatchChange&) = delete;
    PatchChange& operator= (const PatchChange&) = delete;

    // Answers `result`.
    bool End (bool result);

private:
    DedoridPlayer& player;
    bool audioRuns; // whether the audio thread had processed the player when the change began
};
