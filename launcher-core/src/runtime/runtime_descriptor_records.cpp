#include "runtime/runtime_descriptor_records.hpp"

namespace launcher_core::runtime {

json::Result<RuntimeDescriptor> runtime_descriptor_read_json_dev(json::TextReader& reader) {
  RuntimeDescriptor out;
  if (auto ok = json::read_text(reader, out); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace launcher_core::runtime
