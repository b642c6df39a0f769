// The factory's table: one row per processor the factory can build, in the first tier's order,
// then the second tier, then the rows that only the format and identifier-shape steps reach.
// A row without a maker is listed but answers "isn't available"; a module's own work plugs its
// constructor into its row here.

#include "app/ModuleFactory.h"
#include "app/ExternalModuleFactory.h"
#include "app/MotherModuleAPI.h"
#include "engine/DedicatedInputDevice.h"
#include "engine/DedoridEngine.h"
#include "hosting/CodeModule.h"
#include "hosting/ExternalVSTProcessor.h"

#include "framework/DedoridModule.h"
#include "modules/audio/MixerModule.h"
#include "modules/audio/amp/NAMModule.h"
#include "modules/audio/sam/RevOvovuModule.h"
#include "patch/AppDataFolder.h"
#include "modules/audio/amp/PreAmpModule.h"
#include "modules/audio/convolution/ConvolverModule.h"
#include "modules/audio/convolution/ReverbModule.h"
#include "modules/audio/effects/ATKChorusModule.h"
#include "modules/audio/effects/ATKDelayModule.h"
#include "modules/audio/effects/DynamicsModule.h"
#include "modules/audio/effects/FlangerModule.h"
#include "modules/audio/effects/OverdriveModule.h"
#include "modules/audio/effects/ZidudIdezModule.h"
#include "modules/audio/effects/GainModule.h"
#include "modules/audio/effects/LatencyMeasureModule.h"
#include "modules/audio/expression/DeepExpressionModules.h"
#include "modules/audio/expression/DeepExpressorModule.h"
#include "modules/audio/expression/DurezodureModule.h"
#include "modules/audio/pitch/BungeeModule.h"
#include "framework/ChainModule.h"
#include "framework/PatchSettingsModule.h"
#include "modules/midi/ArpeggiatorModule.h"
#include "modules/midi/BassFilterModule.h"
#include "modules/midi/ChordShifterModule.h"
#include "modules/midi/ChordWheelProcessor.h"
#include "modules/midi/ChromaticModule.h"
#include "modules/midi/KeyboardModule.h"
#include "modules/midi/LegatoModule.h"
#include "modules/midi/AudioDeviceModule.h"
#include "modules/midi/MIDIControlModule.h"
#include "modules/midi/MIDIDeviceModule.h"
#include "modules/midi/MIDIOutputProcessor.h"
#include "modules/midi/ModulatorsModule.h"
#include "modules/midi/XYPadModule.h"
#include "modules/midi/MIDITroubleshootModule.h"
#include "modules/midi/NetworkModule.h"
#include "modules/midi/PitchFilterModule.h"
#include "modules/midi/PolyTunerModule.h"
#include "modules/midi/RetuningModule.h"
#include "modules/midi/ScaleFilterModule.h"
#include "modules/midi/SequencerModule.h"
#include "modules/midi/ShredderModule.h"
#include "modules/midi/StrikeFilterModule.h"
#include "modules/midi/StringFilterModule.h"
#include "modules/midi/StringRetuningModule.h"
#include "modules/midi/SustainModule.h"
#include "modules/midi/TransposeModule.h"
#include "modules/midi/VibratoModule.h"
#include "modules/sampler/BackingMediaModule.h"
#include "modules/script/LuaModule.h"
#include "render/RenderLoop.h"
#include "ui/browser/HeaderPluginSelectorView.h"
#include "modules/sampler/LoopMediaModule.h"
#include "modules/sampler/LooperModule.h"
#include "modules/sampler/RecorderBackingMediaModule.h"
#include "modules/sampler/SFZSamplerModule.h"
#include "modules/synth/DX10SynthModule.h"
#include "modules/synth/JX10SynthModule.h"
#include "modules/synth/DeepSawModule.h"
#include "modules/synth/StringsModule.h"
#include "modules/synth/Synth.h"
#include "modules/synth/VALadderModule.h"
#include "modules/synth/WernerMoogModule.h"
#include "recognition/Aerivo3Module.h"
#include "recognition/ExternalTrackerModule.h"
#include "recognition/HexTracker2Module.h"
#include "recognition/HexTrackerModule.h"
#include "recognition/PlenwireModule.h"
#include "recognition/Quellor3Module.h"
#include "recognition/Serinth1Module.h"
#include "recognition/Tonvexa2Module.h"
#include "recognition/Tonvexa31Module.h"

