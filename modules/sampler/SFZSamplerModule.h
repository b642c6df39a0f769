#pragma once

// The sampler module. Its layer groups are declared here first: a group is a bank group made
// playable by the group loader (modules/sampler/SampleGroupLoader.h); the module's voices,
// layers and panel join this class.

#include "modules/sampler/SampleBank.h"

class SFZSamplerModule
{
public:
    // A bank group loaded into a layer: the bank group's label and regions, whose audio the
    // group owns. Held by shared ownership from a layer; voices only refer to its regions.
    struct Group : SampleGroup
    {
        Group() = default;
        explicit Group (const SampleGroup& bankGroup) : SampleGroup (bankGroup) {}
    };
};
