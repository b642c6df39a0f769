#pragma once

#include "framework/Processor2.h"

// The common base of the engine and its players: fills the operations that Processor2
// leaves abstract with neutral answers. It has no data of its own.
class DedoridActor : public Processor2
{
public:
    DedoridActor() = default;
    ~DedoridActor() override = default;

    std::string GetName() override { return "actor"; }
    int GetNumPrograms() override { return 1; }
    std::string GetProgramName (int) override { return "default"; }
    void SetCurrentProgram (int) override {}
    int GetNumParameters() override { return 0; }
    std::string GetParameterName (int) override { return {}; }
    double GetParameterValue (int) override { return 0.0; }
    void SetParameterValue (int, double) override {}
    int LoadState (const void*, int) override { return 0; }
};
