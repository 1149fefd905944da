// Calls into the host's service table. The table's address is loaded from
// ImportTable at the moment of every call, never kept: the host may write it
// at any time before it calls us, and we must not run ahead of that write.
#pragma once

#include "panel.h"

template <HostService slot, typename... Args>
inline void call_host(Args... args) {
  HostServiceTable* volatile* services = &ImportTable.services;
  using Operation = void(HOST_ABI*)(Args...);
  reinterpret_cast<Operation>((*services)->slots[slot])(args...);
}

inline void query_elements(ElementHeader* root) { call_host<QUERY_ELEMENTS>(root); }
inline void install_elements(ElementHeader* root, uint32_t argument) {
  call_host<INSTALL_ELEMENTS>(root, argument);
}
inline void initialize_elements(ElementHeader* root) { call_host<INITIALIZE_ELEMENTS>(root); }
inline void update_elements(ElementHeader* root) { call_host<UPDATE_ELEMENTS>(root); }
inline void generate_elements(ElementHeader* root, uint32_t argument) {
  call_host<GENERATE_ELEMENTS>(root, argument);
}
inline void draw_elements(ElementHeader* root) { call_host<DRAW_ELEMENTS>(root); }
inline void kill_elements(ElementHeader* root) { call_host<KILL_ELEMENTS>(root); }
inline void install_mouse_areas(MouseArea* areas, GaugeHeader* header, void* host_place) {
  call_host<INSTALL_MOUSE_AREAS>(areas, header, host_place);
}
inline void register_mouse_areas(MouseArea* areas, GaugeHeader* header) {
  call_host<REGISTER_MOUSE_AREAS>(areas, header);
}
inline void unregister_mouse_areas(MouseArea* areas, GaugeHeader* header) {
  call_host<UNREGISTER_MOUSE_AREAS>(areas, header);
}
inline void send_event(uint32_t event_id, uint32_t value) { call_host<SEND_EVENT>(event_id, value); }
inline void bind_variable(SourceVariable* source) { call_host<BIND_VARIABLE>(source); }
inline void read_variable(SourceVariable* source) { call_host<READ_VARIABLE>(source); }
