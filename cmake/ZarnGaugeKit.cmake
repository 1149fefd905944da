# The gauge kit's build: from one line per gauge to its module, its art and
# its tests. This repository's top CMakeLists.txt includes this file; an
# outside project gets it through find_package(ZarnGaugeKit), which points the
# folders below at the installed kit.
#
#   zarn_gauge(<folder> <module name> [RELEASE] [TOOLCHAIN_DEFAULTS])
#
# registers the gauge in <folder> (relative to the project's top folder).
# <module name> is the file name less ".gau"; the gauge's layout names the same
# (the build checks it). The folder holds its sources (every *.cpp but art.cpp,
# found at build time), its art (art.cpp, drawn by zarn-art), one resource
# script (*.rc), its host declaration (<module name>.gau.json, copied beside
# the module at every build) and its scenarios (*.scenario). The folder's last
# path part names its art folder and its targets, so it must be unique.
# RELEASE marks the gauges a project ships. TOOLCHAIN_DEFAULTS builds the
# module as the cross toolchain builds any DLL, with its C runtime and its
# startup code (see zarn_add_gauge_module), in place of the kit's own build
# with no runtime at all.
#
# One source tree, two builds. The native build (this file's first half) makes
# the art generator zarn-art from every gauge's art.cpp, draws the bitmaps, and
# drives the cross build as the external project `modules`; the target
# zarn_<folder> builds that one gauge's module (the edit-build-look loop).
# The cross build (CMAKE_CROSSCOMPILING, the kit's toolchain file) makes each
# module, zarn_<folder>, into ZARN_DIST_DIR.
#
# After the zarn_gauge lines these lists, in registration order, are visible
# in the project's top folder:
#   ZARN_GAUGE_FOLDERS   folders, relative to the top folder
#   ZARN_GAUGE_IDS       last path parts of the folders
#   ZARN_GAUGE_NAMES     module names
#   ZARN_RELEASE_FOLDERS, ZARN_RELEASE_NAMES  the same for RELEASE gauges
include_guard(GLOBAL)

# Where the kit's parts are: beside this file in this repository; an installed
# kit's package file sets them first.
if(NOT DEFINED ZARN_KIT_FRAMEWORK_DIR)
  get_filename_component(ZARN_KIT_FRAMEWORK_DIR "${CMAKE_CURRENT_LIST_DIR}/../framework" ABSOLUTE)
