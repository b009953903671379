// The signed news feed: signature first, then the envelope alone.
#include "catalog/news_verify.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

#include "catalog/admission.hpp"
#include "catalog/detached_signature.hpp"
#include "catalog/grammar.hpp"
#include "crypto/sha256.hpp"

namespace launcher_core::catalog {

namespace {

std::unexpected<CatalogError> malformed_envelope(std::string detail) {
  return refuse(CatalogError::Malformed{std::move(detail)});
}

// The member's value when it is a non-negative integer within 64 bits.
std::optional<std::uint64_t> unsigned_integer(const json::Value& value) {
  // Only the unsigned 64-bit number kind is accepted; a number stored as any other kind gives
  // none.
  const json::Number* n = value.if_number();
  if (!n || n->kind != json::Number::Kind::u64) return std::nullopt;
  return n->u;
}

// A missing schema, a non-number, a value above u32 or a value other than 1 or 2 is malformed. For
// example, 4294967296 reports an overflow and 3 reports an unsupported version.
CatalogResult<std::uint32_t> envelope_schema(const json::Value& value) {
  const json::Value* schema = value.find("schema");
  const auto number = schema ? unsigned_integer(*schema) : std::nullopt;
  if (!number) return malformed_envelope("news envelope carries no numeric schema");
  if (*number > std::numeric_limits<std::uint32_t>::max())
    return malformed_envelope("news envelope schema overflows u32");
  if (*number != 1 && *number != 2) {
    return malformed_envelope(fmt::format("unsupported news schema version {} (expected 1 or {})", *number, 2));
  }
  return static_cast<std::uint32_t>(*number);
}

// A present member (null counts as present) that must be an unsigned
// integer; absent gives none.
CatalogResult<std::optional<std::uint64_t>> envelope_counter(const json::Value& value, std::string_view name) {
  // Absent is a success holding none; a present null is not a number and is refused below.
  const json::Value* member = value.find(name);
  if (!member) return std::optional<std::uint64_t>();
  const auto number = unsigned_integer(*member);
  if (!number) return malformed_envelope(fmt::format("news envelope {} must be a non-negative integer", name));
  return std::optional<std::uint64_t>(*number);
}

}  // namespace

CatalogResult<VerifiedNewsFeed> check_news_envelope(const json::Value& value, std::string_view game, StaffFlag staff) {
  auto schema = envelope_schema(value);
  if (!schema) return std::unexpected(schema.error());
  VerifiedNewsFeed feed;
  // Each name is paired with the field it fills; an error on `sequence` returns before `issued_at`
  // is read.
  for (auto [name, slot] : {std::pair{"sequence", &feed.sequence}, std::pair{"issued_at", &feed.issued_at}}) {
    auto counter = envelope_counter(value, name);
    if (!counter) return std::unexpected(counter.error());
    *slot = *counter;
  }
  // For schema 1 both counters must be absent, and for schema 2 both must be present; a schema-2
  // feed with only `sequence` is refused.
  if (*schema == 1 && (feed.sequence || feed.issued_at)) {
    return malformed_envelope("schema-1 news feed must not carry sequence or issued_at");
  }
  if (*schema == 2 && (!feed.sequence || !feed.issued_at)) {
    return malformed_envelope("schema-2 news feed requires sequence and issued_at");
  }
  const json::Value* purpose = value.find("purpose");
  // A missing or non-string purpose is refused as WrongPurpose, with an empty text standing for
  // what was found.
  const std::string* purpose_text = purpose ? purpose->if_string() : nullptr;
  if (!purpose_text || *purpose_text != "news-feed") {
    return refuse(CatalogError::WrongPurpose{purpose_text ? *purpose_text : std::string(), "news-feed"});
  }
  const json::Value* game_member = value.find("game");
  const std::string* game_text = game_member ? game_member->if_string() : nullptr;
  if (!game_text) return malformed_envelope("news envelope carries no game");
  // The grammar is checked before the comparison, so a malformed game id reports as malformed
  // rather than as a mismatch.
  if (auto ok = require_safe_id("game", *game_text); !ok) return std::unexpected(ok.error());
  if (*game_text != game) return refuse(CatalogError::IdentityMismatch{});
  feed.game = *game_text;
  // An absent flavor stays none; a present null or a number is refused as not a string.
  if (const json::Value* flavor = value.find("flavor")) {
    const std::string* flavor_text = flavor->if_string();
    if (!flavor_text) return malformed_envelope("news envelope flavor must be a string");
    feed.flavor = *flavor_text;
  }
  if (auto ok = check_news_flavor(feed.flavor, staff); !ok) return std::unexpected(ok.error());
  // An absent `items` leaves the list empty; the elements are copied without being inspected.
  if (const json::Value* items = value.find("items")) {
    const json::Array* list = items->if_array();
    if (!list) return malformed_envelope("news envelope items must be an array");
    feed.items = *list;
  }
  return feed;
}

CatalogResult<VerifiedNewsFeed> verify_signed_news_feed(std::string_view bytes, std::string_view sidecar,
                                                        std::string_view public_key_hex, std::string_view key_id,
                                                        std::string_view game, StaffFlag staff) {
  if (auto ok = check_size_bound(DocumentKind::news, bytes); !ok) return std::unexpected(ok.error());
  if (auto ok = check_raw_canary(bytes); !ok) return std::unexpected(ok.error());
  auto signature = parse_detached_signature(sidecar);
  if (!signature) return std::unexpected(signature.error());
  // The signature covers the raw bytes under the news role's context and is checked before the
  // JSON parser runs.
  if (auto ok =
          verify_detached_signature(public_key_hex, signing_context(SigningRole::news), key_id, bytes, *signature);
      !ok) {
    return std::unexpected(ok.error());
  }
  auto value = parse_document_json(DocumentKind::news, bytes);
  if (!value) return std::unexpected(value.error());
  // The envelope is checked after parsing; on failure its error is returned and no digest is
  // computed.
  auto feed = check_news_envelope(*value, game, staff);
  if (!feed) return feed;
  // The digest is taken over the bytes exactly as received, not over the parsed value.
  feed->digest = crypto::sha256_hex(bytes);
  return feed;
}

}  // namespace launcher_core::catalog
