# Installs the build tree into a fresh prefix, then builds and runs the
# consumer project against that installation.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P InstallAndBuild.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installation failed")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND}
  --build-and-test "${SOURCE_DIR}" "${WORK_DIR}/build"
  --build-generator "${GENERATOR}"
  --build-options "-DOrvane_DIR=${WORK_DIR}/prefix/${LIBDIR}/cmake/Orvane"
  --test-command consumer
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the consumer did not build or run against the installation")
endif()
