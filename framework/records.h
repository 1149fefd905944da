// The records through which a gauge module presents its gauge to the panel
// host. The host sees nothing but these records and the routines they point
// to, so their byte layout is the interface: every size and offset below is
// checked at compile time for the 32-bit target.
//
// How a module lives, and what each side may rely on:
//  1. Windows maps the module; its entry routine returns 1 for every reason.
//  2. The host finds the exported records `Linkage` and `ImportTable` and
//     writes its HostServiceTable's address into `ImportTable.services`. The
//     module relies on that word being written before any gauge routine,
//     callback or mouse handler runs, and reads it afresh at every call.
//  3. The host calls `module_init` through `Linkage` (it does nothing; it may
//     even run before `services` is written) and reaches the one GaugeHeader
//     through `Linkage.gauges`.
//  4. `gauge_install`: a panel's own step first (the radio binds its lamp
//     variable), then install_elements(root, argument), which fills the root's
//     `host_record`; then install_mouse_areas(areas, header, host_record + 4)
//     and register_mouse_areas(areas, header).
//  5. While the gauge is shown, in whatever order the host chooses:
//     gauge_initialize, gauge_update (a panel's own step first: the radio
//     settles its lamp's HIDDEN flag), gauge_generate, gauge_draw and
//     gauge_query, each forwarding once to the host's element operation.
//     The host fills each SourceVariable's `value`, calls the element
//     callbacks, which write the window texts into host buffers, and calls
//     mouse handlers on clicks. Everything runs on the host's one thread.
//  6. `gauge_kill` unregisters the mouse areas, then kills the elements. A
//     later install starts from whatever state the records were left in.
//  7. `module_deinit` (does nothing), then Windows unmaps the module.
//
// Tags beside each field say who writes it and when:
//   [constant]                 stored in the image, never written at run time
//   [host writes ...]          the host stores it; the module only reads it
//   [module writes ...]        the module changes it at run time
//   [reserved]                 0 in the image; neither side of ours touches it
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitmap_ids.h"
#include "geometry.h"
#include "host_abi.h"

// Layout facts hold for the 32-bit target the host loads; 8-byte values sit on
// 4-byte boundaries there, with no padding before them.
#pragma pack(push, 4)

struct SourceVariable;
struct ElementHeader;
struct HostServiceTable;

// Routine shapes the records carry.
using ModuleRoutine = void(HOST_ABI*)();
using GaugeRoutine = void(HOST_ABI*)();
using GaugeArgumentRoutine = void(HOST_ABI*)(uint32_t argument);
using VariableCallback = double(HOST_ABI*)(SourceVariable* source);
using StringCallback = double(HOST_ABI*)(double value);
using MouseHandler = int32_t(HOST_ABI*)(uint32_t, uint32_t);

// An element list: element pointers closed by a null pointer.
using ElementList = ElementHeader*;

// ----------------------------------------------------------------------------
// Values the records hold.

inline constexpr uint32_t LINKAGE_TAG = 19;
inline constexpr uint32_t SERVICE_TAG = 15;
inline constexpr uint32_t HEADER_TAG = 610;
inline constexpr uint32_t HOST_WORD = 178;

inline constexpr uint32_t KIND_STATIC_IMAGE = 0;
inline constexpr uint32_t KIND_STRING = 2;
inline constexpr uint32_t KIND_ICON = 4;

inline constexpr int32_t NO_BITMAP = -1;  // a StringElement draws no bitmap
inline constexpr uint32_t KNOB_FRAME_COUNT = 10;

// draw_flags
inline constexpr uint32_t DRAW_BACKGROUND = 1;
inline constexpr uint32_t DRAW_ICON = 3;
inline constexpr uint32_t DRAW_TEXT = 7;  // also the radio's lamp
inline constexpr uint32_t HIDDEN = 0x40000000;  // while set the host leaves the element out

inline constexpr uint32_t TOKEN_NONE = 0;  // a SourceVariable bound to no variable

