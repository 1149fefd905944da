# The libFuzzer runs (tests/image and tests/serve) need clang++ and its
# libFuzzer runtime while the rest of the build may use g++: the fuzzers are
# compiled by custom commands with ZARN_CLANGXX. A probe shows here that
# clang++ links -fsanitize=fuzzer; when it cannot, the configure stops naming
# what is missing. Only a probe that passed is remembered (for that
# compiler), so a failed one is tried again at the next configure instead of
# leaving the fuzzers out for good.
#   Sets ZARN_FUZZ (ON), ZARN_CLANGXX and ZARN_FUZZ_SECONDS.
find_program(ZARN_CLANGXX NAMES clang++ clang++-14)
if(NOT ZARN_CLANGXX)
  unset(ZARN_CLANGXX CACHE)  # looked for again at the next configure
  message(FATAL_ERROR "The fuzz tests need clang++, which is not installed (Debian's clang and libclang-rt-14-dev: "
                      "scripts/deps.sh test). To go without the fuzz tests: -DZARN_LEAVE_OUT=fuzz")
endif()
if(NOT ZARN_FUZZ_PROBED STREQUAL ZARN_CLANGXX)
  set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe)
  file(WRITE ${probe_dir}/probe.cpp
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${ZARN_CLANGXX} -std=c++20 -fsanitize=fuzzer,address,undefined probe.cpp -o probe
    WORKING_DIRECTORY ${probe_dir} RESULT_VARIABLE probe_result OUTPUT_VARIABLE probe_output
    ERROR_VARIABLE probe_output)
  if(NOT probe_result EQUAL 0)
    string(REGEX MATCH "[^\n]*(error|cannot find)[^\n]*" first_error "${probe_output}")
    if(NOT first_error)
      set(first_error "exit status ${probe_result}")
    endif()
    message(FATAL_ERROR "The fuzz tests need ${ZARN_CLANGXX} to link -fsanitize=fuzzer, and it cannot "
                        "(${first_error}). libFuzzer's runtime comes with Debian's libclang-rt-14-dev "
                        "(scripts/deps.sh test). To go without the fuzz tests: -DZARN_LEAVE_OUT=fuzz")
  endif()
  set(ZARN_FUZZ_PROBED ${ZARN_CLANGXX} CACHE INTERNAL "The clang++ that linked a libFuzzer probe")
  message(STATUS "libFuzzer with ${ZARN_CLANGXX}: yes")
endif()
set(ZARN_FUZZ ON)
set(ZARN_FUZZ_SECONDS 20 CACHE STRING "How long each libFuzzer test runs its fuzzer")
