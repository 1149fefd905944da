// Scenarios: a small line-based language that drives one gauge the way a
// pilot and the panel host would, and checks what it shows and sends.
//
//   # a comment              blank lines and comments are skipped
//   install [ARG]            gauge_install (the host then fills the records)
//   kill                     gauge_kill
//   initialize | update | draw | query | generate [ARG]   one gauge routine
//   set TOKEN VALUE          set a host variable (TOKEN_LAMP or 26; 0x1234, 1.0, -0.0, nan)
//   refresh                  one host frame: gauge_update, the element callbacks, gauge_draw
//   click X Y                a click at panel pixel X,Y
//   stack-alignment K        from now on, call the module with ESP = 4K mod 16 (K = 0..3)
//   x87-control-word WORD    from now on, call the module with this x87 control word (0x27F, 0x7F, ...)
//   snapshot FILE [SCALE]    draw the panel into a PNG file
//   expect texts "1234"      the texts of all text windows, in tree order, joined
//   expect text N "1"        the text of window N (1-based, tree order)
//   expect frames 1 2 3 4    the frames of all knobs, in tree order
//   expect frame N F         the frame of knob N
//   expect event ID VALUE    the last action sent exactly this one event
//   expect no-event          the last action sent no event
//   expect area N | none     the last click hit mouse area N (1-based in its list), or none
//   expect variable TOKEN V  a host variable's value
//   expect flags N 0xFLAGS   draw_flags of element N (1-based, tree order, as `info` lists them)
//   expect calls OP OP ...   the host services the last action called, in order
// The first unmet expectation or error stops the run with its line number.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "gauge/gauge.h"
#include "model/scenario_reader.h"

namespace gaugehost {

struct ScenarioOptions {
  bool verbose = false;  // print every action and what it did
  // Print every action's transcript step (host calls, area hit, texts, frames
  // and draw flags after a refresh) in the format winehost prints under Windows.
  bool transcript = false;
  // Called after every step that played and held, with the gauge as it
  // left it; what it throws stops the run at that line as a scenario error.
  std::function<void(const model::ScenarioStep&)> after_step;
};

// Where and why a run stopped, for a caller that looks at the failure
// itself rather than at the line printed for it.
struct ScenarioStop {
  int line = 0;
  std::string message;              // as printed after "NAME:LINE: ", printable
  std::optional<GuestFault> fault;  // when the module broke a rule
};

// Runs a scenario against an open gauge; returns the exit status (0 when
// every line held). Problems go to `err` as "NAME:LINE: message", and to
// `stop` when given.
int run_scenario(Gauge& gauge, std::istream& script, const std::string& script_name, const ScenarioOptions& options,
                 std::ostream& out, std::ostream& err, ScenarioStop* stop = nullptr);

// The host closing after a scenario that held, as `gaugehost run` ends:
// Gauge::unload (module_deinit, the detach FreeLibrary makes, the process's
// end). With `transcript`, its transcript step after the scenario's
// (model::kUnloadStep) and the host services the module called meanwhile,
// as winehost prints it after its FreeLibrary. Throws GuestFault for a
// fault there.
void unload_gauge(Gauge& gauge, bool transcript, std::ostream& out);

}  // namespace gaugehost
