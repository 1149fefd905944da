// The radio module: its records and routines, made by the framework from the
// layout in radio.h (which names the routines too: prefix_text, digit1_up,
// ...), and the one thing the radio does its own way: its
// fourth knob switches the last digit between 0 and 5. The host owns the
// frequency (variable 24); a knob click edits the module's copy and sends the
// whole value back as EVENT_RADIO_FREQUENCY_SET, and the windows show whatever
// the host holds. The lamp is bound before every install and settled before
// every update (kit::Variables).
#include "control_gauge.h"
#include "radio.h"

using Frequency = kit::Readout<RADIO, 0>;

namespace {

constexpr uint32_t LAST_DIGIT_HALF = 5;

// The last digit only switches: 0 becomes 5, anything else 0.
constexpr uint32_t toggled_last_digit(uint32_t value) {
  uint32_t last = digit_of(value, DIGIT_4) == 0 ? LAST_DIGIT_HALF : 0;
  return with_digit(value, DIGIT_4, last);
}

int32_t toggle_last_digit() { return Frequency::send(toggled_last_digit(Frequency::copy)); }

constexpr kit::Control FREQUENCY = RADIO.controls[0];
static_assert(kit::stepped(FREQUENCY, 0x9000, FREQUENCY.knobs[0], Turn::UP) == 0x0000);
static_assert(kit::stepped(FREQUENCY, 0x2305, FREQUENCY.knobs[2], Turn::DOWN) == 0x2395);
static_assert(kit::stepped(FREQUENCY, 0x2395, FREQUENCY.knobs[2], Turn::UP) == 0x2305);
static_assert(kit::stepped(FREQUENCY, 0x12345, FREQUENCY.knobs[2], Turn::UP) == 0x2355);
static_assert(toggled_last_digit(0x2340) == 0x2345);
static_assert(toggled_last_digit(0x2345) == 0x2340);
static_assert(toggled_last_digit(0x12347) == 0x2340);

}  // namespace

// [own-knob]
// Both halves of the fourth knob do the same. The host's two arguments are not used.
GAUGE_ROUTINE int32_t digit4_toggle_left(uint32_t, uint32_t) { return toggle_last_digit(); }
GAUGE_ROUTINE int32_t digit4_toggle_right(uint32_t, uint32_t) { return toggle_last_digit(); }

using FourthKnob = kit::OwnKnob<0, 3, digit4_toggle_left, digit4_toggle_right>;
GAUGE_DATA kit::ControlRecords<RADIO> records = kit::control_records<RADIO, records, FourthKnob>();
// [/own-knob]
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<RADIO, records>();

