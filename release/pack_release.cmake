# Packs the release archive: NAME/ holding the modules, SHA256SUMS and
# READ-ME.txt, each with fixed permissions and time, in a fixed order.
#   cmake -DNAME=... -DVERSION=... -DMODULES=a|b -DREADME_PARTS=a|b -DOUTPUT=X.zip -DWORK_DIR=... -P pack_release.cmake
foreach(var NAME VERSION MODULES README_PARTS OUTPUT WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
string(REPLACE "|" ";" modules "${MODULES}")
string(REPLACE "|" ";" readme_parts "${README_PARTS}")

file(REMOVE_RECURSE "${WORK_DIR}")
set(folder "${WORK_DIR}/${NAME}")
file(MAKE_DIRECTORY "${folder}")

# Pilots read it on Windows: CRLF line ends. @VERSION@ becomes the version.
set(readme "")
foreach(part IN LISTS readme_parts)
  if(NOT EXISTS "${part}")
    message(FATAL_ERROR "read-me part ${part} is missing")
  endif()
  file(READ "${part}" text)
  string(APPEND readme "${text}")
endforeach()
string(CONFIGURE "${readme}" readme @ONLY)
string(REPLACE "\r\n" "\n" readme "${readme}")
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE "${folder}/READ-ME.txt" "${readme}")

# sha256sum's format: digest, two spaces, file name.
set(sums "")
set(members "")
foreach(module IN LISTS modules)
  if(NOT EXISTS "${module}")
    message(FATAL_ERROR "${module} is missing: build the modules first")
  endif()
  get_filename_component(file_name "${module}" NAME)
  file(COPY_FILE "${module}" "${folder}/${file_name}")
  file(SHA256 "${module}" digest)
  string(APPEND sums "${digest}  ${file_name}\n")
  list(APPEND members "${NAME}/${file_name}")
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")
list(APPEND members "${NAME}/SHA256SUMS" "${NAME}/READ-ME.txt")

file(CHMOD_RECURSE "${folder}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)

# Reproducible, with the archiver itself: every member's time is
# SOURCE_DATE_EPOCH when the environment gives one (the reproducible-builds
# convention), else a fixed time; zip -X stores no owner ids and no other
# times, -D no folder entries; a zip entry's time is local time, so the
# archiver runs in UTC.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch 1767225600)  # 2026-01-01 00:00:00 UTC
endif()
find_program(ZIP zip REQUIRED)
find_program(TOUCH touch REQUIRED)
set(partial "${OUTPUT}.partial")
file(REMOVE "${partial}")
execute_process(COMMAND "${TOUCH}" -d "@${epoch}" -- ${members} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE packed)
if(packed EQUAL 0)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP}" -X -D -q "${partial}" -- ${members}
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE packed)
endif()
if(NOT packed EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "packing ${OUTPUT} failed")
endif()
file(RENAME "${partial}" "${OUTPUT}")
file(REMOVE_RECURSE "${WORK_DIR}")
