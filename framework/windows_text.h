// The one Windows routine a module imports. It formats into a host buffer;
// callers never look at its result.
#pragma once

extern "C" __attribute__((dllimport, cdecl)) int wsprintfA(char* buffer, const char* format, ...);
