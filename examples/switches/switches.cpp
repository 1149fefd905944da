// The switch panel's module: its records and routines, all made by the
// framework from the layout in switches.h.
#include "control_gauge.h"
#include "switches.h"

GAUGE_DATA kit::ControlRecords<SWITCHES> records = kit::control_records<SWITCHES, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<SWITCHES, records>();
