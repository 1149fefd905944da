// The stand-in panel host for one gauge module. It does what the simulator's
// panel host does, in this order:
//  1. load the module into the emulated CPU (with the DLLs it needs from its
//     folder, when asked: each DLL's TLS callbacks and entry routine run
//     first) and run its TLS callbacks and library entry routine (process
//     attach), which must answer 1;
//  2. find the exported records Linkage and ImportTable, write the address of
//     the host service table into ImportTable, call module_init;
//  3. read the GaugeHeader and the element tree behind it (every pointer must
//     stay inside the image);
//  4. install: call gauge_install, which makes the host install the elements
//     (the host fills the root's host_record and hands every text element its
//     two-byte buffer) and install and register the mouse areas;
//  5. on each refresh: gauge_update, then each shown element's callbacks in
//     tree order, then gauge_draw;
//  6. on a click: the first registered child area, in list order, whose box
//     holds the point runs its handler or has the host send its event;
//  7. kill: gauge_kill, which unregisters the areas and kills the elements;
//  8. unload: module_deinit, then the detach as FreeLibrary makes it (the
//     module's TLS callbacks and entry routine, then its DLLs'), then the
//     end of the process (msvcrt's exit functions); with the verifying
//     heap, what the modules still hold is a fault then.
// Every call into the module goes through the machine's checked call; a
// broken rule throws GuestFault naming the routine by its record.
//
// The work is split by stage: open.cpp loads the module and finds its
// records (records.cpp reads and checks them), services.cpp is the table of
// host services the module calls, session.cpp the gauge's life (routines,
// variables, refreshes, clicks, the log) and picture.cpp what the host draws.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gauge/declarations.h"
#include "gauge/load_options.h"
#include "gauge/records.h"
#include "image/pe_image.h"
#include "machine/machine.h"
#include "model/host_variable.h"
#include "render/picture.h"

namespace gaugehost {

namespace windows {
class Process;
}

// One call of a host service by the module, or one event the host sent.
struct HostCall {
  std::string_view operation;  // e.g. "install_elements", "send_event", "area_event"
  uint32_t words[3] = {};
  uint8_t count = 0;
  std::span<const uint32_t> args() const { return {words, count}; }
  std::string text() const;  // "send_event(0x100B3, 0x1234)"
};

struct SentEvent {
  uint32_t id = 0;
  uint32_t value = 0;
  bool from_area = false;  // the host sent an area's own event, no module code ran
};

// A host variable: packed integers (declared "packed") are written into the
// low four bytes of a SourceVariable's value, all others as doubles.
using model::Variable;

struct ClickResult {
  std::optional<size_t> area;  // 1-based index in the mouse-area list
  bool handler_ran = false;
  std::vector<SentEvent> events;
  uint64_t instructions = 0;
};

// An element callback a refresh made, for transcripts: which callback of
// which element, what it returned, and how many host calls were in the log
// before it.
struct TracedCallback {
  size_t after_calls = 0;
  bool string = false;  // the string callback, else the source callback
  size_t element = 0;   // index in Gauge::elements()
  double result = 0;
  std::string text() const;  // "source callback of element 3 -> 2"
};

class Gauge {
 public:
  struct Options : LoadOptions {
    // Told every warning as it arises (an undeclared variable read, a gauge
    // name that is not the file name); warnings() keeps them too.
    std::function<void(const std::string&)> on_warning;
    // Told of every call into the module, the load's first, and every host
    // function it calls (gaugehost run --calls); it must outlive the gauge.
    CallListener* calls = nullptr;
  };

  // Loads the file and brings the module up to step 3. Throws LoadError for a
  // file that is no usable module, DeclarationError for a declaration that
  // cannot be used, GuestFault when module code breaks a rule.
  static std::unique_ptr<Gauge> open(const std::string& path, Options options);
  static std::unique_ptr<Gauge> open(const std::string& path) { return open(path, Options{}); }
  Gauge(PeImage image, Options options);
  ~Gauge();  // frees the machine; runs nothing of the module (unload() does)

