// The lamp: lit while host variable 26 is non-zero. The radio binds the
// variable before every install and settles the lamp before every update.
#include "host_services.h"
#include "radio.h"

void bind_lamp_source() { bind_variable(&lamp_source); }

void settle_lamp() {
  read_variable(&lamp_source);
  double value = lamp_source.value.number;
  // "Less or greater" is false for +0, -0 and NaN, so all three hide the
  // lamp. The quiet form raises no invalid-operation flag on a NaN.
  bool lit = __builtin_islessgreater(value, 0.0);
  if (lit) {
    lamp.header.draw_flags &= ~HIDDEN;
  } else {
    lamp.header.draw_flags |= HIDDEN;
  }
}
