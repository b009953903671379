/*
 * Turns catalog bytes into a checked Catalog record. Admission refuses bad bytes and foreign
 * member names, the typed reading maps the JSON onto the record, and check_catalog applies the
 * version, purpose, key, freshness and per-target rules and then scans the admitted value for
 * URLs. Each stage passes its error through unchanged, so the first failing stage decides the
 * code.
 */
#include "catalog/catalog_document.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "catalog/admission.hpp"
#include "catalog/grammar.hpp"
#include "catalog/url_rules.hpp"
#include "json/record_codec.hpp"

namespace launcher_core::catalog {

namespace {

CatalogStatus check_catalog_targets(const std::vector<CatalogTarget>& targets) {
  // Holds views into the target strings, which stay alive in the caller's vector for the whole
  // loop.
  std::set<std::pair<std::string_view, std::string_view>> bound;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const CatalogTarget& target = targets[i];
    if (auto ok = require_safe_id("game", target.game); !ok) return ok;
    if (auto ok = require_safe_id("channel", target.channel); !ok) return ok;
    if (auto ok = require_sha256_hex("manifest_digest", target.manifest_digest); !ok) return ok;
    // The grammar checks run before the pair is recorded, so a duplicate with a bad id reports the
    // id. The index reported is that of the later of two equal targets.
    if (!bound.emplace(target.game, target.channel).second) {
      return refuse(CatalogError::Malformed{fmt::format("duplicate catalog target at index {}", i)});
    }
  }
  return {};
}

}  // namespace

CatalogResult<Catalog> parse_and_check_catalog(std::string_view bytes, const VerifyExpectation& expected) {
  auto value = admit_document(DocumentKind::catalog, bytes);
  if (!value) return std::unexpected(value.error());
  auto catalog = read_document<Catalog>(DocumentKind::catalog, *value);
  if (!catalog) return catalog;
  if (auto ok = check_catalog(*catalog, *value, expected); !ok) return std::unexpected(ok.error());
  return catalog;
}

CatalogStatus check_catalog(const Catalog& catalog, const json::Value& value, const VerifyExpectation& expected) {
  if (catalog.schema != 1) {
    return refuse(
        CatalogError::Malformed{fmt::format("unsupported schema version {} (expected {})", catalog.schema, 1)});
  }
  if (catalog.purpose != "catalog") return refuse(CatalogError::WrongPurpose{catalog.purpose, "catalog"});
  if (auto ok = validate_key_id(catalog.key_id); !ok) return ok;
  // A sequence equal to the floor passes, and with no floor any sequence passes.
  if (expected.floor && catalog.catalog_sequence < *expected.floor) {
    return refuse(CatalogError::StaleSequence{catalog.catalog_sequence, *expected.floor});
  }
  // not_after is exclusive: with not_after 1000 and now 1000 the catalog is already expired.
  if (expected.now >= catalog.not_after) return refuse(CatalogError::Expired{catalog.not_after, expected.now});
  if (auto ok = check_catalog_targets(catalog.games); !ok) return ok;
  return scan_document_urls(value);
}

}  // namespace launcher_core::catalog

LAUNCHER_JSON_COMPILE(launcher_core::catalog::CatalogTarget);
LAUNCHER_JSON_COMPILE(launcher_core::catalog::Catalog);
