/*
 * Computes the admission fingerprint of a request's params. It serialises them to compact JSON
 * text, leaving out any top-level operation_id, and hashes that text.
 */
#include "owner_server/request_fingerprint.hpp"

#include <string>

#include "crypto/siphash.hpp"
#include "json/json.hpp"

namespace launcher_core::owner_server {

namespace {

constexpr std::string_view kOperationIdKey = "operation_id";

// The object without its "operation_id" member, the last member moved
// into that member's place.
json::Object without_operation_id(const json::Object& object) {
  const auto& members = object.members();
  std::size_t removed = members.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].key == kOperationIdKey) {
      removed = i;
      break;
    }
  }
  if (removed == members.size()) return object;
  json::Object out;
  // For example, the members a, operation_id, b, c become a, c, b. The loop stops before the last
  // index and writes the last member into the removed slot.
  const std::size_t last = members.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    const auto& member = i == removed ? members[last] : members[i];
    out.append(member.key, member.value);
  }
  return out;
}

}  // namespace

Fingerprint request_fingerprint(const json::Value& params) {
  std::string text;
  const json::Object* object = params.if_object();
  // Non-object params, and objects without the key, are hashed from their own text without
  // building a copy.
  if (object != nullptr && object->find(kOperationIdKey) != nullptr) {
    text = json::to_text(json::Value(without_operation_id(*object)));
  } else {
    text = json::to_text(params);
  }
  text.push_back(static_cast<char>(0xff));
  return crypto::siphash13(0, 0, text);
}

}  // namespace launcher_core::owner_server
