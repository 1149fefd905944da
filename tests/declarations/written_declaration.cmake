# The build puts the declaration a gauge's header makes beside its module; a
# hand-written one in the gauge folder must say the same of every variable and
# event, numbers compared by value (0x7A01 is 31233), or the build stops
# naming the difference.
#   cmake -DKIT_CMAKE_DIR=... -DWORK_DIR=... -P written_declaration.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(generated "${WORK_DIR}/declaration.gau.json")
set(hand "${WORK_DIR}/Zarn.adf.gau.json")
set(beside "${WORK_DIR}/beside.gau.json")
file(WRITE "${generated}" [[{
  "variables": [
    {"name": "TOKEN_ADF_FREQUENCY", "token": "0x7A01", "type": "packed", "meaning": "the frequency"}
  ],
  "events": [
    {"name": "EVENT_ADF_SET", "id": "0x1FA10", "sets": "TOKEN_ADF_FREQUENCY", "meaning": "sets it"}
  ]
}
]])

function(copy expect_failure message_pattern)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DFROM=${hand}" "-DTO=${beside}" "-DGENERATED=${generated}"
                          -P "${KIT_CMAKE_DIR}/copy_declaration.cmake"
                  RESULT_VARIABLE failed ERROR_VARIABLE said OUTPUT_QUIET)
  if(expect_failure AND NOT failed)
    message(FATAL_ERROR "a disagreeing declaration was accepted: ${ARGN}")
  elseif(NOT expect_failure AND failed)
    message(FATAL_ERROR "an agreeing declaration was refused: ${said}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  if(expect_failure AND NOT said MATCHES "${message_pattern}")
    message(FATAL_ERROR "the refusal does not say \"${message_pattern}\": ${said}")
  endif()
endfunction()

# None written by hand: the header's goes beside the module.
copy(FALSE "")
file(READ "${beside}" copied)
file(READ "${generated}" made)
if(NOT copied STREQUAL made)
  message(FATAL_ERROR "the header's declaration is not beside the module")
endif()

# The same, written another way: agrees.
file(WRITE "${hand}" [[{"variables": [{"name": "TOKEN_ADF_FREQUENCY", "token": 31233, "type": "packed"}],
  "events": [{"name": "EVENT_ADF_SET", "id": 129552, "sets": "TOKEN_ADF_FREQUENCY"}]}]])
copy(FALSE "")

# A token, a type, a name, an event's variable: each disagreement stops it.
file(WRITE "${hand}" [[{"variables": [{"name": "TOKEN_ADF_FREQUENCY", "token": 31234, "type": "packed"}],
  "events": [{"name": "EVENT_ADF_SET", "id": "0x1FA10", "sets": "TOKEN_ADF_FREQUENCY"}]}]])
copy(TRUE "variables: the file has \\[TOKEN_ADF_FREQUENCY 31234 \\(packed\\)[^]]*\\] where the header has \\[TOKEN_ADF_FREQUENCY 0x7A01 \\(packed\\)")
file(WRITE "${hand}" [[{"variables": [{"name": "TOKEN_ADF_FREQUENCY", "token": "0x7A01", "type": "double"}],
  "events": [{"name": "EVENT_ADF_SET", "id": "0x1FA10", "sets": "TOKEN_ADF_FREQUENCY"}]}]])
copy(TRUE "TOKEN_ADF_FREQUENCY 0x7A01 \\(double\\)")
file(WRITE "${hand}" [[{"variables": [{"name": "TOKEN_ADF_FREQ", "token": "0x7A01", "type": "packed"}],
  "events": [{"name": "EVENT_ADF_SET", "id": "0x1FA10", "sets": "TOKEN_ADF_FREQ"}]}]])
copy(TRUE "TOKEN_ADF_FREQ 0x7A01")
file(WRITE "${hand}" [[{"variables": [{"name": "TOKEN_ADF_FREQUENCY", "token": "0x7A01", "type": "packed"}],
  "events": [{"name": "EVENT_ADF_SET", "id": "0x1FA10"}]}]])
copy(TRUE "events: the file has \\[EVENT_ADF_SET 0x1FA10 \\(sets nothing\\)")
file(REMOVE_RECURSE "${WORK_DIR}")
