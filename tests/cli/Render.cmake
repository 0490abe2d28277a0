# orvane-cli render and movie: they start Xvfb by themselves when there is
# no display, which these tests rely on (they unset DISPLAY).
add_executable(test_cli_render ${CMAKE_CURRENT_SOURCE_DIR}/RenderCommandTest.cxx)
target_link_libraries(test_cli_render PRIVATE cli_runner orvane_testing GTest::gtest_main)
target_compile_definitions(test_cli_render PRIVATE ORVANE_CLI_PATH="$<TARGET_FILE:orvane-cli>")
add_dependencies(test_cli_render orvane-cli)
orvane_warnings(test_cli_render)
vtk_module_autoinit(TARGETS test_cli_render MODULES ${ORVANE_VTK_TARGETS})
add_test(NAME test_cli_render COMMAND test_cli_render)
# xvfb-run -a takes the first free display number; two started at once
# can take the same one, so the tests that start an X server run one at a time.
set_tests_properties(test_cli_render PROPERTIES LABELS gui TIMEOUT 300 RESOURCE_LOCK xvfb)
