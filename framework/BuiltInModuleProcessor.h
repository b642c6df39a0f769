#pragma once

// The per-kind module processors of the factory's table, as one class with a kind tag: each
// reports its own class name (GetProcessorClass) and the name and descriptive name of its row;
// everything else is the module host's. The threaded variant runs its module on a worker
// thread ("worker" + a process-wide number).

#include "framework/ModuleHostProcessor.h"

#include <string>

// How a kind names its processor.
enum class ProcessorNaming
{
    Single, // one name, also the descriptive name; the slot's ten parameter names blanked again
    Two     // name and descriptive name
};

class BuiltInModuleProcessor : public ModuleHostProcessor
{
public:
    // [loader or message] Single form: `name` is also the descriptive name and the slot's ten
    // parameter names are blanked once more; two-name form: name and description as given.
    BuiltInModuleProcessor (const char* processorClass, ProcessorNaming naming, ModuleAPI& mother,
                            const std::string& name, const std::string& descriptiveName, int slotIndex);

    // [any] The class name of the kind ("DelayProcessor", ...).
    const char* GetProcessorClass() const noexcept { return processorClass; }

private:
    const char* processorClass;
};

class ThreadedBuiltInModuleProcessor : public ThreadedModuleHostProcessor
{
public:
    ThreadedBuiltInModuleProcessor (const char* processorClass, ProcessorNaming naming, ModuleAPI& mother,
                                    const std::string& name, const std::string& descriptiveName, int slotIndex);

    const char* GetProcessorClass() const noexcept { return processorClass; }

private:
    const char* processorClass;
};
