# Installs the build into a scratch prefix and runs the consolidation script's tests on the installed
# copy, which must find its awk program beside it.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DBASH=... -DTEST=.../consolidate_test.sh -P installed_script.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env
  CONSOLIDATE_SCRIPT=${PREFIX}/share/recollectar/scripts/consolidate.sh ${BASH} ${TEST}
  RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${PREFIX})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed script failed its tests: ${rc}")
endif()
