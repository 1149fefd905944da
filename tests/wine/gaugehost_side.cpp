/*
 * Plays sessions, printf-style cases and fault scenarios in gaugehost's emulated CPU and writes
 * the results as text the judge can compare. The session and fault functions open a Gauge from a
 * module file, run a scenario and unload it. The two corpus functions build a small image of
 * machine code instead, load it into a bare Machine and call its routines once per case, reusing
 * one buffer and one scratch area. A guest fault becomes part of the output, so a run goes on to
 * the next session or case. Fault messages are reduced to a kind and a place by matching their
 * wording, so that wording matters here.
 */
#include "gaugehost_side.h"

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <regex>
#include <sstream>

#include "play/panel_facts.h"
#include "play/scenario.h"
#include "gauge/gauge.h"
#include "generate/printf_cases.h"
#include "generate/wsprintf_cases.h"
#include "machine/machine.h"
#include "machine/user32.h"
#include "model/panel_model.h"
#include "test_image.h"
#include "windows/process.h"

namespace judge {

namespace model = gaugehost::model;
namespace generate = gaugehost::generate;
using gaugehost::Gauge;

namespace {

// Where a fault happened, as both hosts print it: an offset into the module,
// or the address itself outside it.
std::string place(uint32_t address, uint32_t base, uint32_t size) {
  char text[32];
  // The subtraction is unsigned, so one comparison checks both ends: an address below the base
  // wraps to a huge offset. With base 0x10000000 and size 0x5000, 0x10001234 prints as m+0x1234,
  // while 0x0FFFFFFF wraps to 0xFFFFFFFF and prints as 0x0FFFFFFF.
  if (address - base < size) std::snprintf(text, sizeof text, "m+0x%X", unsigned(address - base));
  else std::snprintf(text, sizeof text, "0x%08X", unsigned(address));
  return text;
}

}  // namespace

generate::PanelFacts panel_facts(const std::string& module, bool dlls_beside_gauge) {
  Gauge::Options options;
  options.dlls_beside_gauge = dlls_beside_gauge;
  std::unique_ptr<Gauge> gauge = Gauge::open(module, options);
  // Has to come before the facts are taken, since the mouse areas are only known once the module
  // has installed.
  gauge->install();
  return gaugehost::panel_facts_of(*gauge);
}

// A session's failure is caught inside the loop, so the sessions after it still run, on a gauge
// that shares nothing with the failed one.
void play_sessions(const std::string& module, const std::string& sessions, uint32_t base, bool dlls_beside_gauge,
                   std::ostream& out) {
  for (const std::string& session : generate::split_sessions(sessions)) {
    // Written before the gauge is opened, so that even a module that fails to load leaves its
    // message under the right marker. A session without a newline is written whole.
    out << session.substr(0, session.find('\n')) << "\n";
    std::ostringstream err;
    try {
      Gauge::Options options;
      options.base = base;
      options.dlls_beside_gauge = dlls_beside_gauge;
      std::unique_ptr<Gauge> gauge = Gauge::open(module, options);
      std::istringstream script(session);
      gaugehost::ScenarioOptions transcript;
      transcript.transcript = true;
      // To the unload, as winehost plays it.
      if (gaugehost::run_scenario(*gauge, script, "session", transcript, out, err) == 0)
        gaugehost::unload_gauge(*gauge, true, out);
    } catch (const gaugehost::GuestFault& e) {
      err << "module fault while unloading: " << e.what() << "\n";
    } catch (const std::exception& e) {
      err << e.what() << "\n";
    }
    // The problems are held back until here so that they follow the transcript. The prefix is put
    // once, before the first line, however many lines were gathered.
    if (!err.str().empty()) out << "! " << err.str();
  }
}

void play_wsprintf(uint64_t seed, size_t count, std::ostream& out) {
  using gaugehost::testing::TestImage;
  constexpr uint32_t words = 2 + generate::kWsprintfWords;  // buffer, format, the values
  // One number serves as the push displacement, the stack clean-up and the operand of ret. With 16
  // values there are 18 words, so it is 72.
  constexpr uint8_t frame = 4 * words;
  TestImage image;
  const uint32_t slot = image.import("USER32.dll", "wsprintfA");
  // format(buffer, format, w0..w15), stdcall: pushes its arguments again,
  // last first, and calls wsprintfA through the import slot as a module does.
  std::vector<uint8_t> code;
  // The displacement stays the same because each push lowers esp by 4. At entry [esp] is the
  // return address and [esp+72] the last of 18 words; after one push [esp+72] is the word before
  // it, and so on down to the buffer.
  for (uint32_t i = 0; i < words; ++i) code.insert(code.end(), {0xff, 0x74, 0x24, frame});  // push dword [esp+frame]
  const size_t call_at = code.size();
  code.insert(code.end(), {0xff, 0x15, 0, 0, 0, 0});  // call [wsprintfA]
  // wsprintfA is cdecl and leaves its arguments on the stack, so the copies are dropped here; the
  // ret below then drops the originals.
  code.insert(code.end(), {0x83, 0xc4, frame});       // add esp, frame
  code.insert(code.end(), {0xc2, frame, 0x00});       // ret frame
  // The slot's address belongs in the four zero bytes, which start 2 past call_at, after the
  // opcode FF 15. The sum is an absolute address, so it holds only while the image sits at its
  // preferred base.
  const uint32_t routine = TestImage::preferred_base + image.code(code, {{call_at + 2, slot}});

  gaugehost::Machine machine;
  gaugehost::provide_user32(machine);
  machine.load(image.build());
  const uint32_t buffer = machine.allocate(generate::kWsprintfBuffer);
  // The format and the strings of one case, rewritten for each.
  constexpr uint32_t scratch_size = 0x20000;
  const uint32_t scratch = machine.allocate(scratch_size);
  const std::vector<uint8_t> fill(generate::kWsprintfBuffer, generate::kWsprintfFill);
  std::vector<uint8_t> written(generate::kWsprintfBuffer);

  for (size_t i = 0; i < count; ++i) {
    generate::WsprintfCase c = generate::wsprintf_case(seed, i);
    // Starting over for each case means the size limit applies to one case, not to the whole run.
    uint32_t next = scratch;
    // Copies bytes and their zero terminator into guest memory and returns the guest address,
    // which can go straight into an argument word.
    auto put = [&](const uint8_t* bytes, size_t length, size_t terminator) {
      const uint32_t address = next;
      std::vector<uint8_t> copy(bytes, bytes + length);
      copy.resize(length + terminator, 0);
      // This is thrown outside the try around the call, so it ends the whole run instead of being
      // recorded as a fault of the case.
      if (next - scratch + copy.size() > scratch_size) throw std::runtime_error("a wsprintfA case outgrew the scratch area");
      machine.write(address, copy);
      // Rounds up to a multiple of 4 to keep the next item aligned: 5 characters and a NUL take 6
      // bytes and advance by 8.
      next += uint32_t((copy.size() + 3) & ~size_t(3));
      return address;
    };
    // The routine pushes and pops a fixed number of words, so those the case does not supply must
    // still be there, as zeros.
    std::vector<gaugehost::GuestArg> args(words, 0u);
    args[0] = buffer;
    args[1] = put(reinterpret_cast<const uint8_t*>(c.format.data()), c.format.size(), 1);
    for (size_t k = 0; k < c.args.size() && k < generate::kWsprintfWords; ++k) {
      const generate::WsprintfArgument& a = c.args[k];
      switch (a.kind) {
        case generate::WsprintfArgument::Kind::word: args[2 + k] = a.word; break;
        case generate::WsprintfArgument::Kind::null_text: args[2 + k] = 0u; break;
        case generate::WsprintfArgument::Kind::text:
          args[2 + k] = put(reinterpret_cast<const uint8_t*>(a.text.data()), a.text.size(), 1);
          break;
        case generate::WsprintfArgument::Kind::wide_text: {
          std::vector<uint8_t> bytes;
          // Low byte first, as the guest reads 16-bit units: 0x0416 becomes 16 04. The terminator
          // is therefore two bytes as well.
          for (uint16_t unit : a.wide) bytes.insert(bytes.end(), {uint8_t(unit), uint8_t(unit >> 8)});
          args[2 + k] = put(bytes.data(), bytes.size(), 2);
          break;
        }
      }
    }
    // Clears away the output of the case before, so that bytes this call leaves alone read back as
    // the fill.
    machine.write(buffer, fill);
    try {
      const uint32_t returned = machine.call(routine, args, gaugehost::Returns::integer, "wsprintfA").eax;
      // Reads the whole buffer, not just the returned length, so that bytes after the text can be
      // seen too.
      machine.read(buffer, written);
      out << generate::wsprintf_result(i, returned, written.data()) << "\n";
    } catch (const gaugehost::GuestFault&) {
      out << generate::wsprintf_fault(i) << "\n";
    }
  }
}

// Works like play_wsprintf, but with one routine per function. The routines are identical except
// for their import slot; what differs between the functions is the order of the words laid out for
// each case.
void play_printf(uint64_t seed, size_t count, std::ostream& out) {
  using gaugehost::testing::TestImage;
  using F = generate::PrintfFunction;
  // Each function's routine: call(w0..w26), stdcall, pushes its words again,
  // last first, and calls the function through its import slot as a module
  // does; the function reads the words it takes.
  constexpr uint32_t words = 3 + generate::kPrintfWords;  // buffer, count, format, the values
  constexpr uint8_t frame = 4 * words;
  static_assert(frame < 0x80, "the frame is addressed with an 8-bit displacement");
  TestImage image;
  const F functions[] = {F::sprintf, F::snprintf, F::vsnprintf, F::vsprintf, F::scprintf};
  // Indexed by the enumerator's value, not by its position in the list above, so the five values
  // must be 0 to 4.
  uint32_t routines[5];
  for (F f : functions) {
    const uint32_t slot = image.import("msvcrt.dll", generate::printf_function_name(f));
    std::vector<uint8_t> code;
    // The fixed displacement walks down the arguments as in play_wsprintf.
    for (uint32_t i = 0; i < words; ++i) code.insert(code.end(), {0xff, 0x74, 0x24, frame});  // push dword [esp+frame]
    const size_t call_at = code.size();
    code.insert(code.end(), {0xff, 0x15, 0, 0, 0, 0});  // call [slot]
    code.insert(code.end(), {0x83, 0xc4, frame});       // add esp, frame
    code.insert(code.end(), {0xc2, frame, 0x00});       // ret frame
    routines[size_t(f)] = TestImage::preferred_base + image.code(code, {{call_at + 2, slot}});
  }
  gaugehost::Machine machine;
  gaugehost::windows::Process process(machine);
  machine.load(image.build());
  const uint32_t buffer = machine.allocate(generate::kPrintfBuffer);
  // The format, the strings, the count cells and the va_list's words of one
  // case, rewritten for each.
  constexpr uint32_t scratch_size = 0x20000;
  const uint32_t scratch = machine.allocate(scratch_size);
  const std::vector<uint8_t> fill(generate::kPrintfBuffer, generate::kPrintfFill);
  std::vector<uint8_t> written(generate::kPrintfBuffer);

  for (size_t i = 0; i < count; ++i) {
    const generate::PrintfCase c = generate::printf_case(seed, i);
    uint32_t next = scratch;
    // Unlike the one in play_wsprintf, this adds no terminator; callers append their own, since
    // cells and argument lists have none.
    auto put = [&](std::vector<uint8_t> bytes) {
      const uint32_t address = next;
      if (next - scratch + bytes.size() > scratch_size) throw std::runtime_error("a printf case outgrew the scratch area");
      machine.write(address, bytes);
      next += uint32_t((bytes.size() + 3) & ~size_t(3));
      return address;
    };
    std::vector<uint32_t> cells;
    // The callback places what argument k points to in guest memory and returns its address, which
    // printf_words works into the flat list of argument words.
    const std::vector<uint32_t> values = generate::printf_words(c, [&](size_t k) {
      const generate::PrintfArgument& a = c.args[k];
      std::vector<uint8_t> bytes;
      if (a.kind == generate::PrintfArgument::Kind::text) {
        bytes.assign(a.text.begin(), a.text.end());
        bytes.push_back(0);
      } else if (a.kind == generate::PrintfArgument::Kind::wide_text) {
        for (uint16_t unit : a.wide) bytes.insert(bytes.end(), {uint8_t(unit), uint8_t(unit >> 8)});
        bytes.insert(bytes.end(), {0, 0});
      } else {
        // A cell starts out as fill, so that the bytes a count conversion stores, and how many,
        // can be told from those it leaves alone.
        bytes.assign(generate::kPrintfCell, generate::kPrintfFill);
        cells.push_back(put(bytes));
        return cells.back();
      }
      return put(bytes);
    });
    std::vector<uint8_t> format(c.format.begin(), c.format.end());
    format.push_back(0);
    std::vector<gaugehost::GuestArg> args;
    // The leading words depend on the function: _snprintf takes buffer, count, format and values,
    // sprintf has no count, and _scprintf has neither buffer nor count.
    if (c.function != F::scprintf) args.push_back(c.null_buffer ? 0u : buffer);
    if (c.function == F::snprintf || c.function == F::vsnprintf) args.push_back(c.count);
    args.push_back(put(format));
    if (c.function == F::vsnprintf || c.function == F::vsprintf) {
      // On 32-bit x86 a va_list is a plain pointer to consecutive argument words, so the values go
      // into scratch memory and only their address is passed.
      std::vector<uint8_t> list(4 * values.size());
      std::memcpy(list.data(), values.data(), list.size());
      args.push_back(put(list));
    } else {
      args.insert(args.end(), values.begin(), values.end());
    }
    // Pads to the fixed count the routine pops. The longest form, _snprintf with its three leading
    // words and kPrintfWords values, fills it exactly.
    args.resize(words, 0u);
    machine.write(buffer, fill);
    try {
      // Signed, because _snprintf and _vsnprintf return a negative number when the output does not
      // fit the count.
      const int32_t returned = int32_t(machine.call(routines[size_t(c.function)], args, gaugehost::Returns::integer,
                                                    generate::printf_function_name(c.function)).eax);
      machine.read(buffer, written);
      std::vector<std::vector<uint8_t>> cell_bytes;
      for (uint32_t cell : cells) {
        cell_bytes.emplace_back(generate::kPrintfCell);
        machine.read(cell, cell_bytes.back());
      }
      out << generate::printf_result(i, c, returned, written.data(), cell_bytes) << "\n";
    } catch (const gaugehost::GuestFault&) {
      out << generate::printf_fault(i) << "\n";
    }
  }
}

std::string fault_kind(const std::string& problem) {
  // gaugehost's words for a fault, and Windows' kind of exception for it.
  static const std::vector<std::pair<std::regex, std::string>> kinds = {
      {std::regex("^privileged instruction"), "privileged instruction"},
      {std::regex("stack guard page"), "stack overflow"},
      {std::regex("^read of (unmapped|unreadable) memory"), "read violation"},
      {std::regex("^write to (unmapped|read-only) memory"), "write violation"},
      {std::regex("^jump to (unmapped|non-executable) address"), "execute violation"},
      {std::regex("^interrupt 0x03 "), "breakpoint"},
      {std::regex("^invalid instruction"), "illegal instruction"},
      {std::regex("^interrupt 0x00 "), "integer divide by zero"},
      // An exit function in a module unloaded before the process's end: its
      // pages are gone, so running it is an execute violation.
      {std::regex("which was unloaded before the process ended"), "execute violation"},
  };
  // The first matching row wins, so order matters: a message that starts with "write to unmapped
  // memory" but also mentions the stack guard page is a stack overflow.
  for (const auto& [pattern, kind] : kinds)
    if (std::regex_search(problem, pattern)) return kind;
  // An x87 exception goes by the same name in both.
  static const std::regex x87("^x87 (divide by zero|invalid operation|overflow|underflow|inexact result|denormal operand|stack check)");
  std::smatch match;
  return std::regex_search(problem, match, x87) ? match.str(0) : "";
}

FaultOutcome fault_outcome(const std::string& module, const std::string& scenario, bool dlls_beside_gauge,
                           std::string& message) {
  // Declared outside the try so that it outlives a failed scenario: module_place needs its base
  // later, and a null pointer there means the open itself failed.
  std::unique_ptr<Gauge> gauge;
  std::ostringstream out, err;
  try {
    Gauge::Options load;
    load.dlls_beside_gauge = dlls_beside_gauge;
    gauge = Gauge::open(module, load);
    std::istringstream script(scenario);
    gaugehost::ScenarioOptions options;
    if (gaugehost::run_scenario(*gauge, script, "fault", options, out, err) == 0) {
      // The host closes as winehost does, and a fault there is the case's.
      try {
        gaugehost::unload_gauge(*gauge, false, out);
        message.clear();
        return {"", "no fault"};
      } catch (const gaugehost::GuestFault& e) {
        // Worded so that the "module fault: " pattern below finds an unload fault just as it finds
        // one from the scenario.
        err << "unload: module fault: " << e.what();
      }
    }
  } catch (const std::exception& e) {
    // The host refused the module before the scenario began.
    err << e.what();
  }
  message = err.str();
  while (!message.empty() && message.back() == '\n') message.pop_back();
  auto module_place = [&](const std::string& address) {
    const uint32_t at = uint32_t(std::strtoul(address.c_str(), nullptr, 16));
    // Uses the base the module was really loaded at, so the offset does not depend on where that
    // was.
    if (gauge) return place(at, gauge->base(), gauge->image().size_of_image);
    // A module refused at load was being loaded at its preferred base.
    const gaugehost::PeImage image = gaugehost::parse_pe(gaugehost::read_file(module));
    return place(at, image.image_base, image.size_of_image);
  };
  // "ROUTINE at 0x...: " where a routine ran; the host's own steps name none.
  static const std::regex fault("module fault: (.*?) at (0x[0-9a-f]{8}): (.*)$");
  std::smatch match;
  // Without a match below, problem stays the whole message, so a refusal at load can still be
  // recognised as a host write.
  std::string routine, problem = message;
  std::string address;
  if (std::regex_search(message, match, fault)) {
    // "module fault: CALLBACK at 0x10001234: read of unmapped memory" splits into CALLBACK, the
    // address and the problem. With the module at 0x10000000 the outcome is CALLBACK and "read
    // violation at m+0x1234".
    routine = match.str(1) == "host" ? "" : match.str(1);
    address = match.str(2);
    problem = match.str(3);
  }
  static const std::regex host_write(
      "(ImportTable|StaticImageElement|StringElement|SourceVariable) at (0x[0-9A-F]+)( \\([^)]*\\))? lies in read-only "
      "memory");
  // Tried before the processor faults, and placed by the address of the record written, not by
  // that of an instruction.
  if (std::regex_search(problem, match, host_write))
    return {routine, "write violation by the host writing " + match.str(1) + " at " + module_place(match.str(2))};
  std::string kind = address.empty() ? "" : fault_kind(problem);
  // Without an address or a known kind there is nothing to compare by place, so the routine is
  // dropped and the full message stands in.
  if (kind.empty()) return {"", "stopped: " + message};
  return {routine, kind + " at " + module_place(address)};
}

}  // namespace judge
