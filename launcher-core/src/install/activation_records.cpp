#include "install/activation_records.hpp"

namespace launcher_core::install {

std::string activation_record_write_json(const ActivationRecord& record) { return json::to_text(record); }

json::Result<ActivationRecord> activation_record_read_json(std::string_view text) {
  return json::from_text<ActivationRecord>(text);
}

}  // namespace launcher_core::install
