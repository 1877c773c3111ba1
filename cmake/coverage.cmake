# The coverage build (preset coverage): gcc's --coverage (set before the targets, in the top
# CMakeLists.txt), the two objects that make the processes the tests end write their counts
# (cmake/coverage/), and the report, which merges the runs' counts first:
#   cmake --build --preset coverage --target coverage_report   # build/coverage/html/index.html
if(NOT SERIAL_CAPTURE_COVERAGE)
  return()
endif()

string(REGEX MATCHALL "/" components ${CMAKE_BINARY_DIR})
list(LENGTH components components)
target_sources(serial_capture PRIVATE ${CMAKE_CURRENT_LIST_DIR}/coverage/program_counts.cpp)
target_compile_definitions(serial_capture PRIVATE COVERAGE_RUNS="${CMAKE_BINARY_DIR}/runs"
  COVERAGE_STRIP="${components}")
# The modules' counts join the program's, so that a write from either writes all.
target_link_options(serial_capture PRIVATE -Wl,--wrap=raise -Wl,--export-dynamic-symbol=__gcov_master)
foreach(stand_in token_simulator token_simulator_without_c_getfunctionlist
    token_simulator_without_v_getauxfunctionlist token_simulator_standard_only
    token_simulator_with_unresolved_import)
  target_sources(${stand_in} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/coverage/stand_in_idle.cpp)
  target_link_options(${stand_in} PRIVATE -Wl,--wrap=vfprintf)
endforeach()

find_program(LCOV lcov)
find_program(GENHTML genhtml)
if(LCOV AND GENHTML)
  set(info ${CMAKE_BINARY_DIR}/coverage.info)
  # What the tests ran of the program and the modules (not of the tests, GoogleTest or the
  # system's headers), with branches.
  add_custom_target(coverage_report
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/coverage/merge-runs ${CMAKE_BINARY_DIR}
    COMMAND ${LCOV} --quiet --rc lcov_branch_coverage=1 --capture
      --directory ${CMAKE_BINARY_DIR} --base-directory ${PROJECT_SOURCE_DIR} --output-file ${info}
    COMMAND ${LCOV} --quiet --rc lcov_branch_coverage=1 --extract ${info}
      "${PROJECT_SOURCE_DIR}/src/*" --output-file ${info}
    COMMAND ${GENHTML} --quiet --branch-coverage --demangle-cpp --output-directory
      ${CMAKE_BINARY_DIR}/html ${info}
    COMMAND ${LCOV} --rc lcov_branch_coverage=1 --summary ${info}
    COMMENT "coverage: ${CMAKE_BINARY_DIR}/html/index.html"
    VERBATIM)
  # Counts add up over runs: this sets them back to zero before a fresh one.
  add_custom_target(coverage_reset
    COMMAND ${LCOV} --quiet --zerocounters --directory ${CMAKE_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/runs
    VERBATIM)
else()
  message(STATUS "lcov or genhtml not found: no coverage_report or coverage_reset target (the tests still count)")
endif()
