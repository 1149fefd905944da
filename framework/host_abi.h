// How the module and the panel host meet at the binary level, in one place.
//
// Every routine that crosses between module and host, in either direction,
// takes 32-bit stack arguments pushed right to left and removes them itself
// (stdcall); doubles come back on the x87 stack. The host finds the module's
// data by export name, so exported records keep their plain C names, and all
// records must be complete in the image: there is no runtime to run
// constructors before the host reads them.
#pragma once

// The calling convention, for routine-pointer types and host operations.
#define HOST_ABI __attribute__((stdcall))

// A routine the host calls (gauge routine, callback, mouse handler).
#define GAUGE_ROUTINE extern "C" HOST_ABI

// Data the host reads, initialised in the image itself. Declare it first with
// extern "C" (the panel's header does), so that it keeps its plain C name.
#define GAUGE_DATA constinit
