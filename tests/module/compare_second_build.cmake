# Builds the gauge modules a second time, in a fresh folder at another path,
# and fails unless both files match the first build byte for byte.
#   cmake -DSOURCE_DIR=... -DART_DIR=... -DDIST_DIR=... -DWORK_DIR=... -P compare_second_build.cmake
foreach(var SOURCE_DIR ART_DIR DIST_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(second_dist "${WORK_DIR}/dist")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build"
    "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/i686-w64-mingw32.cmake"
    -DCMAKE_BUILD_TYPE=Release "-DZARN_ART_DIR=${ART_DIR}" "-DZARN_DIST_DIR=${second_dist}"
  RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "second build: configure failed")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/build" -j2 --target zarn_transponder zarn_radio
  RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "second build: build failed")
endif()

foreach(module Zarn.transponder.gau Zarn.radio.gau)
  if(NOT EXISTS "${DIST_DIR}/${module}")
    message(FATAL_ERROR "${DIST_DIR}/${module} missing: build the modules first")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E compare_files "${DIST_DIR}/${module}" "${second_dist}/${module}"
    RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${module} differs between two builds of the same sources")
  endif()
  message(STATUS "${module}: identical")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
