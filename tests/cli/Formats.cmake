# orvane-cli with the program's own file formats.
add_executable(test_cli_formats ${CMAKE_CURRENT_LIST_DIR}/FormatsCliTest.cxx)
target_link_libraries(test_cli_formats PRIVATE GTest::gtest_main)
target_compile_definitions(test_cli_formats PRIVATE ORVANE_CLI_PATH="$<TARGET_FILE:orvane-cli>")
add_dependencies(test_cli_formats orvane-cli)
orvane_warnings(test_cli_formats)
gtest_discover_tests(test_cli_formats PROPERTIES LABELS unit)
