// The program's table of the views the UI root makes. A row without a maker makes no view: the
// root then shows nothing there. A view's own work fills its row here.

#include "ui/ViewTable.h"

const ViewMakers& ProgramViewMakers()
{
    static const ViewMakers makers = [] {
        ViewMakers table;
        // writeAccessWarning: the data-folder warning page.
        // terms: the terms page with the instrument row.
        // rack: the rack.
        // preferences: the preferences menu.
        // audioDevices: the audio devices page.
        // modulePanel: a module's panel view.
        // pluginParameters: the generic parameter view of a built-in processor.
        return table;
    }();
    return makers;
}
