// The example gauge's module: its records and routines, all made by the
// framework from the layout in decimal.h.
#include "control_gauge.h"
#include "decimal.h"

GAUGE_DATA kit::ControlRecords<DECIMAL> records = kit::control_records<DECIMAL, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<DECIMAL, records>();
