/*
 * Reads an operation id out of request params and checks an id against the naming rules before
 * admission. operation_id_refusal tests its rules in a fixed order and returns the first one
 * broken, so the message names the most specific problem. text::is_safe_id is the final catch-all
 * for anything the earlier checks let through.
 */
#include "owner_server/operation_ids.hpp"

#include <fmt/format.h>

#include "command_table/command_lookup.hpp"
#include "text/safe_id.hpp"

namespace launcher_core::owner_server {

std::optional<std::string> payload_operation_id(const command_table::CommandRow& row, const json::Value& params) {
  if (!row.operation_id_in_params) return std::nullopt;
  const json::Value* member = params.find("operation_id");
  // A missing member or a member that is not a string yields none, which leaves the envelope's id,
  // if there is one, to decide.
  if (member == nullptr) return std::nullopt;
  const std::string* text = member->if_string();
  if (text == nullptr) return std::nullopt;
  return *text;
}

namespace {

// A C1 control character is U+0080..U+009F: 0xC2 followed by 0x80..0x9F in
// UTF-8 (request lines are checked as UTF-8 before they get here).
bool has_c1_control(std::string_view id) {
  // The bound i + 1 < size never underflows and lets a lone trailing 0xC2 pass. For example, the
  // bytes C2 85 return true.
  for (std::size_t i = 0; i + 1 < id.size(); ++i) {
    const auto lead = static_cast<unsigned char>(id[i]);
    const auto next = static_cast<unsigned char>(id[i + 1]);
    if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> operation_id_refusal(std::string_view id) {
  if (id.empty()) return std::string("operation id must not be empty");
  // Length is counted in bytes. An id of 65 ASCII characters fails here with "operation id is 65
  // bytes long; at most 64 are allowed".
  if (id.size() > kMaxOperationIdBytes)
    return fmt::format("operation id is {} bytes long; at most {} are allowed", id.size(), kMaxOperationIdBytes);
  if (id == "." || id == "..") return fmt::format("operation id must not be '{}'", id);
  for (char c : id) {
    if (c == '/' || c == '\\') return std::string("operation id must not contain '/' or '\\'");
  }
  for (char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::string("operation id must not contain control characters");
  }
  if (has_c1_control(id)) return std::string("operation id must not contain control characters");
  if (!text::is_safe_id(id)) {
    return std::string(
        "operation id must start with a lowercase ASCII letter or digit and hold only lowercase ASCII letters, "
        "digits, '_' and '-'");
  }
  return std::nullopt;
}

}  // namespace launcher_core::owner_server
