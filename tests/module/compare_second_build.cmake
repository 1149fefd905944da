# Builds the registered gauge modules a second time, in a fresh folder at
# another path, and fails unless every file matches the first build byte for
# byte. GAUGE_IDS and GAUGE_NAMES are the registry's lists (cmake/ZarnGaugeKit.cmake),
# comma-separated.
#   cmake -DSOURCE_DIR=... -DART_DIR=... -DDIST_DIR=... -DWORK_DIR=...
#         -DGAUGE_IDS=... -DGAUGE_NAMES=... -P compare_second_build.cmake
foreach(var SOURCE_DIR ART_DIR DIST_DIR WORK_DIR GAUGE_IDS GAUGE_NAMES)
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
string(REPLACE "," ";" GAUGE_IDS "${GAUGE_IDS}")
string(REPLACE "," ";" GAUGE_NAMES "${GAUGE_NAMES}")
list(TRANSFORM GAUGE_IDS PREPEND "zarn_" OUTPUT_VARIABLE targets)
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/build" -j2 --target ${targets}
  RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "second build: build failed")
endif()

list(TRANSFORM GAUGE_NAMES APPEND ".gau" OUTPUT_VARIABLE modules)
foreach(module IN LISTS modules)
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
