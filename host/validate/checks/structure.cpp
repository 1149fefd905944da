// structure: the records, the resources, the imports and the declarations,
// read from the loaded module; then one install and one refresh.
#include <algorithm>
#include <cctype>

#include "gauge/layout.h"
#include "gauge/names.h"
#include "image/printable.h"
#include "validate/checks.h"

namespace gaugehost::validate {

namespace L = layout;

Verdict check_structure(const Context& context) {
  std::vector<std::string> warnings;
  std::unique_ptr<Gauge> gauge;
  try {
    gauge = open_at(context, context.base, &warnings);
  } catch (const GuestFault& e) {
    return failed("the module faulted while loading: " + printable(e.what()));
  } catch (const std::exception& e) {
    return failed("the records cannot be read: " + printable(e.what()));
  }
  const PeImage& image = gauge->image();
  for (const ImportedFunction& f : image.imports) {
    std::string dll = f.dll;
    std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (dll != "user32.dll" || f.name != "wsprintfA")
      return failed("the module imports " + printable(f.dll + "!" + f.name) +
                    ", which the panel host does not provide (only USER32!wsprintfA)");
  }
  bool has_version = false;
  for (const ResourceEntry& r : image.resources) has_version = has_version || r.type == 16;
  if (!has_version) return failed("the module has no version resource");

  const Declarations& names = gauge->declarations();
  for (uint32_t token : gauge->tokens())
    if (!names.variable(token))
      return failed("the records read host variable " + std::to_string(token) +
                    ", which nothing declares (declare it in " + gauge->declaration_file() + ")");
  try {
    const auto panel = gauge->panel_size();
    if (!panel) return failed("the root element's bitmap " + std::to_string(gauge->elements().at(0).bitmap_id) +
                              " is not in the module");
    size_t bitmaps = 0;
    std::vector<std::string> notes;
    for (size_t i = 0; i < gauge->elements().size(); ++i) {
      const ElementInfo& e = gauge->elements()[i];
      if (e.kind == L::element::kind_static_image && !gauge->bitmap(e.bitmap_id))
        return failed(e.label(i) + " names bitmap " + std::to_string(e.bitmap_id) + ", which is not in the resources");
      if (e.kind == L::element::kind_icon) {
        // Frame 0 must be there; a frame past the ones the art drew is what
        // a knob shows for a digit out of range (nothing, and a note).
        if (!gauge->bitmap(e.bitmap_id))
          return failed(e.label(i) + ": frame 0 has no bitmap (id " + std::to_string(e.bitmap_id) +
                        ") in the resources");
        uint32_t frame = 0;
        for (; frame < e.frame_count && frame < 4096; ++frame) {
          const int64_t id = int64_t(e.bitmap_id) + 3 * int64_t(frame);
          if (id > INT32_MAX || !gauge->bitmap(int32_t(id))) break;
          ++bitmaps;
        }
        if (frame < e.frame_count)
          notes.push_back(e.label(i) + " counts " + std::to_string(e.frame_count) + " frames, the resources hold " +
                          std::to_string(frame));
      } else if (e.kind == L::element::kind_static_image) {
        ++bitmaps;
      }
    }
    gauge->install();
    for (const MouseAreaInfo& a : gauge->mouse_areas())
      if (a.event_id && !names.event(a.event_id))
        return failed("a mouse area sends event " + hex(a.event_id) + ", which nothing declares (declare it in " +
                      gauge->declaration_file() + ")");
    gauge->initialize();
    gauge->refresh();
    for (const std::string& w : warnings)
      if (w.find("past the panel") != std::string::npos || w.find("nothing declares") != std::string::npos ||
          w.find("outside") != std::string::npos)
        return failed(printable(w));
    Verdict v;
    v.figures["elements"] = gauge->elements().size();
    v.figures["mouse_areas"] = gauge->mouse_areas().size();
    v.figures["bitmaps"] = bitmaps;
    v.figures["imports"] = image.imports.size();
    v.figures["warnings"] = warnings;
    v.figures["notes"] = notes;
    v.why = std::to_string(gauge->elements().size()) + " elements, " + std::to_string(gauge->mouse_areas().size()) +
            " mouse areas, " + std::to_string(bitmaps) + " bitmaps";
    if (!warnings.empty()) v.why += "; warning: " + printable(warnings.front());
    else if (!notes.empty()) v.why += "; note: " + printable(notes.front());
    return v;
  } catch (const GuestFault& e) {
    return failed("module fault while installing: " + printable(e.what()));
  } catch (const std::exception& e) {
    return failed(printable(e.what()));
  }
}

}  // namespace gaugehost::validate
