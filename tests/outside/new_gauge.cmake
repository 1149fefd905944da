# Installs the kit from BUILD_DIR into WORK_DIR/kit and starts a project with
# the installed `gaugehost new`, as a panel builder would; builds it against
# the kit and runs its tests (the new gauge's scenario), printing how long
# that took. Then adds a second gauge to the same project, which gets ids of
# its own and whose one-gauge target builds with no re-configure by hand, and
# a scenario, which the next build makes a test.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... [-DLAUNCHER=ccache] -P new_gauge.cmake
cmake_policy(VERSION 3.25)
foreach(var BUILD_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "${what} failed:\n${output}")
  endif()
  message(STATUS "${what}: done")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
run("install the kit" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/kit")
set(launcher "")
if(LAUNCHER)
  set(launcher "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()

set(project "${WORK_DIR}/my gauges")  # a space in the path, as a home folder may have
string(TIMESTAMP start "%s")
run("gaugehost new" "${WORK_DIR}/kit/bin/gaugehost" new "${project}" Acme.fuel_pump)
run("configure the project" "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build"
    "-DCMAKE_PREFIX_PATH=${WORK_DIR}/kit" ${launcher})
run("build the project" "${CMAKE_COMMAND}" --build "${project}/build" -j2)
run("run its tests" "${CMAKE_CTEST_COMMAND}" --test-dir "${project}/build" --output-on-failure --no-tests=error)
string(TIMESTAMP end "%s")
math(EXPR seconds "${end} - ${start}")
message(STATUS "gaugehost new, configure, build and ctest: ${seconds} s")
if(NOT EXISTS "${project}/build/dist/Acme.fuel_pump.gau")
  message(FATAL_ERROR "no Acme.fuel_pump.gau in ${project}/build/dist")
endif()
foreach(beside Acme.fuel_pump.gau.json Acme.fuel_pump.gau.symbols)
  if(NOT EXISTS "${project}/build/dist/${beside}")
    message(FATAL_ERROR "the build left no ${beside} beside the module")
  endif()
endforeach()

# The files bear the folder's name, as the guide's do.
foreach(file fuel_pump.h fuel_pump.cpp art.cpp fuel_pump.rc session.scenario)
  if(NOT EXISTS "${project}/fuel_pump/${file}")
    message(FATAL_ERROR "gaugehost new wrote no fuel_pump/${file}")
  endif()
endforeach()

# The ids a new gauge declares, as written in its header.
function(declared_ids folder out)
  file(STRINGS "${project}/${folder}/${folder}.h" lines REGEX "^DECLARE_(VARIABLE|EVENT)\\(")
  set(ids "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DECLARE_[A-Z]+\\([A-Z0-9_]+, (0x[0-9A-F]+),.*" "\\1" id "${line}")
    list(APPEND ids "${id}")
  endforeach()
  set(${out} "${ids}" PARENT_SCOPE)
endfunction()

# A second gauge in the same project, into the build folder already
# configured: its one-gauge target builds at once, with ids of its own.
execute_process(COMMAND "${WORK_DIR}/kit/bin/gaugehost" new "${project}" Acme.pitot RESULT_VARIABLE failed
                OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed OR NOT said MATCHES "ids made from its name: TOKEN_PITOT_VALUE 0x7[0-9A-F]+, EVENT_PITOT_SET 0x1F[0-9A-F]+")
  message(FATAL_ERROR "gaugehost new, a second gauge: exit ${failed}, \"${said}\"")
endif()
declared_ids(fuel_pump first)
declared_ids(pitot second)
list(LENGTH first first_count)
if(NOT first_count EQUAL 2 OR NOT said MATCHES "TOKEN_PITOT_VALUE ([0-9A-Fx]+), EVENT_PITOT_SET ([0-9A-Fx]+)")
  message(FATAL_ERROR "the new gauges' headers declare ${first} and ${second}; gaugehost new said \"${said}\"")
endif()
if(NOT second STREQUAL "${CMAKE_MATCH_1};${CMAKE_MATCH_2}")
  message(FATAL_ERROR "pitot.h declares ${second}, gaugehost new said ${CMAKE_MATCH_1} and ${CMAKE_MATCH_2}")
endif()
foreach(id IN LISTS second)
  if(id IN_LIST first)
    message(FATAL_ERROR "two new gauges share the id ${id}: fuel_pump ${first}, pitot ${second}")
  endif()
endforeach()
run("build the second gauge alone" "${CMAKE_COMMAND}" --build "${project}/build" --target zarn_pitot)
if(NOT EXISTS "${project}/build/dist/Acme.pitot.gau")
  message(FATAL_ERROR "zarn_pitot made no Acme.pitot.gau")
endif()

# The same folder again is refused.
execute_process(COMMAND "${WORK_DIR}/kit/bin/gaugehost" new "${project}" Acme.pitot RESULT_VARIABLE again
                OUTPUT_QUIET ERROR_VARIABLE why)
if(NOT again EQUAL 1 OR NOT why MATCHES "already exists")
  message(FATAL_ERROR "gaugehost new on an existing folder: exit ${again}, \"${why}\"")
endif()

# A scenario added to a gauge folder is a test after the next build.
file(READ "${project}/fuel_pump/session.scenario" scenario)
file(WRITE "${project}/fuel_pump/stops.scenario" "${scenario}")
run("build both gauges" "${CMAKE_COMMAND}" --build "${project}/build" -j2)
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${project}/build" -N OUTPUT_VARIABLE listed)
if(NOT listed MATCHES "scenario\\.fuel_pump\\.stops" OR NOT listed MATCHES "scenario\\.pitot\\.session")
  message(FATAL_ERROR "after the build, ctest does not list the new scenario and gauge:\n${listed}")
endif()
run("run both gauges' tests" "${CMAKE_CTEST_COMMAND}" --test-dir "${project}/build" --output-on-failure)
file(REMOVE_RECURSE "${WORK_DIR}")