// StringElement text appearance, the same in every window of both panels.
inline constexpr uint32_t TEXT_FORE_COLOUR = 0x00FAFAFA;       // COLORREF: near-white
inline constexpr uint32_t TEXT_BACK_COLOUR = 0x00000000;       // black
inline constexpr uint32_t TEXT_HIGHLIGHT_COLOUR = 0x0000FAFA;  // yellow
inline constexpr uint32_t FONT_WEIGHT_BOLD = 700;
inline constexpr uint32_t FONT_EXTRA = 1;
inline constexpr uint32_t DT_CENTER = 0x01;
inline constexpr uint32_t DT_VCENTER = 0x04;
inline constexpr uint32_t DT_SINGLELINE = 0x20;
inline constexpr uint32_t TEXT_FORMAT = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
inline constexpr uint32_t FORMAT_EXTRA = 1;
#define TEXT_FONT_FACE "Courier New"  // NUL-padded to 32 bytes in the record
static_assert(sizeof(TEXT_FONT_FACE) <= 32);

// MouseArea
inline constexpr uint32_t AREA_TRAILING = 0;
inline constexpr uint32_t AREA_PARENT = 1;
inline constexpr uint32_t AREA_CHILD = 2;
inline constexpr uint32_t AREA_END = 3;
inline constexpr int32_t STYLE_NONE = -1;  // parent, end and trailing records
inline constexpr int32_t STYLE_KNOB_RIGHT = 1;  // increasing half
inline constexpr int32_t STYLE_KNOB_LEFT = 2;   // decreasing half
inline constexpr int32_t STYLE_LAMP = 5;
inline constexpr uint32_t TRIGGER_HANDLER = 0x20200000;  // area that calls a handler
inline constexpr uint32_t TRIGGER_EVENT = 0x20000000;    // area whose event the host sends itself
inline constexpr uint32_t NO_EVENT = 0;
// What a mouse handler answers: the click was dealt with.
inline constexpr int32_t HANDLED = 1;

// ----------------------------------------------------------------------------
// Host services: the host's table of operations, reached only through
// `ImportTable.services`. Slot n lies at byte 4n; each operation is stdcall and
// returns nothing the module reads.

enum HostService : uint32_t {
  QUERY_ELEMENTS = 24,          // (root)
  INSTALL_ELEMENTS = 25,        // (root, install_argument); fills root's host_record
  INITIALIZE_ELEMENTS = 26,     // (root)
  UPDATE_ELEMENTS = 27,         // (root)
  GENERATE_ELEMENTS = 28,       // (root, generate_argument)
  DRAW_ELEMENTS = 29,           // (root)
  KILL_ELEMENTS = 31,           // (root)
  INSTALL_MOUSE_AREAS = 32,     // (areas, header, root host_record + 4)
  REGISTER_MOUSE_AREAS = 33,    // (areas, header)
  UNREGISTER_MOUSE_AREAS = 34,  // (areas, header)
  SEND_EVENT = 36,              // (event id, value)
  BIND_VARIABLE = 38,           // (source variable)
  READ_VARIABLE = 40,           // (source variable); fills its value as a double
};

struct HostServiceTable {
  void* slots[READ_VARIABLE + 1];  // [host writes: its own table] routine addresses
};
static_assert(offsetof(HostServiceTable, slots) + 4 * READ_VARIABLE == 160);
static_assert(sizeof(void*) == 4, "records are laid out for the 32-bit host");

// ----------------------------------------------------------------------------
// Element records.

struct Point {
  int32_t x;
  int32_t y;
};

struct GaugeHeader;
struct AttributeBlock;

