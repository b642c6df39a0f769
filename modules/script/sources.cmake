# Sources of modules/script/, listed one per line.
target_sources(tonvexa_core PRIVATE
    modules/script/WebSocketModule.cpp
    modules/script/LuaTextures.cpp
    modules/script/ScriptHeap.cpp
    modules/script/ScriptClock.cpp
    modules/script/LongBlockWatch.cpp
    modules/script/LuaSandbox.cpp
    modules/script/LuaModule.cpp
    modules/script/LuaModulePanel.cpp
)
# websocketpp 0.8.2 does not compile as C++20 (its class templates name their constructors with
# template arguments): the one file that includes it is built as C++17 on its own.
add_library(tonvexa_websocket OBJECT modules/script/WebSocketServer.cpp)
set_target_properties(tonvexa_websocket PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON
                      POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF)
target_include_directories(tonvexa_websocket PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tonvexa_websocket PRIVATE websocketpp::websocketpp Boost::headers Threads::Threads)
target_compile_options(tonvexa_websocket PRIVATE -Wall -Wextra -Wno-unused-parameter)
target_sources(tonvexa_core PRIVATE $<TARGET_OBJECTS:tonvexa_websocket>)
