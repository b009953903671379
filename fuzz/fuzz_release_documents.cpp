// The readers and checks of every release document, fed arbitrary bytes.
// The first byte picks the reader: 'a' game manifest, 'b' catalog, 'c' news
// feed, 'd' launcher release, 'e' the dev runtime descriptor, 'f' one news
// item. Besides not crashing:
//   - the text reader and the value reader of a document come from one
//     description: whatever the text reader accepts, the value reader
//     accepts as the same record (the value reader may accept more: a
//     parsed value keeps one member of a repeated key);
//   - a refusal always carries a code and a message;
//   - a document that passes its checks holds what they promise (identity,
//     flavor, valid names and digests);
//   - a news item written back reads as the same item, and a runtime
//     inventory written as the completion record writes it reads back
//     equal.
// Readers reported: "manifest", "catalog", "news", "launcher", "runtime",
// "item" (the text reader accepts), and "<kind>_checked" (the document
// passes every check of its kind, under the public rules).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/admission.hpp"
#include "catalog/artifact_name.hpp"
#include "catalog/catalog_document.hpp"
#include "catalog/grammar.hpp"
#include "catalog/launcher_release.hpp"
#include "catalog/launcher_version.hpp"
#include "catalog/manifest_checks.hpp"
#include "catalog/manifest_verify.hpp"
#include "catalog/news_verify.hpp"
#include "catalog/runtime_descriptor.hpp"
#include "json/json.hpp"
#include "seed_report.hpp"

namespace c = launcher_core::catalog;
namespace j = launcher_core::json;

