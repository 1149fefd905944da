// What the session generator must know of the gauge, read in a child
// process so the loaded gauge stays as loaded, and handed back as JSON.
#include <nlohmann/json.hpp>

#include "play/panel_facts.h"
#include "validate/checks.h"
#include "validate/child.h"

namespace gaugehost::validate {

// Installs the gauge and collects its facts in the child, then rebuilds them here from the child's
// answer. A child can hand back only a string, so the two halves must agree on each key and on the
// order inside each array. Either half failing ends in a runtime_error.
generate::PanelFacts panel_facts(Gauge& gauge) {
  using json = nlohmann::ordered_json;
  ChildOutcome child = in_child([&] {
    gauge.install();
    const generate::PanelFacts facts = panel_facts_of(gauge);
    json out = {
        {"width", facts.width}, {"height", facts.height}, {"areas", json::array()}, {"variables", json::array()}};
    // A box travels as four bare numbers, read back by position: x, y, width, height.
    for (const generate::PanelFacts::Box& a : facts.areas) out["areas"].push_back({a.x, a.y, a.width, a.height});
    for (const generate::PanelFacts::HostVariable& v : facts.variables) {
      // The kind crosses as its integer value and is cast back below.
      json variable = {{"token", v.token}, {"packed", v.packed}, {"kind", int(v.kind)}};
      // The key is left out when there is no range, so the reader can tell an absent range from
      // one of 0 to 0.
      if (v.range) variable["range"] = {v.range->lowest, v.range->highest};
      out["variables"].push_back(variable);
    }
    return out.dump();
  });
  if (!child.finished) throw std::runtime_error("reading the panel: " + child.why);
  generate::PanelFacts facts;
  try {
    const json in = json::parse(child.answer);
    facts.width = in.at("width").get<int>();
    facts.height = in.at("height").get<int>();
    for (const json& a : in.at("areas"))
      facts.areas.push_back({a.at(0).get<int>(), a.at(1).get<int>(), a.at(2).get<int>(), a.at(3).get<int>()});
    for (const json& v : in.at("variables")) {
      generate::PanelFacts::HostVariable variable{.token = v.at("token").get<uint32_t>(),
                                                  .packed = v.at("packed").get<bool>(),
                                                  .kind = ValueKind(v.at("kind").get<int>())};
      if (v.contains("range"))
        variable.range = ValueRange{v.at("range").at(0).get<double>(), v.at("range").at(1).get<double>()};
      facts.variables.push_back(variable);
    }
  } catch (const std::exception& e) {
    // Broken JSON, a missing key and a wrong type all throw above and are reported alike.
    throw std::runtime_error(std::string("reading the panel: its child's answer cannot be read: ") + e.what());
  }
  return facts;
}

}  // namespace gaugehost::validate
