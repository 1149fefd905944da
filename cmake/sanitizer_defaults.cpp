// The sanitizer build's own defaults, compiled into each of its programs so
// that a test gives the same verdict however it is started (ctest, a script,
// a worker the server execs), not only under the options a script exports.
// ASAN_OPTIONS and UBSAN_OPTIONS in the environment still add to them.
//
// handle_segv=0: a worker that dies of a signal (the crash tests make one)
// must die of it, as it does outside this build, not be reported and exit.
// allocator_may_return_null=1: an allocation past the worker's memory throws
// std::bad_alloc, which the worker reports, as it does outside. A small
// quarantine keeps the workers' memory near what it is outside.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:allocator_may_return_null=1:quarantine_size_mb=16:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