namespace {

// The clock of the fuzzed documents; they expire at their own not_after.
constexpr std::uint64_t kNow = 1'800'000'000;

void require(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void require_refusal(const c::CatalogResult<T>& result) {
  if (!result) require(!result.error().code().empty() && !result.error().message().empty());
}

bool lower_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char ch : text) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

// The text reader's record, or none; when there is one, the value reader
// gives the same record.
template <class T>
std::optional<T> read_alike(std::string_view text) {
  auto from_text = j::from_text<T>(text);
  if (!from_text) {
    require(!from_text.error().message.empty());
    return std::nullopt;
  }
  auto value = j::from_text<j::Value>(text);
  require(value.has_value());
  auto from_value = j::from_value<T>(*value);
  require(from_value.has_value() && *from_value == *from_text);
  return std::move(*from_text);
}

void fuzz_manifest(std::string_view bytes) {
  if (auto text = c::parse_game_manifest_json(bytes)) {
    fuzz_seed::accepted("manifest");
    auto value = j::from_text<j::Value>(bytes);
    require(value.has_value());
    auto from_value = c::deserialize_game_manifest_value(std::move(*value));
    require(from_value.has_value() && *from_value == *text);
  }
  const c::VerifyExpectation expected{std::nullopt, "tamsel", "live", kNow};
  auto checked = c::parse_and_check_game_manifest(bytes, expected);
  require_refusal(checked);
  if (!checked) return;
  fuzz_seed::accepted("manifest_checked");
  require(checked->game == "tamsel" && checked->channel == "live" && checked->flavor == "public");
  require(checked->not_after > kNow);
  for (const auto& platform : checked->platforms) {
    require(c::validate_main_class(platform.main_class).has_value());
    require(c::validate_runtime_version(platform.runtime.version).has_value());
    require(c::validate_runtime_inventory(platform.runtime.files, platform.os).has_value());
    for (const auto& artifact : platform.artifacts) {
      require(c::validate_artifact_name(artifact.name).has_value() && lower_hex64(artifact.sha256));
      require(artifact.size != 0 && !artifact.symlink_target.has_value());
    }
  }
}

void fuzz_catalog(std::string_view bytes) {
  if (read_alike<c::Catalog>(bytes)) fuzz_seed::accepted("catalog");
  auto checked = c::parse_and_check_catalog(bytes, {std::nullopt, "", "", kNow});
  require_refusal(checked);
  if (!checked) return;
  fuzz_seed::accepted("catalog_checked");
  require(checked->schema == 1 && checked->not_after > kNow);
  for (const auto& target : checked->games) {
    require(c::is_safe_id(target.game) && c::is_safe_id(target.channel) && lower_hex64(target.manifest_digest));
  }
}

void fuzz_news(std::string_view bytes) {
  if (read_alike<c::NewsFeed>(bytes)) fuzz_seed::accepted("news");
  for (const c::StaffFlag staff : {c::StaffFlag::clear, c::StaffFlag::set}) {
    auto checked = c::parse_and_check_news_feed(bytes, staff);
    require_refusal(checked);
    if (!checked) continue;
    if (staff == c::StaffFlag::clear) fuzz_seed::accepted("news_checked");
    require(checked->schema == 1 || checked->schema == 2);
    require(checked->sequence.has_value() == (checked->schema == 2));
    for (const auto& item : checked->items) {
      require(c::is_safe_id(item.id) && !item.title.empty());
      auto back = c::deserialize_news_publish_item_value(c::serialize_news_publish_item_value(item));
      require(back.has_value() && *back == item);
    }
  }
  // The envelope check of a signed feed, on what admission gives.
  if (auto admitted = c::parse_document_json(c::DocumentKind::news, bytes)) {
    for (const c::StaffFlag staff : {c::StaffFlag::clear, c::StaffFlag::set}) {
      auto envelope = c::check_news_envelope(*admitted, "tamsel", staff);
      require_refusal(envelope);
      if (envelope) require(envelope->game == "tamsel" && envelope->authority_epoch == 0);
    }
  }
}

void fuzz_launcher(std::string_view bytes) {
  if (read_alike<c::LauncherRelease>(bytes)) fuzz_seed::accepted("launcher");
  auto admitted = c::admit_document(c::DocumentKind::launcher, bytes);
  if (!admitted) return;
  auto release = c::deserialize_launcher_release_value(*admitted);
  if (!release) return;
  auto checked = c::check_launcher_release(*release, *admitted, {std::nullopt, "", "stable", kNow});
  require_refusal(checked);
  if (!checked) return;
  fuzz_seed::accepted("launcher_checked");
  require(release->channel == "stable" && release->flavor == "public");
  if (release->minimum_version) require(!c::version_older_than(release->version, *release->minimum_version));
  for (const auto& platform : release->platforms) require(lower_hex64(platform.sha256) && platform.size != 0);
}

void fuzz_runtime(std::string_view bytes) {
  j::TextReader reader(bytes);
  auto descriptor = c::runtime_descriptor_read_json_dev(reader);
  if (!descriptor || !reader.finish()) return;
  fuzz_seed::accepted("runtime");
  auto value = j::from_text<j::Value>(bytes);
  require(value.has_value());
  auto from_value = c::runtime_descriptor_read_value(std::move(*value));
  require(from_value.has_value() && *from_value == *descriptor);

  std::string written;
  j::TextWriter writer(written);
  c::runtime_file_list_write_json(writer, descriptor->files);
  auto back = j::from_text<std::vector<c::RuntimeFile>>(written);
  require(back.has_value() && c::runtime_files_equal(*back, descriptor->files));

  if (auto core = c::validate_runtime_version(descriptor->version)) {
    require(descriptor->version.starts_with(*core));
  }
  for (const c::OsName os : {c::OsName::windows, c::OsName::linux, c::OsName::macos}) {
    auto inventory = c::validate_runtime_inventory(descriptor->files, os);
    require_refusal(inventory);
    if (!inventory) continue;
    for (const auto& file : descriptor->files) {
      require(c::validate_runtime_file_name(file.name).has_value() && lower_hex64(file.sha256));
    }
  }
}

void fuzz_item(std::string_view bytes) {
  auto value = j::from_text<j::Value>(bytes);
  if (!value) return;
  auto item = c::deserialize_news_publish_item_value(std::move(*value));
  if (!item) {
    require(!item.error().message.empty());
    return;
  }
  fuzz_seed::accepted("item");
  auto back = c::deserialize_news_publish_item_value(c::serialize_news_publish_item_value(*item));
  require(back.has_value() && *back == *item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'a':
      fuzz_manifest(bytes);
      break;
    case 'b':
      fuzz_catalog(bytes);
      break;
    case 'c':
      fuzz_news(bytes);
      break;
    case 'd':
      fuzz_launcher(bytes);
      break;
    case 'e':
      fuzz_runtime(bytes);
      break;
    case 'f':
      fuzz_item(bytes);
      break;
    default:
      break;
  }
  return 0;
}
