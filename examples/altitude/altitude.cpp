// The altitude selector's module: its records and routines, made by the
// framework from the layout in altitude.h, and the two parts that are its
// own: the alert beside the aircraft's altitude, and the click on that
// altitude that selects it.
#include "altitude.h"
#include "control_gauge.h"

using Selected = kit::Readout<ALTITUDE, 0>;

// The alert's frame: lit (1) while the aircraft is within 1,000 ft of the
// selected altitude, dark (0) otherwise and while its altitude is not a number.
GAUGE_ROUTINE double alert_frame(SourceVariable* altitude) {
  const double apart = altitude->value.number - double(Selected::copy);
  return __builtin_isless(__builtin_fabs(apart), 1000.0) ? 1 : 0;
}

extern IconElement alert;

// The aircraft's altitude as the host handed it at the last refresh, to the
// nearest 100 ft within the selection's range, sent as the selection.
GAUGE_ROUTINE int32_t sync_altitude(uint32_t, uint32_t) {
  const double now = alert.source.value.number;
  const int32_t hundreds = __builtin_isgreater(now, 0.0) ? int32_t(now < 50000 ? now / 100 + 0.5 : 500) : 0;
  return Selected::send(uint32_t(hundreds * 100));
}

inline constexpr MouseArea SYNC_AREA = knob_half(ALTITUDE_SYNC, STYLE_KNOB_RIGHT, sync_altitude);
using Alert = kit::OwnElement<alert>;
using Sync = kit::OwnArea<SYNC_AREA>;

extern kit::ControlRecords<ALTITUDE, Alert, Sync> records;
GAUGE_DATA IconElement alert = icon_element({
    .gauge = &records.header,
    .attributes = &records.attributes,
    .position = {.x = ALTITUDE_ALERT.x, .y = ALTITUDE_ALERT.y},
    .bitmap_id = ALERT_DARK,
    .frame_count = 2,
    .token = TOKEN_ALTITUDE.token,
    .frame = alert_frame,
});
GAUGE_DATA kit::ControlRecords<ALTITUDE, Alert, Sync> records = kit::control_records<ALTITUDE, records, Alert, Sync>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<ALTITUDE, records>();
