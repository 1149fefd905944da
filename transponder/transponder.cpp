// The transponder module: its records and routines, made by the framework
// from the layout in transponder.h, which names the routines too (digit1_up,
// digit1_text, ...). The host owns the squawk code (variable
// 38); a knob click edits the module's copy and sends the whole code back as
// EVENT_TRANSPONDER_SET, and the windows show whatever the host holds.
#include "control_gauge.h"
#include "transponder.h"

GAUGE_DATA kit::ControlRecords<TRANSPONDER> records = kit::control_records<TRANSPONDER, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<TRANSPONDER, records>();

constexpr kit::Control CODE = TRANSPONDER.controls[0];
static_assert(kit::stepped(CODE, 0x7000, CODE.knobs[0], Turn::UP) == 0x0000);
static_assert(kit::stepped(CODE, 0x0000, CODE.knobs[0], Turn::DOWN) == 0x7000);
static_assert(kit::stepped(CODE, 0x1277, CODE.knobs[3], Turn::UP) == 0x1270);
static_assert(kit::stepped(CODE, 0x11234, CODE.knobs[3], Turn::UP) == 0x1235);
static_assert(kit::stepped(CODE, 0x0F00, CODE.knobs[1], Turn::DOWN) == 0x0E00);
