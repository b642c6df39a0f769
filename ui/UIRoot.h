#pragma once

#include <memory>

class RenderComponent;
class RenderSwitchComponent;
class TonvexaInterface;

// [message] Makes the UI root for the editor's content component (null editor: a root that
// serves no editor): a MainComponent with the program's views.
std::unique_ptr<RenderComponent> MakeUIRoot (TonvexaInterface& controller, RenderSwitchComponent* editor);
