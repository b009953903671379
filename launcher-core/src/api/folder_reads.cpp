#include "api/folder_reads.hpp"

namespace launcher_core::api {

namespace {

// What a folder's listing shows as it is: a change to it is a change of
// the folder above, which is watched.
bool is_state_of_the_folders(const platform::IoError& error) {
  return error.not_found() || error.is_link() || error.not_a_directory() ||
         error.kind() == platform::IoKind::permission_denied;
}

}  // namespace

void FolderReads::before_reading(const std::string& folder, platform::FolderWatch::Changes changes) {
  if (watch_ == nullptr) return;
  if (auto watched = watch_->also_watch(folder, changes); !watched && !is_state_of_the_folders(watched.error())) {
    sure_ = false;
  }
}

void FolderReads::read_failed(const platform::IoError& error) {
  if (!is_state_of_the_folders(error)) sure_ = false;
}

}  // namespace launcher_core::api