// The common beginning of every element record.
struct ElementHeader {
  uint32_t kind;                // [constant] KIND_*
  int32_t bitmap_id;            // [constant] resource id; an icon's frame 0; NO_BITMAP on text
  Point position;               // [constant] top-left, in background pixels
  uint32_t spare_pair_1[2];     // [reserved]
  uint32_t spare_pair_2[2];     // [reserved]
  GaugeHeader* gauge;           // [constant] the module's GaugeHeader
  uint32_t spare_word_1;        // [reserved]
  ElementList* next_elements;   // [constant] elements below this one, or null
  AttributeBlock* attributes;   // [constant] the AttributeBlock, or null on static images
  uint32_t draw_flags;          // [constant] DRAW_*; [module writes: lamp HIDDEN bit at update]
  uint32_t spare_word_2;        // [reserved]
  uint32_t reserved;            // [reserved]
};
static_assert(sizeof(ElementHeader) == 60);
static_assert(offsetof(ElementHeader, kind) == 0);
static_assert(offsetof(ElementHeader, bitmap_id) == 4);
static_assert(offsetof(ElementHeader, position) == 8);
static_assert(offsetof(ElementHeader, spare_pair_1) == 16);
static_assert(offsetof(ElementHeader, spare_pair_2) == 24);
static_assert(offsetof(ElementHeader, gauge) == 32);
static_assert(offsetof(ElementHeader, spare_word_1) == 36);
static_assert(offsetof(ElementHeader, next_elements) == 40);
static_assert(offsetof(ElementHeader, attributes) == 44);
static_assert(offsetof(ElementHeader, draw_flags) == 48);
static_assert(offsetof(ElementHeader, spare_word_2) == 52);
static_assert(offsetof(ElementHeader, reserved) == 56);

// The value slot of a SourceVariable. Its form is the variable's: the packed
// digit values are read as the low word only, the lamp as a whole double.
union VariableValue {
  struct Words {
    uint32_t low;
    uint32_t high;
  } words;
  double number;
};
static_assert(sizeof(VariableValue) == 8);

// A value slot bound to one host variable by its token.
struct SourceVariable {
  uint32_t token;             // [constant] host variable token, TOKEN_NONE when unbound
  uint32_t reserved_a;        // [reserved]
  uint32_t reserved_b;        // [reserved]
  VariableValue value;        // [host writes: before the element's callbacks / at read_variable]
  VariableValue spare_value;  // [reserved]
};
static_assert(sizeof(SourceVariable) == 28);
static_assert(offsetof(SourceVariable, token) == 0);
static_assert(offsetof(SourceVariable, reserved_a) == 4);
static_assert(offsetof(SourceVariable, reserved_b) == 8);
static_assert(offsetof(SourceVariable, value) == 12);
static_assert(offsetof(SourceVariable, spare_value) == 20);

// A plain bitmap drawn at the header's position.
struct StaticImageElement {
  ElementHeader header;
  void* host_record;        // [host writes: at install_elements] read by gauge_install on the root
  uint32_t reserved_a[4];   // [reserved]
};
static_assert(sizeof(StaticImageElement) == 80);
static_assert(offsetof(StaticImageElement, header) == 0);
static_assert(offsetof(StaticImageElement, host_record) == 60);
static_assert(offsetof(StaticImageElement, reserved_a) == 64);

// One of frame_count bitmaps (ids bitmap_id + 3k), chosen by source_callback.
struct IconElement {
  ElementHeader header;
  SourceVariable source;             // [constant] token; [host writes: value]
  VariableCallback source_callback;  // [constant] the knob's frame callback
  uint32_t reserved_a[5];            // [reserved]
  uint32_t frame_count;              // [constant] KNOB_FRAME_COUNT
  uint32_t reserved_b[5];            // [reserved]
};
static_assert(sizeof(IconElement) == 136);
static_assert(offsetof(IconElement, header) == 0);
static_assert(offsetof(IconElement, source) == 60);
static_assert(offsetof(IconElement, source_callback) == 88);
static_assert(offsetof(IconElement, reserved_a) == 92);
static_assert(offsetof(IconElement, frame_count) == 112);
static_assert(offsetof(IconElement, reserved_b) == 116);

