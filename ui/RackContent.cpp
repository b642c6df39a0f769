// The program's rows of the rack's content views. The modules view and the graph view plug
// their constructors in here (and the graph view its flag of the UI root); until then the rack
// shows its background, its overlays and a single module when the patch asks for one.

#include "ui/Rack.h"

const RackContentMakers& ProgramRackContentMakers()
{
    static const RackContentMakers makers = [] {
        RackContentMakers table;
        // modulesView: the modules view.
        // graphView: the graph view.
        // graphViewFlag: the root's graph-view flag.
        return table;
    }();
    return makers;
}
