# Installs the kit from BUILD_DIR into WORK_DIR/kit, copies the example
# project it carries to WORK_DIR/project as the guide does, builds it against
# the kit, runs its tests (the examples' scenarios, on the installed
# gaugehost), and compares its modules with this tree's (MODULE's folder)
# byte for byte. Then moves the kit out of this tree and, with this source
# tree and build folder hidden, has its gaugehost find its Win32 judge.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DMODULE=... [-DLAUNCHER=ccache] -P outside_project.cmake
foreach(var SOURCE_DIR BUILD_DIR WORK_DIR MODULE)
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

set(project "${WORK_DIR}/project")
file(COPY "${WORK_DIR}/kit/share/zarn-gauge-kit/example/" DESTINATION "${project}")

set(launcher "")
if(LAUNCHER)
  set(launcher "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()
run("configure the project" "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build"
    "-DCMAKE_PREFIX_PATH=${WORK_DIR}/kit" ${launcher})
run("build the project" "${CMAKE_COMMAND}" --build "${project}/build" -j2)
run("run its tests" "${CMAKE_CTEST_COMMAND}" --test-dir "${project}/build" --output-on-failure --no-tests=error)

# Every example module, and the declarations the build wrote beside them, as this tree's.
get_filename_component(dist "${MODULE}" DIRECTORY)
foreach(gauge Zarn.decimal Zarn.adf Zarn.switches Zarn.altitude Zarn.dme)
  list(APPEND compared ${gauge}.gau ${gauge}.gau.json)
endforeach()
foreach(file IN LISTS compared)
  set(built "${project}/build/dist/${file}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${dist}/${file}" "${built}" RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${built} differs from this tree's ${dist}/${file}")
  endif()
endforeach()

# The declaration the build writes from the header: a hand-written one in the
# gauge folder that disagrees stops the one-gauge target, with no reconfigure;
# removed, the gauge builds again.
set(declaration "${project}/decimal/Zarn.decimal.gau.json")
file(READ "${project}/build/dist/Zarn.decimal.gau.json" text)
string(REPLACE "\"token\": 77" "\"token\": 78" text "${text}")
file(WRITE "${declaration}" "${text}")
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${project}/build" --target zarn_decimal
                RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT failed OR NOT output MATCHES "disagrees with the variables and events declared in the gauge's header")
  message(FATAL_ERROR "a hand-written declaration that disagrees with the header did not stop the build:\n${output}")
endif()
file(REMOVE "${declaration}")
run("build the gauge without the hand-written declaration" "${CMAKE_COMMAND}" --build "${project}/build" --target zarn_decimal)

# The judge in the installed kit: the prefix moved to a folder of its own
# outside this tree, and this source tree and build folder hidden (a mount
# namespace lays an empty folder over each), `validate --judge` finds the
# moved prefix's winehost.exe and wine-vm.sh from gaugehost's own place and,
# with an empty image cache, says what building the virtual machine's image
# takes and where it is cached. (Booting the machine is the judge's own test,
# tests/wine.)
execute_process(COMMAND mktemp -d RESULT_VARIABLE failed OUTPUT_VARIABLE moved OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed)
  message(FATAL_ERROR "cannot make a folder for the moved kit")
endif()
function(judge_fails why)
  file(REMOVE_RECURSE "${moved}")
  message(FATAL_ERROR "${why}")
endfunction()
file(COPY "${WORK_DIR}/kit/" DESTINATION "${moved}/kit")
file(COPY "${project}/build/dist/Zarn.decimal.gau" "${project}/build/dist/Zarn.decimal.gau.json"
     DESTINATION "${moved}/gauges")
set(hide "mount -t tmpfs none \"$1\" && mount -t tmpfs none \"$2\" && shift 2 && exec \"$@\"")
set(validate "${moved}/kit/bin/gaugehost" validate "${moved}/gauges/Zarn.decimal.gau" --judge --only structure
    --level 1 --replay-dir "${moved}/replays")
# A chroot (as a stock Debian root made with debootstrap is) gives no mount
# namespace of its own: there the tree stays in view, and what the moved
# gaugehost says must still name nothing of it, as its code (strings
# outside the debug sections) must not.
execute_process(COMMAND unshare --mount true RESULT_VARIABLE no_namespace OUTPUT_QUIET ERROR_QUIET)
if(no_namespace)
  message(STATUS "no mount namespace here (a chroot?): the tree the kit was built from stays in view")
  set(hidden)
else()
  set(hidden unshare --mount sh -c "${hide}" hide "${BUILD_DIR}" "${SOURCE_DIR}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "ZARN_WINE_VM_CACHE=${moved}/cache" ${hidden} ${validate}
                WORKING_DIRECTORY "${moved}" RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
execute_process(COMMAND strip -o "${moved}/gaugehost.stripped" "${moved}/kit/bin/gaugehost" RESULT_VARIABLE failed)
if(failed)
  judge_fails("cannot strip a copy of the installed gaugehost")
endif()
file(STRINGS "${moved}/gaugehost.stripped" tree_paths REGEX "${SOURCE_DIR}|${BUILD_DIR}")
if(tree_paths)
  judge_fails("the installed gaugehost has a path of the tree it was built from compiled in: ${tree_paths}")
endif()
set(judge "${moved}/kit/lib/zarn-gauge-kit/judge")
foreach(want  # regular expressions
    "structure +pass"
    "judge +FAIL +the Win32 judge's virtual machine image is not built yet: run '${judge}/wine-vm.sh' image once, as root, to build it: "
    "about [0-9.]+ GB on disk"
    "[0-9.]+ to [0-9.]+ minutes[^\n]*; cached in ${moved}/cache/[0-9a-f]+\n"
    "winehost: ${judge}/winehost.exe\n")
  if(NOT said MATCHES "${want}")
    judge_fails("the moved kit's validate --judge, exit ${status}, does not say \"${want}\":\n${said}")
  endif()
endforeach()
if(NOT status EQUAL 1 OR said MATCHES "${SOURCE_DIR}")
  judge_fails("the moved kit's validate --judge exited ${status} or named this tree (${SOURCE_DIR}):\n${said}")
endif()
file(REMOVE_RECURSE "${moved}")

# The same gauge with the toolchain's defaults: its line says TOOLCHAIN_DEFAULTS,
# the module takes the C runtime (imports from msvcrt.dll), and its
# scenario and validation pass on the installed gaugehost.
file(READ "${project}/CMakeLists.txt" lines)
string(REPLACE "zarn_gauge(decimal Zarn.decimal)" "zarn_gauge(decimal Zarn.decimal TOOLCHAIN_DEFAULTS)" lines "${lines}")
file(WRITE "${project}/CMakeLists.txt" "${lines}")
run("build the gauge with the toolchain's defaults" "${CMAKE_COMMAND}" --build "${project}/build" -j2)
execute_process(COMMAND "${WORK_DIR}/kit/bin/gaugehost" validate "${project}/build/dist/Zarn.decimal.gau" --only structure
                RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(failed OR NOT output MATCHES "imports msvcrt.dll: [0-9]+ functions, all provided by gaugehost")
  message(FATAL_ERROR "the gauge built with the toolchain's defaults does not import the C runtime:\n${output}")
endif()
run("run its tests with the toolchain's defaults" "${CMAKE_CTEST_COMMAND}" --test-dir "${project}/build"
    --output-on-failure --no-tests=error -R "decimal")
file(REMOVE_RECURSE "${WORK_DIR}")
