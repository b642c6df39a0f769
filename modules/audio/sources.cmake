# Sources of modules/audio/, listed one per line.
target_sources(tonvexa_core PRIVATE
    modules/audio/MixerModule.cpp
    modules/audio/PanelWidgets.cpp
    # Expression controls that write the block's deep buffer; note and level effects.
    modules/audio/expression/DeepExpressionModules.cpp
    # The scripted harmonic effects on their shared engine, and the sound-stage preview.
    modules/audio/expression/ScriptedEffect.cpp
    modules/audio/expression/ScriptedEffectModule.cpp
    modules/audio/expression/ExpressorScript.cpp
    modules/audio/expression/DeepExpressorModule.cpp
    modules/audio/expression/DeepHarmonicEQModule.cpp
    modules/audio/expression/DurezodureModule.cpp
    # The ATK effect family (delay, chorus, flanger) on its own per-sample delay lines.
    modules/audio/effects/dsp/DelayLines.cpp
    modules/audio/effects/dsp/IirFilters.cpp
    modules/audio/effects/ATKEffect.cpp
    modules/audio/effects/ATKDelayModule.cpp
    modules/audio/effects/FlangerModule.cpp
    modules/audio/effects/ATKChorusModule.cpp
    modules/audio/effects/OverdriveModule.cpp
    modules/audio/effects/ZidudIdezGainProcessor.cpp
    modules/audio/effects/ZidudIdezModule.cpp
    modules/audio/effects/DynamicsModule.cpp
    modules/audio/effects/GainModule.cpp
    modules/audio/effects/LatencyMeasureModule.cpp
    # Pitch shifters: the grain stretcher under BungeeShifter, the output stage's slot, the
    # string stretcher, and the "Pitch Shifter" module with its dormant string-stretcher twin.
    modules/audio/pitch/GrainStretcher.cpp
    modules/audio/pitch/BungeeShifter.cpp
    modules/audio/pitch/PitchShifterSlot.cpp
    modules/audio/pitch/MonoStretcher.cpp
    modules/audio/pitch/PitchKnob.cpp
    modules/audio/pitch/BungeeModule.cpp
    modules/audio/pitch/MonoStretcherModule.cpp
    # Neural amp: model layer, processor, tone stacks, gate and the module.
    modules/audio/amp/nam/NamDSP.cpp
    modules/audio/amp/nam/NamModels.cpp
    modules/audio/amp/nam/NamConvolutional.cpp
    modules/audio/amp/nam/NamModelLoader.cpp
    modules/audio/amp/nam/ResamplingContainer.cpp
    modules/audio/amp/ResamplingNAM.cpp
    modules/audio/amp/NAMProcessor.cpp
    modules/audio/amp/Biquad.cpp
    modules/audio/amp/ToneStack.cpp
    modules/audio/amp/AmpSetup.cpp
    modules/audio/amp/PreAmpModule.cpp
    modules/audio/amp/IirHilbert.cpp
    modules/audio/amp/ResonatorPitchAnalyzer.cpp
    modules/audio/amp/UnthreadedResonatorTracker.cpp
    modules/audio/amp/ResonatorBands.cpp
    modules/audio/amp/Braskel4Module.cpp
    modules/audio/amp/Braskel4ModulePanel.cpp
    modules/audio/amp/NoiseGate.cpp
    modules/audio/amp/NAMPimpl.cpp
    modules/audio/amp/NAMModule.cpp
    modules/audio/amp/NAMModulePanel.cpp
    # Small Audio Models: the model and its file, the analysis, the sources, and RevOvovu.
    modules/audio/sam/SmallAudioModel.cpp
    modules/audio/sam/SmallAudioModelAnalysis.cpp
    modules/audio/sam/InstrumentSources.cpp
    modules/audio/sam/RevOvovuModule.cpp
    modules/audio/sam/RevOvovuModulePanel.cpp
    modules/audio/convolution/Convolver.cpp
    modules/audio/convolution/ConvolverModule.cpp
    modules/audio/convolution/ConvolverModulePanel.cpp
    modules/audio/convolution/ConvolverProcessor.cpp
    modules/audio/convolution/CubicSpline.cpp
    modules/audio/convolution/ImpulseResponseBuffers.cpp
    modules/audio/convolution/ImpulseResponseFile.cpp
    modules/audio/convolution/ImpulseResponsePlayer.cpp
    modules/audio/convolution/ImpulseResponseSeeds.cpp
    modules/audio/convolution/NoiseImpulseResponse.cpp
    modules/audio/convolution/NonlinearLadder.cpp
    modules/audio/convolution/PartitionedConvolver.cpp
    modules/audio/convolution/ReverbModule.cpp
    modules/audio/convolution/ReverbModulePanel.cpp
    modules/audio/convolution/ReverbSynthesis.cpp
)
# The neural amp models' block products run on the worker for every block: at -O2 whatever the
# build type (a per-file option also keeps them out of the unity batches).
set_source_files_properties(modules/audio/amp/nam/NamModels.cpp modules/audio/amp/nam/NamConvolutional.cpp
    modules/audio/amp/nam/NamDSP.cpp PROPERTIES COMPILE_OPTIONS -O2)
