#pragma once
#include <fmt/format.h>

#include <optional>
#include <string>

#include "cli/binding.hpp"

// The fixture option group that several subcommands share: a dev-alias
// fixture document that the owner reads and verifies instead of fetching
// it, the document's detached signature, the trust anchor to verify it
// under (key id and public key), and a directory that stands in for HTTP
// transport. The group's arguments, their relations and the texts they
// share are written here once; each command gives the texts that differ.
namespace tamctl::cli {

// Where a command's group lands: the document's id ("manifest", "feed";
// its signature is the id with "_sig") and the transport directory's id,
// with the record fields that receive them.
template <class C>
struct FixtureFields {
  const char* document;
  OptText C::*document_field;
  OptText C::*signature_field;
  const char* transported;  // what the directory mirrors the URL paths of
  const char* transport;
  OptText C::*transport_field;
};

template <class C>
constexpr FixtureFields<C> manifest_fixture() {
  return {"manifest", &C::manifest, &C::manifest_sig, "artifact", "artifact_dir", &C::artifact_dir};
}

template <class C>
constexpr FixtureFields<C> feed_fixture() {
  return {"feed", &C::feed, &C::feed_sig, "image", "image_dir", &C::image_dir};
}

// Whether the signature's help says why it requires the document.
enum class SignatureNote { why_required, none };
enum class TransportNeedsDocument { yes, no };

struct FixtureTexts {
  std::string document_help;
  // An argument the document itself requires ("game" for a news feed).
  std::optional<std::string> document_requires;
  SignatureNote signature_note = SignatureNote::why_required;
  TransportNeedsDocument transport_needs = TransportNeedsDocument::yes;
  // None: the dev-only transport text, which explains why it requires the
  // document.
  std::optional<std::string> transport_help;
};

template <class C>
void fixture_options(ArgumentBuilder<C>& b, const FixtureFields<C>& fields, const FixtureTexts& texts) {
  const std::string document = fields.document;
  auto doc = b.option(document, fields.document_field);
  if (texts.document_requires) doc.requires_arg(*texts.document_requires);
  doc.help(texts.document_help);

  std::string signature_help =
      fmt::format("Detached signature for `--{0}`. Defaults to `<{0}>.sig`. Requires `--{0}`", document);
  if (texts.signature_note == SignatureNote::why_required) {
    signature_help += " (never silently discarded: without it the flag cannot reach the owner)";
  }
  b.option(document + "_sig", fields.signature_field).requires_arg(document).help(std::move(signature_help));
  b.option("key_id", &C::key_id)
      .requires_arg(document)
      .help(fmt::format("Trust anchor key id for the fixture (with `--public-key`). Absent: the compiled-in dev "
                        "test root. Requires `--{}`",
                        document));
  b.option("public_key", &C::public_key)
      .requires_arg(document)
      .help(fmt::format("Trust anchor public key (hex) for the fixture. Requires `--{}`", document));

  auto transport = b.option(fields.transport, fields.transport_field);
  if (texts.transport_needs == TransportNeedsDocument::yes) transport.requires_arg(document);
  transport.help(texts.transport_help.value_or(fmt::format(
      "Dev-only {0} transport substitute: directory mirroring {0} URL paths. Absent means real HTTP fetch. "
      "Requires `--{1}` (otherwise a cached {1} plus this flag would unexpectedly fall through to real HTTP)",
      fields.transported, document)));
}

}  // namespace tamctl::cli