namespace module_factory_table_detail
{
// The builders below take their switches as a run of adjacent bools, so a swapped pair would still
// compile. These names mark each switch that is on, and a plain false marks one that is off. The
// Chain row, for example, passes kSlot, false, false, kLoadData, false: slot on, engine off,
// description off, load data on, threaded off.
constexpr bool kSlot = true;
constexpr bool kEngine = true;
constexpr bool kDescription = true;
constexpr bool kLoadData = true;
constexpr bool kThreaded = true;

// Short forms for the naming column, so that a row fits on a few lines. Rows with Single naming in
// this table have nullptr as their descriptive name, while rows with Two may give one, leave it as
// an empty string, or pass nullptr for a value that depends on the request.
constexpr ProcessorNaming A = ProcessorNaming::Single;
constexpr ProcessorNaming B = ProcessorNaming::Two;
// Short forms for the tier column. The first two tiers are keyed by plain names and may carry
// aliases; the Route rows are keyed by FactoryRoute constants and carry no aliases.
constexpr FactoryTier T1 = FactoryTier::BuiltIn;
constexpr FactoryTier T2 = FactoryTier::Second;
constexpr FactoryTier R = FactoryTier::Route;

// A module-host row: processor class, naming and names, arguments beyond the module's API.
ModuleFactoryRow Row (FactoryTier tier, const char* key, std::vector<const char*> aliases, const char* processorClass,
                      ProcessorNaming naming, const char* name, const char* descriptiveName, bool slot, bool engine,
                      bool description, bool loadData, bool threaded = false, ModuleMaker module = {})
{
    // The braces fill the row by position, and that order differs from the parameter order: tier
    // comes first as a parameter but third in the row, after key and aliases. A new field in
    // ModuleFactoryRow has to be matched here and in ProcessorRow. The closing empty braces leave
    // the processor maker unset, so a row built here can carry a module maker at most.
    return { key,    std::move (aliases), tier,     processorClass, naming,   name,
             descriptiveName, slot,       engine,   description,    loadData, threaded,
             std::move (module), {} };
}

// A row whose processor is more than a module host (or not one at all).
ModuleFactoryRow ProcessorRow (FactoryTier tier, const char* key, std::vector<const char*> aliases,
                               const char* processorClass, const char* name, const char* descriptiveName, bool slot,
                               bool engine, bool description, bool loadData, ProcessorMaker processor = {})
{
    // The counterpart of Row: naming is fixed to Two, threaded is fixed to false and the module
    // maker stays empty, so a row built here can carry a processor maker at most. The maker
    // receives just the request, with no ModuleAPI, because it creates the whole processor instead
    // of a module to be placed inside a host.
    return { key,   std::move (aliases), tier,     processorClass, ProcessorNaming::Two, name, descriptiveName,
             slot,  engine,              description, loadData,    false,                {},   std::move (processor) };
}

// A script module; its commands open the module browser with a header over its chain.
DedoridModule* MakeLuaModule (ModuleAPI& api, const ModuleRequest& r)
{
    // The opener is a static member shared by all script modules, so it is set before the
    // constructor runs and is already in place for the new module. Setting it again on each build
    // stores the same function. The lambda captures nothing and gets the host API, loop and chain
    // from its caller, so it doesn't depend on this request staying alive.
    LuaModule::browserOpener = [] (ModuleAPI& hostApi, RenderLoop& loop, const ChainLayout* chain) {
        loop.OpenView (new HeaderPluginSelectorView (hostApi, loop, chain, 3));
    };
    // The path is handed over as a std::string and the load data goes with it. Both the "Lua" row
    // and the Script route row use this maker, so a change here affects both ways of building a
    // script module.
    return new LuaModule (api, r.path.toStdString(), r.loadData);
}

// Builds the table by value in the order the rows are pushed. Makers are only stored here, not
// called, so filling the table constructs no module and needs no engine. Add a new row inside the
// section of its tier, since the sections follow one another in the finished vector.
std::vector<ModuleFactoryRow> MakeRows()
{
    std::vector<ModuleFactoryRow> rows;
    // Leaves room for somewhat more than the rows pushed below, which avoids reallocations while
    // the table fills. It is not a limit: going past it costs another allocation and nothing else.
    rows.reserve (90);
    // Shorthand for the commonest first-tier row: Single naming, no descriptive name, and slot,
    // description and threaded all off. The caller chooses just the engine and load-data switches.
    // Leaving out the maker gives a listed row that can't be built. A row that needs another
    // switch has to call Row directly, as Chain does for its slot and Neural Amp for its thread.
    auto single = [&rows] (const char* key, std::vector<const char*> aliases, const char* processorClass,
                           const char* name, bool engine, bool loadData, ModuleMaker maker = {}) {
        // The aliases and the maker arrive by value and are moved on, so the strings' vector and
        // the stored callable are not copied again on their way through Row. The row itself is
        // then moved into the vector.
        rows.push_back (Row (T1, key, std::move (aliases), processorClass, A, name, nullptr, false, engine, false,
                             loadData, false, std::move (maker)));
    };
    // The same shorthand for first-tier rows with Two naming. The descriptive name has to be
    // written out even when it repeats the name: VA Ladder passes "VA Ladder" twice, while Looper
    // passes an empty string. These are different values in the row, so one shouldn't be replaced
    // by the other as a tidy-up.
    auto two = [&rows] (const char* key, std::vector<const char*> aliases, const char* processorClass, const char* name,
                        const char* descriptiveName, bool engine, bool loadData, ModuleMaker maker = {}) {
        rows.push_back (Row (T1, key, std::move (aliases), processorClass, B, name, descriptiveName, false, engine,
                             false, loadData, false, std::move (maker)));
    };

    // --- first tier --------------------------------------------------------------------------
    rows.push_back (Row (T1, "Chain", {}, "ChainProcessor", A, "Chain", nullptr, kSlot, false, false, kLoadData, false,
                         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             // Pushed through Row because the slot switch is on, which the two
                             // shorthands can't express.
                             return new ChainModule (api, r.loadData);
                         }));
    // Takes the named function instead of a lambda, because the Script route row further down
    // needs exactly the same construction.
    single ("Lua", {}, "LuaProcessor", "Lua", false, kLoadData, MakeLuaModule);
    single ("Dynamics", {}, "DynamicsProcessor", "Dynamics", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new DynamicsModule (api, r.loadData); });
    single ("Chromatic", {}, "ChromaticProcessor", "Chromatic", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new ChromaticModule (api, r.loadData); });
    single ("Vibrato", {}, "VibratoProcessor", "Vibrato", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new VibratoModule (api, r.loadData); });
    single ("Sequencer", {}, "SequencerProcessor", "Sequencer", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new SequencerModule (api, r.loadData); });
    single ("Arpeggiator", {}, "ArpeggiatorProcessor", "Arpeggiator", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new ArpeggiatorModule (api, r.loadData); });
    single ("Shredder", {}, "ShredderProcessor", "Shredder", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new ShredderModule (api, r.loadData); });
    two ("Looper", {}, "LooperProcessor", "Looper", "", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
             // The format manager comes from r.engine even though the row's engine switch is off.
             // The switch is a value in the row and doesn't restrict what a maker can reach
             // through the request, so don't read it as a list of what the maker uses.
             return new LooperModule (api, r.engine.GetAudioFormatManager(), r.loadData);
         });
    single ("Legato", {}, "LegatoProcessor", "Legato", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new LegatoModule (api, r.loadData); });
    single ("Patch Settings", {}, "PatchSettingsProcessor", "Patch Settings", kEngine, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                // The engine is the first argument here and the API the second, the reverse of the
                // other modules in this table that take both.
                return new PatchSettingsModule (r.engine, api, r.loadData);
            });
    single ("Keyboard", {}, "KeyboardProcessor", "Keyboard", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new KeyboardModule (api, r.loadData); });
    // The alias is the longer "MIDI Controller", while the processor's name is the same as the
    // key. Elsewhere, as in the Sustain row, the alias is the processor's name, so key, alias and
    // name have to be checked one by one when a row is renamed.
    single ("MIDI Control", { "MIDI Controller" }, "MIDIControlProcessor", "MIDI Control", kEngine, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new MIDIControlModule (api, r.engine, r.loadData);
            });
    single ("Modulators", { "Modulation" }, "ModulatorsProcessor", "Modulators", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new ModulatorsModule (api, r.loadData); });
    // The request parameter is left unnamed because the constructor takes nothing but the API,
    // which fits the load-data switch being off.
    two ("VA Ladder", {}, "VALadderProcessor", "VA Ladder", "VA Ladder", false, false,
         [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* { return new VALadderModule (api); });
    // Key, processor class and module class have three unrelated names here: "RADU Rizoro",
    // "SynthFilterProcessor" and WernerMoogModule. A search for one of them won't lead to the
    // others except through this row.
    two ("RADU Rizoro", {}, "SynthFilterProcessor", "RADU Rizoro", "RADU Rizoro", false, false,
         [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* { return new WernerMoogModule (api); });
    // The piano is a processor in its own right, so it goes through ProcessorRow and its maker
    // returns a VSTHostProcessor. Key and alias differ only in letter case, and the alias is
    // spelled exactly like the processor's name.
    rows.push_back (ProcessorRow (T1, "mda Piano", { "MDA Piano" }, "PianoSynth", "MDA Piano", "Piano", false, false,
                                  false, kLoadData, [] (const ModuleRequest& r) -> VSTHostProcessor* {
                                      return new PianoSynth (r.loadData);
                                  }));
    // Built in the same way as the piano. Three spellings are in play: the key "mda ePiano", the
    // alias and processor name "MDA E-Piano", and the descriptive name "E-Piano/Rhodes".
    rows.push_back (ProcessorRow (T1, "mda ePiano", { "MDA E-Piano" }, "EPianoSynth", "MDA E-Piano", "E-Piano/Rhodes",
                                  false, false, false, kLoadData, [] (const ModuleRequest& r) -> VSTHostProcessor* {
                                      return new EPianoSynth (r.loadData);
                                  }));
    // The key keeps the "mda" form, while the alias and the processor's name are both "JX10 AM
    // Synth". The DX10 row below follows the same pattern with "DX10 FM Synth".
    single ("mda JX10", { "JX10 AM Synth" }, "JX10Processor", "JX10 AM Synth", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new JX10SynthModule (api, r.loadData); });
    single ("mda DX10", { "DX10 FM Synth" }, "DX10Processor", "DX10 FM Synth", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new DX10SynthModule (api, r.loadData); });
    single ("String Filter", {}, "StringFilterProcessor", "String Filter", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new StringFilterModule (api, r.loadData);
            });
    single ("Mute Open Strings", {}, "OpenStringsFilterProcessor", "Mute Open Strings", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new OpenStringsFilterModule (api, r.loadData);
            });
    // Auto Bassist and Auto Melody share BassFilterModule and differ in the mode passed to its
    // constructor, Bass here and Melody in the next row. A change to that class therefore reaches
    // both rows.
    single ("Auto Bassist", { "Bass Filter" }, "BassFilterProcessor", "Auto Bassist", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new BassFilterModule (api, BassFilterModule::Bass, r.loadData);
            });
    single ("Auto Melody", {}, "MelodyFilterProcessor", "Auto Melody", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new BassFilterModule (api, BassFilterModule::Melody, r.loadData);
            });
    single ("Pitch Filter", { "Note Filter" }, "PitchFilterProcessor", "Pitch Filter", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new PitchFilterModule (api, r.loadData);
            });
    single ("Scale Filter", {}, "ScaleFilterProcessor", "Scale Filter", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new ScaleFilterModule (api, r.loadData);
            });
    single ("Strike Filter", {}, "StrikeFilterProcessor", "Strike Filter", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new StrikeFilterModule (api, r.loadData);
            });
    // Here the key is "Sustain", while the processor's name is "Sustainer", which is also listed
    // as the alias. Transpose below is arranged the same way with "Transposer".
    single ("Sustain", { "Sustainer" }, "SustainProcessor", "Sustainer", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new SustainModule (api, r.loadData); });
    // Constructs the same class with the same arguments as the Sustain row. The two rows differ in
    // key, alias, processor class and name, so nothing in the constructor call tells the module
    // which row it came from.
    single ("Freeze", {}, "FreezeProcessor", "Freeze", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new SustainModule (api, r.loadData); });
    single ("Transpose", { "Transposer" }, "TransposeProcessor", "Transposer", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new TransposeModule (api, r.loadData); });
    single ("String Retuning", { "String Tuning" }, "StringRetuningProcessor", "String Retuning", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new StringRetuningModule (api, r.loadData);
            });
    single ("Chord Shifter", {}, "ChordShifterProcessor", "Chord Shifter", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                return new ChordShifterModule (api, r.loadData);
            });
    // The constructor takes the API alone, so the request goes unused even though the row's
    // load-data switch is on. The switch belongs to the row and the constructor arguments to the
    // maker; changing one doesn't change the other.
    two ("XY Pad", {}, "XYPadProcessor", "XY Pad", "XY Pad", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* { return new XYPadModule (api); });
    single ("Retuning", { "Microtonal" }, "RetuningProcessor", "Retuning", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new RetuningModule (api, r.loadData); });
    single ("Code", {}, "CodeProcessor", "Code", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new CodeModule (api, r.loadData); });
    two ("Test Synth", {}, "StringsProcessor", "Test Synth", "Test Synth", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* { return new StringsModule (api); });
    // The load-data switch is off, yet the maker still passes r.loadData to the module. As with XY
    // Pad, the row's switch and the maker's arguments are set independently.
    single ("Poly Tuner", {}, "PolyTunerProcessor", "Poly Tuner", false, false,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new PolyTunerModule (api, r.loadData); });
    // A processor of its own like the two pianos, so the maker gets no ModuleAPI. The descriptive
    // name is an empty string.
    rows.push_back (
        ProcessorRow (T1, "Chord Wheel", {}, "ChordWheelProcessor", "Chord Wheel", "", false, false, false, kLoadData,
                      [] (const ModuleRequest& r) -> VSTHostProcessor* { return new ChordWheelProcessor (r.loadData); }));
    // The main guitar tracker: mode 10 (guitar), worker thread.
    single ("Tonvexa 2", { "Tonvexa 3" }, "Tonvexa3Processor", "Tonvexa 3", kEngine, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                // The numbers in the names don't line up: the key is "Tonvexa 2" and the class
                // Tonvexa2Module, while the alias, the processor class and the name all say 3. The
                // key and the alias are separate strings, so renaming one leaves the other as it
                // was.
                return new Tonvexa2Module (api, r.engine, 10, true, r.loadData);
            });
    // The "Flash" guitar tracker: its whole analysis on the engine audio thread.
    single ("Tonvexa 3.1", {}, "Tonvexa31Processor", "Tonvexa 3.1", false, false,
            [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* {
                // The lowest frequency comes from the module's own constant, so the row doesn't
                // have to repeat a value that the tracker defines. The engine and load-data
                // switches are both off, and the maker uses nothing from the request.
                return new Tonvexa31Module (api, Tonvexa31Module::kLowestFrequency);
            });
    // The bass tracker: worker thread, dedicated input.
    two ("Quellor 3", { "Quellor 2" }, "Quellor3Processor", "Quellor 3", "", kEngine, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
             // The engine is passed by address here, as it is for Aerivo 3 and the two hexaphonic
             // trackers, while Tonvexa 2 and External Tracker take it by reference.
             return new Quellor3Module (api, &r.engine, r.loadData);
         });
    // The wind tracker: the 3.2 core on its worker thread.
    single ("Aerivo 3", {}, "Aerivo3Processor", "Aerivo 3", kEngine, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                // The load data is passed by address too, so the constructor gets a pointer to the
                // request's own data and not to a copy. That pointer is good only for as long as
                // the data it points to.
                return new Aerivo3Module (api, &r.engine, Aerivo3Module::kLowestFrequency, true, &r.loadData);
            });
    // The bowed-string tracker: worker thread.
    two ("Cordaro 3", { "Cordaro" }, "Serinth1Processor", "Cordaro 3", "", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
             // The class is Serinth1Module although the key and name say "Cordaro 3". The
             // worker-thread argument comes straight after the API because this tracker isn't
             // given the engine.
             return new Serinth1Module (api, true, r.loadData);
         });
    // The hexaphonic tracker: one string tracker per string on its worker thread.
    two ("Tonvexa 3 HEX", { "Tonvexa HEX" }, "HexGuitarProcessor", "Tonvexa 3 HEX", "", kEngine, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
             // As with Aerivo 3, both the engine and the load data go in by address, so the same
             // lifetime rule applies to the load-data pointer.
             return new HexTrackerModule (api, &r.engine, true, &r.loadData);
         });
    // The hexaphonic flash tracker: one 3.2 core per string on its worker thread.
    two ("Tonvexa 3 ZUV OREDA", {}, "HexGuitar31Processor", "Tonvexa 3 ZUV OREDA", "", kEngine, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
             // Unlike the hexaphonic row above, this constructor isn't given the load data,
             // although the row's load-data switch is on.
             return new HexTracker2Module (api, &r.engine, true);
         });
    two ("External Tracker", { "MIDI Instrument" }, "ExternalTrackerProcessor", "External Tracker", "", kEngine,
         kLoadData, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
             return new ExternalTrackerModule (api, r.engine, r.loadData);
         });
    // Don't match this row to its class by name. "Tonvexa Network" builds PlenwireModule, while
    // the second-tier row called "Plenwire" builds NetworkModule.
    two ("Tonvexa Network", {}, "PlenwireProcessor", "Tonvexa Network", "", false, false,
         [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* { return new PlenwireModule (api); });
    single ("Gain", {}, "GainProcessor", "Gain", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new GainModule (api, r.loadData); });
    single ("String Gain", {}, "StringGainProcessor", "String Gain", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new StringGainModule (api, r.loadData); });
    // Its device types come from the dedicated input's replaceable factory.
    single ("Audio Device", {}, "AudioDeviceProcessor", "Audio Device", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                // The type factory is set on the class, not on one object, so it has to come
                // before the constructor for the new module to find it in place. Each build sets
                // the same function again, which changes nothing after the first time.
                AudioDeviceModule::SetTypeFactory (&DedicatedInputDevice::MakeTypes);
                return new AudioDeviceModule (api, r.loadData);
            });
    // The sampler's module also gets the engine's audio format manager.
    single ("Sampler", {}, "SamplerProcessor", "Sampler", kEngine, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                // The empty second argument stands where the SoundFileSampler row passes r.path,
                // so a sampler built by name starts without a file path and gets the load data and
                // the format manager.
                return new SFZSamplerModule (api, {}, r.loadData, r.engine.GetAudioFormatManager());
            });
    single ("Overdrive", {}, "OverdriveProcessor", "Overdrive", false, false,
            [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* { return new OverdriveModule (api); });
    // Both names build the triode preamp (mode 1).
    two ("Tube Amp", { "Tube Amp (HQ)" }, "TubeAmpProcessor", "Tube Amp", "Tube Amp", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new PreAmpModule (api, 1, r.loadData); });
    // The model is chosen later (file selector or saved settings).
    rows.push_back (Row (T1, "Neural Amp", {}, "NAMProcessor", B, "Neural Amp", "Neural Amp", false, false, false,
                         kLoadData, kThreaded, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             // Passes an empty model path, where the NeuralAmpModel route row
                             // passes the path from the request. These two rows are the ones with
                             // the threaded switch on, which is why this one calls Row directly
                             // instead of using the shorthand.
                             return new NAMModule (api, {}, r.loadData);
                         }));
    two ("Delay", {}, "DelayProcessor", "Delay", "Delay", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new ATKDelayModule (api, r.loadData); });
    two ("Flanger", {}, "FlangerProcessor", "Flanger", "Flanger", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* { return new FlangerModule (api); });
    two ("Chorus", {}, "ChorusProcessor", "Chorus", "Chorus", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* { return new ATKChorusModule (api); });
    // The name says "Pitch Shifter", while the processor and module classes are called after
    // Bungee.
    single ("Pitch Shifter", {}, "BungeeProcessor", "Pitch Shifter", false, kLoadData,
            [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new BungeeModule (api, r.loadData); });
    two ("Swell", {}, "DeepSwellProcessor", "Swell", "Swell", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new DeepSwellModule (api, r.loadData); });
    two ("Harmonics", {}, "DeepHarmonicsProcessor", "Harmonics", "Harmonics", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new DeepHarmonicsModule (api, r.loadData); });
    two ("Whammy", {}, "DeepWhammyProcessor", "Whammy", "Whammy", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new DeepWhammyModule (api, r.loadData); });
    two ("Unison", {}, "DeepUnisonProcessor", "Unison", "Unison", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new DeepUnisonModule (api, r.loadData); });
    two ("Diza Ruvidarav", {}, "DeepExpressorProcessor", "Diza Ruvidarav", "Diza Ruvidarav", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new DeepExpressorModule (api, r.loadData); });
    // The module class is DeepSawModule, although the processor class is "DeepSynthProcessor" and
    // the name is "Braskel".
    two ("Braskel", {}, "DeepSynthProcessor", "Braskel", "Braskel", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new DeepSawModule (api, r.loadData); });
    two ("ZidudIdez", {}, "ZidudIdezProcessor", "ZidudIdez", "ZidudIdez", false, kLoadData,
         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new ZidudIdez::ZidudIdezModule (api, r.loadData); });

    // --- second tier -------------------------------------------------------------------------
    // The sound-stage preview reads the transport through the engine.
    rows.push_back (Row (T2, "Durezodure", {}, "DurezodureProcessor", B, "Durezodure", "Durezodure", false, kEngine,
                         false, false, false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             return new Durezodure::DurezodureModule (api, r.engine);
                         }));
    rows.push_back (Row (T2, "Latency Measure", {}, "LatencyMeasureProcessor", B, "Latency Measure", "", false, false,
                         false, false, false, [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* {
                             return new LatencyMeasureModule (api);
                         }));
    // The mixer reads its own slot from its host API.
    rows.push_back (Row (T2, "Mixer", {}, "MixerProcessor", B, "Mixer", "", kSlot, false, false, kLoadData, false,
                         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             return new Mixer::MixerModule (api, r.loadData);
                         }));
    // Also the format "Reverb" and the "Built-in" kind 100 identifiers.
    rows.push_back (Row (T2, "Reverb", {}, "ModuleHostProcessor", B, "Reverb", "Reverb", false, false, false, kLoadData,
                         false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             return new ReverbModule (api, r.loadData);
                         }));
    rows.push_back (Row (T2, "Recorder", {}, "RecorderProcessor", B, "Recorder", "", false, false, false, kLoadData,
                         false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             // The module is held by its concrete type so that StartTimer can be
                             // called on it before it is returned as a plain DedoridModule. The
                             // timer starts only after the constructor has finished, so its
                             // callback can't meet a half-built object.
                             auto* module = new RecorderBackingMediaModule (api, r.engine.GetAudioFormatManager(),
                                                                            r.loadData);
                             module->StartTimer();
                             return module;
                         }));
    // The media modules read through the engine's audio-format registry; their 1000 ms timer
    // starts once they are made.
    rows.push_back (Row (T2, "Backing Track", { "Media Player" }, "BackingTrackProcessor", B, "Backing Track", "", false,
                         false, false, kLoadData, false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             auto* module = new BackingMediaModule (api, r.engine.GetAudioFormatManager(), r.loadData);
                             module->StartTimer();
                             return module;
                         }));
    rows.push_back (Row (T2, "Backing Loop", {}, "BackingLoopProcessor", B, "Backing Loop", "", false, false, false, false,
                         false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             // This constructor gets no path, unlike the one in the Loop route
                             // row, which hands over the file from the request. The load-data
                             // switch is off and the maker passes no load data.
                             auto* module = new LoopMediaModule (api, r.engine.GetAudioFormatManager());
                             module->StartTimer();
                             return module;
                         }));
    rows.push_back (Row (T2, "MIDI Device", {}, "MIDIDeviceProcessor", A, "MIDI Device", nullptr, false, kEngine, false,
                         kLoadData, false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             // The load data comes before the engine here, the reverse of MIDI
                             // Control and External Tracker.
                             return new MIDIDeviceModule (api, r.loadData, r.engine);
                         }));
    // The fullest named row: slot, engine, description and load data are all on, and the processor
    // also takes the mother object from the request. It is built as a processor, so it reads these
    // from the request directly and not through a ModuleAPI.
    rows.push_back (ProcessorRow (T2, "MIDI Output", {}, "MIDIOutputProcessor", "MIDI Output", "", kSlot, kEngine,
                                  kDescription, kLoadData, [] (const ModuleRequest& r) -> VSTHostProcessor* {
                                      return new MIDIOutputProcessor (r.mother, r.engine, r.description, r.loadData,
                                                                      r.slot);
                                  }));
    // Starts from the MIDI output base's defaults every time: no load data.
    rows.push_back (Row (T2, "MIDI Troubleshooter", {}, "MIDITroubleshootProcessor", B, "MIDI Troubleshooter", "",
                         false, kEngine, kDescription, false, false,
                         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             return new MIDITroubleshootModule (api, r.engine, r.description);
                         }));
    // The other half of the crossed pair: the key "Plenwire" goes with NetworkModule and
    // "NetworkProcessor". The engine switch is on, but the module itself is constructed from the
    // API alone.
    rows.push_back (Row (T2, "Plenwire", {}, "NetworkProcessor", B, "Plenwire", "", false, kEngine, false, false, false,
                         [] (ModuleAPI& api, const ModuleRequest&) -> DedoridModule* { return new NetworkModule (api); }));

    // --- rows of the format and identifier-shape steps ---------------------------------------
    // Named by the library file; descriptive name "description".
    rows.push_back (ProcessorRow (R, FactoryRoute::ExternalLibrary, {}, "ModuleHostProcessor", nullptr, "description",
                                  kSlot, false, false, kLoadData, [] (const ModuleRequest& r) -> VSTHostProcessor* {
                                      return CreateExternalModuleProcessor (r);
                                  }));
    // Named by the identifier (or "Sampler" for the prefixed form), described by the file name.
    rows.push_back (Row (R, FactoryRoute::SoundFileSampler, {}, "ModuleHostProcessor", B, nullptr, nullptr, false,
                         kEngine, false, kLoadData, false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             return new SFZSamplerModule (api, r.path, r.loadData, r.engine.GetAudioFormatManager());
                         }));
    // Same module as the first-tier "Neural Amp" row, but with the model path supplied at once.
    // The fixed name stays "Neural Amp", while the descriptive name is left as nullptr.
    rows.push_back (Row (R, FactoryRoute::NeuralAmpModel, {}, "ThreadedModuleHostProcessor", B, "Neural Amp", nullptr,
                         false, false, false, kLoadData, kThreaded,
                         [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             return new NAMModule (api, r.path.toStdString(), r.loadData);
                         }));
    // Uses the same LoopMediaModule as "Backing Loop", with the path as an extra constructor
    // argument. Both names are nullptr, so the row alone can't tell what the processor will be
    // called.
    rows.push_back (Row (R, FactoryRoute::Loop, {}, "ModuleHostProcessor", B, nullptr, nullptr, false, false, false,
                         false, false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             return new LoopMediaModule (api, r.engine.GetAudioFormatManager(), r.path.toStdString());
                         }));
    // The first of three cabinet rows, each using a different ConvolverModule constructor: load
    // data here, a file path in the next row, and a name with a seed in the last. This is the one
    // of the three with the load-data switch on.
    rows.push_back (Row (R, FactoryRoute::Cabinet, {}, "ModuleHostProcessor", B, "Cabinet", "Cabinet", false, false,
                         false, kLoadData, false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             return new ConvolverModule (api, r.loadData);
                         }));
    // The name is nullptr while the descriptive name is fixed as "Cabinet", the one cabinet row of
    // the three where they differ.
    rows.push_back (Row (R, FactoryRoute::CabinetFile, {}, "ModuleHostProcessor", B, nullptr, "Cabinet", false, false,
                         false, false, false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             return new ConvolverModule (api, 1, r.path.toStdString());
                         }));
    // The generated cabinet's own name is not used ("My Cab").
    rows.push_back (Row (R, FactoryRoute::CabinetSeed, {}, "ModuleHostProcessor", B, "Cabinet", "Cabinet", false, false,
                         false, false, false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             // The cast makes the last argument a signed 64-bit integer whatever
                             // type the request uses for the seed, so the intended constructor is
                             // chosen among the overloads.
                             return new ConvolverModule (api, "My Cab", 1, (std::int64_t) r.seed);
                         }));
    // Named by the Mod; descriptive name "Mods".
    rows.push_back (Row (R, FactoryRoute::ModPlayer, {}, "RevOvovuProcessor", B, nullptr, "Mods", kSlot, kEngine, false,
                         kLoadData, false, [] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* {
                             // The engine's address is taken out of the request so that the lambda
                             // below can capture a plain pointer. Capturing r instead would leave
                             // the module with a dangling reference if it asked for a plug-in
                             // after the request was gone. The engine itself must outlive any use
                             // of the callback.
                             DedoridEngine* engine = &r.engine;
                             // The builder's plug-in source: an instrument from the engine's list.
                             auto makePlugin = [engine] (const std::string& name)
                                 -> std::unique_ptr<juce::AudioPluginInstance> {
                                 juce::PluginDescription description;
                                 // An unknown name ends here with a null instance, so the code
                                 // that calls makePlugin has to be ready for null. On success the
                                 // description has been filled in for the call below.
                                 if (! engine->FindPluginDescription (1, utf8Text (name), description))
                                     return nullptr;
                                 juce::String error;
                                 // The error text goes into a local string that is dropped on
                                 // return, so the caller learns about a failure from the returned
                                 // pointer alone. Ownership of the instance passes to the caller
                                 // through the unique_ptr.
                                 return engine->CreatePluginInstance (description, error);
                             };
                             return new RevOvovuModule (api, r.modNode, 6.0f, false, makePlugin);
                         }));
    // The counterpart of the first-tier "Lua" row for requests routed as scripts, with the same
    // processor class, name, switches and maker. Keep the two in step when the script module's
    // construction changes.
    rows.push_back (
        Row (R, FactoryRoute::Script, {}, "LuaProcessor", A, "Lua", nullptr, false, false, false, kLoadData, false,
             MakeLuaModule));
    // Named by the display name, or by the plug-in's own display name when that is empty.
    rows.push_back (ProcessorRow (R, FactoryRoute::HostedPlugin, {}, "ExternalVSTProcessor", nullptr, "", kSlot,
                                  kEngine, kDescription, kLoadData, [] (const ModuleRequest& r) -> VSTHostProcessor* {
                                      // Both r.plugin and r.error are dereferenced without a
                                      // check, so whoever calls this maker must have set them. The
                                      // error object is handed on so that CreateExternalVST has
                                      // somewhere to report a problem to the caller of the
                                      // factory.
                                      return CreateExternalVST (r.mother, r.engine, *r.plugin, r.loadData, r.slot,
                                                                r.displayName, *r.error);
                                  }));
    return rows;
}
} // namespace module_factory_table_detail

// Callers get a const reference to one shared table, so they can search it or hold pointers to its
// rows without copying, and can't change it.
const std::vector<ModuleFactoryRow>& GetModuleFactoryRows()
{
    // A function-local static is filled on the first call and kept for the rest of the program.
    // Since C++11 the language makes that first fill happen once even when several threads call
    // together; the others wait until it is done. Later calls just return the same vector, so row
    // addresses stay the same.
    static const std::vector<ModuleFactoryRow> rows = module_factory_table_detail::MakeRows();
    return rows;
}
