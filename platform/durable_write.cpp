#include "platform/durable_write.hpp"

#include "platform/random.hpp"

namespace platform {

std::string durable_temp_name(std::string_view name) {
  return std::string(name) + ".tmp." + uuid_hyphenated(uuid_v4());
}

bool is_durable_temp_name(std::string_view candidate, std::string_view name) {
  const std::string prefix = std::string(name) + ".tmp.";
  return candidate.size() == prefix.size() + 36 && candidate.starts_with(prefix);
}

IoResult<void> durable_write(Directory& dir, std::string_view name, std::string_view bytes,
                             FileMode mode) {
  if (!is_valid_entry_name(name)) {
    return std::unexpected(io_refusal(EINVAL, "write", dir.child_path(name), "not a single path component"));
  }
  // A random name, so concurrent writers of the same record never share a
  // temporary file and a stale one from a crash never blocks the next write.
  const std::string temp = durable_temp_name(name);
  auto file = dir.create_file(temp, mode);
  if (!file) return std::unexpected(file.error());

  auto fail = [&](IoError error) -> IoResult<void> {
    // Best effort: the error that brought us here is the one to report.
    (void)(*file)->close();
    (void)dir.unlink(temp);
    return std::unexpected(std::move(error));
  };

  if (auto written = write_all(**file, bytes); !written) return fail(written.error());
  // The data must be on stable storage before the rename publishes it under
  // the target's name; otherwise a crash could leave the target naming an
  // empty or partly written file.
  if (auto synced = (*file)->sync(); !synced) return fail(synced.error());
  if (auto closed = (*file)->close(); !closed) return fail(closed.error());
  // rename() replaces the target atomically: a reader sees the old record
  // or the new one, never a partial one.
  if (auto renamed = dir.rename(temp, name); !renamed) return fail(renamed.error());
  // The rename lives in the directory; until the directory is synced a crash
  // may bring back the old entry (and lose the new file). Callers act on the
  // new record being durable once this returns, so sync it here.
  if (auto synced = dir.sync(); !synced) return std::unexpected(synced.error());
  return {};
}

}  // namespace platform
