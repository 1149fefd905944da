// The host's writes into the module's records, all through one function that
// holds them to the module's page protections as mapped: under the panel
// host these are plain stores, so a record the module keeps in read-only
// memory faults at the host's first write there. That is the module's fault,
// and it stops the run where the store would have faulted.
#include "gauge/names.h"
#include "gauge/state.h"

namespace gaugehost {

namespace {

// "ImportTable at 0x10006000 lies in read-only memory (.rdata): the host
// cannot write its service table there"
std::string refusal(HostField field, uint32_t record, size_t element,
                    const std::string& blocked_by) {
  std::string what;
  switch (field) {
    case HostField::service_table: what = "ImportTable at " + hex(record); break;
    case HostField::host_record:
      what = "StaticImageElement at " + hex(record) + " (element " + std::to_string(element + 1) + ", the root)";
      break;
    case HostField::text_buffer:
      what = "StringElement at " + hex(record) + " (element " + std::to_string(element + 1) + ")";
      break;
    case HostField::element_value:
      what = "SourceVariable at " + hex(record) + " (the source of element " + std::to_string(element + 1) + ")";
      break;
    case HostField::bound_value: what = "SourceVariable at " + hex(record) + " (bound with bind_variable)"; break;
  }
  const char* written = "";
  switch (field) {
    case HostField::service_table: written = "its service table"; break;
    case HostField::host_record: written = "its host_record"; break;
    case HostField::text_buffer: written = "the address of its text buffer"; break;
    case HostField::element_value:
    case HostField::bound_value: written = "its value"; break;
  }
  const std::string where = blocked_by.empty() ? "lies outside the module image"
                            : blocked_by == "headers" ? "lies in read-only memory (the headers)"
                                                      : "lies in read-only memory (" + blocked_by + ")";
  return what + " " + where + ": the host cannot write " + written + " there";
}

}  // namespace

void Gauge::State::write_record(HostField field, uint32_t record, uint32_t address, std::span<const uint8_t> bytes,
                                size_t element) {
  std::string blocked_by;
  if (!machine->image_writable(address, uint32_t(bytes.size()), blocked_by))
    throw GuestFault("host", record, refusal(field, record, element, blocked_by));
  machine->write(address, bytes);
}

void Gauge::State::write_record_word(HostField field, uint32_t record, uint32_t address, uint32_t value,
                                     size_t element) {
  write_record(field, record, address, std::span(reinterpret_cast<const uint8_t*>(&value), 4), element);
}

void Gauge::State::write_record_double(HostField field, uint32_t record, uint32_t address, double value,
                                       size_t element) {
  write_record(field, record, address, std::span(reinterpret_cast<const uint8_t*>(&value), 8), element);
}

}  // namespace gaugehost
