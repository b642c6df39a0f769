# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    WebSocketModuleTests.cpp
    LuaModuleTests.cpp
    LuaTimeTests.cpp
    ScriptHeapTests.cpp
)
# The sandbox's tests read the script's globals through the Lua API.
target_link_libraries(${exe} PRIVATE PkgConfig::LUAJIT)
# The tests' WebSocket client includes websocketpp, which builds as C++17 only.
if(NOT TARGET tonvexa_test_websocket_client)
    add_library(tonvexa_test_websocket_client OBJECT WebSocketClient.cpp)
    set_target_properties(tonvexa_test_websocket_client PROPERTIES CXX_STANDARD 17 UNITY_BUILD OFF)
    target_include_directories(tonvexa_test_websocket_client PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(tonvexa_test_websocket_client PRIVATE websocketpp::websocketpp Boost::headers)
endif()
target_sources(${exe} PRIVATE $<TARGET_OBJECTS:tonvexa_test_websocket_client>)
