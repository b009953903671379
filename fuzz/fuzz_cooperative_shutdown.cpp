// Fuzzes the reader of the first line a self-update may send in place of the hello.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/frames.hpp"
#include "protocol_round_trip.hpp"
#include "seed_report.hpp"

using Record = launcher_core::protocol::CooperativeShutdownRequest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  launcher_core::json::Result<Record> first;
  const Record* record = fuzz_protocol::check_round_trip(line, first);
  if (!record) return 0;
  fuzz_protocol::check_value_path(line, *record);
  fuzz_seed::accepted("CooperativeShutdownRequest");
  return 0;
}
