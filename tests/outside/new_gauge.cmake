# Installs the kit from BUILD_DIR into WORK_DIR/kit and starts a project with
# the installed `gaugehost new`, as a panel builder would; builds it against
# the kit and runs its tests (the new gauge's scenario), printing how long
# that took. Then adds a second gauge to the same project and builds that one.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... [-DLAUNCHER=ccache] -P new_gauge.cmake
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

# A second gauge in the same project; the same folder again is refused.
run("gaugehost new, a second gauge" "${WORK_DIR}/kit/bin/gaugehost" new "${project}" Acme.pitot)
execute_process(COMMAND "${WORK_DIR}/kit/bin/gaugehost" new "${project}" Acme.pitot RESULT_VARIABLE again
                OUTPUT_QUIET ERROR_VARIABLE why)
if(NOT again EQUAL 1 OR NOT why MATCHES "already exists")
  message(FATAL_ERROR "gaugehost new on an existing folder: exit ${again}, \"${why}\"")
endif()
run("build the second gauge" "${CMAKE_COMMAND}" --build "${project}/build" -j2)
run("run both gauges' tests" "${CMAKE_CTEST_COMMAND}" --test-dir "${project}/build" --output-on-failure)
file(REMOVE_RECURSE "${WORK_DIR}")
