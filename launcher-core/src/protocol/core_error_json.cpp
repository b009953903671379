#include "protocol/core_error_json.hpp"

#include <array>
#include <optional>

#include "protocol/core_error_fields.hpp"
#include "protocol/core_error_keys.hpp"
#include "protocol/variant_at.hpp"

namespace launcher_core::protocol {

namespace {

using json::Accepts;
using json::Expecting;
using json::Shape;
using json::Status;
using json::TextSource;
using json::TreeSource;

constexpr std::string_view kWhole = "adjacently tagged enum CoreError";

template <class V, class Src>
Status read_fields(Src& src, V& v) {
  using F = core_error_fields::Fields<V>;
  auto shape = src.begin(Expecting(F::expecting), Accepts::object);
  if (!shape) return std::unexpected(shape.error());
  Status st = [&]() -> Status {
    std::array<bool, F::members.size()> seen{};
    for (bool first = true;; first = false) {
      auto id = identify_details_key(src, first, F::keys);
      if (!id) return std::unexpected(id.error());
      if (id->kind == DetailsKey::Kind::end) break;
      if (id->kind == DetailsKey::Kind::other) {
        if (auto ok = src.skip(); !ok) return ok;
        continue;
      }
      // A repeated key fails before its value is looked at.
      if (seen[id->index]) return std::unexpected(src.error(json::msg_duplicate_field(F::keys[id->index])));
      seen[id->index] = true;
      if (auto ok = src.begin_value(); !ok) return ok;
      auto&& child = src.child();
      if (auto ok = child.read_string(v.*F::members[id->index], "a string"); !ok) return ok;
    }
    if (auto ok = src.end_object(); !ok) return ok;
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (!seen[i]) return std::unexpected(src.error(json::msg_missing_field(F::keys[i])));
    return {};
  }();
  src.leave();
  return st;
}

// Reads the details of the variant `kind` at `src`; `out` changes only on
// success.
template <class Src>
Status read_details(Src& src, CoreError::Kind kind, CoreError& out) {
  auto v = variant_at<CoreError::Variant>(static_cast<std::size_t>(kind));
  Status st = std::visit(
      [&]<class V>(V& alt) -> Status {
        if constexpr (core_error_fields::TextVariant<V>)
          return src.read_string(alt.text, "a string");
        else
          return read_fields(src, alt);
      },
      v);
  if (st) out = CoreError(std::move(v));
  return st;
}

template <class Src>
Status read_tag(Src& src, CoreError::Kind& kind) {
  return src.read_variant_word([&](std::string_view word) -> Status {
    auto k = core_error_variant_id(word);
    if (!k) return std::unexpected(k.error());
    kind = *k;
    return {};
  });
}

template <class Src>
Status read_object(Src& src, CoreError& out) {
  std::optional<CoreError::Kind> kind;
  bool details_seen = false;
  std::optional<json::Content> held;  // details that came before the tag
  CoreError result;
  for (bool first = true;; first = false) {
    std::string_view key;
    auto more = src.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (key == "error") {
      if (kind) return std::unexpected(src.error(json::msg_duplicate_field("error")));
      if (auto ok = src.begin_value(); !ok) return ok;
      CoreError::Kind k{};
      auto&& child = src.child();
      if (auto ok = read_tag(child, k); !ok) return ok;
      kind = k;
      if (held) {
        // Decoded before any further key is looked at; the failure takes
        // the place just after the tag.
        json::Content details = std::move(*held);
        held.reset();
        TreeSource tree(details.tree(), TreeSource::Mode::content);
        if (auto ok = read_details(tree, k, result); !ok) return std::unexpected(src.fix(ok.error()));
      }
    } else if (key == "details") {
      if (details_seen) return std::unexpected(src.error(json::msg_duplicate_field("details")));
      details_seen = true;
      if (auto ok = src.begin_value(); !ok) return ok;
      auto&& child = src.child();
      if (kind) {
        if (auto ok = read_details(child, *kind, result); !ok) return ok;
      } else {
        json::Content details;
        if (auto ok = child.read_content(details); !ok) return ok;
        held = std::move(details);
      }
    } else if (auto ok = src.skip(); !ok) {
      return ok;
    }
  }
  if (auto ok = src.end_object(); !ok) return ok;
  if (!kind) return std::unexpected(src.error(json::msg_missing_field("error")));
  if (!details_seen) return std::unexpected(src.error(json::msg_missing_field("details")));
  out = std::move(result);
  return {};
}

// [tag, details]: the tag must be a plain string here.
template <class Src>
Status read_positional(Src& src, CoreError& out) {
  auto short_array = [&](std::size_t length) {
    src.settle_array();
    return std::unexpected(src.error(json::msg_invalid_length(length, kWhole)));
  };
  auto more = src.next_element(true);
  if (!more) return std::unexpected(more.error());
  if (!*more) return short_array(0);
  CoreError::Kind kind{};
  {
    auto&& child = src.child();
    std::string word;
    if (auto ok = child.read_string(word, "variant identifier"); !ok) return ok;
    auto k = core_error_variant_id(word);
    if (!k) return std::unexpected(src.fix(k.error()));
    kind = *k;
  }
  more = src.next_element(false);
  if (!more) return std::unexpected(more.error());
  if (!*more) return short_array(1);
  CoreError result;
  {
    auto&& child = src.child();
    if (auto ok = read_details(child, kind, result); !ok) return ok;
  }
  if (auto ok = src.end_record_array(2); !ok) return ok;
  out = std::move(result);
  return {};
}

}  // namespace

void serialize_core_error_json(const CoreError& error, std::string& out) { json::write_text(out, error); }

json::Result<CoreError> deserialize_core_error(std::string_view text) { return json::from_text<CoreError>(text); }

json::Result<CoreError::Kind> core_error_variant_id(std::string_view name) {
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

json::Result<CoreError> deserialize_core_error_details_content(CoreError::Kind kind, const json::Content& details) {
  TreeSource tree(details.tree(), TreeSource::Mode::content);
  CoreError out;
  if (auto ok = read_details(tree, kind, out); !ok) return std::unexpected(ok.error());
  return out;
}

CoreError serialization_error(const json::Error& error) { return CoreError::Serialization{error.display()}; }

}  // namespace launcher_core::protocol

namespace launcher_core::json {

template <class Src>
Status Codec<protocol::CoreError>::read(Src& src, protocol::CoreError& out, const ReadOptions&) {
  auto shape = src.begin(protocol::kWhole, Accepts::both);
  if (!shape) return std::unexpected(shape.error());
  Status st = *shape == Shape::object ? protocol::read_object(src, out) : protocol::read_positional(src, out);
  src.leave();
  return st;
}

template <class Sink>
void Codec<protocol::CoreError>::write(Sink& w, const protocol::CoreError& error) {
  w.begin_object();
  w.key("error");
  w.string(error.name());
  w.key("details");
  std::visit(
      [&]<class V>(const V& v) {
        if constexpr (protocol::core_error_fields::TextVariant<V>) {
          w.string(v.text);
        } else {
          using F = protocol::core_error_fields::Fields<V>;
          w.begin_object();
          for (std::size_t i = 0; i < F::keys.size(); ++i) {
            w.key(F::keys[i]);
            w.string(v.*F::members[i]);
          }
          w.end_object();
        }
      },
      error.variant());
  w.end_object();
}

template Status Codec<protocol::CoreError>::read<TextSource>(TextSource&, protocol::CoreError&, const ReadOptions&);
template Status Codec<protocol::CoreError>::read<TreeSource>(TreeSource&, protocol::CoreError&, const ReadOptions&);
template void Codec<protocol::CoreError>::write<TextWriter>(TextWriter&, const protocol::CoreError&);
template void Codec<protocol::CoreError>::write<ValueBuilder>(ValueBuilder&, const protocol::CoreError&);

}  // namespace launcher_core::json
