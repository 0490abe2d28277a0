add_executable(test_format_classes ${CMAKE_CURRENT_LIST_DIR}/FormatsTest.cxx)
target_link_libraries(test_format_classes PRIVATE orvane_testing GTest::gtest_main)
orvane_warnings(test_format_classes)
vtk_module_autoinit(TARGETS test_format_classes MODULES ${ORVANE_VTK_TARGETS})
target_compile_definitions(test_format_classes PRIVATE
  ORVANE_FUZZ_FOLDER="${PROJECT_SOURCE_DIR}/tests/fuzz")
gtest_discover_tests(test_format_classes PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
