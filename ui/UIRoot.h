#pragma once

#include <memory>

class RenderComponent;
class RenderSwitchComponent;
class TonvexaInterface;

// [message] Makes the UI root for the editor's content component (null editor: a root that
// serves no editor). The root forwards the editor's services (shortcuts, text entry, the
// sprite server's state) and the audio settings dialog; it holds no views of its own.
std::unique_ptr<RenderComponent> MakeUIRoot (TonvexaInterface& controller, RenderSwitchComponent* editor);
