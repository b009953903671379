#pragma once
#include <cstddef>
#include <span>
#include <string_view>

// The kinds of release document that pass admission, with what each kind
// fixes: its name in messages, its size bound and its member-name set.
namespace launcher_core::catalog {

enum class DocumentKind { catalog, manifest, news, launcher, sidecar };

// 262144 bytes for every document; a sidecar is bounded on its own.
inline constexpr std::size_t kDocumentSizeBound = 262'144;
inline constexpr std::size_t kSidecarSizeBound = 4'096;

// "catalog", "manifest", "news", "launcher", "sidecar".
[[nodiscard]] std::string_view kind_name(DocumentKind kind);

[[nodiscard]] std::size_t size_bound(DocumentKind kind);

// Every member name that any record of the kind may hold, at any depth:
// one flat set per kind. Which record a name belongs in is typed reading's
// concern, not this set's.
[[nodiscard]] std::span<const std::string_view> member_names(DocumentKind kind);

}  // namespace launcher_core::catalog
