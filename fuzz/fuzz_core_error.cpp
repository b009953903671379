// Fuzzes the CoreError reader (tag first, details first, array form) and
// the renderings of whatever it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/core_error_json.hpp"
#include "protocol/print_error.hpp"
#include "protocol_round_trip.hpp"
#include "seed_report.hpp"

using launcher_core::protocol::CoreError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  launcher_core::json::Result<CoreError> first;
  const CoreError* error = fuzz_protocol::check_round_trip(line, first);
  if (!error) return 0;
  fuzz_protocol::check_value_path(line, *error);
  (void)error->display();
  (void)error->debug();
  // The fallback line is JSON too.
  if (!launcher_core::json::from_text<launcher_core::json::Value>(launcher_core::protocol::error_fallback_line(*error)))
    std::abort();
  fuzz_seed::accepted(error->name());
  return 0;
}
