// The example gauge's module: its records and routines, all made by the
// framework from the layout in decimal.h.
#include "decimal.h"
#include "digit_gauge.h"

// The module's copy of the host's value, which a knob click edits and sends.
GAUGE_DATA uint32_t example_value = 0;

GAUGE_DATA DigitRecords<DECIMAL> records = digit_records<DECIMAL, example_value, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = digit_panel<records>();
