#include "launcher_generations/launcher_generation_staging.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "launcher_generations/payload_archive.hpp"
#include "launcher_generations/staged_tree_sync.hpp"
#include "platform/directory_tree.hpp"

namespace launcher_core::launcher_generations {
namespace {

// Writes admitted payload files beneath `<parent>/<name>`, which it
// creates with the first file. Every directory and file is made here,
// beneath a handle opened without following a link, so no name of the
// archive can reach past the staging directory, whatever it holds.
class StagingSink final : public PayloadSink {
 public:
  StagingSink(platform::Directory& parent, std::string_view name) : parent_(parent), name_(name) {}

  std::expected<void, protocol::CoreError> begin_file(std::string_view name, std::uint64_t size) override {
    const std::size_t slash = name.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
    const std::string_view leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dir = directory_for(folder);
    if (!dir) return std::unexpected(std::move(dir.error()));
    file_path_ = (*dir)->child_path(leaf);
    auto file = (*dir)->create_file(leaf, kLauncherGenerationFileMode);
    if (!file) return write_failed(file.error());
    file_ = std::move(*file);
    size_ = size;
    return {};
  }

  std::expected<void, protocol::CoreError> write(std::string_view bytes) override {
    if (auto written = platform::write_all(*file_, bytes); !written) return write_failed(written.error());
    return {};
  }

  std::expected<void, protocol::CoreError> end_file() override {
    // The tree is synced as a whole once every file is written; starting
    // the write-back now leaves that sync little to wait for.
    file_->start_writeback(0, size_);
    auto closed = file_->close();
    file_.reset();
    if (!closed) return write_failed(closed.error());
    return {};
  }

  // The staging directory, once the first file created it.
  [[nodiscard]] platform::Directory* root() const { return root_.get(); }

 private:
  std::unexpected<protocol::CoreError> write_failed(const platform::IoError& error) const {
    return protocol::io_failure(fmt::format("staging write failed at {}: {}", file_path_, error.reason()));
  }

  // `name` in `dir`, made when missing.
  static platform::IoResult<std::unique_ptr<platform::Directory>> open_or_make(platform::Directory& dir,
                                                                               std::string_view name) {
    auto opened = dir.open_dir(name);
    if (opened || !opened.error().not_found()) return opened;
    if (auto made = dir.make_dir(name, kLauncherGenerationDirMode); !made)
      return std::unexpected(std::move(made.error()));
    return dir.open_dir(name);
  }

  // The directory `folder` beneath the staging directory ("" for the
  // staging directory itself), every missing one made on the way.
  std::expected<platform::Directory*, protocol::CoreError> directory_for(std::string_view folder) {
    const std::string wanted =
        folder.empty() ? parent_.child_path(name_) : parent_.child_path(name_) + "/" + std::string(folder);
    auto parents_failed = [&](const platform::IoError& error) {
      return protocol::io_failure(fmt::format("staging parents failed at {}: {}", wanted, error.reason()));
    };
    if (!root_) {
      auto made = open_or_make(parent_, name_);
      if (!made) return parents_failed(made.error());
      root_ = std::move(*made);
    }
    if (folder.empty()) return root_.get();
    // Files of one directory mostly come together in an archive.
    if (cached_ && cached_folder_ == folder) return cached_.get();
    auto dir = root_->duplicate();
    if (!dir) return parents_failed(dir.error());
    for (std::string_view rest = folder; !rest.empty();) {
      const std::size_t slash = rest.find('/');
      auto next = open_or_make(**dir, rest.substr(0, slash));
      if (!next) return parents_failed(next.error());
      dir = std::move(next);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    cached_ = std::move(*dir);
    cached_folder_ = std::string(folder);
    return cached_.get();
  }

  platform::Directory& parent_;
  std::string name_;
  std::unique_ptr<platform::Directory> root_;
  std::unique_ptr<platform::Directory> cached_;
  std::string cached_folder_;
  std::unique_ptr<platform::WritableFile> file_;
  std::string file_path_;
  std::uint64_t size_ = 0;
};

}  // namespace

std::expected<void, protocol::CoreError> remove_stale_staging(platform::Directory& staging_parent,
                                                              std::string_view name) {
  auto failed = [&](const platform::IoError& error) {
    return protocol::io_failure(
        fmt::format("stale staging dir remove failed at {}: {}", staging_parent.child_path(name), error.reason()));
  };
  auto found = staging_parent.stat(name);
  if (!found) {
    if (found.error().not_found()) return {};
    return failed(found.error());
  }
  if (auto removed = platform::remove_tree(staging_parent, name); !removed && !removed.error().not_found()) {
    return failed(removed.error());
  }
  return {};
}

std::expected<void, protocol::CoreError> stage_launcher_generation_payload(platform::Directory& staging_parent,
                                                                           std::string_view name,
                                                                           platform::OpenFile& payload,
                                                                           catalog::OsName os,
                                                                           const PayloadLimits& limits) {
  if (auto removed = remove_stale_staging(staging_parent, name); !removed) return removed;
  std::expected<void, protocol::CoreError> staged;
  {
    StagingSink sink(staging_parent, name);
    staged = payload_archive_extract(payload, os, sink, limits);
    if (staged) staged = staged_tree_sync(*sink.root());
    // The staging directory's own name, so that a staged generation is
    // whole on disk before anything is done with it.
    if (staged) {
      if (auto synced = staging_parent.sync(); !synced) {
        staged = protocol::io_failure(
            fmt::format("staged directory sync failed at {}: {}", staging_parent.path(), synced.error().reason()));
      }
    }
    if (staged || !sink.root()) return staged;
  }
  // A refused archive leaves nothing of itself behind; should the removal
  // fail, the next staging of this name removes the leftover first.
  (void)platform::remove_tree(staging_parent, name);
  return staged;
}

}  // namespace launcher_core::launcher_generations
