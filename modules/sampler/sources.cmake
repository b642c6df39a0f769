# Sources of modules/sampler/, listed one per line.
target_sources(tonvexa_core PRIVATE
    modules/sampler/ExsBank.cpp
    modules/sampler/NoteSeriesBank.cpp
    modules/sampler/OpenSamplerBank.cpp
    modules/sampler/SampleBank.cpp
    modules/sampler/SampleBankFiles.cpp
    modules/sampler/SfzBank.cpp
)