endif()
if(NOT DEFINED ZARN_KIT_CMAKE_DIR)
  set(ZARN_KIT_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")
endif()
set(ZARN_KIT_TOOLCHAIN_FILE "${ZARN_KIT_CMAKE_DIR}/i686-w64-mingw32.cmake")
set(ZARN_DIST_DIR "${CMAKE_BINARY_DIR}/dist" CACHE PATH "Where the finished .gau modules go")

if(CMAKE_CROSSCOMPILING)
  enable_language(RC)
  set(ZARN_ART_DIR "" CACHE PATH "Folder holding the bitmaps drawn by the art generator")
  configure_file("${ZARN_KIT_FRAMEWORK_DIR}/gauge_version.h.in" "${CMAKE_BINARY_DIR}/gauge_version.h" @ONLY)
else()
  set(ZARN_ART_OUT_DIR "${CMAKE_BINARY_DIR}/bitmaps")
  # An outside project's gauges come with their scenario tests (below).
  if(TARGET ZarnGaugeKit::gaugehost AND (NOT DEFINED BUILD_TESTING OR BUILD_TESTING))
    enable_testing()
  endif()
endif()

macro(zarn_gauge folder name)
  set(_zarn_gauge_flags "${ARGN}")
  if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${folder}/art.cpp")
    message(FATAL_ERROR "zarn_gauge(${folder}): no ${folder}/art.cpp")
  endif()
  get_filename_component(_zarn_gauge_id "${folder}" NAME)
  if("${_zarn_gauge_id}" IN_LIST ZARN_GAUGE_IDS)
    message(FATAL_ERROR "zarn_gauge(${folder}): another gauge folder is also called ${_zarn_gauge_id}")
  endif()
  list(APPEND ZARN_GAUGE_FOLDERS "${folder}")
  list(APPEND ZARN_GAUGE_IDS "${_zarn_gauge_id}")
  list(APPEND ZARN_GAUGE_NAMES "${name}")
  if("RELEASE" IN_LIST _zarn_gauge_flags)
    list(APPEND ZARN_RELEASE_FOLDERS "${folder}")
    list(APPEND ZARN_RELEASE_NAMES "${name}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # In a folder scope of its own: see zarn_add_gauge_module.
    set(ZARN_GAUGE_FOLDER "${CMAKE_SOURCE_DIR}/${folder}")
    set(ZARN_GAUGE_ID "${_zarn_gauge_id}")
    set(ZARN_GAUGE_NAME "${name}")
    set(ZARN_GAUGE_TOOLCHAIN_DEFAULTS "")
    if("TOOLCHAIN_DEFAULTS" IN_LIST _zarn_gauge_flags)
      set(ZARN_GAUGE_TOOLCHAIN_DEFAULTS TOOLCHAIN_DEFAULTS)
    endif()
    add_subdirectory("${ZARN_KIT_CMAKE_DIR}/gauge_module" "${CMAKE_BINARY_DIR}/gauges/${_zarn_gauge_id}")
  else()
    get_property(_zarn_gauge_finish_scheduled GLOBAL PROPERTY ZARN_GAUGE_FINISH_SCHEDULED)
    if(NOT _zarn_gauge_finish_scheduled)
      set_property(GLOBAL PROPERTY ZARN_GAUGE_FINISH_SCHEDULED TRUE)
      cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL zarn_finish_gauges)
    endif()
  endif()
endmacro()

# ---- The cross build: one module.

# Builds ${GAUGE}.gau into ZARN_DIST_DIR, or into OUTPUT_DIR when given.
#   zarn_add_gauge_module(<target> GAUGE <name> [ART_FOLDER <folder under ZARN_ART_DIR> [BORROWED_ART]]
#                         RESOURCES <rc file> SOURCES <cpp files...> [OUTPUT_DIR <folder>]
#                         [DECLARATION <json file>] [SYMBOLS] [TOOLCHAIN_DEFAULTS])
# The art folder holds the bitmaps zarn-art drew for the gauge and bitmaps.rc,
# the resource lines naming them, which the gauge's resource script includes.
# The host variables and events the gauge uses are declared in its layout
# header (DECLARE_VARIABLE, DECLARE_EVENT: the art folder then holds the
# declaration zarn-art wrote from it) or in the DECLARATION file (by default
# ${GAUGE}.gau.json in the current source folder); every build puts the
# declaration beside the module, where gaugehost reads it, and removes the
# copy when there is none. A DECLARATION file that disagrees with the header
# stops the build.
# Skips the module, with a warning, while the art is not there yet; the check
# is made again at every build, so the module appears once the art does. A
# module without ART_FOLDER (the test fixtures) carries no bitmaps.
# BORROWED_ART: ART_FOLDER is another gauge's, whose bitmaps the module uses;
# the declaration written there is that gauge's, so DECLARATION alone is this
# module's.
# SYMBOLS writes the module's symbol map beside it (${GAUGE}.gau.symbols:
# each function's address and name, which gaugehost shows in its faults and
# in `info`); the module itself stays stripped and its bytes do not change.
# TOOLCHAIN_DEFAULTS builds the module as the cross toolchain builds any DLL:
# its options at -O2, its C runtime (msvcrt) and its startup code, whose
# entry routine runs the runtime's start and its static constructors; the
# C++ runtime and its helper library are linked in statically, so that the
# module needs no DLL that Windows lacks. It then imports from KERNEL32 and
# msvcrt too, is some times larger, and may use what an i686 has beyond an
# original Pentium (docs/writing-a-gauge.md says what it costs).
# The sources see GAUGE_MODULE_NAME, the name the GaugeHeader must carry.
# Call it in a folder of its own: it clears the folder's default Windows
# import libraries (CMAKE_CXX_STANDARD_LIBRARIES), as a module imports one
# routine only.
function(zarn_add_gauge_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SYMBOLS;BORROWED_ART;TOOLCHAIN_DEFAULTS"
                        "GAUGE;ART_FOLDER;RESOURCES;OUTPUT_DIR;DECLARATION" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zarn_add_gauge_module(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OUTPUT_DIR)
    set(arg_OUTPUT_DIR "${ZARN_DIST_DIR}")
  endif()
  if(NOT arg_DECLARATION)
    set(arg_DECLARATION "${CMAKE_CURRENT_SOURCE_DIR}/${arg_GAUGE}.gau.json")
  endif()
  set(framework "${ZARN_KIT_FRAMEWORK_DIR}")

  # A module is a 32-bit DLL for a 1998-era host: original-Pentium x87 code
  # and no C or C++ runtime at all (our own entry routine, no startup objects,
  # no runtime DLL, no compiler helper library). The host's stack is only
  # 4-byte aligned; nothing emitted here needs more, as there is no SSE.
  set(compile_options
    -O2
    -march=pentium -mtune=pentium -mfpmath=387 -mno-mmx -mno-sse -mno-sse2 -mno-3dnow
    -mno-stack-arg-probe
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -fno-stack-check -fno-common -fno-ident -g0
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=."
    -Wall -Wextra)
  # One import (USER32 wsprintfA), the two data exports the .def file names,
  # relocations, OS and subsystem version 4.0, no DLL characteristics a 1998
  # loader would not know, and nothing that differs between two builds (no
  # timestamp, build id, symbols or debug info).
  set(link_options
    -nostdlib -nostartfiles -shared -s
    -Wl,--entry=_library_entry@12 -Wl,--image-base,0x10000000
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,--enable-reloc-section -Wl,--disable-dynamicbase -Wl,--disable-nxcompat
    -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc
    -Wl,--no-insert-timestamp -Wl,--build-id=none)
  if(arg_TOOLCHAIN_DEFAULTS)
    set(compile_options -O2 -Wall -Wextra)
    set(link_options -shared -static-libgcc -static-libstdc++)
  endif()

  set(art "${ZARN_ART_DIR}/${arg_ART_FOLDER}")
  set(bitmaps "")
  if(arg_ART_FOLDER)
    file(GLOB art_present CONFIGURE_DEPENDS "${art}/*.bmp" "${art}/bitmaps.rc")
    if(NOT EXISTS "${art}/bitmaps.rc")
      message(WARNING "${arg_GAUGE}.gau not built: ${art}/bitmaps.rc is missing (run zarn-art)")
      return()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${art}/bitmaps.rc")
    file(STRINGS "${art}/bitmaps.rc" bitmap_lines REGEX "BITMAP \"[^\"]+\"")
    list(APPEND bitmaps "${art}/bitmaps.rc")
    foreach(line IN LISTS bitmap_lines)
      string(REGEX REPLACE ".*BITMAP \"([^\"]+)\".*" "\\1" name "${line}")
      if(NOT EXISTS "${art}/${name}")
        message(WARNING "${arg_GAUGE}.gau not built: bitmap ${art}/${name} is missing")
        return()
      endif()
      list(APPEND bitmaps "${art}/${name}")
    endforeach()
  endif()

  set(GAUGE_FILE_NAME "${arg_GAUGE}.gau")
  set(def "${CMAKE_CURRENT_BINARY_DIR}/${arg_GAUGE}.def")
  configure_file("${framework}/module.def.in" "${def}" @ONLY)

  add_library(${target} SHARED ${arg_SOURCES} ${arg_RESOURCES}
    "${framework}/module_linkage.cpp"
    "${framework}/gauge_routines.cpp"
    "${framework}/packed_digits.cpp")
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${arg_GAUGE}" SUFFIX ".gau"
    RUNTIME_OUTPUT_DIRECTORY "${arg_OUTPUT_DIR}"
    CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
    LINK_DEPENDS "${def}")
  target_include_directories(${target} PRIVATE "${framework}")
  target_compile_definitions(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:GAUGE_MODULE_NAME=\"${arg_GAUGE}\">")
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${compile_options}>")
  target_link_options(${target} PRIVATE ${link_options} "${def}")
  target_link_libraries(${target} PRIVATE user32)
  # Nor the import libraries CMake links into every Windows target by default:
  # the module's one import is stated above. (Read per folder, at generate time.)
  set(CMAKE_CXX_STANDARD_LIBRARIES "" PARENT_SCOPE)

  # The declaration beside the module, as it stands at each build: a file
  # added, changed or removed since the last configure is followed at once.
  # A layout that declares its variables and events in its header has
  # zarn-art write the declaration from it (declaration.gau.json in the art
  # folder); a hand-written file beside it must agree.
  set(generated "")
  if(arg_ART_FOLDER AND NOT arg_BORROWED_ART)
    set(generated "-DGENERATED=${art}/declaration.gau.json")
  endif()
  add_custom_target(${target}_declaration ALL
    COMMAND "${CMAKE_COMMAND}" "-DFROM=${arg_DECLARATION}" "-DTO=${arg_OUTPUT_DIR}/${arg_GAUGE}.gau.json" ${generated}
            -P "${ZARN_KIT_CMAKE_DIR}/copy_declaration.cmake"
    VERBATIM)

  # The linker marks the resource section writable whatever its input says;
  # the module never writes its bitmaps, so the section is made read-only.
  find_program(ZARN_PERL perl REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${ZARN_PERL}" "${framework}/readonly_resources.pl" "$<TARGET_FILE:${target}>"
    VERBATIM)

  if(arg_SYMBOLS)
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${arg_GAUGE}.map")
    # The names the layout gives its routines, which zarn-art wrote beside the
    # bitmaps (another gauge's art names another layout's).
    set(names "")
    if(arg_ART_FOLDER AND NOT arg_BORROWED_ART)
      set(names "-DNAMES=${art}/routine_names.txt")
    endif()
    target_link_options(${target} PRIVATE "-Wl,-Map,${map}")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" "-DMAP=${map}" "-DOUT=${arg_OUTPUT_DIR}/${arg_GAUGE}.gau.symbols" ${names}
              -P "${ZARN_KIT_CMAKE_DIR}/symbol_map.cmake"
      VERBATIM)
  endif()

  # windres finds the bitmaps named in the script, and the version numbers
  # (gauge_version.h, made from the project's version), on its include path.
  set_source_files_properties(${arg_RESOURCES} PROPERTIES
    INCLUDE_DIRECTORIES "${art};${CMAKE_BINARY_DIR};${framework}"
    OBJECT_DEPENDS "${bitmaps};${framework}/gauge_version.rc;${CMAKE_BINARY_DIR}/gauge_version.h")
