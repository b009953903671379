/*
 * Encodes and decodes `CoreError` as JSON, and builds the error clients report for lines they
 * cannot read. The Codec's reader opens the value and, depending on whether it is an object or an
 * array, hands it to `read_object` or `read_positional`. Both pass each tag to
 * `core_error_variant_id` and its details to `read_details`, which fills a fresh alternative of
 * the named variant. The writer always emits the tag before the details. The explicit
 * instantiations near the end fix which sources and sinks the Codec supports.
 */
#include "protocol/core_error_json.hpp"

#include <array>
#include <optional>

#include "json/record_codec.hpp"
#include "json/tagged.hpp"
#include "protocol/core_error_fields.hpp"
#include "protocol/variant_at.hpp"

namespace launcher_core::protocol {

namespace {

using json::Accepts;
using json::Expecting;
using json::Shape;
using json::Status;
using json::TextSource;
using json::TreeSource;

// Describes the whole value to `src.begin` and `read_tagged_array`, in both the object and the
// array form.
constexpr std::string_view kWhole = "adjacently tagged enum CoreError";

// Reads the details of the variant `kind` at `src`; `out` changes only on
// success.
template <class Src>
Status read_details(Src& src, CoreError::Kind kind, CoreError& out) {
  // The Kind's numeric value is used as the alternative index, so Kind's enumerators must stay in
  // the same order as `Variant`'s alternatives or a tag would fill the wrong record.
  auto v = variant_at<CoreError::Variant>(static_cast<std::size_t>(kind));
  Status st = std::visit(
      [&]<class V>(V& alt) -> Status {
        // For `Io` and `Serialization` the details are a bare JSON string, not an object; "a
        // string" is what a failure reports as expected.
        if constexpr (core_error_fields::TextVariant<V>)
          return src.read_string(alt.text, "a string");
        else
          return json::Codec<V>::read(src, alt);
      },
      v);
  // Only a successful read replaces `out`, so a failure part-way through leaves the caller's value
  // as it was.
  if (st) out = CoreError(std::move(v));
  return st;
}

// Members may arrive in either order; `read_tagged_members` calls `read` once the tag is known.
// Afterwards both members must have been seen: `{"error":"Conflict"}` fails with a missing
// "details", because no variant here may leave out its details.
template <class Src>
Status read_object(Src& src, CoreError& out) {
  // Filled in a local value and moved into `out` only after the whole object checks out, so a
  // failed read never leaves a half-read error in `out`.
  CoreError result;
  json::TaggedMembers<CoreError::Kind> seen;
  auto read = [&](auto& s, CoreError::Kind kind) { return read_details(s, kind, result); };
  if (auto ok = json::read_tagged_members(src, "error", "details", core_error_variant_id, read, seen); !ok) return ok;
  if (!seen.kind) return std::unexpected(src.error(json::msg_missing_field("error")));
  if (!seen.content_seen) return std::unexpected(src.error(json::msg_missing_field("details")));
  out = std::move(result);
  return {};
}

// The array form `[tag, details]`: `read_tagged_array` checks its shape and reports failures
// against `kWhole`.
template <class Src>
Status read_positional(Src& src, CoreError& out) {
  CoreError result;
  auto read = [&](auto& s, CoreError::Kind kind) { return read_details(s, kind, result); };
  if (auto ok = json::read_tagged_array<CoreError::Kind>(src, kWhole, core_error_variant_id, read); !ok) return ok;
  out = std::move(result);
  return {};
}

}  // namespace

void serialize_core_error_json(const CoreError& error, std::string& out) { json::write_text(out, error); }

json::Result<CoreError> deserialize_core_error(std::string_view text) { return json::from_text<CoreError>(text); }

// An exact, case-sensitive linear search over `kind_name`, so "conflict" does not match
// `Conflict`.
json::Result<CoreError::Kind> core_error_variant_id(std::string_view name) {
  // The list of expected names is built once, on the first call, in Kind order, and is reused in
  // every unknown-variant failure.
  static const std::string expected = [] {
    std::array<std::string_view, CoreError::kVariants> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = CoreError::kind_name(static_cast<CoreError::Kind>(i));
    return json::one_of(names);
  }();
  for (std::size_t i = 0; i < CoreError::kVariants; ++i) {
    const auto kind = static_cast<CoreError::Kind>(i);
    if (CoreError::kind_name(kind) == name) return kind;
  }
  return json::fail(json::msg_unknown_variant(name, expected));
}

// Calls `read_details` directly rather than the Codec, because the tag has already chosen the
// variant and only the held details remain to be read.
json::Result<CoreError> deserialize_core_error_details_content(CoreError::Kind kind, const json::Content& details) {
  TreeSource tree(details.tree(), TreeSource::Mode::content);
  CoreError out;
  if (auto ok = read_details(tree, kind, out); !ok) return std::unexpected(ok.error());
  return out;
}

// The `Serialization` alternative converts straight into a `CoreError`.
CoreError serialization_error(const json::Error& error) { return CoreError::Serialization{error.display()}; }

}  // namespace launcher_core::protocol

