# The gauge registry. A gauge module is one folder holding its records and
# routines (built by the folder's CMakeLists.txt with zarn_gauge_module), its
# art (art.cpp, drawn by zarn-art), its resource script and its host
# declaration (NAME.gau.json); one zarn_gauge() line in the top-level
# CMakeLists.txt registers it. From that line the cross build makes the module,
# zarn-art draws its bitmaps, the module tests and the rebuild check take it
# in, and the release archive ships it when marked RELEASE.
#
#   zarn_gauge(<folder> <module name> [RELEASE])
#
# <module name> is the file name less ".gau"; the gauge's GaugeHeader must
# carry the same name (the record makers check it at compile time). The
# folder's last path part names its art folder and its build target
# (zarn_<part>), so it must be unique.
#
# Afterwards these lists, in registration order, are visible everywhere:
#   ZARN_GAUGE_FOLDERS   folders, relative to the source tree
#   ZARN_GAUGE_IDS       last path parts of the folders
#   ZARN_GAUGE_NAMES     module names
#   ZARN_RELEASE_FOLDERS, ZARN_RELEASE_NAMES  folders and module names of
#                        the gauges the release archive ships
macro(zarn_gauge folder name)
  set(_zarn_gauge_flags "${ARGN}")
  if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt")
    message(FATAL_ERROR "zarn_gauge(${folder}): no ${folder}/CMakeLists.txt")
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
endmacro()
