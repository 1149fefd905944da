// The thread and process blocks, as Windows hands them to a DLL: the records
// a runtime reads through FS (fs:[0x18] is the thread block's own address)
// before it does anything else. Only the fields a runtime reads are named;
// the rest stays zero, as in a fresh Windows thread. Offsets are Windows' own
// for a 32-bit process and are checked below.
//
// Who writes what:
//   [host writes: at start]  set when the machine starts, never again by the host
//   [module may write]       the module's to change (a runtime chains its
//                            exception frames, keeps its last error)
//   [host functions write]   the functions the host provides keep it (the TLS slots)
#pragma once

#include <cstddef>
#include <cstdint>

namespace gaugehost {

// The one thread and its process.
inline constexpr uint32_t kProcessId = 0x0428;
inline constexpr uint32_t kThreadId = 0x042c;
inline constexpr uint32_t kNoExceptionFrame = 0xffffffff;  // the end of the exception-frame chain
inline constexpr uint32_t kTlsSlots = 64;                  // TLS_MINIMUM_AVAILABLE, in the thread block
inline constexpr uint32_t kTlsExpansionSlots = 1024;       // in a block of their own

struct ThreadBlock {
  uint32_t exception_list;                // 0x00 [host writes: kNoExceptionFrame before every run] [module may write]
  uint32_t stack_base;                    // 0x04 [host writes: at start] the top of the stack (exclusive)
  uint32_t stack_limit;                   // 0x08 [host writes: at start] its lowest committed address
  uint32_t sub_system_tib;                // 0x0c
  uint32_t fiber_data;                    // 0x10
  uint32_t arbitrary_user_pointer;        // 0x14 [module may write]
  uint32_t self;                          // 0x18 [host writes: at start] this block's address
  uint32_t environment_pointer;           // 0x1c
  uint32_t process_id;                    // 0x20 [host writes: at start] ClientId.UniqueProcess
  uint32_t thread_id;                     // 0x24 [host writes: at start] ClientId.UniqueThread
  uint32_t active_rpc_handle;             // 0x28
  uint32_t thread_local_storage_pointer;  // 0x2c [host writes: at load] each module's TLS block by its index
  uint32_t process_block;                 // 0x30 [host writes: at start] the PEB
  uint32_t last_error;                    // 0x34 [host functions write] [module may write] GetLastError's value
  uint8_t unnamed_a[0xe10 - 0x38];
  uint32_t tls_slots[kTlsSlots];          // 0xe10 [host functions write: TlsSetValue] [module may write]
  uint32_t tls_links[2];                  // 0xf10
  uint8_t unnamed_b[0xf94 - 0xf18];
  uint32_t tls_expansion_slots;           // 0xf94 [host writes: at start] slots 64 to 1087
  uint8_t unnamed_c[0x1000 - 0xf98];
};
static_assert(sizeof(ThreadBlock) == 0x1000);
static_assert(offsetof(ThreadBlock, exception_list) == 0x00);
static_assert(offsetof(ThreadBlock, stack_base) == 0x04);
static_assert(offsetof(ThreadBlock, stack_limit) == 0x08);
static_assert(offsetof(ThreadBlock, self) == 0x18);
static_assert(offsetof(ThreadBlock, process_id) == 0x20);
static_assert(offsetof(ThreadBlock, thread_id) == 0x24);
static_assert(offsetof(ThreadBlock, thread_local_storage_pointer) == 0x2c);
static_assert(offsetof(ThreadBlock, process_block) == 0x30);
static_assert(offsetof(ThreadBlock, last_error) == 0x34);
static_assert(offsetof(ThreadBlock, tls_slots) == 0xe10);
static_assert(offsetof(ThreadBlock, tls_links) == 0xf10);
static_assert(offsetof(ThreadBlock, tls_expansion_slots) == 0xf94);

struct ProcessBlock {
  uint8_t inherited_address_space;        // 0x00
  uint8_t read_image_file_exec_options;   // 0x01
  uint8_t being_debugged;                 // 0x02 0: no debugger
  uint8_t bit_field;                      // 0x03
  uint32_t mutant;                        // 0x04 [host writes: at start] -1
  uint32_t image_base_address;            // 0x08 [host writes: at start] the host program's image
  uint32_t loader_data;                   // 0x0c [host writes: at start] PEB_LDR_DATA
  uint32_t process_parameters;            // 0x10 [host writes: at start] RTL_USER_PROCESS_PARAMETERS
  uint32_t sub_system_data;               // 0x14
  uint32_t process_heap;                  // 0x18 [host writes: when the heaps start] GetProcessHeap's handle
  uint8_t unnamed_a[0x64 - 0x1c];
  uint32_t number_of_processors;          // 0x64 [host writes: at start] 1
  uint32_t nt_global_flag;                // 0x68
  uint8_t unnamed_b[0xa4 - 0x6c];
  uint32_t os_major_version;              // 0xa4 [host writes: at start]
  uint32_t os_minor_version;              // 0xa8 [host writes: at start]
  uint16_t os_build_number;               // 0xac [host writes: at start]
  uint16_t os_csd_version;                // 0xae
  uint32_t os_platform_id;                // 0xb0 [host writes: at start] 2: Windows NT
  uint8_t unnamed_c[0x1000 - 0xb4];
};
static_assert(sizeof(ProcessBlock) == 0x1000);
static_assert(offsetof(ProcessBlock, being_debugged) == 0x02);
static_assert(offsetof(ProcessBlock, image_base_address) == 0x08);
static_assert(offsetof(ProcessBlock, loader_data) == 0x0c);
static_assert(offsetof(ProcessBlock, process_parameters) == 0x10);
static_assert(offsetof(ProcessBlock, process_heap) == 0x18);
static_assert(offsetof(ProcessBlock, number_of_processors) == 0x64);
static_assert(offsetof(ProcessBlock, os_major_version) == 0xa4);
static_assert(offsetof(ProcessBlock, os_build_number) == 0xac);
static_assert(offsetof(ProcessBlock, os_platform_id) == 0xb0);

// PEB_LDR_DATA with its three module lists, each empty: a list entry points
// at itself.
struct LoaderData {
  uint32_t length;                        // 0x00 0x30
  uint32_t initialized;                   // 0x04 1
  uint32_t ss_handle;                     // 0x08
  uint32_t in_load_order[2];              // 0x0c
  uint32_t in_memory_order[2];            // 0x14
  uint32_t in_initialization_order[2];    // 0x1c
  uint32_t entry_in_progress;             // 0x24
  uint32_t shutdown_in_progress;          // 0x28
  uint32_t shutdown_thread_id;            // 0x2c
};
static_assert(sizeof(LoaderData) == 0x30);
static_assert(offsetof(LoaderData, in_load_order) == 0x0c);
static_assert(offsetof(LoaderData, in_initialization_order) == 0x1c);

inline constexpr uint32_t kProcessParametersSize = 0x2a0;  // RTL_USER_PROCESS_PARAMETERS, all zero

}  // namespace gaugehost
