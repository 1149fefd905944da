// The transponder module: its records and routines, made by the framework
// from the layout in transponder.h. The host owns the squawk code (variable
// 38); a knob click edits the module's copy and sends the whole code back as
// EVENT_TRANSPONDER_SET, and the windows show whatever the host holds.
#include "control_gauge.h"
#include "transponder.h"

GAUGE_DATA kit::ControlRecords<TRANSPONDER> records = kit::control_records<TRANSPONDER, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<TRANSPONDER, records>();

// The routines the records name, each generated for its window or knob.
// The knobs' frame callbacks (digit1_frame to digit4_frame) and the windows'
// variable_value are the framework's own.
using Squawk = kit::Routines<TRANSPONDER, records>;
constexpr MouseHandler digit1_up = Squawk::turn<0, Turn::UP>, digit1_down = Squawk::turn<0, Turn::DOWN>;
constexpr MouseHandler digit2_up = Squawk::turn<1, Turn::UP>, digit2_down = Squawk::turn<1, Turn::DOWN>;
constexpr MouseHandler digit3_up = Squawk::turn<2, Turn::UP>, digit3_down = Squawk::turn<2, Turn::DOWN>;
constexpr MouseHandler digit4_up = Squawk::turn<3, Turn::UP>, digit4_down = Squawk::turn<3, Turn::DOWN>;
constexpr StringCallback digit1_text = Squawk::text<0>, digit2_text = Squawk::text<1>;
constexpr StringCallback digit3_text = Squawk::text<2>, digit4_text = Squawk::text<3>;

constexpr kit::Control CODE = TRANSPONDER.controls[0];
static_assert(kit::stepped(CODE, 0x7000, CODE.knobs[0], Turn::UP) == 0x0000);
static_assert(kit::stepped(CODE, 0x0000, CODE.knobs[0], Turn::DOWN) == 0x7000);
static_assert(kit::stepped(CODE, 0x1277, CODE.knobs[3], Turn::UP) == 0x1270);
static_assert(kit::stepped(CODE, 0x11234, CODE.knobs[3], Turn::UP) == 0x1235);
static_assert(kit::stepped(CODE, 0x0F00, CODE.knobs[1], Turn::DOWN) == 0x0E00);
