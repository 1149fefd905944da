// The stand-in panel host for one gauge module. It does what the simulator's
// panel host does, in this order:
//  1. load the module into the emulated CPU and run its library entry routine
//     (process attach), which must answer 1;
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
//     closing the gauge calls module_deinit and the entry routine (detach).
// Every call into the module goes through the machine's checked call; a
// broken rule throws GuestFault naming the routine by its record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gauge/declarations.h"
#include "gauge/load_options.h"
#include "image/pe_image.h"
#include "machine/machine.h"
#include "model/panel_model.h"
#include "render/picture.h"

namespace gaugehost {

// One element record as the host found it when it walked the tree.
struct ElementInfo {
  uint32_t address = 0;
  uint32_t kind = 0;
  int32_t bitmap_id = 0;
  int32_t x = 0, y = 0;
  uint32_t draw_flags = 0;  // as stored in the image
  uint32_t attributes = 0;
  uint32_t next_elements = 0;
  int depth = 0;                 // 0 for the root
  std::vector<size_t> children;  // indexes into Gauge::elements()
  // StringElement
  int32_t width = 0, height = 0;
  uint32_t token = 0;  // first source's token (string and icon elements)
  uint32_t source_callback = 0;   // icon: source_callback; string: first source callback
  uint32_t string_callback = 0;
  uint32_t fore_colour = 0, back_colour = 0, highlight_colour = 0;
  std::string font_face;
  uint32_t font_weight = 0, text_format = 0;
  uint32_t frame_count = 0;

  std::string kind_name() const;
  std::string label(size_t index) const;  // e.g. "element 3 (StringElement at 248,36)"
};

struct MouseAreaInfo {
  uint32_t address = 0;
  uint32_t kind = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t style_code = 0;
  uint32_t host_code = 0, trigger_mask = 0, event_id = 0, handler = 0, handler_data = 0;
  bool contains(int px, int py) const { return model::area_holds(*this, px, py); }
};

// One call of a host service by the module, or one event the host sent.
struct HostCall {
  std::string operation;  // e.g. "install_elements", "send_event", "event" for area events
  std::vector<uint32_t> args;
  std::string text() const;
};

struct SentEvent {
  uint32_t id = 0;
  uint32_t value = 0;
  bool from_area = false;  // the host sent an area's own event, no module code ran
};

// A host variable: packed integers (declared "packed") are written into the
// low four bytes of a SourceVariable's value, all others as doubles.
struct Variable {
  bool is_integer = false;
  uint32_t word = 0;
  double real = 0;
  double as_double() const { return is_integer ? double(word) : real; }
};

struct ClickResult {
  std::optional<size_t> area;  // 1-based index in the mouse-area list
  bool handler_ran = false;
  std::vector<SentEvent> events;
  uint64_t instructions = 0;
};

class Gauge {
 public:
  struct Options : LoadOptions {
    // Told every warning as it arises (an undeclared variable read, a gauge
    // name that is not the file name); warnings() keeps them too.
    std::function<void(const std::string&)> on_warning;
  };

  // Loads the file and brings the module up to step 3. Throws LoadError for a
  // file that is no usable module, DeclarationError for a declaration that
  // cannot be used, GuestFault when module code breaks a rule.
  static std::unique_ptr<Gauge> open(const std::string& path, Options options);
  static std::unique_ptr<Gauge> open(const std::string& path) { return open(path, Options{}); }
  Gauge(PeImage image, Options options);
  ~Gauge();  // module_deinit and entry (detach) when still possible; never throws

  const PeImage& image() const { return image_; }
  Machine& machine() { return *machine_; }
  uint32_t base() const { return machine_->base(); }
  uint32_t linkage() const { return linkage_; }
  uint32_t import_table() const { return import_table_; }
  uint32_t header() const { return header_; }
  uint32_t services_table() const { return services_; }
  uint32_t host_record() const { return host_record_; }  // 0 before the first install
  const std::string& name() const { return name_; }
  const Declarations& declarations() const { return options_.declarations; }
  const std::vector<ElementInfo>& elements() const { return elements_; }
  uint32_t root() const { return elements_.at(0).address; }
  // Mouse areas as the module handed them to install_mouse_areas (empty before install).
  const std::vector<MouseAreaInfo>& mouse_areas() const { return areas_; }
  bool installed() const { return installed_; }
  bool areas_registered() const { return areas_registered_; }

