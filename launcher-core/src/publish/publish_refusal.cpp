/*
 * Maps each refusal case to its machine code and operator text, and builds the `Other` and
 * partial-publication values. The code and text functions use `std::visit` with one lambda per
 * variant case, so a case added to the variant without a lambda fails to compile. Staff tokens are
 * redacted in the partial report's live keys and in the message passed to `partial_publication`.
 */
#include "publish/publish_refusal.hpp"

#include <fmt/format.h>

#include "catalog/catalog_error.hpp"
#include "publish/staff_redaction.hpp"
#include "text/overloaded.hpp"

namespace launcher_core::publish {

namespace {

using text::Overloaded;

// The report's continuation lines line up under its first line.
constexpr std::string_view kReportIndent = "                      ";
// Pins the indent at 22 characters so the report's continuation pieces line up under its first
// line.
static_assert(kReportIndent.size() == 22);

// Joins the live keys with bare commas, each one redacted. For example, live `{"a","b"}` gives `"2
// objects live [a,b]"`.
std::string partial_publication_text(const PartialPublication& p) {
  std::string live;
  for (const std::string& key : p.live) {
    if (!live.empty()) live.push_back(',');
    live.append(redact_staff_tokens(key));
  }
  // The invalidation suffix appears only when an id is present; otherwise the parenthesis closes
  // right after `invalidated=`.
  const std::string invalidation = p.invalidation ? fmt::format(", invalidation={}", *p.invalidation) : std::string();
  // The three indent arguments go before the `(uncertain-outcome=…`, `re-plan …` and `invalidation
  // re-runs …` pieces. With failed_at `"put k"` this reads `"failed at put k"`, then the indent,
  // then `"(uncertain-outcome=true invalidated=false); <detail>;"`.
  return fmt::format(
      "partial publication: {} objects live [{}]; failed at {}"
      "{}(uncertain-outcome={} invalidated={}{}); {};"
      "{}re-plan and re-publish to converge (puts overwrite,"
      "{}invalidation re-runs over pointers)",
      p.live.size(), live, p.failed_at, kReportIndent, p.uncertain_outcome, p.invalidated, invalidation, p.detail,
      kReportIndent, kReportIndent);
}

}  // namespace

// Every case has a fixed code except `Other`, which gives back the code it was built with.
std::string publish_refusal_code(const PublishRefusal& refusal) {
  using R = PublishRefusal;
  return std::visit(Overloaded{
                        [](const R::StaffLeakBlocked&) { return std::string("staff-leak-blocked"); },
                        [](const R::ForbiddenEndpoint&) { return std::string("forbidden-endpoint"); },
                        [](const R::UnknownFlavor&) { return std::string("unknown-flavor"); },
                        [](const R::FlavorMismatch&) { return std::string("flavor-mismatch"); },
                        [](const R::BadPublisherKey&) { return std::string("bad-publisher-key"); },
                        [](const R::Other& o) { return o.code; },
                        [](const R::UplinkFailed&) { return std::string("uplink-failed"); },
                        [](const PartialPublication&) { return std::string("partial-publication"); },
                    },
                    refusal.variant());
}

// Every operator text of a refusal is spelled here.
std::string publish_refusal_text(const PublishRefusal& refusal) {
  using R = PublishRefusal;
  // The `Other` and `UplinkFailed` texts embed their stored detail or message; every other case
  // has fixed text.
  return std::visit(
      Overloaded{
          [](const R::StaffLeakBlocked&) { return std::string("staff material blocked from the public pipeline"); },
          [](const R::ForbiddenEndpoint&) { return std::string("destination outside the dry-run endpoint allowlist"); },
          [](const R::UnknownFlavor&) {
            return std::string("unknown publication flavor: expected 'public' or 'staff'");
          },
          [](const R::FlavorMismatch&) {
            return std::string("document flavor does not match the publication graph flavor");
          },
          [](const R::BadPublisherKey&) { return std::string("publisher test key failed to derive"); },
          [](const R::Other& o) { return fmt::format("publication graph invalid: {}", o.detail); },
          [](const R::UplinkFailed& u) { return fmt::format("production uplink failed: {}", u.message); },
          [](const PartialPublication& p) { return partial_publication_text(p); },
      },
      refusal.variant());
}

// The code and message are copied from the catalog error as they are.
PublishRefusal refusal_from_catalog_error(const catalog::CatalogError& error) {
  return PublishRefusal::Other{std::string(error.code()), error.message()};
}

PublishRefusal other_refusal(std::string_view code, std::string detail) {
  return PublishRefusal::Other{std::string(code), std::move(detail)};
}

PublishRefusal malformed_refusal(std::string detail) { return other_refusal("malformed", std::move(detail)); }

// `live` and `failed_at` are stored as given, so callers redact those keys; only `message` is
// redacted here, and `invalidated` starts false.
PublishRefusal partial_publication(std::vector<std::string> live, std::string failed_at, bool uncertain_outcome,
                                   std::optional<std::string> invalidation, std::string_view message) {
  return PartialPublication{std::move(live),         std::move(failed_at), redact_staff_tokens(message),
                            std::move(invalidation), uncertain_outcome,    false};
}

}  // namespace launcher_core::publish
