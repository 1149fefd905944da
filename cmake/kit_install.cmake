# The kit for a panel builder's own gauge repository: what `cmake --install`
# puts into a prefix, and CPack's Debian package of the same.
#   bin/gaugehost
#   lib/libzarn_art.a, lib/libzarn_art_main.a    the art library and zarn-art's main
#   include/zarn-gauge-kit/art/                  its headers
#   share/zarn-gauge-kit/framework/              the framework, compiled into every module
#   share/zarn-gauge-kit/cmake/                  the kit's build (ZarnGaugeKit.cmake) and the cross toolchain setup
#   share/zarn-gauge-kit/example/                the guide's examples, a project to start from
#   share/doc/zarn-gauge-kit/                    the guide, its chapters on controls and on records by hand
#   lib/zarn-gauge-kit/judge/                    the Win32 judge: winehost.exe and the virtual machine's wine-vm.sh
#   lib/cmake/ZarnGaugeKit/                      the package: find_package(ZarnGaugeKit)
# The art library's and gaugehost's own install lines sit beside their targets
# (art/CMakeLists.txt) or here (gaugehost).
include(CMakePackageConfigHelpers)

install(TARGETS gaugehost EXPORT ZarnGaugeKitTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY framework/ DESTINATION "${ZARN_KIT_INSTALL_FRAMEWORK_DIR}"
        FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp" PATTERN "*.in" PATTERN "*.rc" PATTERN "*.pl")
install(FILES cmake/ZarnGaugeKit.cmake cmake/copy_declaration.cmake cmake/symbol_map.cmake cmake/i686-w64-mingw32.cmake
        DESTINATION "${ZARN_KIT_INSTALL_DATA_DIR}/cmake")
install(FILES cmake/gauge_module/CMakeLists.txt DESTINATION "${ZARN_KIT_INSTALL_DATA_DIR}/cmake/gauge_module")
# The guide's examples as a ready project to copy: its top CMakeLists.txt, decimal/, adf/, switches/,
# altitude/ and dme/.
install(FILES examples/gauge-project/CMakeLists.txt DESTINATION "${ZARN_KIT_INSTALL_DATA_DIR}/example")
foreach(example decimal adf switches altitude dme)
  install(DIRECTORY examples/${example}/ DESTINATION "${ZARN_KIT_INSTALL_DATA_DIR}/example/${example}")
endforeach()
# The Win32 judge (validate --judge), where gaugehost finds it from its own
# folder. This build links the same files into the same place beside its
# gaugehost (host/cli), so a build tree's gaugehost finds its own.
set(judge_files "${ZARN_CROSS_DIR}/host/winehost/winehost.exe" "${CMAKE_SOURCE_DIR}/scripts/wine-vm.sh")
install(FILES "${ZARN_CROSS_DIR}/host/winehost/winehost.exe" DESTINATION "${ZARN_KIT_INSTALL_JUDGE_DIR}")
install(PROGRAMS scripts/wine-vm.sh DESTINATION "${ZARN_KIT_INSTALL_JUDGE_DIR}")
get_target_property(gaugehost_dir gaugehost BINARY_DIR)
cmake_path(ABSOLUTE_PATH ZARN_JUDGE_DIR_FROM_GAUGEHOST BASE_DIRECTORY "${gaugehost_dir}" NORMALIZE
           OUTPUT_VARIABLE build_judge_dir)
file(MAKE_DIRECTORY "${build_judge_dir}")
foreach(file IN LISTS judge_files)
  get_filename_component(name "${file}" NAME)
  file(CREATE_LINK "${file}" "${build_judge_dir}/${name}" SYMBOLIC)
endforeach()
# The guide and the reference of the layouts and record makers.
install(FILES docs/writing-a-gauge.md docs/controls.md docs/records-by-hand.md DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/zarn-gauge-kit")

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/ZarnGaugeKit")
configure_package_config_file(cmake/ZarnGaugeKitConfig.cmake.in "${CMAKE_BINARY_DIR}/ZarnGaugeKitConfig.cmake"
  INSTALL_DESTINATION "${package_dir}"
  PATH_VARS ZARN_KIT_INSTALL_DATA_DIR)
# Found by 32-bit cross builds too, which use the kit's build files and framework only.
write_basic_package_version_file("${CMAKE_BINARY_DIR}/ZarnGaugeKitConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${CMAKE_BINARY_DIR}/ZarnGaugeKitConfig.cmake" "${CMAKE_BINARY_DIR}/ZarnGaugeKitConfigVersion.cmake"
        DESTINATION "${package_dir}")
install(EXPORT ZarnGaugeKitTargets NAMESPACE ZarnGaugeKit:: DESTINATION "${package_dir}")

# `cpack` in the build folder makes zarn-gauge-kit_<version>_amd64.deb. It
# depends on what gaugehost loads and on what building a gauge needs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarn-gauge-kit)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kit for cockpit-panel gauge modules: gaugehost, the gauge framework and the art library")
set(CPACK_PACKAGE_CONTACT "Zarn gauges <gauges@zarn.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS
  libc6 libstdc++6 libunicorn2 libcairo2 libfreetype6 fonts-liberation
  cmake make g++ pkg-config libcairo2-dev libfreetype-dev perl
  g++-mingw-w64-i686 binutils-mingw-w64-i686)
# What the judge's virtual machine needs (validate --judge builds on it; nothing else does).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qemu-system-x86, debootstrap, e2fsprogs")
include(CPack)
