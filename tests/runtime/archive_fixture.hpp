#pragma once
// A staging directory holding one runtime archive made by make_archive.py,
// and the one text a test compares: what the unpacking said and what is
// now staged.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cap_dir/cap_bind.hpp"
#include "support/io_outcome.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace archive_test {

namespace cd = launcher_core::cap_dir;

class Staging {
 public:
  // A staging directory whose "archive.bin" is the archive of `archive_case`.
  explicit Staging(const std::string& archive_case) : path_(tmp_ / "staging") {
    std::filesystem::create_directory(path_);
    tamctl_test::run_for_output({"/usr/bin/python3", TAMCTL_ARCHIVE_SCRIPT, archive_case, path_ + "/archive.bin"});
  }

  [[nodiscard]] const std::string& path() const { return path_; }

  // The staging directory bound through `layer`.
  [[nodiscard]] cd::CapDir bind(platform::FileSystem& layer = platform::posix_file_system()) const {
    auto dir = cd::cap_bind_path(layer, path_);
    if (!dir) throw std::runtime_error(dir.error().message());
    return std::move(*dir);
  }

  // Everything staged, sorted: "dir/", "file=text" (longer contents shown
  // as "<N bytes>"), "link@" for anything else; "archive.bin" left out
  // unless asked for.
  [[nodiscard]] std::string listing(bool with_archive = false) const {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      const std::string relative = std::filesystem::relative(entry.path(), path_).string();
      if (relative == "archive.bin" && !with_archive) continue;
      if (entry.is_symlink() || (!entry.is_directory() && !entry.is_regular_file())) {
        entries.push_back(relative + "@");
      } else if (entry.is_directory()) {
        entries.push_back(relative + "/");
      } else {
        const std::string text = tamctl_test::read_text(entry.path().string());
        entries.push_back(relative + "=" + (text.size() <= 40 ? text : "<" + std::to_string(text.size()) + " bytes>"));
      }
    }
    std::sort(entries.begin(), entries.end());
    std::string shown = "|";
    for (const auto& e : entries) shown += " " + e;
    return shown;
  }

  // "ok |..." or "<error display> |...", the staging path shown as "D".
  template <class Result>
  [[nodiscard]] std::string outcome(const Result& result) const {
    const std::string said = result ? std::string("ok") : tamctl_test::with_d(result.error().display(), path_);
    return said + " " + listing();
  }

 private:
  tamctl_test::TempDir tmp_;
  std::string path_;
};

}  // namespace archive_test
