#include "livetracks/LiveTrack.h"

void AnnotateLiveTrack(LiveTrack&)
{
    // The annotation passes run here, in the order the header gives; until they exist a worker
    // pass only moves notes in and performs edits.
}