// A text drawn into a box from a host buffer that string_callback fills.
struct StringElement {
  ElementHeader header;
  SourceVariable sources[3];            // [constant] tokens (2nd, 3rd TOKEN_NONE); [host writes: 1st value]
  uint32_t reserved_a[6];               // [reserved]
  VariableCallback source_callbacks[3]; // [constant] variable_value, null, null
  StringCallback string_callback;       // [constant] the window's text callback
  char* string;                         // [host writes: its text buffer, before string_callback]
  uint32_t reserved_b;                  // [reserved]
  int32_t width;                        // [constant] text box size
  int32_t height;                       // [constant]
  uint32_t reserved_c[2];               // [reserved]
  uint32_t fore_colour;                 // [constant] COLORREF
  uint32_t back_colour;                 // [constant] COLORREF
  uint32_t highlight_colour;            // [constant] COLORREF
  uint32_t reserved_d[7];               // [reserved]
  char font_face[32];                   // [constant] NUL-padded face name
  uint32_t font_weight;                 // [constant]
  uint32_t font_extra;                  // [constant]
  uint32_t text_format;                 // [constant] DT_* flags
  uint32_t format_extra;                // [constant]
  uint32_t reserved_e[4];               // [reserved]
};
static_assert(sizeof(StringElement) == 312);
static_assert(offsetof(StringElement, header) == 0);
static_assert(offsetof(StringElement, sources) == 60);
static_assert(offsetof(StringElement, sources[1]) == 88);
static_assert(offsetof(StringElement, sources[2]) == 116);
static_assert(offsetof(StringElement, reserved_a) == 144);
static_assert(offsetof(StringElement, source_callbacks) == 168);
static_assert(offsetof(StringElement, source_callbacks[1]) == 172);
static_assert(offsetof(StringElement, source_callbacks[2]) == 176);
static_assert(offsetof(StringElement, string_callback) == 180);
static_assert(offsetof(StringElement, string) == 184);
static_assert(offsetof(StringElement, reserved_b) == 188);
static_assert(offsetof(StringElement, width) == 192);
static_assert(offsetof(StringElement, height) == 196);
static_assert(offsetof(StringElement, reserved_c) == 200);
static_assert(offsetof(StringElement, fore_colour) == 208);
static_assert(offsetof(StringElement, back_colour) == 212);
static_assert(offsetof(StringElement, highlight_colour) == 216);
static_assert(offsetof(StringElement, reserved_d) == 220);
static_assert(offsetof(StringElement, font_face) == 248);
static_assert(offsetof(StringElement, font_weight) == 280);
static_assert(offsetof(StringElement, font_extra) == 284);
static_assert(offsetof(StringElement, text_format) == 288);
static_assert(offsetof(StringElement, format_extra) == 292);
static_assert(offsetof(StringElement, reserved_e) == 296);

// Ten words for the host; every text window and knob points to the module's one block.
struct AttributeBlock {
  uint32_t words[10];  // [constant] STANDARD_ATTRIBUTES
};
static_assert(sizeof(AttributeBlock) == 40);
inline constexpr AttributeBlock STANDARD_ATTRIBUTES = {.words = {1, 3, 0, 16, 0, 0, 0, 0, 0, 0}};

// ----------------------------------------------------------------------------
// Mouse areas: one parent area, the child areas, the end record and the
// trailing record, back to back. Only gauge_install and gauge_kill hand the
// list to the host.

struct MouseArea {
  uint32_t kind;          // [constant] AREA_*
  Box box;                // [constant] in background pixels; zero on parent, end, trailing
  int32_t style_code;     // [constant] STYLE_*
  uint32_t host_code;     // [constant]
  uint32_t trigger_mask;  // [constant] TRIGGER_* or 0
  uint32_t event_id;      // [constant] event the host sends itself on a click, or NO_EVENT
  MouseHandler handler;   // [constant] routine the host calls on a click, or null
  uint32_t handler_data;  // [constant] 0
};
static_assert(sizeof(MouseArea) == 44);
static_assert(offsetof(MouseArea, kind) == 0);
static_assert(offsetof(MouseArea, box) == 4);
static_assert(offsetof(MouseArea, style_code) == 20);
static_assert(offsetof(MouseArea, host_code) == 24);
static_assert(offsetof(MouseArea, trigger_mask) == 28);
static_assert(offsetof(MouseArea, event_id) == 32);
static_assert(offsetof(MouseArea, handler) == 36);
static_assert(offsetof(MouseArea, handler_data) == 40);

