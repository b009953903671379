// Fuzzes the event-line reader: the envelope, the event in both key orders
// and as [type, data], and every variant's data. A percent beyond the
// 32-bit range reads as infinite and is written as null, which reads back
// as no event; every other event read is written back readable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/core_event.hpp"
#include "protocol_round_trip.hpp"
#include "seed_report.hpp"

using launcher_core::protocol::CoreEvent;
using launcher_core::protocol::SequencedEvent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  launcher_core::json::Result<SequencedEvent> first;
  const SequencedEvent* event = fuzz_protocol::check_round_trip(line, first, [](const SequencedEvent& read) {
    const auto* progress = read.event.get_if<CoreEvent::DownloadProgress>();
    return !progress || std::isfinite(progress->percent);
  });
  if (!event) return 0;
  fuzz_protocol::check_value_path(line, *event);
  fuzz_seed::accepted(event->event.name());
  return 0;
}
