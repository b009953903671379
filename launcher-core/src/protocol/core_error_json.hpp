#pragma once
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "protocol/core_error.hpp"

// The JSON form of `CoreError`: {"error":"<Variant>","details":{...}}, with
// a plain string as the details of `Io` and `Serialization`. Written with
// "error" first and compactly; read with the two members in either order,
// other members skipped, and as the two-element array [tag, details].
//
// Details that follow the tag are decoded straight from the text. Details
// that come first are held as content until the tag names the variant; a
// problem found in them then reports the place just after the tag.
namespace launcher_core::protocol {

// Appends the compact JSON text of `error` to `out` (no line break).
void serialize_core_error_json(const CoreError& error, std::string& out);

// Reads one whole JSON text as a `CoreError`.
[[nodiscard]] json::Result<CoreError> deserialize_core_error(std::string_view text);

// The variant a tag names (exactly, case-sensitively), or the reader's
// "unknown variant `x`, expected one of `NotImplemented`, ..." failure.
[[nodiscard]] json::Result<CoreError::Kind> core_error_variant_id(std::string_view name);

// Decodes details held as content for the variant the tag named; failures
// carry no position (the caller gives them the place after the tag).
[[nodiscard]] json::Result<CoreError> deserialize_core_error_details_content(CoreError::Kind kind,
                                                                             const json::Content& details);

// The `Serialization` error a client reports for a line it could not read:
// the reader failure's display text, position included.
CoreError serialization_error(const json::Error& error);

}  // namespace launcher_core::protocol

// Readers are provided for TextSource and TreeSource, writers for
// TextWriter and ValueBuilder.
template <>
struct launcher_core::json::Codec<launcher_core::protocol::CoreError> {
  template <class Src>
  static Status read(Src& src, protocol::CoreError& out, const ReadOptions& = {});
  template <class Sink>
  static void write(Sink& w, const protocol::CoreError& error);
};
