# orvane-cli with the program's own file formats.
add_executable(test_cli_formats ${CMAKE_CURRENT_LIST_DIR}/FormatsCliTest.cxx)
target_link_libraries(test_cli_formats PRIVATE cli_runner GTest::gtest_main)
orvane_warnings(test_cli_formats)
gtest_discover_tests(test_cli_formats PROPERTIES LABELS unit)
