# Writes a module's symbol map from the linker's map: one line per function,
# its address at the module's preferred base and its name, for gaugehost to
# name the function in its fault messages and in `info`. It sits beside the
# module and stays out of the release archive.
#   cmake -DMAP=linker.map -DOUT=dist/NAME.gau.symbols [-DNAMES=routine_names.txt] -P symbol_map.cmake
#
# The routines a layout of controls makes are named by their layout, part
# and number (adf_knob3_up), unless NAMES, the names the layout gives its
# parts (zarn-art writes them: "knob3 digit3" a line), names the part: then
# that knob's handlers are digit3_up and digit3_down.
#
#   # NAME.gau: functions at the preferred base
#   base 0x10000000
#   code-end 0x10001800
#   0x10001000 library_entry
#   0x10001490 adf_knob1_down
cmake_policy(VERSION 3.25)
file(STRINGS "${MAP}" lines)
set(named_parts "")
if(DEFINED NAMES AND EXISTS "${NAMES}")
  file(STRINGS "${NAMES}" named_parts REGEX "^[a-z]+[0-9]+ [A-Za-z_][A-Za-z0-9_]*$")
endif()
# The name of part PART (knob3) with the routine's ROLE (up): the layout's
# own for the part when it gives one, else LAYOUT_PART_ROLE.
function(routine_name out layout part role)
  set(name "${layout}_${part}_${role}")
  foreach(entry IN LISTS named_parts)
    if(entry MATCHES "^${part} (.+)$")
      set(name "${CMAKE_MATCH_1}_${role}")
    endif()
  endforeach()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()
set(base "")
set(code_end "")
set(in_code FALSE)
set(entries "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ +0x([0-9a-f]+) +__image_base__ = ")
    set(base "0x${CMAKE_MATCH_1}")
  elseif(line MATCHES "^\\.text +0x([0-9a-f]+) +0x([0-9a-f]+)")
    set(in_code TRUE)
    math(EXPR code_end "0x${CMAKE_MATCH_1} + 0x${CMAKE_MATCH_2}" OUTPUT_FORMAT HEXADECIMAL)
  elseif(line MATCHES "^\\.[a-z]")
    set(in_code FALSE)
  elseif(in_code AND NOT line MATCHES " (LONG|PROVIDE) " AND line MATCHES "^ +0x([0-9a-f]+) +([A-Za-z_][^=]*)$")
    set(address "0x${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    # The linker shows names demangled: drop the stdcall suffix, the
    # parameters and the return type, and spell a step by its name.
    string(REGEX REPLACE "@[0-9]+$" "" name "${name}")
    string(REGEX REPLACE "\\([^()]*\\)$" "" name "${name}")
    if(name MATCHES "^[^<( ]+ (.*)$")
      set(name "${CMAKE_MATCH_1}")
    endif()
    string(REPLACE "(Turn)0" "Turn::UP" name "${name}")
    string(REPLACE "(Turn)1" "Turn::DOWN" name "${name}")
    # The routines a layout of controls generates, by what they serve:
    # kit::Routines<ADF, records>::turn<2u, Turn::UP> is adf_knob3_up (the
    # last ">::" ends the class, whose arguments may hold templates of their own).
    if(name MATCHES "^kit::(Routines|Variables)<([A-Za-z0-9_]+), .*>::([a-z]+)(<([0-9]+)u(, Turn::([A-Z]+))?>)?$")
      string(TOLOWER "${CMAKE_MATCH_2}" layout)
      set(routine "${CMAKE_MATCH_3}")
      set(step "${CMAKE_MATCH_7}")
      if(NOT CMAKE_MATCH_5 STREQUAL "")
        math(EXPR number "${CMAKE_MATCH_5} + 1")
      endif()
      string(TOLOWER "${step}" step)
      if(routine STREQUAL "turn")
        routine_name(name "${layout}" "knob${number}" "${step}")
      elseif(routine STREQUAL "frame")
        routine_name(name "${layout}" "knob${number}" "frame")
      elseif(routine STREQUAL "text")
        routine_name(name "${layout}" "window${number}" "text")
      elseif(routine STREQUAL "press")
        routine_name(name "${layout}" "button${number}" "press")
      elseif(routine STREQUAL "bind")
        set(name "${layout}_bind_variables")
      elseif(routine STREQUAL "settle")
        set(name "${layout}_settle_lamps")
      endif()
    endif()
    list(APPEND entries "${address} ${name}")
  endif()
endforeach()
if(base STREQUAL "" OR code_end STREQUAL "")
  message(FATAL_ERROR "${MAP}: no image base or code section found")
endif()
list(SORT entries)
get_filename_component(module "${OUT}" NAME_WLE)
string(JOIN "\n" body ${entries})
file(WRITE "${OUT}.tmp" "# ${module}: functions at the preferred base\nbase ${base}\ncode-end ${code_end}\n${body}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
