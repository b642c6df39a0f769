# The test plug-ins the hosting tests load (TestPlugin.cpp): five small builds of one source,
# each as VST3 and, with TONVEXA_VST2, as VST2.
set(_tonvexa_test_plugin_formats VST3)
if(TONVEXA_VST2)
    list(APPEND _tonvexa_test_plugin_formats VST)
endif()

set(TONVEXA_TEST_PLUGINS)
function(tonvexa_add_test_plugin target kind code name midiIn midiOut midiEffect)
    juce_add_plugin(${target}
        PRODUCT_NAME "${name}"
        COMPANY_NAME "Korvane Tests"
        BUNDLE_ID "com.korvane.tests.${target}"
        VERSION 1.0.0
        PLUGIN_MANUFACTURER_CODE Kvts
        PLUGIN_CODE ${code}
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT ${midiIn}
        NEEDS_MIDI_OUTPUT ${midiOut}
        IS_MIDI_EFFECT ${midiEffect}
        VST3_CATEGORIES Fx
        COPY_PLUGIN_AFTER_BUILD FALSE
        FORMATS ${_tonvexa_test_plugin_formats})
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TestPlugin.cpp)
    target_compile_definitions(${target} PRIVATE TONVEXA_TEST_PLUGIN_KIND=${kind})
    target_link_libraries(${target} PRIVATE juce_modules)
    get_target_property(_formats ${target} JUCE_ACTIVE_PLUGIN_TARGETS)
    set_target_properties(${target} ${_formats} PROPERTIES UNITY_BUILD OFF)
    if(TARGET ${target}_VST)
        set_target_properties(${target}_VST PROPERTIES PREFIX "")
    endif()
endfunction()

tonvexa_add_test_plugin(TvxTestGain      0 Tt00 "Tonvexa Test Gain"        TRUE  FALSE FALSE)
tonvexa_add_test_plugin(TvxTestMidiLog   1 Tt01 "Tonvexa Test MIDI Logger" TRUE  FALSE FALSE)
tonvexa_add_test_plugin(TvxTestMono      2 Tt02 "Tonvexa Test Mono"        FALSE FALSE FALSE)
tonvexa_add_test_plugin(TvxTestWide      3 Tt03 "Tonvexa Test Wide"        FALSE FALSE FALSE)
tonvexa_add_test_plugin(TvxTestMidiFx    4 Tt04 "Tonvexa Test MIDI Effect" TRUE  TRUE  TRUE)
# For the plug-in scan: one that crashes and one that hangs while being described, and a plain
# one whose name is outside the product family (the catalogue lists it).
tonvexa_add_test_plugin(TvxScanCrash     5 Tt05 "Scan Crash"               FALSE FALSE FALSE)
tonvexa_add_test_plugin(TvxScanHang      6 Tt06 "Scan Hang"                FALSE FALSE FALSE)
tonvexa_add_test_plugin(TvxScanProbe     7 Tt07 "Scan Probe"               FALSE FALSE FALSE)

# Gives a test executable the plug-ins' paths, through "tonvexa_test_binaries.h": <NAME>_VST3 (the
# bundle) and, with VST2, <NAME>_VST (the library).
function(tonvexa_use_test_plugins exe)
    foreach(p TvxTestGain TvxTestMidiLog TvxTestMono TvxTestWide TvxTestMidiFx)
        string(TOUPPER ${p} upper)
        add_dependencies(${exe} ${p}_VST3)
        if(TARGET ${p}_VST)
            add_dependencies(${exe} ${p}_VST)
        endif()
    endforeach()
    tonvexa_use_test_binaries(${exe})
endfunction()

# The same for the scan's plug-ins: SCAN_<NAME>_VST3 and SCAN_<NAME>_VST.
function(tonvexa_use_scan_test_plugins exe)
    foreach(p TvxScanCrash TvxScanHang TvxScanProbe TvxTestGain TvxTestMono)
        string(TOUPPER ${p} upper)
        add_dependencies(${exe} ${p}_VST3)
        if(TARGET ${p}_VST)
            add_dependencies(${exe} ${p}_VST)
        endif()
    endforeach()
    tonvexa_use_test_binaries(${exe})
endfunction()