  // The gauge routines, called as the panel host calls them.
  void install(uint32_t install_argument = 0);
  void initialize();
  void update();
  void generate(uint32_t generate_argument = 0);
  void draw();
  void query();
  void kill();
  // One host frame: gauge_update, every shown element's callbacks, gauge_draw.
  // Returns the x86 instructions it took.
  uint64_t refresh();
  ClickResult click(int x, int y);

  // Host variables by token; a value set as a double is stored as the
  // variable's declared type (undeclared: a double).
  void set_variable(uint32_t token, Variable value);
  void set_variable(uint32_t token, double value);
  Variable variable(uint32_t token) const;
  const std::map<uint32_t, Variable>& variables() const { return variables_; }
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
  const std::vector<HostCall>& log() const { return log_; }
  const std::vector<SentEvent>& events() const { return events_; }
  const std::vector<std::string>& notes() const { return notes_; }
  // Element callbacks of the refreshes, for transcripts: each with the number
  // of host calls in log() made before it.
  struct TracedCallback {
    size_t after_calls;
    std::string text;
  };
  const std::vector<TracedCallback>& callbacks() const { return callbacks_; }
  // Warnings since the last clear_log(): each undeclared variable the module
  // reads (once per token), a gauge name that is not the file name.
  const std::vector<std::string>& warnings() const { return warnings_; }
  void clear_log();

  // What the host draws after the last refresh.
  Picture picture();
  const Dib* bitmap(int32_t id);  // null when the module has no such bitmap

  struct Impl;

 private:
  void call_void(uint32_t routine, std::vector<GuestArg> args, const std::string& what);
  uint32_t routine_at(uint32_t field, const char* name);
  void read_tree();
  void read_element(uint32_t address, int depth, std::optional<size_t> parent);
  void read_areas(uint32_t list);
  void bind_services();
  uint32_t check_in_image(uint32_t address, uint32_t length, const std::string& what) const;
  void check_root(uint32_t element) const;
  void check_header(uint32_t header) const;
  void check_areas(uint32_t list) const;
  void warn(std::string text);
  void reading(uint32_t token);  // the module reads this variable: warns once when undeclared
  Variable from_event(uint32_t token, uint32_t value) const;

  PeImage image_;
  Options options_;
  std::unique_ptr<Machine> machine_;
  uint32_t linkage_ = 0, import_table_ = 0, header_ = 0, services_ = 0;
  std::string name_;
  std::string file_name_;  // the module's file name, when open() loaded it
  std::vector<ElementInfo> elements_;
  std::vector<MouseAreaInfo> areas_;
  uint32_t areas_address_ = 0;
  bool installed_ = false, areas_registered_ = false, closed_ = false;
  bool in_refresh_ = false;
  uint32_t host_record_ = 0;  // the record the host hands the root at install
  std::map<uint32_t, uint32_t> text_buffers_;  // element address -> guarded buffer
  std::map<uint32_t, uint32_t> bound_;         // SourceVariable address -> token
  std::map<uint32_t, Variable> variables_;
  std::map<size_t, std::string> texts_;
  std::map<size_t, uint32_t> frames_;
  std::map<int32_t, std::unique_ptr<Dib>> bitmaps_;
  std::vector<HostCall> log_;
  std::vector<SentEvent> events_;
  std::vector<std::string> notes_;
  std::vector<TracedCallback> callbacks_;
  std::vector<std::string> warnings_;
  std::set<uint32_t> warned_tokens_;
  std::string calling_;  // the routine the host is calling right now, for service faults
};

}  // namespace gaugehost
