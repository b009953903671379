#pragma once
#include <string>
#include <string_view>

// The one cleanser of every text the release tools show an operator or
// keep as evidence: log lines, printed keys, refusal texts, argument
// errors and the cloud client's failures. It removes the staff canary,
// staff tokens (raw or hidden behind up to four levels of
// percent-encoding) and everything of a URL but its origin. Pure text
// transformations: they never fail.
namespace launcher_core::publish {

// What a removed staff token or canary leaves behind.
inline constexpr std::string_view kRedactedStaffToken = "staff-<REDACTED>";

// In this order: the canary, then every http(s) URL reduced to its origin,
// then every staff token of the percent-decoded text replaced together with
// the encoded characters it came from.
[[nodiscard]] std::string redact_staff_tokens(std::string_view text);

// The printable form of any object that carries a `key` (plan and upload
// objects).
template <class Object>
[[nodiscard]] std::string redact_object_key(const Object& object) {
  return redact_staff_tokens(object.key);
}

// "scheme://host[:port]" of a URL (the port only when it is not the
// scheme's default), "scheme://?" when it has no host; text that is not a
// URL comes back unchanged. Never a user, password, path, query or
// fragment.
[[nodiscard]] std::string render_endpoint_origin(std::string_view text);

// The label a destination is recorded under: "production:publish" as is,
// "<unparseable-endpoint>" for a text that is no URL, else its origin.
[[nodiscard]] std::string endpoint_label(std::string_view text);

}  // namespace launcher_core::publish
