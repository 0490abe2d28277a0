# The registration and comparison subcommands, run as a user would.
add_executable(test_cli_registration ${CMAKE_CURRENT_LIST_DIR}/RegistrationCommandsTest.cxx)
target_link_libraries(test_cli_registration PRIVATE orvane_testing cli_runner GTest::gtest_main)
orvane_warnings(test_cli_registration)
vtk_module_autoinit(TARGETS test_cli_registration MODULES ${ORVANE_VTK_TARGETS})
gtest_discover_tests(test_cli_registration PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