// The two records that close every mouse-area list.
inline constexpr MouseArea END_AREA = {
    .kind = AREA_END,
    .box = {.x = 0, .y = 0, .width = 0, .height = 0},
    .style_code = STYLE_NONE,
    .host_code = 0,
    .trigger_mask = 0,
    .event_id = NO_EVENT,
    .handler = nullptr,
    .handler_data = 0,
};
inline constexpr MouseArea TRAILING_AREA = {
    .kind = AREA_TRAILING,
    .box = {.x = 0, .y = 0, .width = 0, .height = 0},
    .style_code = STYLE_NONE,
    .host_code = 0,
    .trigger_mask = 0,
    .event_id = NO_EVENT,
    .handler = nullptr,
    .handler_data = 0,
};

// ----------------------------------------------------------------------------
// Module linkage.

// The module's one gauge, as the host reaches it through Linkage.
struct GaugeHeader {
  uint32_t header_tag;                // [constant] HEADER_TAG
  const char* name;                   // [constant] file name less ".gau"
  ElementList* elements;              // [constant] root element list; read by gauge_query
  GaugeRoutine on_query;              // [constant] gauge_query
  GaugeArgumentRoutine on_install;    // [constant] gauge_install
  GaugeRoutine on_initialize;         // [constant] gauge_initialize
  GaugeRoutine on_update;             // [constant] gauge_update
  GaugeArgumentRoutine on_generate;   // [constant] gauge_generate
  GaugeRoutine on_draw;               // [constant] gauge_draw
  GaugeRoutine on_kill;               // [constant] gauge_kill
  uint32_t reserved;                  // [reserved]
  uint32_t host_word;                 // [constant] HOST_WORD
  uint32_t reserved_tail[10];         // [reserved]
};
static_assert(sizeof(GaugeHeader) == 88);
static_assert(offsetof(GaugeHeader, header_tag) == 0);
static_assert(offsetof(GaugeHeader, name) == 4);
static_assert(offsetof(GaugeHeader, elements) == 8);
static_assert(offsetof(GaugeHeader, on_query) == 12);
static_assert(offsetof(GaugeHeader, on_install) == 16);
static_assert(offsetof(GaugeHeader, on_initialize) == 20);
static_assert(offsetof(GaugeHeader, on_update) == 24);
static_assert(offsetof(GaugeHeader, on_generate) == 28);
static_assert(offsetof(GaugeHeader, on_draw) == 32);
static_assert(offsetof(GaugeHeader, on_kill) == 36);
static_assert(offsetof(GaugeHeader, reserved) == 40);
static_assert(offsetof(GaugeHeader, host_word) == 44);
static_assert(offsetof(GaugeHeader, reserved_tail) == 48);

// Exported as "Linkage": the host's way in.
struct Linkage {
  uint32_t linkage_tag;          // [constant] LINKAGE_TAG
  ModuleRoutine on_module_init;  // [constant] module_init
  ModuleRoutine on_module_deinit;// [constant] module_deinit
  uint32_t reserved[3];          // [reserved]
  GaugeHeader* gauges[2];        // [constant] the one GaugeHeader, then null
};
static_assert(sizeof(Linkage) == 32);
static_assert(offsetof(Linkage, linkage_tag) == 0);
static_assert(offsetof(Linkage, on_module_init) == 4);
static_assert(offsetof(Linkage, on_module_deinit) == 8);
static_assert(offsetof(Linkage, reserved) == 12);
static_assert(offsetof(Linkage, gauges) == 24);

// Exported as "ImportTable": where the host lends the module its services.
struct ImportTable {
  uint32_t service_tag;         // [constant] SERVICE_TAG
  HostServiceTable* services;   // [host writes: before any gauge routine] read afresh at every call
  uint32_t end_entry[2];        // [constant] 0, 0
};
static_assert(sizeof(ImportTable) == 16);
static_assert(offsetof(ImportTable, service_tag) == 0);
static_assert(offsetof(ImportTable, services) == 4);
static_assert(offsetof(ImportTable, end_entry) == 8);

#pragma pack(pop)
