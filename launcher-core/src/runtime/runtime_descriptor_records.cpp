/*
 * Reads a runtime descriptor from JSON text with `json::read_text`, and instantiates the JSON
 * codec for `RuntimeFile` and `RuntimeDescriptor`.
 */
#include "runtime/runtime_descriptor_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::runtime {

json::Result<RuntimeDescriptor> runtime_descriptor_read_json_dev(json::TextReader& reader) {
  RuntimeDescriptor out;
  // On a read failure, the partly filled descriptor is discarded and only the error is returned.
  if (auto ok = json::read_text(reader, out); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace launcher_core::runtime

LAUNCHER_JSON_COMPILE(launcher_core::runtime::RuntimeFile);
LAUNCHER_JSON_COMPILE(launcher_core::runtime::RuntimeDescriptor);
