// gaugehost: load a gauge module into an emulated 32-bit CPU, drive it as the
// panel host does, check every call across the boundary, and draw the panel.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string_view>

#include "cli/commands.h"
#include "cli/new_gauge.h"
#include "play/worker.h"
#include "gauge/names.h"
#include "serve/server.h"
#include "serve/worker_main.h"
#include "serve/worker_process.h"
#include "validate/validate.h"

using namespace gaugehost;

// Binds each option to a local variable, lets CLI11 fill them in one parse, turns the options kept
// as text into their final types, then runs the chosen subcommand and returns its status. CLI11
// keeps references to these locals, so each must stay alive, at the same address, until the parse
// is over. A value refused after the parse ends the program with status 2.
int main(int argc, char** argv) {
  // A parent that ignores SIGCHLD passes that on through exec, and then the
  // kernel reaps the workers and their exit status is lost: wait for them.
  signal(SIGCHLD, SIG_DFL);
  // `gaugehost serve` runs each gauge in a gaugehost of its own, started so.
  if (argc == 2 && std::string_view(argv[1]) == kWorkerMode) return run_gauge_worker();
  CLI::App app{
      "gaugehost - a stand-in panel host for gauge modules (.gau).\n"
      "Loads a module into an emulated 32-bit x86 CPU, calls its routines as the panel host does,\n"
      "checks every call across the boundary (stack, registers, x87 stack, memory, text buffers)\n"
      "and draws the panel. Any broken rule stops with one line naming the routine and address."};
  // Exactly one subcommand per command line. That is why several subcommands can bind their
  // options to the same variables below: only the chosen one fills them.
  app.require_subcommand(1);
  app.footer(
      "Host variables and events: for DIR/NAME.gau, gaugehost reads DIR/NAME.gau.json when it is there:\n"
      "  {\"variables\": [{\"name\": \"TOKEN_ADF\", \"token\": 77, \"type\": \"packed\", \"meaning\": \"...\"}],\n"
      "   \"events\": [{\"name\": \"EVENT_ADF_SET\", \"id\": \"0x1FA01\", \"sets\": \"TOKEN_ADF\", \"meaning\": \"...\"}]}\n"
      "--variable and --event on any subcommand add to it or replace its entries. A variable the module\n"
      "reads that nothing declares is read as a double, with a warning on stderr.");

  // Shared by the subcommands that load modules. A field whose option is not given keeps the
  // default it has in LoadOptions.
  LoadOptions load;
  // Kept as text through the parse, because parse_word reads them afterwards. An empty string then
  // means the option was not given, and the default in `load` stands.
  std::string base_text, control_word_text;
  std::vector<std::string> variable_options, event_options;
  // Called once per subcommand that loads a module, each time binding the same variables to that
  // subcommand's own copies of the options. A new option added here that validate's replays must
  // repeat also has to be named where load_settings is filled at the end of main.
  auto add_load_options = [&](CLI::App* command) {
    command->add_option("--variable", variable_options,
                        "Declare a host variable: TOKEN=packed:NAME (a 32-bit integer in the low four bytes of the "
                        "value) or TOKEN=double:NAME, e.g. 77=packed:TOKEN_ADF. Wins over the declaration file "
                        "beside the module (FILE.gau.json)")
        ->allow_extra_args(false);  // one declaration per --variable: FILE may follow
    command->add_option("--event", event_options,
                        "Declare an event: ID=NAME, or ID=NAME:sets=VARIABLE to have the host store the value sent "
                        "in that variable, e.g. 0x1FA01=EVENT_ADF_SET:sets=TOKEN_ADF. Wins over the declaration file")
        ->allow_extra_args(false);
    // Only stored here. The text becomes load.base after the parse, where zero and unreadable text
    // are refused.
    command->add_option("--base", base_text, "Load the module at this address (e.g. 0x30000000, page aligned) instead of its preferred base");
    // K counts 4-byte steps: K = 3 calls with ESP at 12 modulo 16, K = 0 with ESP at a multiple of
    // 16.
    command->add_option("--stack-alignment", load.stack_alignment,
                        "Call every routine with ESP = 4*K modulo 16 (K = 0..3)")
        ->check(CLI::Range(0, 3));
    command->add_option("--x87-control-word", control_word_text,
                        "Call every routine with this x87 control word (default 0x27F, as Windows gives a thread; "
                        "0x7F is 24-bit precision, as a 3D-accelerated host runs); every call must leave it unchanged");
    // Both bounds are uint64_t because the upper one, 2 to the 40th, does not fit a 32-bit int.
    // The lower bound refuses a budget of 0.
    command->add_option("--instruction-budget", load.instruction_budget,
                        "Stop a call into the module after N x86 instructions (default 2000000)")
        ->check(CLI::Range(uint64_t(1), uint64_t(1) << 40));
    // The upper bound is one hour in milliseconds.
    command->add_option("--deadline-ms", load.deadline_ms,
                        "Stop a call into the module, host work included, after N milliseconds (default 2000)")
        ->check(CLI::Range(1, 3600000));
  };
  auto add_dll_option = [&](CLI::App* command) {
    // A flag without a value, so the validate branch passes it on to replays by itself and not in
    // the loop over the options that carry one.
    command->add_flag("--dlls-beside-gauge", load.dlls_beside_gauge,
                      "Load DLLs the module needs that are not Windows' own (a toolchain's runtime, such as "
                      "libstdc++-6.dll) from the module's folder, as Windows finds them beside the program that "
                      "loads it; without this such a module is refused");
  };
  // For run and serve; validate's heap and resources checks always verify.
  auto add_verify_option = [&](CLI::App* command) {
    // Only run and serve offer this flag; under the other subcommands load.verify_heap keeps its
    // default.
    command->add_flag("--verify-heap", load.verify_heap,
                      "Give the module a verifying heap, as gaugehost validate's heap and resources checks do: every "
                      "block on pages of its own against a page never mapped, freed blocks unmapped, so that an "
                      "overrun or a use after free faults at the instruction; a double free, a free of no block, a "
                      "routine returning with a lock held, and heap blocks or TLS slots left after the unload stop "
                      "the run too. Without it the heap behaves as Windows' own, which faults at none of these");
  };
  // Internal, for the tests of the worker path: the worker dies of a signal
  // when it starts calling this routine, or is held to a smaller memory cap.
  // Not listed in --help.
  WorkerLimits worker;
  // Zero means no cap was given, and the limit WorkerLimits starts with is kept. The option itself
  // refuses 0, so the two cases cannot be confused.
  uint64_t memory_cap_mib = 0;
  auto add_worker_options = [&](CLI::App* command) {
    // The empty group name is what keeps an option out of CLI11's help text; it still parses as
    // usual.
    command->add_option("--internal-crash-at", worker.die_at)->group("");
    command->add_option("--internal-memory-cap-mib", memory_cap_mib)->group("")->check(CLI::Range(1, 400));
  };

  // `file` is the FILE of info, render, run, bench and validate alike. serve has a list of its
  // own, and new takes no module at all.
  std::string file, script, output;
  auto* info = app.add_subcommand("info", "Describe a module: PE summary, version strings, GaugeHeader, element tree, mouse areas");
  info->add_option("FILE", file, "The .gau module")->required();
  add_load_options(info);
  add_dll_option(info);
  add_worker_options(info);

  RenderOptions render;
  auto* render_cmd = app.add_subcommand("render", "Install the gauge, set host variables, refresh once and draw it into a PNG");
  render_cmd->add_option("FILE", file, "The .gau module")->required();
  // Each entry stays TOKEN=VALUE text here; command_render receives the list unsplit, together
  // with the declarations that give tokens their names.
  render_cmd->add_option("--set", render.sets,
                         "Set a host variable before the refresh: TOKEN=VALUE, the token by its declared name or number, e.g. TOKEN_TRANSPONDER_CODE=0x1234 or 26=1.0");
  render_cmd->add_option("-o,--output", render.output, "The PNG file to write")->required();
  render_cmd->add_option("--scale", render.scale, "Enlarge the picture N times (1-16)")->check(CLI::Range(1, 16));
  add_load_options(render_cmd);
  add_dll_option(render_cmd);
  add_worker_options(render_cmd);

  bool verbose = false;
  auto* run = app.add_subcommand("run", "Run a scenario: a script of variable changes, refreshes, clicks and expectations");
  run->add_option("FILE", file, "The .gau module")->required();
  // CLI11 fills positionals in the order they are added, so FILE has to be declared before SCRIPT.
  run->add_option("SCRIPT", script, "The scenario file (see the README for its commands)")->required();
  run->add_flag("-v,--verbose", verbose, "Print every line and what it did");
  bool transcript = false;
  run->add_flag("--transcript", transcript,
                "Print what every action did: each host call (module addresses as m+OFFSET), the area a click hit, "
                "texts, frames and draw flags after a refresh; winehost prints the same under Windows");
  // Independent of --transcript: either flag works alone, and with both the call list follows the
  // transcript.
  bool calls = false;
  run->add_flag("--calls", calls,
                "After the run, print each call into the module (the load, every routine, the unload) and under it "
                "the Windows functions (DLL!NAME) the module's own code called there");
  run->footer(
      "Scenario lines (# starts a comment):\n"
      "  install [ARG] | kill | initialize | update | draw | query | generate [ARG]\n"
      "  set TOKEN VALUE          e.g. set TOKEN_TRANSPONDER_CODE 0x1234, set 26 -0.0 (declared names or numbers)\n"
      "  refresh                  gauge_update, every shown element's callbacks, gauge_draw\n"
      "  click X Y                a click at panel pixel X,Y (the first child area in list order wins;\n"
      "                           a click outside the panel is refused)\n"
      "  stack-alignment K        from here on, call the module with ESP = 4*K modulo 16 (K = 0..3)\n"
      "  x87-control-word WORD    from here on, call the module with this x87 control word, e.g. 0x7F\n"
      "  snapshot FILE [SCALE]    draw the panel into a PNG\n"
      "  expect texts \"1234\"  |  expect text N \"1\"  |  expect frames 1 2 3 4  |  expect frame N F\n"
      "  expect event ID VALUE  |  expect no-event  |  expect area N|none  |  expect variable TOKEN VALUE\n"
      "  expect flags N 0xFLAGS  |  expect calls OPERATION...\n"
      "Windows, knobs and elements are numbered from 1 in tree order, as `gaugehost info` lists them.\n"
      "Variables and events go by the names declared in FILE.gau.json beside the module or with\n"
      "--variable and --event; numbers always work.");
  add_load_options(run);
  add_dll_option(run);
  add_verify_option(run);
  add_worker_options(run);

  // Options left out keep the defaults of BenchOptions: 2000 refreshes, 2000 clicks and a soak of
  // 1,000,000. The two time limits have no option here, so they stay at 5 and 120 seconds.
  BenchOptions bench;
  auto* bench_cmd = app.add_subcommand("bench", "Measure refreshes and clicks per second and x86 instructions per refresh and click");
  bench_cmd->add_option("FILE", file, "The .gau module")->required();
  bench_cmd->add_option("--refreshes", bench.refreshes, "How many refreshes to time")->check(CLI::Range(1, 10000000));
  bench_cmd->add_option("--clicks", bench.clicks, "How many clicks to time")->check(CLI::Range(1, 10000000));
  // Unlike the two timed counts, which start at 1, this one accepts 0, which turns the soak off.
  bench_cmd->add_option("--soak", bench.soak, "Refreshes of the memory soak after the timing (0: none)")
      ->check(CLI::Range(0, 100000000));
  add_load_options(bench_cmd);
  add_dll_option(bench_cmd);
  add_worker_options(bench_cmd);

  // Required, so serve gets at least one module; each further positional adds another gauge.
  std::vector<std::string> files;
  ServeOptions serve;
  auto* serve_cmd = app.add_subcommand("serve", "Serve a live panel page on 127.0.0.1: see each gauge, click it, set its variables, follow its log");
  serve_cmd->add_option("FILE", files, "The .gau modules, one gauge each")->required();
  serve_cmd->add_option("--port", serve.port, "Listen on this port (0: any free port; the URL is printed)")->check(CLI::Range(0, 65535));
  serve_cmd->add_option("--scale", serve.scale, "Draw the pictures N times enlarged (1-16)")->check(CLI::Range(1, 16));
  serve_cmd->add_flag("--watch", serve.watch,
                      "Reload a gauge when its .gau or .gau.json changes on disk, keeping its variables' values");
  // serve takes the load options, and they apply to every gauge it is given. It gets no worker
  // options, because it does not go through in_worker below.
  add_load_options(serve_cmd);
  add_dll_option(serve_cmd);
  add_verify_option(serve_cmd);

  validate::Options validation;
  auto* validate_cmd = app.add_subcommand(
      "validate", "Check a gauge module the way a plug-in validator does: named checks, each in its own worker, "
                  "a verdict per check, and for every failure the smallest scenario that still shows it");
  validate_cmd->add_option("FILE", file, "The .gau module")->required();
  // The default in the help text is built from kDefaultLevel, so changing the constant changes the
  // help with it.
  validate_cmd->add_option("--level", validation.level,
                           "How much work: 1 (quick) to 10 (as many random sessions as the Win32 judge plays); "
                           "default " + std::to_string(validate::kDefaultLevel))
      ->check(CLI::Range(1, 10));
  validate_cmd->add_option("--seed", validation.seed, "The first random session's seed (default 1)");
  validate_cmd->add_option("--only", validation.only, "Run only these checks (structure, lifecycle, random-sessions, "
                                                      "determinism, clicks, heap, resources)");
  validate_cmd->add_option("--json", validation.json, "Also write the report, every check with its verdict, "
                                                      "figures and replay, as JSON into this file");
  validate_cmd->add_option("--junit", validation.junit,
                           "Also write the report as JUnit XML into this file, as CI systems read test results: "
                           "one test case per check, a failure with its message and its replay command");
  // Internal, for the tests of the checks' time limits. Not listed in --help.
  validate_cmd->add_option("--internal-check-seconds", validation.check_seconds)
      ->group("")
      ->check(CLI::Range(1, 100000));
  validate_cmd->add_option("--replay-dir", validation.replay_dir,
                           "Write the shrunk scenarios here (default: a new folder under $TMPDIR or /tmp)");
  validate_cmd->add_flag("--judge", validation.judge,
                         "Also play the sessions under Wine in the judge's virtual machine (the kit's wine-vm.sh, "
                         "beside gaugehost) and compare the transcripts with gaugehost's");
  validate_cmd->add_option("--winehost", validation.winehost,
                           "winehost.exe for --judge (default: the kit's, beside gaugehost)");
  validate_cmd->footer(
      "Checks: structure, lifecycle, random-sessions, determinism, clicks, heap and resources (the last two on a\n"
      "verifying heap; and judge, with --judge). Each prints pass, FAIL and why, or skipped and why; a failure\n"
      "comes with its seed and a replay, gaugehost run FILE SCENARIO [options], which validate has run once as\n"
      "printed (ERROR when it did not fail the same way: the validator's own error). Exit status 0 only when\n"
      "something was checked and nothing failed.");
  // validate takes the load options but not --verify-heap: its heap and resources checks verify
  // whatever is asked.
  add_load_options(validate_cmd);
  add_dll_option(validate_cmd);

  // The new subcommand loads no module, so it gets neither the load options nor the worker
  // options.
  std::string project_dir, gauge_name;
  auto* new_cmd = app.add_subcommand(
      "new", "Start a gauge: a project against the installed kit, or one more gauge folder in a project");
  new_cmd->add_option("PROJECT_DIR", project_dir, "The project's folder (made when it is not there)")->required();
  new_cmd->add_option("NAME", gauge_name, "The gauge's module name, its file name less .gau (e.g. Acme.fuel_pump); "
                                          "the part after the last dot names its folder")
      ->required();

  // This macro returns from main when the parse ends early, for --help as well as for a bad
  // option, with the status CLI11 chooses. Code below it can rely on the range checks and required
  // options above.
  CLI11_PARSE(app, argc, argv);
  // Handled before the load options are converted, since this subcommand has none of them.
  if (new_cmd->parsed()) return command_new(project_dir, gauge_name, std::cout, std::cerr);

  if (!base_text.empty()) {
    auto base = parse_word(base_text);
    // Address 0 is refused like text that parse_word cannot read, so a base that was given is
    // always nonzero once it reaches `load`.
    if (!base || *base == 0) {
      std::cerr << "gaugehost: --base wants an address such as 0x20000000, got \"" << base_text << "\"\n";
      return 2;
    }
    load.base = *base;
  }
  if (!control_word_text.empty()) {
    auto word = parse_word(control_word_text);
    // The size test has to come before the cast below, which keeps only the low 16 bits: 0x1027F
    // would otherwise quietly become 0x27F.
    if (!word || *word > 0xFFFF) {
      std::cerr << "gaugehost: --x87-control-word wants a 16-bit word such as 0x27F, got \"" << control_word_text
                << "\"\n";
      return 2;
    }
    load.x87_control_word = uint16_t(*word);
  }
  try {
    // Both lists are turned into declarations together, before a worker starts, so a malformed
    // --variable or --event costs one line and status 2 and no module is loaded.
    load.declarations = declarations_from_options(variable_options, event_options);
  } catch (const DeclarationError& e) {
    std::cerr << "gaugehost: " << e.what() << "\n";
    return 2;
  }

  // MiB to bytes: a cap of 64 becomes 67,108,864. The shift is done in 64 bits, as memory_cap_mib
  // is a uint64_t.
  if (memory_cap_mib) worker.resident_bytes = memory_cap_mib << 20;
  // The one-gauge commands run the emulator in a worker process.
  auto in_worker = [&](auto body) { return run_in_worker(file, worker, body, std::cerr); };
  // The body is a lambda over main's locals, so `load` must be complete by now. What run_in_worker
  // returns becomes the exit status of gaugehost.
  if (info->parsed()) return in_worker([&] { return command_info(file, load, std::cout, std::cerr); });
  if (render_cmd->parsed())
    return in_worker([&] { return command_render(file, load, render, std::cout, std::cerr); });
  if (run->parsed())
    return in_worker([&] { return command_run(file, script, load, verbose, std::cout, std::cerr, transcript, calls); });
  if (bench_cmd->parsed()) return in_worker([&] { return command_bench(file, load, bench, std::cout, std::cerr); });
  // Called directly and not through in_worker, because the server starts a separate gaugehost for
  // each gauge; those enter main again and leave it at the kWorkerMode test.
  if (serve_cmd->parsed()) return command_serve(files, load, serve, std::cout, std::cerr);
  if (validate_cmd->parsed()) {
    // A replay runs with the options this validation was given (the base
    // goes by the failure: the preferred one, this one, or moved).
    for (const std::string& v : variable_options) validation.load_settings.emplace_back("--variable", v);
    // Each setting is a pair of option name and value, repeated once per declaration and in the
    // order given.
    for (const std::string& e : event_options) validation.load_settings.emplace_back("--event", e);
    // count() is nonzero only for an option present on the command line, so defaults are not
    // passed on. Reading the option as a string keeps the user's spelling: 0x7F stays 0x7F and
    // does not turn into 127.
    for (const char* name : {"--stack-alignment", "--x87-control-word", "--instruction-budget", "--deadline-ms"})
      if (validate_cmd->get_option(name)->count())
        validation.load_settings.emplace_back(name, validate_cmd->get_option(name)->as<std::string>());
    // The empty second half of the pair stands for a flag that takes no value.
    if (load.dlls_beside_gauge) validation.load_settings.emplace_back("--dlls-beside-gauge", "");
    char self[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. On
    // failure argv[0] is used instead; the link is preferred because argv[0] may be a bare name
    // that the shell found through PATH.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    validation.gaugehost = length > 0 ? std::string(self, size_t(length)) : std::string(argv[0]);
    return validate::command_validate(file, load, validation, std::cout, std::cerr);
  }
  return 2;
}
