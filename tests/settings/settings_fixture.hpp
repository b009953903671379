#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "log/log.hpp"
#include "platform/file_system.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/settings_validation.hpp"
#include "settings/settings_failpoint.hpp"
#include "settings/settings_store.hpp"
#include "support/temp_dir.hpp"

namespace settings_test {

namespace fs = std::filesystem;
namespace log = launcher_core::log;
using launcher_core::protocol::LauncherSettings;
using launcher_core::protocol::PerGameSettings;

// A settings document with only `poll_minutes` changed, and its stored text.
inline LauncherSettings doc_with_poll(std::uint32_t minutes) {
  LauncherSettings doc;
  doc.poll_minutes = minutes;
  return doc;
}

inline std::string text_of(const LauncherSettings& doc) {
  return launcher_core::protocol::settings_document_text(doc).value();
}

// True when `bytes` read as a document that passes validation.
inline bool usable(const std::string& bytes) {
  auto doc = launcher_core::json::from_text<LauncherSettings>(bytes);
  return doc && launcher_core::protocol::validate_settings_document(*doc).has_value();
}

// A data root and a separate working directory (for the legacy file) in a
// fresh temporary directory, and a capturing log sink for the test's life.
class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_);
    fs::create_directory(cwd_);
    previous_sink_ = log::set_sink(sink_);
  }
  void TearDown() override {
    log::set_sink(previous_sink_);
    launcher_core::settings::clear_settings_failpoints();
  }

  [[nodiscard]] launcher_core::settings::SettingsStore store() const {
    return launcher_core::settings::SettingsStore(root_, platform::posix_file_system(), cwd_);
  }

  static void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  void write_root(const std::string& name, const std::string& bytes) const { write_file(root_ + "/" + name, bytes); }
  void write_cwd(const std::string& name, const std::string& bytes) const { write_file(cwd_ + "/" + name, bytes); }

  // The bytes of a regular file, or nothing when there is no such entry.
  static std::optional<std::string> read_file(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  [[nodiscard]] std::optional<std::string> in_root(const std::string& name) const {
    return read_file(root_ + "/" + name);
  }

  // The entries of the data root, sorted.
  [[nodiscard]] std::vector<std::string> root_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Log records as "<level> <message>", checking target and fields.
  [[nodiscard]] std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& r : sink_->records()) {
      EXPECT_EQ(r.target, "launcher_core::settings");
      EXPECT_TRUE(r.fields.empty());
      out.push_back((r.level == log::Level::warn   ? "warn "
                     : r.level == log::Level::info ? "info "
                                                   : "other ") +
                    r.message);
    }
    return out;
  }

  tamctl_test::TempDir tmp_;
  const std::string root_ = tmp_ / "root";
  const std::string cwd_ = tmp_ / "cwd";
  std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>();
  std::shared_ptr<log::Sink> previous_sink_;
};

}  // namespace settings_test