template <class Src>
auto launcher_core::json::Codec<launcher_core::protocol::CoreError>::read(Src& src, protocol::CoreError& out,
                                                                          const ReadOptions&) -> Status {
  // Accepts both shapes; the shape returned decides which reader runs next.
  auto shape = src.begin(protocol::kWhole, Accepts::both);
  if (!shape) return std::unexpected(shape.error());
  Status st = *shape == Shape::object ? protocol::read_object(src, out) : protocol::read_positional(src, out);
  // `leave` pairs with `begin` and runs whether the inner read succeeded or failed.
  src.leave();
  return st;
}

template <class Sink>
void launcher_core::json::Codec<launcher_core::protocol::CoreError>::write(Sink& w, const protocol::CoreError& error) {
  // The writer keeps every text well-formed UTF-8, so the error stays one
  // readable JSON line whatever bytes a path put into it.
  auto text = [&](const std::string& t) { w.string(t); };
  // "error" is always written before "details", so a reader working from the text knows the
  // variant before its details arrive and can decode them directly.
  w.begin_object();
  w.key("error");
  w.string(error.name());
  w.key("details");
  std::visit(
      [&]<class V>(const V& v) {
        // Text variants are written as a bare string, which is the form `read_details` expects
        // when reading them back.
        if constexpr (protocol::core_error_fields::TextVariant<V>) {
          text(v.text);
        } else {
          Codec<V>::write(w, v);
        }
      },
      error.variant());
  w.end_object();
}

// The template bodies exist only in this file, so these four instantiations are the only sources
// and sinks that will link; any other type needs its own line here.
template auto launcher_core::json::Codec<launcher_core::protocol::CoreError>::read(TextSource&, protocol::CoreError&,
                                                                                   const ReadOptions&) -> Status;
template auto launcher_core::json::Codec<launcher_core::protocol::CoreError>::read(TreeSource&, protocol::CoreError&,
                                                                                   const ReadOptions&) -> Status;
template void launcher_core::json::Codec<launcher_core::protocol::CoreError>::write(TextWriter&,
                                                                                    const protocol::CoreError&);
template void launcher_core::json::Codec<launcher_core::protocol::CoreError>::write(ValueBuilder&,
                                                                                    const protocol::CoreError&);

// The details of every variant that has fields.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::NotImplemented);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::DevCommandRefused);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::LockError);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::IpcError);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::AuthenticationFailed);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::NetworkBlockedByPolicy);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::InvalidArgument);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::Cancelled);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::Conflict);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::VerificationMismatch);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::StagingCleanupAfterMismatch);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::NotFound);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::NeedsUser);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::SigningFailed);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::SeedRejected);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::SelfUpdateBlocked);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::OwnerRelaunch);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::OwnerSupervised);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::CoreError::UnresolvedTermination);