endfunction()

# ---- The native build: art, the cross build, one target per gauge, tests.

# Runs once, after the project's top CMakeLists.txt (or where the project
# calls it, when its own targets need these first): zarn-art and the bitmaps,
# the cross build `modules`, zarn_<folder> for each gauge, and, in an outside
# project with testing on, a test per scenario in each gauge folder and a
# validation of each gauge.
function(zarn_finish_gauges)
  get_property(finished GLOBAL PROPERTY ZARN_GAUGES_FINISHED)
  if(finished OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  set_property(GLOBAL PROPERTY ZARN_GAUGES_FINISHED TRUE)

  # zarn-art: the art library, and every gauge's art.cpp listed for its main.
  set(art_list "${CMAKE_BINARY_DIR}/zarn_art/gauge_art_list.cpp")
  set(declarations "")
  set(entries "")
  set(sources "")
  set(outputs "")
  foreach(folder id name IN ZIP_LISTS ZARN_GAUGE_FOLDERS ZARN_GAUGE_IDS ZARN_GAUGE_NAMES)
    list(APPEND sources "${CMAKE_SOURCE_DIR}/${folder}/art.cpp")
    # A gauge's art may name its function GAUGE_ART and its layout the
    # module's name GAUGE_MODULE_NAME, as its module does: then the name is
    # written once, in the zarn_gauge line, and the folder names the rest.
    set_source_files_properties("${CMAKE_SOURCE_DIR}/${folder}/art.cpp" PROPERTIES
      COMPILE_DEFINITIONS "GAUGE_ART=${id}_art;GAUGE_MODULE_NAME=\"${name}\"")
    string(APPEND declarations "GaugeArt ${id}_art();\n")
    string(APPEND entries "      {\"${id}\", ${id}_art},\n")
    list(APPEND outputs "${ZARN_ART_OUT_DIR}/${id}/bitmaps.rc")
  endforeach()
  file(CONFIGURE OUTPUT "${art_list}" CONTENT "// Generated from the gauge registry (the zarn_gauge lines).
#include \"gauge_art.h\"

namespace art {

${declarations}
const std::vector<RegisteredArt>& registered_art() {
  static const std::vector<RegisteredArt> list{
${entries}  };
  return list;
}

}  // namespace art
")
  add_executable(zarn-art ${sources} "${art_list}")
  target_link_libraries(zarn-art PRIVATE ZarnGaugeKit::art_main ZarnGaugeKit::art)
  # Each gauge's art.cpp is its author's own: never one translation unit with another's.
  set_target_properties(zarn-art PROPERTIES UNITY_BUILD OFF)
  # Each gauge's bitmaps.rc stands for its whole folder: zarn-art writes every
  # bitmap of a gauge before its resource lines. It leaves a file that holds
  # its bytes already untouched, so an edit of one gauge's art rebuilds that
  # gauge alone and the cross build is not configured again; the stamp says
  # when it last ran.
  set(stamp "${ZARN_ART_OUT_DIR}/drawn.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS ${outputs}
    COMMAND zarn-art "${ZARN_ART_OUT_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS zarn-art
    COMMENT "Drawing the gauge bitmaps"
    VERBATIM)
  add_custom_target(art_bitmaps ALL DEPENDS "${stamp}")

  # The cross build, as an external project of the same sources.
  set(cross "${CMAKE_BINARY_DIR}/cross")
  set(cross_args
    "-DCMAKE_TOOLCHAIN_FILE=${ZARN_KIT_TOOLCHAIN_FILE}"
    "-DCMAKE_BUILD_TYPE=Release"
    "-DZARN_ART_DIR=${ZARN_ART_OUT_DIR}"
    "-DZARN_DIST_DIR=${ZARN_DIST_DIR}"
    ${ZARN_CROSS_ARGS})
  if(DEFINED ZarnGaugeKit_DIR)
    list(APPEND cross_args "-DZarnGaugeKit_DIR=${ZarnGaugeKit_DIR}")
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND cross_args "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
  if(ZARN_CROSS_FROM)
    # Another build's cross build made the modules and fixtures already (the
    # repository's sanitizer build uses the main build's): nothing to make.
    add_custom_target(modules)
    add_dependencies(modules art_bitmaps)
  else()
    include(ExternalProject)
    ExternalProject_Add(modules
      SOURCE_DIR "${CMAKE_SOURCE_DIR}"
      BINARY_DIR "${cross}"
      CMAKE_ARGS ${cross_args}
      DEPENDS art_bitmaps
      BUILD_ALWAYS ON
      INSTALL_COMMAND ""
      STEP_TARGETS configure)
    # A gauge registered since the cross build was configured is a target it
    # knows only once it is configured again (make stops at "No rule to make
    # target"): a changed registry configures it again before a one-gauge
    # target forwards to it.
    ExternalProject_Add_Step(modules registry
      COMMAND "${CMAKE_COMMAND}" -E echo "The gauge registry is newer than the cross build's configuration"
      DEPENDS "${CMAKE_SOURCE_DIR}/CMakeLists.txt"
      DEPENDERS configure)

    # One gauge alone: its bitmaps, its module and its declaration.
    foreach(id IN LISTS ZARN_GAUGE_IDS)
      add_custom_target(zarn_${id}
        COMMAND "${CMAKE_COMMAND}" --build "${cross}" --target zarn_${id} zarn_${id}_declaration
        COMMENT "Building the ${id} gauge's module"
        VERBATIM)
      add_dependencies(zarn_${id} modules-configure)
    endforeach()
  endif()

  # Each gauge's scenarios, run on its module by the kit's gaugehost (`ctest`
  # in the build folder; BUILD_TESTING=OFF leaves them out). This repository's
  # own tests (tests/scenarios) run them in more ways.
  if(TARGET ZarnGaugeKit::gaugehost AND (NOT DEFINED BUILD_TESTING OR BUILD_TESTING))
    foreach(folder id name IN ZIP_LISTS ZARN_GAUGE_FOLDERS ZARN_GAUGE_IDS ZARN_GAUGE_NAMES)
      file(GLOB scenarios CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.scenario")
      foreach(scenario IN LISTS scenarios)
        get_filename_component(stem "${scenario}" NAME_WE)
        add_test(NAME scenario.${id}.${stem}
          COMMAND ZarnGaugeKit::gaugehost run "${ZARN_DIST_DIR}/${name}.gau" "${scenario}")
      endforeach()
      # Every gauge is validated too, at a quick level: its records, its life,
      # random sessions, determinism and clicks (gaugehost validate --help).
      add_test(NAME validate.${id}
        COMMAND ZarnGaugeKit::gaugehost validate "${ZARN_DIST_DIR}/${name}.gau" --level 1
          --replay-dir "${CMAKE_BINARY_DIR}/validate-replays")
    endforeach()
  endif()
endfunction()
