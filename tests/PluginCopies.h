#pragma once

// Copies of the built test plug-ins under other names, for the scan's folder fixtures.

#include <juce_core/juce_core.h>

namespace tonvexa::test
{
// Copies a plug-in (a VST3 bundle folder or a VST2 library) to `to`. A bundle's library is
// renamed after the bundle, as the VST3 format looks it up by that name.
inline bool CopyPluginAs (const juce::File& from, const juce::File& to)
{
    to.getParentDirectory().createDirectory();
    if (! from.isDirectory())
        return from.copyFileTo (to);
    if (! from.copyDirectoryTo (to))
        return false;
    bool renamed = true;
    for (const auto& library : to.getChildFile ("Contents/x86_64-linux").findChildFiles (juce::File::findFiles, false, "*.so"))
        renamed = library.moveFileTo (library.getSiblingFile (to.getFileNameWithoutExtension() + ".so")) && renamed;
    return renamed;
}
} // namespace tonvexa::test
