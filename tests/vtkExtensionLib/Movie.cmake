# Needs ffprobe and ffmpeg (Debian's ffmpeg package) to read the movies back.
add_executable(test_movie_writers ${CMAKE_CURRENT_LIST_DIR}/MovieTest.cxx)
target_link_libraries(test_movie_writers PRIVATE orvane_testing GTest::gtest_main)
orvane_warnings(test_movie_writers)
vtk_module_autoinit(TARGETS test_movie_writers MODULES ${ORVANE_VTK_TARGETS})
gtest_discover_tests(test_movie_writers PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
