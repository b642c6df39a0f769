#pragma once

// Opening the parameter selector of a hosted plug-in's knob position. The selector is a list
// view of the user interface's floor, which module kinds cannot name: the UI root installs the
// maker once, and the module's panel opens the list through OpenParameterSelector when an empty
// knob position is clicked. Without a maker (tests and tools without a UI root) nothing opens.

struct ExternalVSTModule;
class RenderLoop;
class View;

// Makes the selector for knob position `knob` of `module`, over the module's plug-in parameters
// (none without a plug-in). Null when no view can be made.
using ParameterSelectorMaker = View* (*) (ExternalVSTModule& module, int knob, RenderLoop& loop);

// [message or gl] Installs the maker (null removes it).
void SetParameterSelectorMaker (ParameterSelectorMaker maker) noexcept;

// [gl] Makes the selector and hands it to the root; false when none was opened.
bool OpenParameterSelector (RenderLoop& loop, ExternalVSTModule& module, int knob);
