# Sources of modules/sampler/, listed one per line.
target_sources(tonvexa_core PRIVATE
    modules/sampler/ExsBank.cpp
    modules/sampler/NoteSeriesBank.cpp
    modules/sampler/OpenSamplerBank.cpp
    modules/sampler/SampleBank.cpp
    modules/sampler/SampleBankFiles.cpp
    modules/sampler/SfzBank.cpp
    modules/sampler/SampleGroupLoader.cpp
    modules/sampler/SampleRegionAudio.cpp
    modules/sampler/SpectralFingerprint.cpp
    modules/sampler/FingerprintList.cpp
    modules/sampler/SpectralArchiveExport.cpp
    modules/sampler/MediaModule.cpp
    modules/sampler/MediaModulePanel.cpp
    modules/sampler/MediaModulePlayer.cpp
    modules/sampler/BackingMediaModule.cpp
    modules/sampler/LoopMediaModule.cpp
    modules/sampler/SFZSamplerModule.cpp
    modules/sampler/SamplerLadderFilter.cpp
    modules/sampler/SFZSamplerModuleVoices.cpp
    modules/sampler/SamplerInputFollower.cpp
    modules/sampler/SamplerLayerRow.cpp
    modules/sampler/SFZSamplerModulePanel.cpp
)
