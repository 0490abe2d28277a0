# The point-cloud subcommands, run as a user would: one test program per
# subcommand.
foreach(name PCANormals Reconstruct)
  set(source ${CMAKE_CURRENT_LIST_DIR}/${name}CommandTest.cxx)
  if(EXISTS ${source})
    string(TOLOWER ${name} lower)
    add_executable(test_cli_${lower} ${source})
    target_link_libraries(test_cli_${lower} PRIVATE orvane_testing cli_runner GTest::gtest_main)
    orvane_warnings(test_cli_${lower})
    vtk_module_autoinit(TARGETS test_cli_${lower} MODULES ${ORVANE_VTK_TARGETS})
    gtest_discover_tests(test_cli_${lower} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  endif()
endforeach()
