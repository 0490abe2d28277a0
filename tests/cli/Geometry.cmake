# The geometry subcommands, run as a user would run them.
add_executable(test_cli_geometry ${CMAKE_CURRENT_LIST_DIR}/GeometryCliTest.cxx)
target_link_libraries(test_cli_geometry PRIVATE
  VTK::CommonCore VTK::CommonDataModel VTK::FiltersCore VTK::FiltersSources VTK::IOLegacy
  cli_runner GTest::gtest_main)
orvane_warnings(test_cli_geometry)
gtest_discover_tests(test_cli_geometry PROPERTIES LABELS unit)
