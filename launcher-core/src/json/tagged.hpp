#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/source.hpp"

// Adjacently tagged values: an object that names its variant under a tag
// key and carries the variant's value under a content key, in either order
// ({"error":"LockError","details":{...}} or the details first), or the
// array [tag, content].
//
// Content that arrives before its tag is held (repeated keys kept) and
// decoded as soon as the tag is known, before any further key is looked
// at; a failure inside it takes the place just behind the tag.
//
//   id_of(word)             -> Result<Kind>: the variant a tag word names
//   read_content(src, kind) -> Status: reads that variant's content from a
//                              TextSource or a TreeSource (a generic lambda)
namespace launcher_core::json {

template <class Kind>
struct TaggedMembers {
  std::optional<Kind> kind;   // the tag, once read
  bool content_seen = false;  // the content key was present
};

// Reads the members of the object; the caller opened it with `begin` and
// checks afterwards what was missing.
template <class Kind, class Src, class IdOf, class ReadContent>
Status read_tagged_members(Src& src, std::string_view tag_key, std::string_view content_key, IdOf&& id_of,
                           ReadContent&& read_content, TaggedMembers<Kind>& seen) {
  std::optional<Content> held;
  for (bool first = true;; first = false) {
    std::string_view key;
    auto more = src.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (key == tag_key) {
      if (seen.kind) return std::unexpected(src.error(msg_duplicate_field(tag_key)));
      if (auto ok = src.begin_value(); !ok) return ok;
      Kind kind{};
      auto&& child = src.child();
      Status tag = child.read_variant_word([&](std::string_view word) -> Status {
        auto k = id_of(word);
        if (!k) return std::unexpected(k.error());
        kind = *k;
        return {};
      });
      if (!tag) return tag;
      seen.kind = kind;
      if (held) {
        const Content content = std::move(*held);
        held.reset();
        TreeSource tree(content.tree(), TreeSource::Mode::content);
        if (auto ok = read_content(tree, kind); !ok) return std::unexpected(src.fix(ok.error()));
      }
    } else if (key == content_key) {
      if (seen.content_seen) return std::unexpected(src.error(msg_duplicate_field(content_key)));
      seen.content_seen = true;
      if (auto ok = src.begin_value(); !ok) return ok;
      auto&& child = src.child();
      if (seen.kind) {
        if (auto ok = read_content(child, *seen.kind); !ok) return ok;
      } else {
        Content content;
        if (auto ok = child.read_content(content); !ok) return ok;
        held = std::move(content);
      }
    } else if (auto ok = src.skip(); !ok) {
      return ok;
    }
  }
  return src.end_object();
}

// Reads [tag, content] after the opening bracket; the tag must be a plain
// string here. `whole` names the value in the length failures.
template <class Kind, class Src, class IdOf, class ReadContent>
Status read_tagged_array(Src& src, const Expecting& whole, IdOf&& id_of, ReadContent&& read_content) {
  auto short_array = [&](std::size_t length) {
    src.settle_array();
    return std::unexpected(src.error(msg_invalid_length(length, whole)));
  };
  auto more = src.next_element(true);
  if (!more) return std::unexpected(more.error());
  if (!*more) return short_array(0);
  Kind kind{};
  {
    auto&& child = src.child();
    std::string word;
    if (auto ok = child.read_string(word, "variant identifier"); !ok) return ok;
    auto k = id_of(word);
    if (!k) return std::unexpected(src.fix(k.error()));
    kind = *k;
  }
  more = src.next_element(false);
  if (!more) return std::unexpected(more.error());
  if (!*more) return short_array(1);
  {
    auto&& child = src.child();
    if (auto ok = read_content(child, kind); !ok) return ok;
  }
  return src.end_record_array(2);
}

}  // namespace launcher_core::json
