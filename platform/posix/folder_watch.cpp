#include "platform/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>

#include "platform/posix/unique_fd.hpp"

namespace platform {

namespace {

// The folder's own entries and the folder itself.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A file among the entries written to, in place or not yet closed.
constexpr std::uint32_t kContentEvents = IN_MODIFY | IN_CLOSE_WRITE;
// A folder above: only its own move or removal. Its entries are other
// people's business (a home or /tmp changes all day) and would only wake
// the watcher for nothing.
constexpr std::uint32_t kAncestorEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyWatch final : public FolderWatch {
 public:
  explicit InotifyWatch(posix::UniqueFd fd) : fd_(std::move(fd)) {}

  int readable_descriptor() const override { return fd_.get(); }

  IoResult<void> also_watch(const std::string& folder, Changes changes) override {
    std::uint32_t mask = kFolderEvents;
    if (changes == Changes::entries_and_contents) mask |= kContentEvents;
    if (::inotify_add_watch(fd_.get(), folder.c_str(), mask) < 0) {
      return std::unexpected(io_error(errno, "inotify_add_watch", folder));
    }
    return {};
  }

  IoResult<bool> take_changes() override {
    // Room for many events at once; what a read leaves, the next one takes.
    alignas(inotify_event) std::array<char, 16 * (sizeof(inotify_event) + NAME_MAX + 1)> buffer{};
    bool changed = false;
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
      if (got > 0) {
        changed = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return changed;
      if (got == 0) return changed;
      return std::unexpected(io_error(errno, "read", "inotify"));
    }
  }

 private:
  posix::UniqueFd fd_;
};

}  // namespace

IoResult<void> FolderWatch::also_watch(const std::string& folder, Changes /*changes*/) {
  return std::unexpected(io_refusal(ENOSYS, "also_watch", folder, "this watch cannot add folders"));
}

IoResult<std::unique_ptr<FolderWatch>> watch_folder(const std::string& folder) {
  posix::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return std::unexpected(io_error(errno, "inotify_init1", folder));
  if (::inotify_add_watch(fd.get(), folder.c_str(), kFolderEvents) < 0) {
    return std::unexpected(io_error(errno, "inotify_add_watch", folder));
  }
  // Every folder above, up to the root of the tree: a rename of any of them
  // takes the path away from the folder without touching the folder.
  std::error_code ec;
  std::filesystem::path above = std::filesystem::absolute(folder, ec).lexically_normal();
  if (!ec) {
    if (!above.has_filename()) above = above.parent_path();
    while (above.has_relative_path()) {
      above = above.parent_path();
      (void)::inotify_add_watch(fd.get(), above.c_str(), kAncestorEvents);
    }
  }
  return std::make_unique<InotifyWatch>(std::move(fd));
}

}  // namespace platform
