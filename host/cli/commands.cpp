/*
 * Carries out the host's four commands on a gauge module: describe it, draw one picture, play a
 * scenario, or time it. Each command opens its own gauge through open_gauge inside guarded, so
 * results go to `out`, failures end as one line on `err`, and the gauge is released when the
 * command's body ends. Render and bench then install, initialize and refresh in that order; info
 * stops after install, and run leaves the steps to run_scenario. The return value is 0 on success
 * and 1 on a caught failure, except that run passes on the scenario's own status.
 */
#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "play/call_list.h"
#include "play/scenario.h"
#include "gauge/gauge.h"
#include "gauge/layout.h"
#include "gauge/names.h"
#include "image/printable.h"
#include "model/variable_value.h"
#include "render/renderer.h"

namespace gaugehost {

namespace {

// Resident memory of this process in MiB, from /proc.
double resident_mib() {
  // The kernel counts statm in pages, total size first and resident pages second, so both are read
  // to reach the second. With 4096-byte pages, 2560 resident pages give 10 MiB. If the file cannot
  // be read, both stay 0 and so does the result.
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident * uint64_t(sysconf(_SC_PAGESIZE))) / (1 << 20);
}

// Opens the module; its warnings go to `err` as they arise, one line each.
std::unique_ptr<Gauge> open_gauge(const std::string& file, const LoadOptions& load, std::ostream& err,
                                  CallListener* calls = nullptr) {
  Gauge::Options options{load, {}, calls};
  // The handler keeps its own copy of `file` but only a reference to `err`, so the stream has to
  // outlive the gauge that holds this handler.
  options.on_warning = [&err, file](const std::string& warning) {
    err << "gaugehost: " << file << ": warning: " << printable(warning) << "\n";
  };
  return Gauge::open(file, options);
}

// Runs a command body, turning every failure into one line on `err`.
template <typename Body>
int guarded(const std::string& file, std::ostream& err, Body body) {
  // The handlers are tried in order, so the specific types must stay above std::exception; placed
  // below it, bad_alloc would be turned into an ordinary error line instead of reaching the
  // worker. What the body has already written to its output stays there when it throws.
  try {
    return body();
  } catch (const GuestFault& e) {
    err << "gaugehost: " << file << ": module fault: " << printable(e.what()) << "\n";
  } catch (const DeclarationError& e) {
    // They name the declaration file or the option.
    err << "gaugehost: " << printable(e.what()) << "\n";
  } catch (const LoadError& e) {
    // Errors reading the file already name it.
    std::string message = e.what();
    // rfind with start position 0 can only match at the very beginning, so this is a prefix test
    // that does not search the rest of the message.
    bool named = message.rfind(file + ":", 0) == 0;
    // The path is written as the user gave it, and only the remainder goes through printable. For
    // file "a.gau", the message "a.gau: too short" is cut after the colon and joined again, while
    // "too short" alone gets "a.gau: " put in front.
    err << "gaugehost: " << (named ? file + ":" + printable(message.substr(file.size() + 1)) : file + ": " + printable(message)) << "\n";
  } catch (const std::bad_alloc&) {
    throw;  // the worker reports it
  } catch (const std::exception& e) {
    err << "gaugehost: " << file << ": " << printable(e.what()) << "\n";
  }
  return 1;
}

// " 0 to 50000" for a declared range, each end as short as it reads exactly.
std::string range_text(const std::optional<ValueRange>& range) {
  if (!range) return "";
  auto number = [](double x) {
    char text[32];
    // to_chars without a precision gives the fewest digits that read back as the same double, so
    // 50000.0 prints as 50000 or an equally short form. That takes at most 24 characters, so 32
    // always suffice. It writes no terminating zero, which is why the string is built from the end
    // pointer.
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    return std::string(text, end);
  };
  return " " + number(range->lowest) + " to " + number(range->highest);
}

void describe_names(const Gauge& gauge, std::ostream& out) {
  const Declarations& names = gauge.declarations();
  out << "Host variables (declared, and the tokens the records name)\n";
  // The records' tokens come first in their own order, then the declared ones not yet listed. The
  // search covers tokens just added too, so two declarations of one token still give one line.
  std::vector<uint32_t> tokens = gauge.tokens();
  for (const VariableDeclaration& v : names.variables())
    if (std::find(tokens.begin(), tokens.end(), v.token) == tokens.end()) tokens.push_back(v.token);
  for (uint32_t token : tokens) {
    out << "  " << names.token_number(token) << " ";
    if (const VariableDeclaration* v = names.variable(token)) {
      out << v->name << ", " << type_name(v->type);
      if (v->kind != ValueKind::unstated) out << " (" << kind_name(v->kind) << range_text(v->range) << ")";
      if (!v->meaning.empty()) out << ": " << printable(v->meaning);
    } else {
      out << "not declared: read as a double";
    }
    out << "\n";
  }
  out << "Events (declared)\n";
  for (const EventDeclaration& e : names.events()) {
    out << "  " << names.event_number(e.id) << " " << e.name;
    if (e.sets) out << ", sets " << names.token_name(*e.sets);
    if (!e.meaning.empty()) out << ": " << printable(e.meaning);
    out << "\n";
  }
}

void describe_gauge(Gauge& gauge, std::ostream& out) {
  const Declarations& names = gauge.declarations();
  Machine& m = gauge.machine();
  uint32_t h = gauge.header();
  namespace G = layout::gauge_header;
  // A routine's address, with its function's name when the module has a symbol map.
  auto code = [&gauge](uint32_t address) {
    // An empty name means no function is known at this address, and then the bare address is
    // printed.
    const std::string name = gauge.function_name(address);
    return hex(address) + (name.empty() ? "" : " (" + name + ")");
  };
  out << "Gauge \"" << printable(gauge.name()) << "\"\n";
  out << "  loaded at " << hex(gauge.base()) << ", Linkage " << hex(gauge.linkage()) << ", ImportTable "
      << hex(gauge.import_table()) << ", GaugeHeader " << hex(h) << "\n";
  if (!gauge.libraries().empty()) {
    out << "  DLLs loaded from its folder, in the order they attached:";
    const char* separator = " ";
    for (const auto& [library, base] : gauge.libraries()) {
      out << separator << printable(library) << " at " << hex(base);
      separator = ", ";
    }
    out << "\n";
  }
  out << "  Linkage: tag " << m.read32(gauge.linkage()) << ", module_init "
      << code(m.read32(gauge.linkage() + layout::linkage::on_module_init)) << ", module_deinit "
      << code(m.read32(gauge.linkage() + layout::linkage::on_module_deinit)) << "\n";
  out << "  GaugeHeader: tag " << m.read32(h + G::tag) << ", elements " << hex(m.read32(h + G::elements))
      << ", host_word " << m.read32(h + G::host_word) << "\n";
  const char* routines[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
  out << "   ";
  // The routine pointers are read as seven consecutive 32-bit words starting at on_query, so the
  // names above must keep the header's order: "draw" is index 5 and is read at on_query + 20.
  for (int i = 0; i < 7; ++i) out << " " << routines[i] << " " << code(m.read32(h + G::on_query + 4 * uint32_t(i)));
  out << "\n";
  out << "Element tree (tree order; numbers as scenarios use them)\n";
  for (size_t i = 0; i < gauge.elements().size(); ++i) {
    const ElementInfo& e = gauge.elements()[i];
    // Indentation shows the nesting: depth 0 gets two spaces, depth 2 gets six. Numbers start at 1
    // and run through the whole tree without restarting at each level.
    out << std::string(size_t(2 + 2 * e.depth), ' ') << i + 1 << ". " << e.kind_name() << " at " << hex(e.address)
        << ": position " << e.x << "," << e.y << ", draw_flags " << hex(e.draw_flags) << ", attributes "
        << hex(e.attributes);
    if (e.kind == layout::element::kind_string) {
      out << ", box " << e.width << "x" << e.height << ", token " << names.token_name(e.token) << ", callbacks "
          << code(e.source_callback) << " / " << code(e.string_callback) << ", font \"" << printable(e.font_face) << "\" "
          << e.font_weight << ", colours " << hex(e.fore_colour) << " on " << hex(e.back_colour) << " (highlight "
          << hex(e.highlight_colour) << "), format " << hex(e.text_format);
    } else {
      out << ", bitmap " << e.bitmap_id;
      if (e.kind == layout::element::kind_icon)
        out << ", token " << names.token_name(e.token) << ", callback " << code(e.source_callback) << ", frame_count "
            << e.frame_count;
    }
    out << "\n";
  }
  out << "Mouse areas (as gauge_install hands them over; a click goes to the first child area, in this order, whose box holds it)\n";
  for (size_t i = 0; i < gauge.mouse_areas().size(); ++i) {
    const MouseAreaInfo& a = gauge.mouse_areas()[i];
    static const char* kinds[] = {"trailing", "parent", "child", "end"};
    // The kind indexes the table directly, so the names must follow the numeric values 0 to 3; a
    // kind of 4 or more prints as "?".
    out << "  " << std::setw(2) << i + 1 << ". " << (a.kind < 4 ? kinds[a.kind] : "?") << " box " << a.x << ","
        << a.y << " " << a.width << "x" << a.height << ", style " << a.style_code << ", host_code "
        << hex(a.host_code) << ", trigger " << hex(a.trigger_mask);
    if (a.event_id) out << ", event " << names.event_name(a.event_id);
    if (a.handler) out << ", handler " << code(a.handler);
    out << "\n";
  }
  describe_names(gauge, out);
}

// "TOKEN=VALUE" into the token and the value for `gauge`'s variable, TOKEN a
// declared name or a number, VALUE of the variable's kind; throws
// std::invalid_argument with one line naming the option (for an undeclared
// name, with how to declare it beside the module or on the command line).
std::pair<uint32_t, Variable> parse_assignment(const std::string& text, const Gauge& gauge) {
  // Only the first equals sign splits, so "A=B=C" gives the name "A" and the value "B=C".
  const size_t eq = text.find('=');
  if (eq == std::string::npos) throw std::invalid_argument("--set wants TOKEN=VALUE, got \"" + text + "\"");
  const std::string name = text.substr(0, eq), value_text = text.substr(eq + 1);
  const auto token = gauge.declarations().token(name);
  if (!token) throw std::invalid_argument(undeclared_variable(name, gauge.declaration_file(), &gauge.declarations()));
  // The gauge's current variable serves as a template: its is_integer flag decides how the text is
  // parsed, and only that one member is replaced. This changes a copy; the caller applies it with
  // set_variable.
  Variable value = gauge.value_of(*token);
  if (value.is_integer) {
    const auto word = model::packed_value(value_text);
    if (!word) throw std::invalid_argument("--set " + text + ": " + model::value_refusal(name, true, value_text));
    value.word = *word;
  } else {
    const auto real = model::double_value(value_text);
    if (!real) throw std::invalid_argument("--set " + text + ": " + model::value_refusal(name, false, value_text));
    value.real = *real;
  }
  return {*token, value};
}

// The middle of a box's side, in 64 bits (the module chooses the box), as a
// click position: a middle beyond int is clicked at int's end.
int middle(int32_t from, int32_t length) {
  // A box from 10 with length 25 gives 10 + 12 = 22. From 2147483647 with length 10 the sum is
  // 2147483652, which int cannot hold, so the result is 2147483647.
  return int(std::clamp<int64_t>(int64_t(from) + length / 2, INT32_MIN, INT32_MAX));
}

}  // namespace

int command_info(const std::string& file, const LoadOptions& load, std::ostream& out, std::ostream& err) {
  return guarded(file, err, [&] {
    auto gauge = open_gauge(file, load, err);
    describe_file(out, file, read_file(file), gauge->image());
    describe(out, gauge->image());
    // The mouse areas are only handed over at install, so info installs the gauge.
    gauge->install(0);
    describe_gauge(*gauge, out);
    return 0;
  });
}

int command_render(const std::string& file, const LoadOptions& load, const RenderOptions& options, std::ostream& out,
                   std::ostream& err) {
  return guarded(file, err, [&] {
    auto gauge = open_gauge(file, load, err);
    std::vector<std::pair<uint32_t, Variable>> sets;
    // All assignments are parsed before install, so a mistyped option ends the command without
    // installing the gauge or writing a picture.
    for (const std::string& s : options.sets) sets.push_back(parse_assignment(s, *gauge));
    gauge->install(0);
    gauge->initialize();
    // The values go in after initialize and before refresh, so that they are in place when the
    // picture is brought up to date. They are applied in command-line order, so for a repeated
    // token the last one is set last.
    for (auto [token, value] : sets) gauge->set_variable(token, value);
    gauge->refresh();
    write_png(gauge->picture(), options.output, options.scale);
    for (const std::string& note : gauge->notes()) out << "note: " << printable(note) << "\n";
    return 0;
  });
}

int command_run(const std::string& file, const std::string& script, const LoadOptions& load, bool verbose,
                std::ostream& out, std::ostream& err, bool transcript, bool calls) {
  // The scenario is opened before the module, so a wrong script path is reported under the
  // script's name and nothing is loaded.
  std::ifstream in(script);
  if (!in) {
    err << "gaugehost: " << script << ": cannot open the scenario\n";
    return 1;
  }
  // The gauge is given a pointer to this list, so the list is declared outside the body: it is
  // still alive while the gauge is destroyed at the end of the body.
  CallList list;
  return guarded(file, err, [&] {
    auto gauge = open_gauge(file, load, err, calls ? &list : nullptr);
    ScenarioOptions options;
    options.verbose = verbose;
    options.transcript = transcript;
    const int status = run_scenario(*gauge, in, script, options, out, err);
    // A scenario that held ends as the host closes: the module unloads, and a
    // fault there fails the run like any other.
    if (status == 0) unload_gauge(*gauge, transcript, out);
    // Printed after the unload so that calls made while unloading can be listed too. A failed
    // scenario, or a fault during the unload, prints no list.
    if (calls && status == 0) out << list.text();
    return status;
  });
}

int command_bench(const std::string& file, const LoadOptions& load, const BenchOptions& options, std::ostream& out,
                  std::ostream& err) {
  return guarded(file, err, [&] {
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
    auto start = clock::now();
    auto gauge = open_gauge(file, load, err);
    gauge->install(0);
    gauge->initialize();
    gauge->refresh();
    double startup = seconds(clock::now() - start);

    std::vector<uint32_t> tokens = gauge->tokens();
    uint64_t refresh_instructions = 0;
    // True once `count` rounds are done or the phase has run for `limit` seconds.
    auto phase_over = [&](clock::time_point began, int done, int count, double limit) {
      // Checked only between rounds, so a round once begun runs to its end and a phase can
      // overshoot its limit by that much.
      return done >= count || seconds(clock::now() - began) >= limit;
    };
    start = clock::now();
    // Startup has already used the emulator, so the counter's value here is subtracted later to
    // leave only the runs of the refresh phase.
    const uint64_t runs_before = gauge->machine().emulator_runs();
    int refreshes = 0;
    for (; !phase_over(start, refreshes, options.refreshes, options.timing_seconds); ++refreshes) {
      // Every variable gets the same value, and that value differs from the previous round's, so a
      // refresh never sees unchanged input. The product is masked so each hex digit stays within 0
      // to 7: round 1 gives 0x1111 = 4369, round 7 gives 0x7777 = 30583, and round 8 gives 0x8888
      // masked to 0. Unsigned arithmetic lets the product wrap harmlessly.
      for (uint32_t token : tokens) gauge->set_variable(token, double(uint32_t(refreshes) * 0x1111u & 0x7777u));
      refresh_instructions += gauge->refresh();
      gauge->clear_log();
    }
    double refresh_time = seconds(clock::now() - start);
    const uint64_t refresh_runs = gauge->machine().emulator_runs() - runs_before;

    std::vector<std::pair<int, int>> targets;
    // Only child areas become targets, each clicked at the middle of its box.
    for (const MouseAreaInfo& a : gauge->mouse_areas())
      if (a.kind == layout::mouse_area::kind_child) targets.push_back({middle(a.x, a.width), middle(a.y, a.height)});
    uint64_t click_instructions = 0;
    start = clock::now();
    int clicks = 0;
    // Without a child area the loop must not start, since the modulo below would divide by zero.
    // Otherwise the clicks go round the targets in turn: with 3 targets, click 4 lands on index 1.
    for (; !targets.empty() && !phase_over(start, clicks, options.clicks, options.timing_seconds); ++clicks) {
      auto [x, y] = targets[size_t(clicks) % targets.size()];
      click_instructions += gauge->click(x, y).instructions;
      gauge->clear_log();
    }
    double click_time = seconds(clock::now() - start);

    out << std::fixed << std::setprecision(1);
    out << printable(gauge->name()) << " (" << file << ")\n";
    out << "  load, start and first refresh: " << startup * 1000 << " ms\n";
    const double refresh_rate = refreshes / refresh_time, click_rate = clicks / click_time;
    out << "  refresh: " << refresh_rate << " per second, " << double(refresh_instructions) / refreshes
        << " x86 instructions and " << double(refresh_runs) / refreshes << " emulator runs each"
        << (refreshes < options.refreshes ? " (" + std::to_string(refreshes) + " in the time limit)" : "") << "\n";
    // With no clicks made there is no average to give, so both the click line and the ratio are
    // left out.
    if (clicks > 0) {
      out << "  click:   " << click_rate << " per second, " << double(click_instructions) / clicks
          << " x86 instructions each"
          << (clicks < options.clicks ? " (" + std::to_string(clicks) + " in the time limit)" : "") << "\n";
      // The precision stays set on the stream, so it goes back to one decimal after the ratio for
      // the soak line below.
      out << "  refresh rate / click rate: " << std::setprecision(3) << refresh_rate / click_rate
          << std::setprecision(1) << "\n";
    }
    // The soak can run long, so the timings are pushed out before it begins.
    out.flush();

    // Memory over a long run: it must stay flat however many calls go into the module.
    if (options.soak > 0) {
      // Sampled after the timed phases, so memory taken by loading and the first refreshes is
      // already in the baseline and a difference comes from the soak itself.
      const double before = resident_mib();
      start = clock::now();
      int soaked = 0;
      for (; !phase_over(start, soaked, options.soak, options.soak_seconds); ++soaked) {
        for (uint32_t token : tokens) gauge->set_variable(token, double(uint32_t(soaked) * 0x1111u & 0x7777u));
        gauge->refresh();
        gauge->clear_log();
      }
      out << "  soak:    " << soaked << " refreshes in " << seconds(clock::now() - start)
          << " s, resident memory " << before << " MiB before, " << resident_mib() << " MiB after\n";
    }
    return 0;
  });
}

}  // namespace gaugehost
