// The module's own way in: the library entry routine, the import record the
// host fills, and the two module routines that Linkage names.
#include "panel.h"

GAUGE_DATA struct ImportTable ImportTable = {
    .service_tag = SERVICE_TAG,
    .services = nullptr,
    .end_entry = {0, 0},
};

// Set as the image's entry point. There is no runtime to prepare, so every
// reason (process and thread attach and detach) simply succeeds.
extern "C" HOST_ABI int32_t library_entry(void* module, uint32_t reason, void* reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return 1;
}

// Nothing to set up or tear down: every record is complete in the image.
GAUGE_ROUTINE void module_init() {}
GAUGE_ROUTINE void module_deinit() {}
