// clicks: a click on every corner of every child area, just inside them and
// at the centre, each followed by a refresh: every handler returns 1 within
// the rules, and every event a click sends is declared.
#include <nlohmann/json.hpp>

#include <sstream>

#include "gauge/names.h"
#include "image/printable.h"
#include "model/panel_model.h"
#include "validate/checks.h"
#include "validate/child.h"
#include "validate/replay.h"

namespace gaugehost::validate {

std::vector<std::pair<int, int>> click_points(const generate::PanelFacts& facts) {
  std::vector<std::pair<int, int>> points;
  for (const generate::PanelFacts::Box& a : facts.areas) {
    // In 64 bits: the module chooses the boxes, and a far edge or a point
    // just inside one may lie beyond int.
    const int64_t x = a.x, y = a.y, right = x + a.width - 1, bottom = y + a.height - 1;
    const std::pair<int64_t, int64_t> corners[] = {{x, y},          {right, y},          {x, bottom},
                                                   {right, bottom}, {x + 1, y + 1},      {right - 1, bottom - 1},
                                                   {x + a.width / 2, y + a.height / 2}};
    for (auto [px, py] : corners) {
      // Off the panel a click is refused, unless the panel's size is unknown.
      const bool on_panel = facts.width <= 0 || (px >= 0 && py >= 0 && px < facts.width && py < facts.height);
      if (!on_panel || !model::area_holds(a, px, py) || px < INT32_MIN || px > INT32_MAX || py < INT32_MIN ||
          py > INT32_MAX)
        continue;
      points.emplace_back(int(px), int(py));
    }
  }
  return points;
}

namespace {

// The first click, by line, that sent an event nothing declares, and the
// event; none when every click's events are declared. Played in a child.
std::optional<std::pair<size_t, uint32_t>> undeclared_event(Gauge& gauge, const std::vector<std::string>& lines) {
  ChildOutcome child = in_child([&] {
    nlohmann::json found = nullptr;
    ScenarioOptions options;
    options.after_step = [&](const model::ScenarioStep& step) {
      if (!found.is_null()) return;
      for (const SentEvent& e : gauge.sent_events())
        if (!gauge.declarations().event(e.id)) found = {size_t(step.line - 1), e.id};
    };
    std::istringstream script(joined_lines(lines));
    std::ostringstream out, err;
    run_scenario(gauge, script, "clicks", options, out, err);
    return found.dump();
  });
  if (!child.finished) throw std::runtime_error("the clicks' process: " + child.why);
  const nlohmann::json found = nlohmann::json::parse(child.answer);
  if (found.is_null()) return std::nullopt;
  return std::pair{found.at(0).get<size_t>(), found.at(1).get<uint32_t>()};
}

}  // namespace

Verdict check_clicks(const Context& context) {
  std::unique_ptr<Gauge> gauge = open_at(context, context.base);
  const generate::PanelFacts facts = panel_facts(*gauge);
  const std::vector<std::pair<int, int>> points = click_points(facts);
  if (points.empty())
    return skipped(facts.areas.empty() ? "the gauge has no mouse areas"
                                       : "no point of any mouse area lies on the panel");
  std::vector<std::string> lines = {"install", "initialize", "refresh"};
  for (auto [x, y] : points)
    lines.insert(lines.end(), {"click " + std::to_string(x) + " " + std::to_string(y), "refresh"});

  const Played played = play(*gauge, joined_lines(lines));
  if (!played.ok) {
    const size_t at = played.line > 0 ? size_t(played.line - 1) : lines.size();
    Verdict v = failed(at < lines.size() ? lines[at] + ": " + played.problem : played.problem);
    shrink_into(v, context, "clicks", "gaugehost validate: clicks", lines, false, *played.failure,
                [&](const std::string& scenario, bool) { return play(*gauge, scenario); });
    return v;
  }
  if (const auto found = undeclared_event(*gauge, lines); found && found->first < lines.size())
    return failed(lines[found->first] + " sent event " + hex(found->second) +
                  ", which nothing declares (declare it in " + gauge->declaration_file() + ")");
  Verdict v;
  v.figures["areas"] = facts.areas.size();
  v.figures["clicks"] = points.size();
  v.why = std::to_string(points.size()) + " clicks on and inside the edges of " + std::to_string(facts.areas.size()) +
          " areas";
  return v;
}

}  // namespace gaugehost::validate
