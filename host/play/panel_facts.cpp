/*
 * Gathers the facts in one pass over the gauge's own lists, keeping their order.
 */
#include "play/panel_facts.h"

#include "gauge/layout.h"

namespace gaugehost {

generate::PanelFacts panel_facts_of(Gauge& gauge) {
  generate::PanelFacts facts;
  // Without a panel size, width and height stay as PanelFacts starts them.
  if (const auto size = gauge.panel_size()) std::tie(facts.width, facts.height) = *size;
  for (const MouseAreaInfo& a : gauge.mouse_areas())
    if (a.kind == layout::mouse_area::kind_child) facts.areas.push_back({a.x, a.y, a.width, a.height});
  for (const VariableDeclaration& v : gauge.declarations().variables())
    facts.variables.push_back(
        {.token = v.token, .packed = v.type == VariableType::packed, .kind = v.kind, .range = v.range});
  return facts;
}

}  // namespace gaugehost
