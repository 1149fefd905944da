// The switch panel's module: its records and routines, all made by the
// framework from the layout in switches.h.
#include "control_gauge.h"
#include "switches.h"

GAUGE_DATA ControlRecords<SWITCHES> records = control_records<SWITCHES, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = control_panel<SWITCHES, records>();
