// The host service table the module calls through ImportTable: one stdcall
// host function per slot the panel host provides, each logging its call and
// checking its arguments, and a stub that stops the run for every other slot.
#include "gauge/layout.h"
#include "gauge/names.h"
#include "gauge/state.h"

namespace gaugehost {

namespace L = layout;

namespace {

constexpr uint32_t kHostRecordSize = 64;
// Host service calls between two reads of the log: every command and the
// live page read it after each action, a sound gauge makes a few per action.
constexpr size_t kMaxLogEntries = 100'000;

// Thrown inside a service; the machine reports it against the module's call site.
GuestFault wrong_argument(uint32_t address, std::string problem) {
  return GuestFault("host service", address, std::move(problem));
}

}  // namespace

void Gauge::State::bind_services() {
  Machine& m = *machine;
  std::vector<uint32_t> table(L::slot::table_size, 0);
  // Each service logs its call (its name and argument words) before its body runs.
  auto provide = [&](unsigned slot, std::string_view name, unsigned words, auto body) {
    table[slot] = m.add_host_function(std::string(name), words, Convention::stdcall,
                                      [this, name, words, body](Machine&, const StackArgs& args) -> uint32_t {
                                        if (log.size() >= kMaxLogEntries)
                                          throw std::runtime_error(
                                              "more than " + std::to_string(kMaxLogEntries) +
                                              " host service calls logged since the log was last emptied"
                                              " (the host-call log bound)");
                                        HostCall call{.operation = name, .count = uint8_t(words)};
                                        for (unsigned i = 0; i < words; ++i) call.words[i] = args.word(i);
                                        log.push_back(call);
                                        body(call.words);
                                        return 0;
                                      });
  };
  auto check_root = [this](uint32_t element) {
    if (element != root())
      throw wrong_argument(element, "element argument " + hex(element) + " is not the root element " + hex(root()));
  };
  auto check_header = [this](uint32_t given) {
    if (given != header)
      throw wrong_argument(given,
                           "GaugeHeader argument " + hex(given) + " is not the gauge's GaugeHeader " + hex(header));
  };
  auto check_areas = [this](uint32_t list) {
    if (list != areas_address)
      throw wrong_argument(list, "mouse-area argument " + hex(list) + " is not the installed list " +
                                     hex(areas_address));
  };
  auto root_only = [check_root](const uint32_t* words) { check_root(words[0]); };

  provide(L::slot::query_elements, "query_elements", 1, root_only);
  provide(L::slot::install_elements, "install_elements", 2, [this, check_root](const uint32_t* words) {
    check_root(words[0]);
    // The host keeps a record of its own per installed gauge and hands every
    // text element a buffer of exactly two bytes, fenced by guard bytes.
    if (!host_record) host_record = machine->allocate(kHostRecordSize);
    write_record_word(HostField::host_record, root(), root() + L::static_image::host_record, host_record);
    for (size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].kind != L::element::kind_string) continue;
      uint32_t& buffer = text_buffers[i];
      if (!buffer) buffer = machine->allocate(model::kFencedBufferSize) + model::kGuardSize;
      write_record_word(HostField::text_buffer, elements[i].address, elements[i].address + L::string_element::string,
                        buffer, i);
    }
    installed = true;
  });
  provide(L::slot::initialize_elements, "initialize_elements", 1, root_only);
  provide(L::slot::update_elements, "update_elements", 1, root_only);
  provide(L::slot::generate_elements, "generate_elements", 2, root_only);
  provide(L::slot::draw_elements, "draw_elements", 1, root_only);
  provide(L::slot::kill_elements, "kill_elements", 1, [this, check_root](const uint32_t* words) {
    check_root(words[0]);
    installed = false;
  });
  provide(L::slot::install_mouse_areas, "install_mouse_areas", 3, [this, check_header](const uint32_t* words) {
    check_header(words[1]);
    const uint32_t expected = machine->read32(root() + L::static_image::host_record) + 4;
    if (words[2] != expected)
      throw wrong_argument(words[2], "third argument " + hex(words[2]) + " is not the root's host_record + 4 (" +
                                         hex(expected) + ")");
    areas = read_mouse_areas(*machine, words[0]);
    for (size_t i = handler_names.size(); i < areas.size(); ++i)
      handler_names.push_back("handler of area " + std::to_string(i + 1));
    areas_address = words[0];
    check_areas_on_panel();
  });
  provide(L::slot::register_mouse_areas, "register_mouse_areas", 2,
          [this, check_areas, check_header](const uint32_t* words) {
            check_areas(words[0]);
            check_header(words[1]);
            areas_registered = true;
          });
  provide(L::slot::unregister_mouse_areas, "unregister_mouse_areas", 2,
          [this, check_areas, check_header](const uint32_t* words) {
            check_areas(words[0]);
            check_header(words[1]);
            areas_registered = false;
          });
  provide(L::slot::send_event, "send_event", 2, [this](const uint32_t* words) {
    const SentEvent event{words[0], words[1], false};
    events.push_back(event);
    // The host applies an event that sets a variable; others are only logged.
    if (const EventDeclaration* declared = options.declarations.event(event.id); declared && declared->sets)
      variables.set_by_event(*declared->sets, event.value);
  });
  provide(L::slot::bind_variable, "bind_variable", 1, [this](const uint32_t* words) {
    const uint32_t source = words[0];
    if (!machine->in_image(source, L::source_variable::size))
      throw wrong_argument(source, "bind_variable was given a SourceVariable outside the module image");
    bound[source] = machine->read32(source + L::source_variable::token);
  });
  provide(L::slot::read_variable, "read_variable", 1, [this](const uint32_t* words) {
    const uint32_t source = words[0];
    auto found = bound.find(source);
    if (found == bound.end())
      throw wrong_argument(source, "read_variable was given a SourceVariable that was never bound");
    reading(found->second);
    write_record_double(HostField::bound_value, source, source + L::source_variable::value,
                        variables.value_of(found->second).as_double());
  });
  for (unsigned slot = 0; slot < table.size(); ++slot) {
    if (table[slot]) continue;
    table[slot] = m.add_host_function("host service slot " + std::to_string(slot), 0, Convention::stdcall,
                                      [slot](Machine&, const StackArgs&) -> uint32_t {
                                        throw std::runtime_error("called host service slot " + std::to_string(slot) +
                                                                 ", which the host does not provide");
                                      });
  }
  services = m.allocate(uint32_t(table.size() * 4), false);
  for (unsigned slot = 0; slot < table.size(); ++slot) m.write32(services + 4 * slot, table[slot]);
}

}  // namespace gaugehost
