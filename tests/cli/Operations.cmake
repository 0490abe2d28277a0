# The subcommands made from the operation registry, walked from the registry.
add_executable(test_cli_operations ${CMAKE_CURRENT_LIST_DIR}/OperationsCliTest.cxx)
target_link_libraries(test_cli_operations PRIVATE orvane_testing VTK::jsoncpp cli_runner
  GTest::gtest_main)
target_compile_definitions(test_cli_operations PRIVATE
  ORVANE_README="${PROJECT_SOURCE_DIR}/README.md")
orvane_warnings(test_cli_operations)
vtk_module_autoinit(TARGETS test_cli_operations MODULES ${ORVANE_VTK_TARGETS})
gtest_discover_tests(test_cli_operations PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
