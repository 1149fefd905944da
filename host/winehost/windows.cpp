#include "winehost/windows.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace winehost {

namespace {

const LoadedModule* faulting_module = nullptr;
const std::string* faulting_routine = nullptr;

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
  uint32_t address = uint32_t(uintptr_t(info->ExceptionRecord->ExceptionAddress));
  char where[64];
  if (faulting_module && address - faulting_module->base < faulting_module->size)
    std::snprintf(where, sizeof where, "m+0x%X", unsigned(address - faulting_module->base));
  else
    std::snprintf(where, sizeof where, "0x%08X", unsigned(address));
  std::fprintf(stderr, "winehost: %s: module fault: exception 0x%08lX at %s\n",
               faulting_routine && !faulting_routine->empty() ? faulting_routine->c_str() : "outside module code",
               info->ExceptionRecord->ExceptionCode, where);
  std::fflush(stderr);
  ExitProcess(4);
}

struct Job {
  const std::function<int()>* work;
  int status;
};

DWORD WINAPI run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  job->status = (*job->work)();
  return 0;
}

// ImageBase and SizeOfImage as the file states them.
void read_file_header(const std::string& path, uint32_t& image_base, uint32_t& image_size) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) fail(path + ": cannot open the module");
  unsigned char head[1024] = {};
  size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  auto word = [&](size_t at) -> uint32_t {
    if (at + 4 > got) fail(path + ": not a PE file");
    return uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 | uint32_t(head[at + 2]) << 16 | uint32_t(head[at + 3]) << 24;
  };
  uint32_t pe = word(0x3C);
  if (pe > 900 || word(pe) != 0x4550) fail(path + ": not a PE file");
  image_base = word(pe + 24 + 28);
  image_size = word(pe + 24 + 56);
}

}  // namespace

void fail(const std::string& message) {
  std::fprintf(stderr, "winehost: %s\n", message.c_str());
  std::fflush(stderr);
  ExitProcess(3);
}

LoadedModule load_module(const std::string& path, bool relocate) {
  LoadedModule m;
  uint32_t file_size = 0;
  read_file_header(path, m.preferred_base, file_size);
  if (relocate) {
    // Hold the preferred range so the loader must place the module elsewhere.
    void* held = VirtualAlloc(reinterpret_cast<void*>(uintptr_t(m.preferred_base)), file_size, MEM_RESERVE,
                              PAGE_NOACCESS);
    if (!held) fail("cannot reserve the module's preferred base to force a relocation");
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) fail(path + ": LoadLibraryA failed (error " + std::to_string(GetLastError()) + ")");
  m.base = uint32_t(uintptr_t(module));
  if (relocate && m.base == m.preferred_base) fail("the module was not moved away from its reserved preferred base");
  if (!relocate && m.base != m.preferred_base) fail("the module was not loaded at its preferred base");
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(module) + dos->e_lfanew);
  m.size = nt->OptionalHeader.SizeOfImage;
  m.entry = nt->OptionalHeader.AddressOfEntryPoint ? m.base + nt->OptionalHeader.AddressOfEntryPoint : 0;

  auto find = [&](const char* name, WORD ordinal) {
    FARPROC by_name = GetProcAddress(module, name);
    FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    if (!by_name) fail(std::string("the module exports no ") + name);
    if (by_name != by_ordinal)
      fail(std::string(name) + " by name and ordinal " + std::to_string(ordinal) + " are different addresses");
    return uint32_t(uintptr_t(by_name));
  };
  m.import_table = find("ImportTable", 1);
  m.linkage = find("Linkage", 2);
  return m;
}

bool wsprintf_bound(const LoadedModule& m) {
  FARPROC real = GetProcAddress(GetModuleHandleA("user32.dll"), "wsprintfA");
  auto* base = reinterpret_cast<const char*>(uintptr_t(m.base));
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool found = false;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    if (lstrcmpiA(base + d->Name, "USER32.dll") != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (lstrcmpA(reinterpret_cast<const char*>(by_name->Name), "wsprintfA") == 0)
        found = slots->u1.Function == uint32_t(uintptr_t(real));
    }
  }
  return found && real;
}

int on_fresh_thread(const std::function<int()>& work) {
  Job job{&work, 0};
  HANDLE thread = CreateThread(nullptr, 1 << 20, run_job, &job, 0, nullptr);
  if (!thread) fail("cannot start the host thread");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.status;
}

void report_faults(const LoadedModule& module, const std::string* calling) {
  faulting_module = &module;
  faulting_routine = calling;
  SetUnhandledExceptionFilter(on_unhandled);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace winehost
