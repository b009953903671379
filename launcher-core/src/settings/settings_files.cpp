/*
 * Locates the store's files and reads one of them into a four-way verdict: absent, unreadable,
 * unusable or usable. read_settings_file reads through read_own_settings_file, parses the bytes as
 * LauncherSettings and runs the document validator. It keeps the bytes of an unusable file so
 * callers can preserve them. read_usable_settings_bytes folds that verdict into an IoResult for
 * callers that only want good bytes.
 */
#include "settings/settings_files.hpp"

#include <fmt/format.h>

#include <utility>

#include "json/json.hpp"
#include "protocol/settings_validation.hpp"
#include "settings/settings_store.hpp"

namespace launcher_core::settings {

SettingsStore::SettingsStore(std::string root, platform::FileSystem& fs, std::string working_dir)
    : root_(std::move(root)), fs_(&fs), working_dir_(std::move(working_dir)) {}

std::string SettingsStore::legacy_path() const {
  // An empty or "." working directory gives the bare name "settings.json", a relative path.
  if (working_dir_.empty() || working_dir_ == ".") return std::string(kPrimaryName);
  // This avoids a doubled separator: "/home/u/" and "/home/u" both give "/home/u/settings.json".
  if (working_dir_.back() == '/') return working_dir_ + std::string(kPrimaryName);
  return fmt::format("{}/{}", working_dir_, kPrimaryName);
}

protocol::CoreError io_core_error(const platform::IoError& error) { return protocol::CoreError::Io{error.message()}; }

SettingsLinks links_of(std::string_view name) {
  return name == kPrimaryName ? SettingsLinks::follow : SettingsLinks::refuse;
}

SettingsFileRead read_settings_file(const StoreRoot& root, std::string_view name) {
  using State = SettingsFileRead::State;
  SettingsFileRead out;
  // A null dir with no open_error means the root does not exist, so the file counts as absent and
  // is not an error.
  if (root.dir == nullptr) {
    if (root.open_error) {
      out.state = State::unreadable;
      out.io = root.open_error;
    }
    return out;
  }
  // The default bound of the layer (4 MiB) is far above any real document;
  // anything but a regular file is refused without reading.
  auto content = read_own_settings_file(*root.dir, name, links_of(name));
  if (!content) {
    // Only not-found is absent; every other read failure, including a failed ownership check, is
    // unreadable.
    if (!content.error().not_found()) {
      out.state = State::unreadable;
      out.io = std::move(content.error());
    }
    return out;
  }
  // The bytes are kept before parsing so that an unusable file can still be preserved as evidence.
  out.bytes = std::move(content->bytes);
  auto document = json::from_text<protocol::LauncherSettings>(out.bytes);
  if (!document) {
    out.state = State::unusable;
    out.problem = protocol::CoreError::Serialization{document.error().display()};
    return out;
  }
  if (auto valid = protocol::validate_settings_document(*document); !valid) {
    out.state = State::unusable;
    out.problem = std::move(valid.error());
    return out;
  }
  out.state = State::usable;
  out.document = std::move(*document);
  return out;
}

platform::IoResult<std::optional<std::string>> read_usable_settings_bytes(platform::Directory& dir,
                                                                          std::string_view name) {
  auto read = read_settings_file(StoreRoot{&dir, std::nullopt}, name);
  switch (read.state) {
    case SettingsFileRead::State::usable:
      return std::optional<std::string>(std::move(read.bytes));
    case SettingsFileRead::State::unreadable:
      return std::unexpected(std::move(*read.io));
    // Absent and unusable both give an empty optional, so the caller cannot tell them apart.
    case SettingsFileRead::State::absent:
    case SettingsFileRead::State::unusable:
      break;
  }
  return std::optional<std::string>();
}

}  // namespace launcher_core::settings
