# Puts a gauge's host declaration beside its module as it stands now: copied
# when it is new or changed, the copy removed when the declaration is gone.
#   cmake -DFROM=folder/NAME.gau.json -DTO=dist/NAME.gau.json -P copy_declaration.cmake
if(EXISTS "${FROM}")
  file(COPY_FILE "${FROM}" "${TO}" ONLY_IF_DIFFERENT)
else()
  file(REMOVE "${TO}")
endif()
