// Fuzzes the event-line reader: the envelope, the event in both key orders
// and as [type, data], and every variant's data. A percent that is read is
// always finite, so every event read is written back readable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/core_event.hpp"
#include "protocol_round_trip.hpp"
#include "seed_report.hpp"

using launcher_core::protocol::CoreEvent;
using launcher_core::protocol::SequencedEvent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  launcher_core::json::Result<SequencedEvent> first;
  const SequencedEvent* event = fuzz_protocol::check_round_trip(line, first);
  if (!event) return 0;
  if (const auto* progress = event->event.get_if<CoreEvent::DownloadProgress>())
    if (!std::isfinite(progress->percent)) std::abort();
  fuzz_protocol::check_value_path(line, *event);
  fuzz_seed::accepted(event->event.name());
  return 0;
}
