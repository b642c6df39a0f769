/*
 * Builds the two processor variants, which differ in their base class and share the choice of
 * descriptive name and the blanking of parameter names.
 */
#include "framework/BuiltInModuleProcessor.h"

namespace built_in_module_processor_detail
{
const std::string& DescriptionFor (ProcessorNaming naming, const std::string& name, const std::string& description)
{
    // Returns one of the caller's strings by reference, so the result lives only as long as the
    // arguments; the constructors pass it straight to the base.
    return naming == ProcessorNaming::Single ? name : description;
}
} // namespace built_in_module_processor_detail

// Keeps the className pointer, not a copy of the text, so the text must outlive the processor.
BuiltInModuleProcessor::BuiltInModuleProcessor (const char* className, ProcessorNaming naming, ModuleAPI& mother,
                                                const std::string& name, const std::string& descriptiveName,
                                                int slotIndex)
    : ModuleHostProcessor (mother, name,
                           built_in_module_processor_detail::DescriptionFor (naming, name, descriptiveName), slotIndex),
      processorClass (className)
{
    // The body runs after the base constructor, so any names set there are blanked too.
    if (naming == ProcessorNaming::Single)
        ClearParameterNames (mother, slotIndex);
}

ThreadedBuiltInModuleProcessor::ThreadedBuiltInModuleProcessor (const char* className, ProcessorNaming naming,
                                                                ModuleAPI& mother, const std::string& name,
                                                                const std::string& descriptiveName, int slotIndex)
    : ThreadedModuleHostProcessor (
          mother, name, built_in_module_processor_detail::DescriptionFor (naming, name, descriptiveName), slotIndex),
      processorClass (className)
{
    if (naming == ProcessorNaming::Single)
        ClearParameterNames (mother, slotIndex);
}
