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

# A zip entry's time is local time: pack in UTC so the bytes do not depend on
# the machine's time zone. The archiver also records each file's access and
# change times; fixed_zip_metadata.pl makes them the fixed time, and
# the owner ids 0.
set(partial "${OUTPUT}.partial")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC
          "${CMAKE_COMMAND}" -E tar cf "${partial}" --format=zip "--mtime=2026-01-01 00:00:00 UTC" -- ${members}
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE packed)
if(packed EQUAL 0)
  find_program(perl perl REQUIRED)
  execute_process(COMMAND "${perl}" "${CMAKE_CURRENT_LIST_DIR}/fixed_zip_metadata.pl" "${partial}" RESULT_VARIABLE packed)
endif()
if(NOT packed EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "packing ${OUTPUT} failed")
endif()
file(RENAME "${partial}" "${OUTPUT}")
file(REMOVE_RECURSE "${WORK_DIR}")
