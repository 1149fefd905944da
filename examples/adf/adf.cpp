// The frequency panel's module: its records and routines, all made by the
// framework from the layout in adf.h.
#include "adf.h"
#include "control_gauge.h"

GAUGE_DATA kit::ControlRecords<ADF> records = kit::control_records<ADF, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<ADF, records>();
