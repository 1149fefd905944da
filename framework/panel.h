// What a panel hands the framework, and what the framework hands every panel.
//
// The gauge routines exist once, here in the framework. A panel supplies its
// records and, where its gauge does more than forward to the host, a named
// step that the framework runs first: before install, before update.
#pragma once

#include "record_lists.h"

struct Panel {
  GaugeHeader* header;             // the module's one GaugeHeader
  StaticImageElement* root;        // the root element, the panel's background
  MouseAreaListRef mouse_areas;    // the list, parent area first
  void (*before_install)();        // null when the panel adds nothing
  void (*before_update)();         // null when the panel adds nothing
};

// Defined by each panel, exactly once.
extern "C" const Panel panel;

// The exported records. The host writes ImportTable.services; Linkage is
// defined by the panel because it names the panel's GaugeHeader.
extern "C" struct ImportTable ImportTable;
extern "C" struct Linkage Linkage;

// The routines every GaugeHeader and Linkage name.
GAUGE_ROUTINE void module_init();
GAUGE_ROUTINE void module_deinit();
GAUGE_ROUTINE void gauge_query();
GAUGE_ROUTINE void gauge_install(uint32_t install_argument);
GAUGE_ROUTINE void gauge_initialize();
GAUGE_ROUTINE void gauge_update();
GAUGE_ROUTINE void gauge_generate(uint32_t generate_argument);
GAUGE_ROUTINE void gauge_draw();
GAUGE_ROUTINE void gauge_kill();
