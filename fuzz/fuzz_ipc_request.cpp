// Fuzzes the reader of every request line after the handshake, read by the owner.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/envelopes.hpp"
#include "protocol_round_trip.hpp"
#include "seed_report.hpp"

using Record = launcher_core::protocol::IpcRequest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  launcher_core::json::Result<Record> first;
  const Record* record = fuzz_protocol::check_round_trip(line, first);
  if (!record) return 0;
  fuzz_protocol::check_value_path(line, *record);
  fuzz_seed::accepted("IpcRequest");
  return 0;
}
