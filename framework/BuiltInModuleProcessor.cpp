#include "framework/BuiltInModuleProcessor.h"

#include "framework/ModuleFactory.h"
#include "framework/MotherModuleAPI.h"

namespace built_in_module_processor_detail
{
constexpr int kBlankedParameterNames = 10;

void BlankParameterNames (MotherModuleAPI& mother, int slotIndex)
{
    ModuleAPI& main = mother;
    for (int i = 0; i < kBlankedParameterNames; ++i)
        main.SetParameterName (slotIndex, i, std::string());
}

const std::string& DescriptionFor (ProcessorNaming naming, const std::string& name, const std::string& description)
{
    return naming == ProcessorNaming::Single ? name : description;
}
} // namespace built_in_module_processor_detail

BuiltInModuleProcessor::BuiltInModuleProcessor (const char* className, ProcessorNaming naming, MotherModuleAPI& mother,
                                                const std::string& name, const std::string& descriptiveName,
                                                int slotIndex)
    : ModuleHostProcessor (mother, name,
                           built_in_module_processor_detail::DescriptionFor (naming, name, descriptiveName), slotIndex),
      processorClass (className)
{
    if (naming == ProcessorNaming::Single)
        built_in_module_processor_detail::BlankParameterNames (mother, slotIndex);
}

ThreadedBuiltInModuleProcessor::ThreadedBuiltInModuleProcessor (const char* className, ProcessorNaming naming,
                                                                MotherModuleAPI& mother, const std::string& name,
                                                                const std::string& descriptiveName, int slotIndex)
    : ThreadedModuleHostProcessor (
          mother, name, built_in_module_processor_detail::DescriptionFor (naming, name, descriptiveName), slotIndex),
      processorClass (className)
{
    if (naming == ProcessorNaming::Single)
        built_in_module_processor_detail::BlankParameterNames (mother, slotIndex);
}
