/*
 * Finds the owner through the discovery record in the data root and explains why none was found.
 * discover_owner reads the record, classifies read failures as refused or missing, decodes it,
 * then checks flavor before protocol version. describe_discovery_state takes its own fresh look,
 * parsing the file as generic JSON and checking the lock file, to build a one-line timeout
 * diagnostic. Nothing is cached between calls.
 */
#include "owner_client/discovery.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "discovery/discovery_file.hpp"
#include "json/json.hpp"

namespace launcher_core::owner_client {

namespace {

// Only stat'ed, to report in the diagnostic whether it is present.
constexpr std::string_view kLockFileName = "owner.lock";

// A file we refused on sight (a link, not a regular file, not private, too
// large) rather than one that could not be found or opened.
bool refused(const platform::IoError& error) { return error.is_link() || !error.detail.empty(); }

// Returns "?" for an absent or non-string member, so an odd record still yields a diagnostic.
std::string string_member(const json::Value& document, std::string_view key) {
  const json::Value* value = document.find(key);
  if (value == nullptr || value->if_string() == nullptr) return "?";
  return *value->if_string();
}

// Only an unsigned 64-bit number prints. A negative, fractional or string pid shows as "?".
std::string pid_member(const json::Value& document) {
  const json::Value* value = document.find("pid");
  const json::Number* number = value ? value->if_number() : nullptr;
  if (number == nullptr || number->kind != json::Number::Kind::u64) return "?";
  return std::to_string(number->u);
}

// What the fresh look at the discovery file found, and whether it is a
// record this client refuses.
struct DiscoveryFileState {
  std::string text;
  bool refused = false;
};

// Any read failure that is not a refusal is reported as missing. Parsing as a plain JSON value
// lets a record with wrong or absent fields still show what it holds.
DiscoveryFileState discovery_file_state(platform::FileSystem& fs, const std::string& data_root) {
  auto bytes = discovery::read_discovery_bytes(fs, data_root);
  if (!bytes) {
    if (refused(bytes.error())) return {fmt::format("owner-ipc.json refused ({})", bytes.error().reason()), true};
    return {"owner-ipc.json missing"};
  }
  auto document = json::from_text<json::Value>(*bytes);
  if (!document) return {fmt::format("owner-ipc.json unparsable ({})", document.error().display())};
  return {fmt::format("owner-ipc.json present (endpoint {}, epoch {}, pid {})", string_member(*document, "endpoint"),
                      string_member(*document, "epoch"), pid_member(*document))};
}

std::string_view publication_state(bool published, const DiscoveryFileState& file) {
  if (published) return "discovery was published but the owner never answered readiness";
  // Something is there, but not as a record this client may trust (a link,
  // another user's file, one others may read): it is not missing, and
  // saying so would send the user looking for a daemon that never started.
  if (file.refused) return "a discovery record is there but this client refuses it";
  return "no daemon ever published discovery";
}

std::string lock_file_state(platform::FileSystem& fs, const std::string& data_root) {
  auto root = fs.open_directory(data_root);
  // Counts only a successful stat. A root that cannot be opened or a failed stat both read as
  // missing.
  if (root && (*root)->stat(kLockFileName)) return "owner.lock present";
  return "owner.lock missing";
}

}  // namespace

// A std::filesystem join, so "/data" and "/data/" both give "/data/owner-ipc.json".
std::string data_root_child(const std::string& data_root, std::string_view name) {
  return (std::filesystem::path(data_root) / name).string();
}

std::expected<IpcInfo, CoreError> discover_owner(platform::FileSystem& fs, const std::string& data_root,
                                                 std::string_view expected_flavor) {
  // Used only in messages; the read itself goes by data_root.
  const std::string path = data_root_child(data_root, discovery::kDiscoveryFileName);
  auto bytes = discovery::read_discovery_bytes(fs, data_root);
  if (!bytes) {
    if (refused(bytes.error())) {
      return std::unexpected(
          CoreError::IpcError{fmt::format("owner discovery at {} refused: {}", path, bytes.error().reason())});
    }
    return std::unexpected(CoreError::IpcError{fmt::format("No active core owner found (missing {})", path)});
  }
  auto record = discovery::decode_ipc_info(*bytes);
  if (!record) {
    return std::unexpected(CoreError::IpcError{
        fmt::format("owner discovery at {} is not yet valid JSON: {}", path, record.error().display())});
  }
  if (record->flavor != expected_flavor) {
    return std::unexpected(CoreError::InvalidArgument{
        "discovery", fmt::format("owner flavor mismatch: discovery advertises '{}', expected '{}'", record->flavor,
                                 expected_flavor)});
  }
  if (record->protocol_version != kClientProtocolVersion) {
    return std::unexpected(
        CoreError::InvalidArgument{"discovery", fmt::format("unsupported IPC protocol {} (this client speaks {})",
                                                            record->protocol_version, kClientProtocolVersion)});
  }
  return std::move(*record);
}

std::string describe_discovery_state(platform::FileSystem& fs, const std::string& data_root, bool published,
                                     const std::optional<std::string>& last_failure) {
  const DiscoveryFileState file = discovery_file_state(fs, data_root);
  return fmt::format("{}; {}; {} ({})", publication_state(published, file), file.text, lock_file_state(fs, data_root),
                     last_failure.value_or("no attempts recorded"));
}

// A plain substring search, so the marker may sit anywhere in the reason.
bool is_readiness_only_error(std::string_view reason) { return reason.find("readiness-only") != std::string::npos; }

}  // namespace launcher_core::owner_client
