// The seven gauge routines, shared by every panel. Each forwards to the host's
// element operation of the same stage on the root element; install and kill
// also hand over the mouse areas. A panel's own steps run first.
#include "host_services.h"

GAUGE_ROUTINE void gauge_query() {
  // The root is taken from the header's list as it stands now, not as built.
  query_elements(panel.header->elements[0]);
}

GAUGE_ROUTINE void gauge_install(uint32_t install_argument) {
  if (panel.before_install) panel.before_install();
  StaticImageElement* root = panel.root;
  install_elements(&root->header, install_argument);
  // The host stores host_record while it installs; the mouse areas want the
  // address four bytes into what it points to. Nothing is read there.
  void* host_place = static_cast<uint8_t*>(root->host_record) + 4;
  install_mouse_areas(panel.mouse_areas.first, panel.header, host_place);
  register_mouse_areas(panel.mouse_areas.first, panel.header);
}

GAUGE_ROUTINE void gauge_initialize() { initialize_elements(&panel.root->header); }

GAUGE_ROUTINE void gauge_update() {
  if (panel.before_update) panel.before_update();
  update_elements(&panel.root->header);
}

GAUGE_ROUTINE void gauge_generate(uint32_t generate_argument) {
  generate_elements(&panel.root->header, generate_argument);
}

GAUGE_ROUTINE void gauge_draw() { draw_elements(&panel.root->header); }

GAUGE_ROUTINE void gauge_kill() {
  // Withdraw the areas first, so no handler runs against killed elements.
  unregister_mouse_areas(panel.mouse_areas.first, panel.header);
  kill_elements(&panel.root->header);
}
