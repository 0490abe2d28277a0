# orvane-cli send, against a stand-in for the desktop program's socket.
find_package(Threads REQUIRED)
add_executable(test_cli_send ${CMAKE_CURRENT_SOURCE_DIR}/SendTest.cxx)
target_link_libraries(test_cli_send PRIVATE GTest::gtest_main Threads::Threads)
target_compile_definitions(test_cli_send PRIVATE ORVANE_CLI_PATH="$<TARGET_FILE:orvane-cli>")
add_dependencies(test_cli_send orvane-cli)
orvane_warnings(test_cli_send)
gtest_discover_tests(test_cli_send PROPERTIES LABELS unit)
