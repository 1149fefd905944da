// The DME panel's module: its records and routines, all made by the
// framework from the layout in dme.h.
#include "control_gauge.h"
#include "dme.h"

GAUGE_DATA kit::ControlRecords<DME> records = kit::control_records<DME, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<DME, records>();
