#include "platform/durable_write.hpp"

#include "platform/random.hpp"

namespace platform {
namespace {

constexpr std::string_view step_name(DurableStep step) {
  switch (step) {
    case DurableStep::create:
      return "create";
    case DurableStep::write:
      return "write";
    case DurableStep::sync:
      return "fsync";
    case DurableStep::rename:
      return "rename";
    case DurableStep::dir_sync:
      return "fsync dir";
  }
  return "step";
}

// Passes unless the caller's gate says stop before `step`.
IoResult<void> pass(const DurableStepGate& gate, DurableStep step, const std::string& path) {
  if (!gate || gate(step)) return {};
  return std::unexpected(io_stopped(step_name(step), path));
}

}  // namespace

std::string durable_temp_name(std::string_view name) {
  return std::string(name) + ".tmp." + uuid_hyphenated(uuid_v4());
}

bool is_durable_temp_name(std::string_view candidate, std::string_view name) {
  const std::string prefix = std::string(name) + ".tmp.";
  return candidate.size() == prefix.size() + 36 && candidate.starts_with(prefix);
}

IoResult<std::string> write_durable_temp(Directory& dir, std::string_view name, std::string_view bytes, FileMode mode,
                                         const DurableStepGate& gate) {
  if (!is_valid_entry_name(name)) return std::unexpected(io_invalid_name("write", dir.child_path(name)));
  // A random name, so concurrent writers of the same record never share a
  // temporary file and a stale one from a crash never blocks the next write.
  std::string temp = durable_temp_name(name);
  if (auto written = write_durable_temp_as(dir, temp, bytes, mode, gate); !written) {
    return std::unexpected(written.error());
  }
  return temp;
}

IoResult<void> write_durable_temp_as(Directory& dir, std::string_view temp, std::string_view bytes, FileMode mode,
                                     const DurableStepGate& gate) {
  if (auto go = pass(gate, DurableStep::create, dir.child_path(temp)); !go) return go;
  auto file = dir.create_file(temp, mode);
  if (!file) return std::unexpected(file.error());

  auto fail = [&](IoError error) -> IoResult<void> {
    // Best effort: the error that brought us here is the one to report.
    (void)(*file)->close();
    (void)dir.unlink(temp);
    return std::unexpected(std::move(error));
  };

  if (auto go = pass(gate, DurableStep::write, (*file)->path()); !go) return fail(go.error());
  if (auto written = write_all(**file, bytes); !written) return fail(written.error());
  if (auto go = pass(gate, DurableStep::sync, (*file)->path()); !go) return fail(go.error());
  // The data must be on stable storage before the rename publishes it under
  // the target's name; otherwise a crash could leave the target naming an
  // empty or partly written file.
  if (auto synced = (*file)->sync(); !synced) return fail(synced.error());
  if (auto closed = (*file)->close(); !closed) return fail(closed.error());
  return {};
}

IoResult<void> publish_durable_temp(Directory& dir, std::string_view temp, std::string_view name,
                                    const DurableStepGate& gate) {
  auto renamed = pass(gate, DurableStep::rename, dir.child_path(name));
  // rename() replaces the target atomically: a reader sees the old record
  // or the new one, never a partial one; a link at the target is replaced,
  // never written through.
  if (renamed) renamed = dir.rename(temp, name);
  if (!renamed) {
    (void)dir.unlink(temp);  // best effort, as above
    return renamed;
  }
  if (auto go = pass(gate, DurableStep::dir_sync, dir.path()); !go) return go;
  // The rename lives in the directory; until the directory is synced a crash
  // may bring back the old entry (and lose the new file). Callers act on the
  // new record being durable once this returns, so sync it here.
  return dir.sync();
}

IoResult<void> move_durably(Directory& from_dir, std::string_view from, Directory& to_dir, std::string_view to,
                            Overwrite overwrite) {
  if (auto moved = from_dir.move_to(from, to_dir, to, overwrite); !moved) return moved;
  // The new entry first: should the machine stop between the two syncs,
  // the record is found twice rather than not at all.
  if (auto synced = to_dir.sync(); !synced) return synced;
  if (&from_dir == &to_dir) return {};
  return from_dir.sync();
}

IoResult<void> durable_write(Directory& dir, std::string_view name, std::string_view bytes, FileMode mode) {
  auto temp = write_durable_temp(dir, name, bytes, mode);
  if (!temp) return std::unexpected(temp.error());
  return publish_durable_temp(dir, *temp, name);
}

}  // namespace platform
