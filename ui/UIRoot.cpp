/*
 * Hands the caller sole ownership of a new MainComponent, typed as RenderComponent.
 */
#include "ui/UIRoot.h"

#include "ui/MainComponent.h"

std::unique_ptr<RenderComponent> MakeUIRoot (TonvexaInterface& controller, RenderSwitchComponent* editor)
{
    return std::make_unique<MainComponent> (controller, editor);
}
