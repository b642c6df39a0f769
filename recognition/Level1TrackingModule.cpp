#include "recognition/Level1TrackingModule.h"

#include "recognition/BaseTrackerModule.h"

std::string Level1TrackingModule::PolyphonySelector::GetItemText (int index)
{
    return BaseTrackerModule::PolyphonySelector::Label (index);
}

void Level1TrackingModule::PolyphonySelector::Set (int index)
{
    voiceCount.exchange (index + 1, std::memory_order_relaxed);
}

int Level1TrackingModule::PolyphonySelector::Get()
{
    return voiceCount.load (std::memory_order_relaxed) - 1;
}