  const PeImage& image() const;
  // The DLLs the module needs that were loaded from its folder
  // (--dlls-beside-gauge), in the order they attached, and their bases.
  std::vector<std::pair<std::string, uint32_t>> libraries() const;
  Machine& machine();
  // The Windows process around the module: its heaps, TLS slots and locks.
  windows::Process& process();
  uint32_t base() const;
  // The function at a loaded address, from the module's symbol map
  // ("gauge_update", "turn+0x12"); empty without a map or outside its code.
  std::string function_name(uint32_t address) const;
  uint32_t linkage() const;
  uint32_t import_table() const;
  uint32_t header() const;
  uint32_t services_table() const;
  uint32_t host_record() const;  // 0 before the first install
  const std::string& name() const;
  const Declarations& declarations() const;
  // The module's declaration file as hints name it: "Zarn.radio.gau.json",
  // or "the declaration file" for a gauge not opened from a file.
  std::string declaration_file() const;
  const std::vector<ElementInfo>& elements() const;
  uint32_t root() const { return elements().at(0).address; }
  // Mouse areas as the module handed them to install_mouse_areas (empty before install).
  const std::vector<MouseAreaInfo>& mouse_areas() const;
  bool installed() const;
  bool areas_registered() const;

  // The gauge routines, called as the panel host calls them.
  void install(uint32_t install_argument = 0);
  void initialize();
  void update();
  void generate(uint32_t generate_argument = 0);
  void draw();
  void query();
  void kill();
  // The host closing, as the panel host's FreeLibrary and exit would:
  // module_deinit, the module's TLS callbacks and entry routine for detach,
  // the same for the DLLs it needs, then the functions registered with
  // msvcrt's atexit; each a checked call that throws GuestFault. With the
  // verifying heap, a heap block or TLS slot still held then throws too.
  // Once only; no routine may follow it.
  void unload();
  // One host frame: gauge_update, every shown element's callbacks, gauge_draw,
  // all in one run of the emulator. Returns the x86 instructions it took.
  uint64_t refresh();
  ClickResult click(int x, int y);

  // Host variables by token; a value set as a double is stored as the
  // variable's declared type (undeclared: a double). A packed variable takes
  // only a whole number from -2^31 to 2^32-1 (std::invalid_argument otherwise).
  void set_variable(uint32_t token, Variable value);
  void set_variable(uint32_t token, double value);
  Variable value_of(uint32_t token) const;
  const std::map<uint32_t, Variable>& values() const;
  // Tokens the gauge's records name (element sources and bound variables).
  std::vector<uint32_t> tokens() const;

  // What the last refresh produced, per element index.
  std::optional<std::string> text_of(size_t element) const;
  std::optional<uint32_t> frame_of(size_t element) const;
  uint32_t draw_flags_of(size_t element) const;  // read live from the module
  // Texts of all StringElements in tree order, and frames of all IconElements.
  std::vector<std::string> texts() const;
  std::vector<uint32_t> frames() const;

  // Host calls and events, oldest first, and notes about things drawn or not.
  const std::vector<HostCall>& log() const;
  const std::vector<SentEvent>& sent_events() const;
  const std::vector<std::string>& notes() const;
  // Element callbacks of the refreshes, for transcripts.
  const std::vector<TracedCallback>& callbacks() const;
  // Warnings since the last clear_log(): each undeclared variable the module
  // reads (once per token), a gauge name that is not the file name.
  const std::vector<std::string>& warnings() const;
  void clear_log();

  // What the host draws after the last refresh.
  Picture picture();
  const Dib* bitmap(int32_t id);  // null when the module has no such bitmap
  // The panel's size in pixels, width and height of the root element's
  // bitmap; none when the module lacks that bitmap or it cannot be read.
  std::optional<std::pair<int, int>> panel_size();

  struct State;  // everything the stages share (gauge/state.h)

 private:
  std::unique_ptr<State> state_;
};

}  // namespace gaugehost
