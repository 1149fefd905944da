// Where the host finds each field in a module's records: byte offsets in the
// 32-bit image, as the panel host reads them. The host never maps these
// records onto C++ structs (its own pointers are 64 bits wide); it reads
// guest memory at these offsets.
#pragma once

#include <cstdint>

namespace gaugehost::layout {

namespace linkage {
constexpr uint32_t tag = 0, on_module_init = 4, on_module_deinit = 8, gauges = 24, size = 32;
constexpr uint32_t expected_tag = 19;
}  // namespace linkage

namespace import_table {
constexpr uint32_t tag = 0, services = 4, size = 16;
constexpr uint32_t expected_tag = 15;
}  // namespace import_table

namespace gauge_header {
constexpr uint32_t tag = 0, name = 4, elements = 8;
constexpr uint32_t on_query = 12, on_install = 16, on_initialize = 20, on_update = 24, on_generate = 28,
                   on_draw = 32, on_kill = 36;
constexpr uint32_t host_word = 44, size = 88;
constexpr uint32_t expected_tag = 610;
}  // namespace gauge_header

namespace element {
constexpr uint32_t kind = 0, bitmap_id = 4, x = 8, y = 12, gauge = 32, next_elements = 40, attributes = 44,
                   draw_flags = 48, header_size = 60;
constexpr uint32_t kind_static_image = 0, kind_string = 2, kind_icon = 4;
constexpr uint32_t hidden = 0x40000000;
}  // namespace element

namespace static_image {
constexpr uint32_t host_record = 60, size = 80;
}

namespace icon {
constexpr uint32_t source = 60, source_callback = 88, frame_count = 112, size = 136;
}

namespace string_element {
constexpr uint32_t sources = 60, source_callbacks = 168, string_callback = 180, string = 184;
constexpr uint32_t width = 192, height = 196, fore_colour = 208, back_colour = 212, highlight_colour = 216;
constexpr uint32_t font_face = 248, font_face_size = 32, font_weight = 280, font_extra = 284;
constexpr uint32_t text_format = 288, format_extra = 292, size = 312;
}  // namespace string_element

namespace source_variable {
constexpr uint32_t token = 0, value = 12, size = 28;
}

namespace mouse_area {
constexpr uint32_t kind = 0, x = 4, y = 8, width = 12, height = 16, style_code = 20, host_code = 24,
                   trigger_mask = 28, event_id = 32, handler = 36, handler_data = 40, size = 44;
constexpr uint32_t kind_trailing = 0, kind_parent = 1, kind_child = 2, kind_end = 3;
}  // namespace mouse_area

// Host service table slots the modules call.
namespace slot {
constexpr unsigned query_elements = 24, install_elements = 25, initialize_elements = 26, update_elements = 27,
                   generate_elements = 28, draw_elements = 29, kill_elements = 31, install_mouse_areas = 32,
                   register_mouse_areas = 33, unregister_mouse_areas = 34, send_event = 36, bind_variable = 38,
                   read_variable = 40;
constexpr unsigned table_size = 64;
}  // namespace slot

}  // namespace gaugehost::layout
