# Makes the kit's Debian package from BUILD_DIR's CPack configuration into
# WORK_DIR and checks its name, its dependencies and that it holds the kit's
# parts under /usr.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -P debian_package.cmake
foreach(var BUILD_DIR WORK_DIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
get_filename_component(cmake_bin "${CMAKE_COMMAND}" DIRECTORY)
execute_process(COMMAND "${cmake_bin}/cpack" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(failed)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
file(GLOB packages "${WORK_DIR}/zarn-gauge-kit_${VERSION}_*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "want one zarn-gauge-kit_${VERSION}_*.deb in ${WORK_DIR}, found: ${packages}")
endif()

execute_process(COMMAND dpkg-deb --field "${packages}" Depends OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(needed libunicorn2 fonts-liberation g++-mingw-w64-i686 libcairo2-dev cmake)
  string(FIND ", ${depends}," ", ${needed}," at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package does not depend on ${needed}: ${depends}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb --field "${packages}" Suggests OUTPUT_VARIABLE suggests OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(suggested qemu-system-x86 debootstrap)  # the judge's virtual machine
  string(FIND ", ${suggests}," ", ${suggested}," at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package does not suggest ${suggested}: ${suggests}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb --contents "${packages}" OUTPUT_VARIABLE contents)
foreach(part
    ./usr/bin/gaugehost
    ./usr/lib/libzarn_art.a
    ./usr/include/zarn-gauge-kit/art/layout_art.h
    ./usr/share/zarn-gauge-kit/framework/panel_controls.h
    ./usr/share/zarn-gauge-kit/cmake/i686-w64-mingw32.cmake
    ./usr/share/zarn-gauge-kit/example/decimal/decimal.h
    ./usr/share/zarn-gauge-kit/example/adf/adf.h
    ./usr/share/zarn-gauge-kit/example/switches/switches.h
    ./usr/share/zarn-gauge-kit/example/altitude/altitude.h
    ./usr/share/zarn-gauge-kit/example/dme/dme.h
    ./usr/share/zarn-gauge-kit/framework/control_gauge.h
    ./usr/include/zarn-gauge-kit/art/control_art.h
    ./usr/share/doc/zarn-gauge-kit/writing-a-gauge.md
    ./usr/share/doc/zarn-gauge-kit/controls.md
    ./usr/share/doc/zarn-gauge-kit/records-by-hand.md
    ./usr/lib/cmake/ZarnGaugeKit/ZarnGaugeKitConfig.cmake
    ./usr/lib/zarn-gauge-kit/judge/winehost.exe
    ./usr/lib/zarn-gauge-kit/judge/wine-vm.sh)
  string(FIND "${contents}" " ${part}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${part}:\n${contents}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
