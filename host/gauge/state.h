// What the stages of a Gauge share: the module and its machine, the records
// found in it, what the host has handed the module (service table, host
// record, text buffers), the host variables, what the last refresh produced
// and the log. Only the gauge's own source files include this.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gauge/gauge.h"
#include "model/host_variable.h"
#include "model/text_buffer.h"
#include "windows/process.h"

namespace gaugehost {

// The words of the module's records the host fills.
enum class HostField {
  service_table,  // ImportTable services, at load
  host_record,    // the root StaticImageElement's host_record, at install_elements
  text_buffer,    // a StringElement's string, at install_elements and each refresh
  element_value,  // the value of an element's SourceVariable, before its callbacks
  bound_value,    // the value of a SourceVariable bound with bind_variable, at read_variable
};

struct Gauge::State {
  State(PeImage image, Options options);

  PeImage image;
  Options options;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<windows::Process> process;  // the Windows process around the module
  uint32_t linkage = 0, import_table = 0, header = 0, services = 0;
  std::string name;
  std::string file_name;  // the module's file name, when open() loaded it
  // Its declaration file as messages name it, or "the declaration file".
  std::string declaration_file() const;
  std::vector<ElementInfo> elements;
  // How faults name each element's callbacks, made once: "source callback of
  // element 3 (StringElement at 248,36)".
  std::vector<std::string> source_callback_names, string_callback_names;
  std::vector<MouseAreaInfo> areas;
  // "handler of area 2", per area. Only ever added to: a handler may install
  // a new list while the machine still names it by one of these.
  std::deque<std::string> handler_names;
  uint32_t areas_address = 0;
  bool installed = false, areas_registered = false, closed = false;
  uint32_t host_record = 0;  // the record the host hands the root at install
  std::vector<uint32_t> text_buffers;  // per element: its guarded buffer (0: none)
  std::map<uint32_t, uint32_t> bound;  // SourceVariable address -> token
  model::HostVariables variables{options.declarations};
  // What the last refresh produced, per element: a text of up to two
  // characters, or a frame.
  struct Shown {
    bool has_text = false;
    bool has_frame = false;
    char text[model::kTextBufferSize + 1] = {};
    uint32_t frame = 0;
  };
  std::vector<Shown> shown;
  std::map<int32_t, std::unique_ptr<Dib>> bitmaps;
  std::vector<HostCall> log;
  std::vector<SentEvent> events;
  std::vector<std::string> notes;
  std::vector<TracedCallback> callbacks;
  std::vector<std::string> warnings;
  std::set<uint32_t> warned_tokens;

  uint32_t base() const { return machine->base(); }
  uint32_t root() const { return elements.at(0).address; }
  uint32_t draw_flags_of(size_t element) const;
  // A gauge routine named in the GaugeHeader; throws LoadError when it is missing.
  uint32_t routine_at(uint32_t field, const char* name) const;
  void call_routine(uint32_t field, const char* name, uint32_t argument, bool has_argument);

  // services.cpp
  void bind_services();

  // record_writes.cpp: every write of the host into the module's records.
  // The module's pages as mapped must let the bytes be written, or the run
  // stops: throws GuestFault("host", record, ...) naming the record (element
  // numbers it by `element`), its address and its section, e.g.
  // "ImportTable at 0x10006000 lies in read-only memory (.rdata): the host
  // cannot write its service table there". Inside a host service the machine
  // reports it at the module's call.
  void write_record(HostField field, uint32_t record, uint32_t address, std::span<const uint8_t> bytes,
                    size_t element = 0);
  void write_record_word(HostField field, uint32_t record, uint32_t address, uint32_t value, size_t element = 0);
  void write_record_double(HostField field, uint32_t record, uint32_t address, double value, size_t element = 0);

  // picture.cpp
  const Dib* bitmap(int32_t id);
  std::optional<std::pair<int, int>> panel();  // none when the root's bitmap is missing or unreadable
  // Warnings for what lies past the panel's edge: elements (drawn clipped)
  // and child mouse areas (clicks there fall outside the panel).
  void check_elements_on_panel();
  void check_areas_on_panel();
  std::set<std::string> layout_warnings;  // each told once

  // session.cpp
  void reading(uint32_t token);  // the module reads this variable: warns once when undeclared
  void warn(std::string text);
};

// The span of one host action on the machine; nested actions (a refresh
// calls update and draw) belong to the outer one.
class Action {
 public:
  explicit Action(Machine& machine) : machine_(machine), outer_(machine.begin_action()) {}
  ~Action() {
    if (outer_) machine_.end_action();
  }
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

 private:
  Machine& machine_;
  bool outer_;
};

}  // namespace gaugehost
