/*
 * Wraps another file layer so that tests can fail, shorten or crash chosen operations and replay a
 * power loss. Each handle the layer returns (directory, writable file, opened file, lock) carries
 * the shared State and the generation it was opened in. Each handle routes every call through
 * gate, which runs a pending hook, numbers and logs the operation, then answers proceed, short
 * write or an error. A handle reports a change to UnsyncedChanges only after the base call
 * succeeds, and notes the entries it is about to change first, so that simulate_power_loss can
 * revert them. One mutex guards all shared state.
 */
#include "platform/testing/fault_file_system.hpp"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <optional>

#include "platform/testing/unsynced_changes.hpp"

namespace platform {

// Held through shared_ptr by the layer and by every handle it returns; each field is read and
// written only under `mutex`.
struct FaultFileSystem::State {
  std::mutex mutex;
  // Its default `at` of 0 never matches, because `count` is already at least 1 when gate compares
  // them.
  Fault armed;
  // Checked on every operation, in order and before the armed fault; the first prefix that matches
  // the operation's name supplies the error code.
  std::vector<std::pair<std::string, int>> lasting;                  // prefix, code
  // When several prefixes match, the earliest registered hook runs; at most one hook runs per
  // operation.
  std::vector<std::pair<std::string, std::function<void()>>> hooks;  // prefix, run once
  // Set by a crash fault; from then on every operation fails until reset().
  bool crashed = false;
  std::size_t count = 0;
  std::size_t generation = 0;  // bumped by each simulated power loss
  // Holds every operation since the last reset, refused ones included.
  std::vector<std::string> log;
  // reset() leaves this and `generation` alone, so a test can clear its faults and still revert
  // unsynced changes afterwards.
  UnsyncedChanges changes;
};

namespace {

using State = FaultFileSystem::State;
using FaultKind = FaultFileSystem::FaultKind;

// What gate lets a handle do: carry out the call as asked, or store only half of a write.
enum class Action { proceed, short_write };

// Takes out the hook waiting for the operation `name`, if any.
std::function<void()> take_hook(State& state, const std::string& name) {
  std::lock_guard lock(state.mutex);
  // An empty function comes back when no prefix matches, and gate treats that as false.
  for (auto it = state.hooks.begin(); it != state.hooks.end(); ++it) {
    if (!name.starts_with(it->first)) continue;
    auto hook = std::move(it->second);
    state.hooks.erase(it);
    return hook;
  }
  return {};
}

// Counts one operation and decides its fate. `generation` is the one the
// calling handle was opened in; older handles died with the power.
IoResult<Action> gate(State& state, std::size_t generation, std::string_view op, const std::string& path) {
  // Outside the lock: the hook goes through this layer too.
  std::string name = fmt::format("{} {}", op, path);
  // The hook runs before this operation is counted. For example, a hook that does one stat takes
  // number 4, and the operation it preceded becomes number 5.
  if (auto hook = take_hook(state, name)) hook();
  std::lock_guard lock(state.mutex);
  // The operation is counted and logged before any check, so refused operations still advance the
  // numbering and appear in operations().
  ++state.count;
  state.log.push_back(std::move(name));
  // A stale handle is refused before lasting or armed faults are considered.
  if (generation != state.generation) {
    return std::unexpected(io_refusal(EIO, op, path, "handle opened before the simulated power loss"));
  }
  // Lasting faults are checked ahead of the crash flag, so they keep reporting their own code even
  // after a simulated crash.
  for (const auto& [prefix, code] : state.lasting) {
    if (state.log.back().starts_with(prefix)) return std::unexpected(io_error(code, op, path));
  }
  // For example, arm({.at = 3, .kind = crash}) lets operations 1 and 2 proceed. Operation 3 sets
  // `crashed` and falls through to the EIO refusal below, as every later one does. Once crashed,
  // an armed fault no longer fires.
  if (!state.crashed && state.armed.at == state.count) {
    switch (state.armed.kind) {
      case FaultKind::fail:
        return std::unexpected(io_error(state.armed.code, op, path));
      case FaultKind::crash:
        state.crashed = true;
        break;
      // Returned for any kind of operation, but only a write acts on it; other handles see a
      // non-error result and go ahead.
      case FaultKind::short_write:
        return Action::short_write;
    }
  }
  if (state.crashed) return std::unexpected(io_refusal(EIO, op, path, "simulated crash"));
  return Action::proceed;
}

// Runs `f` on the change model under the state's mutex and returns its result. `f` must not call
// into the layer, because std::mutex is not recursive.
template <class F>
auto locked(State& state, F&& f) {
  std::lock_guard lock(state.mutex);
  return f(state.changes);
}

// A file that the layer created. `node_` names it in the change model, so that its written bytes
// and fsyncs are tracked.
class FaultWritableFile final : public WritableFile {
 public:
  FaultWritableFile(std::shared_ptr<State> state, std::size_t generation, std::unique_ptr<WritableFile> base,
                    UnsyncedChanges::NodeId node)
      : state_(std::move(state)), generation_(generation), base_(std::move(base)), node_(node) {}

  IoResult<std::size_t> write(std::string_view bytes) override {
    auto action = gate(*state_, generation_, "write", path());
    if (!action) return std::unexpected(action.error());
    // Only offers of two bytes or more are cut: 5 bytes become 2 (5 / 2), while a single byte
    // stays whole, so a short write still stores something.
    if (*action == Action::short_write && bytes.size() > 1) bytes = bytes.substr(0, bytes.size() / 2);
    auto written = base_->write(bytes);
    // Only the bytes the base reports as written are recorded as unsynced, so a power loss drops
    // exactly those.
    if (written) locked(*state_, [&](UnsyncedChanges& c) { c.file_written(node_, bytes.substr(0, *written)); });
    return written;
  }

  IoResult<void> sync() override {
    if (auto action = gate(*state_, generation_, "fsync", path()); !action) return std::unexpected(action.error());
    auto synced = base_->sync();
    // The file's bytes are marked durable only when the real fsync succeeds; after a failed fsync
    // they can still be reverted.
    if (synced) locked(*state_, [&](UnsyncedChanges& c) { c.file_synced(node_); });
    return synced;
  }

  IoResult<EntryInfo> stat() override {
    if (auto action = gate(*state_, generation_, "stat", path()); !action) return std::unexpected(action.error());
    return base_->stat();
  }

  IoResult<void> close() override {
    if (auto action = gate(*state_, generation_, "close", path()); !action) {
      (void)base_->close();  // the descriptor goes either way, as with close(2)
      return std::unexpected(action.error());
    }
    return base_->close();
  }

  const std::string& path() const override { return base_->path(); }

 private:
  std::shared_ptr<State> state_;
  std::size_t generation_;
  std::unique_ptr<WritableFile> base_;
  UnsyncedChanges::NodeId node_;
};

// An existing file opened through the layer. Its fsync makes what the layer
// knows to be written to it durable in the power-loss model.
class FaultOpenFile final : public OpenFile {
 public:
  FaultOpenFile(std::shared_ptr<State> state, std::size_t generation, std::unique_ptr<OpenFile> base,
                std::optional<UnsyncedChanges::NodeId> node)
      : state_(std::move(state)), generation_(generation), base_(std::move(base)), node_(node) {}

  IoResult<std::size_t> read(std::span<char> buffer) override {
    if (auto action = gate(*state_, generation_, "read", path()); !action) return std::unexpected(action.error());
    return base_->read(buffer);
  }
  IoResult<EntryInfo> stat() override {
    if (auto action = gate(*state_, generation_, "stat", path()); !action) return std::unexpected(action.error());
    return base_->stat();
  }
  IoResult<void> sync() override {
    if (auto action = gate(*state_, generation_, "fsync", path()); !action) return std::unexpected(action.error());
    auto synced = base_->sync();
    // `node_` is empty when file_at found no node for the entry. An fsync then changes nothing in
    // the model.
    if (synced && node_) locked(*state_, [&](UnsyncedChanges& c) { c.file_synced(*node_); });
    return synced;
  }
  const std::string& path() const override { return base_->path(); }

 private:
  std::shared_ptr<State> state_;
  std::size_t generation_;
  std::unique_ptr<OpenFile> base_;
  std::optional<UnsyncedChanges::NodeId> node_;
};

// Releasing the lock and the path check are gated and logged as "unlock" and "stat"; neither
// touches the change model.
class FaultFileLock final : public FileLock {
 public:
  FaultFileLock(std::shared_ptr<State> state, std::size_t generation, std::unique_ptr<FileLock> base)
      : state_(std::move(state)), generation_(generation), base_(std::move(base)) {}

  IoResult<void> release() override {
    if (auto action = gate(*state_, generation_, "unlock", path()); !action) return std::unexpected(action.error());
    return base_->release();
  }
  IoResult<bool> still_at_path() override {
    if (auto action = gate(*state_, generation_, "stat", path()); !action) return std::unexpected(action.error());
    return base_->still_at_path();
  }
  const std::string& path() const override { return base_->path(); }

 private:
  std::shared_ptr<State> state_;
  std::size_t generation_;
  std::unique_ptr<FileLock> base_;
};

// Every directory reached through open_dir, duplicate or resolve_link is wrapped again with the
// same state and generation, so no handle leads past the gate. Operations on a child are named by
// child_path.
class FaultDirectory final : public Directory {
 public:
  FaultDirectory(std::shared_ptr<State> state, std::size_t generation, std::unique_ptr<Directory> base)
      : state_(std::move(state)), generation_(generation), base_(std::move(base)) {}

  const std::string& path() const override { return base_->path(); }

  IoResult<std::unique_ptr<Directory>> open_dir(std::string_view name) override {
    if (auto a = gate_on("open directory", name); !a) return std::unexpected(a.error());
    auto dir = base_->open_dir(name);
    if (!dir) return std::unexpected(dir.error());
    return std::make_unique<FaultDirectory>(state_, generation_, std::move(*dir));
  }
  IoResult<std::unique_ptr<Directory>> open_dir_search_only(std::string_view name) override {
    if (auto a = gate_on("open directory", name); !a) return std::unexpected(a.error());
    auto dir = base_->open_dir_search_only(name);
    if (!dir) return std::unexpected(dir.error());
    return std::make_unique<FaultDirectory>(state_, generation_, std::move(*dir));
  }
  IoResult<std::unique_ptr<Directory>> duplicate() override {
    if (auto a = gate(*state_, generation_, "duplicate", path()); !a) return std::unexpected(a.error());
    auto dir = base_->duplicate();
    if (!dir) return std::unexpected(dir.error());
    return std::make_unique<FaultDirectory>(state_, generation_, std::move(*dir));
  }
  IoResult<EntryInfo> stat(std::string_view name) override {
    if (auto a = gate_on("stat", name); !a) return std::unexpected(a.error());
    return base_->stat(name);
  }
  IoResult<EntryInfo> stat_self() override {
    if (auto a = gate(*state_, generation_, "stat", path()); !a) return std::unexpected(a.error());
    return base_->stat_self();
  }
  IoResult<FileContent> read_file(std::string_view name, std::size_t limit) override {
    if (auto a = gate_on("read", name); !a) return std::unexpected(a.error());
    return base_->read_file(name, limit);
  }
  IoResult<std::unique_ptr<WritableFile>> create_file(std::string_view name, FileMode mode) override {
    if (auto a = gate_on("create", name); !a) return std::unexpected(a.error());
    // The entry is noted before the base call, so the model records it as it stood before the
    // creation.
    if (auto noted = note(name); !noted) return std::unexpected(noted.error());
    auto file = base_->create_file(name, mode);
    if (!file) return std::unexpected(file.error());
    // A new node with the file's mode is tied to its name in this directory, and the returned file
    // carries that node, so its writes and fsyncs land on it.
    auto node = locked(*state_, [&](UnsyncedChanges& c) {
      auto id = c.new_file(mode);
      c.created_file(path(), std::string(name), id);
      return id;
    });
    return std::make_unique<FaultWritableFile>(state_, generation_, std::move(*file), node);
  }
  IoResult<std::unique_ptr<OpenFile>> open_file(std::string_view name, FileAccess access) override {
    if (auto a = gate_on("open", name); !a) return std::unexpected(a.error());
    auto file = base_->open_file(name, access);
    if (!file) return std::unexpected(file.error());
    auto node = locked(*state_, [&](UnsyncedChanges& c) { return c.file_at(path(), std::string(name)); });
    return std::make_unique<FaultOpenFile>(state_, generation_, std::move(*file), node);
  }
  IoResult<void> make_dir(std::string_view name, FileMode mode) override {
    if (auto a = gate_on("create directory", name); !a) return std::unexpected(a.error());
    if (auto noted = note(name); !noted) return noted;
    auto made = base_->make_dir(name, mode);
    // The model is updated only when the base succeeds; a failed mkdir leaves only the note
    // behind.
    if (made) locked(*state_, [&](UnsyncedChanges& c) { c.created_dir(path(), std::string(name)); });
    return made;
  }
  IoResult<void> rename(std::string_view from, std::string_view to) override {
    // The logged name is the source's child_path followed by the bare target name, and prefixes
    // given to fail_always or before must match that form.
    if (auto a = gate(*state_, generation_, "rename", fmt::format("{} {}", child_path(from), to)); !a) {
      return std::unexpected(a.error());
    }
    if (auto noted = note(from); !noted) return noted;
    if (auto noted = note(to); !noted) return noted;
    auto renamed = base_->rename(from, to);
    if (renamed) {
      locked(*state_, [&](UnsyncedChanges& c) { c.renamed(path(), std::string(from), std::string(to)); });
    }
    return renamed;
  }
  IoResult<void> move_to(std::string_view from, Directory& dest, std::string_view to, Overwrite overwrite) override {
    // The move is counted even when the destination is refused just below.
    if (auto a = gate(*state_, generation_, "move", fmt::format("{} {}", child_path(from), dest.child_path(to))); !a) {
      return std::unexpected(a.error());
    }
    auto* target = dynamic_cast<FaultDirectory*>(&dest);
    if (!target) {
      // A handle of another layer would take the move past this one's model.
      return std::unexpected(io_refusal(EXDEV, "move", fmt::format("{} to {}", child_path(from), dest.child_path(to)),
                                        "not a directory of this file layer"));
    }
    if (auto noted = note(from); !noted) return noted;
    // The target entry is noted through the destination directory, because that is where it lives.
    if (auto noted = target->note(to); !noted) return noted;
    // The base move is given the destination's wrapped handle, so the move is gated only once.
    auto moved = base_->move_to(from, *target->base_, to, overwrite);
    if (moved) {
      locked(*state_, [&](UnsyncedChanges& c) { c.moved(path(), std::string(from), target->path(), std::string(to)); });
    }
    return moved;
  }
  IoResult<void> link(std::string_view from, std::string_view to) override {
    if (auto a = gate(*state_, generation_, "link", fmt::format("{} {}", child_path(from), to)); !a) {
      return std::unexpected(a.error());
    }
    // `from` too, so that a file the layer never wrote is learnt before
    // its second name is.
    if (auto noted = note(from); !noted) return noted;
    if (auto noted = note(to); !noted) return noted;
    auto linked = base_->link(from, to);
    if (linked) {
      locked(*state_, [&](UnsyncedChanges& c) { c.linked(path(), std::string(from), std::string(to)); });
    }
    return linked;
  }
  // Both removals share remove() and differ only in the logged name and in which base call runs.
  IoResult<void> unlink(std::string_view name) override { return remove("remove", name, false); }
  IoResult<void> remove_dir(std::string_view name) override { return remove("remove directory", name, true); }
  // The mode change is not reported to the change model, so a simulated power loss does not undo
  // it.
  IoResult<void> set_mode(std::string_view name, FileMode mode) override {
    if (auto a = gate_on("chmod", name); !a) return std::unexpected(a.error());
    return base_->set_mode(name, mode);
  }
  IoResult<std::vector<std::string>> list() override {
    if (auto a = gate(*state_, generation_, "list", path()); !a) return std::unexpected(a.error());
    return base_->list();
  }
  IoResult<void> sync() override {
    if (auto a = gate(*state_, generation_, "fsync dir", path()); !a) return std::unexpected(a.error());
    auto synced = base_->sync();
    // A directory fsync makes the model treat this directory's entry changes as durable.
    if (synced) locked(*state_, [&](UnsyncedChanges& c) { c.dir_synced(path()); });
    return synced;
  }
  IoResult<std::uint64_t> free_space() override {
    if (auto a = gate(*state_, generation_, "statvfs", path()); !a) return std::unexpected(a.error());
    return base_->free_space();
  }
  IoResult<LinkTarget> resolve_link(std::string_view name) override {
    if (auto a = gate_on("readlink", name); !a) return std::unexpected(a.error());
    auto target = base_->resolve_link(name);
    if (!target) return std::unexpected(target.error());
    // The directory the link resolves into is wrapped as well, so operations through it stay gated
    // and tracked.
    target->dir = std::make_unique<FaultDirectory>(state_, generation_, std::move(target->dir));
    return target;
  }
  IoResult<std::unique_ptr<FileLock>> lock_file(std::string_view name, LockMode mode, LockWait wait,
                                                LockCreate create) override {
    // Both kinds of lock are logged as "lock", so one fail_always prefix covers both.
    if (auto a = gate_on("lock", name); !a) return std::unexpected(a.error());
    auto lock = base_->lock_file(name, mode, wait, create);
    if (!lock) return std::unexpected(lock.error());
    return std::make_unique<FaultFileLock>(state_, generation_, std::move(*lock));
  }
  IoResult<std::unique_ptr<FileLock>> record_lock_file(std::string_view name, LockCreate create) override {
    if (auto a = gate_on("lock", name); !a) return std::unexpected(a.error());
    auto lock = base_->record_lock_file(name, create);
    if (!lock) return std::unexpected(lock.error());
    return std::make_unique<FaultFileLock>(state_, generation_, std::move(*lock));
  }

 private:
  // Names the operation by the child's full path, so that prefixes can select one entry.
  IoResult<Action> gate_on(std::string_view op, std::string_view name) {
    return gate(*state_, generation_, op, child_path(name));
  }
  IoResult<void> note(std::string_view name) {
    if (!is_valid_entry_name(name)) return {};  // the base layer refuses it
    return locked(*state_, [&](UnsyncedChanges& c) { return c.before_change(*base_, std::string(name)); });
  }
  // The entry is noted before the base removal, so its prior state is on record for a revert.
  IoResult<void> remove(std::string_view op, std::string_view name, bool directory) {
    if (auto a = gate_on(op, name); !a) return std::unexpected(a.error());
    if (auto noted = note(name); !noted) return noted;
    auto removed = directory ? base_->remove_dir(name) : base_->unlink(name);
    if (removed) locked(*state_, [&](UnsyncedChanges& c) { c.removed(path(), std::string(name)); });
    return removed;
  }

  std::shared_ptr<State> state_;
  std::size_t generation_;
  std::unique_ptr<Directory> base_;
};

}  // namespace

// Each handle keeps the state alive through its own shared_ptr; `base_` is reached only from this
// object.
FaultFileSystem::FaultFileSystem(FileSystem& base) : base_(base), state_(std::make_shared<State>()) {}
FaultFileSystem::~FaultFileSystem() = default;

// The fault fires when `count` equals `fault.at`. For example, an `at` of 2 armed when `count` is
// already 5 never fires.
void FaultFileSystem::arm(Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->armed = fault;
}

// Lasting faults accumulate across calls until reset() clears them all.
void FaultFileSystem::fail_always(std::string prefix, int code) {
  std::lock_guard lock(state_->mutex);
  state_->lasting.emplace_back(std::move(prefix), code);
}

void FaultFileSystem::before(std::string prefix, std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hooks.emplace_back(std::move(prefix), std::move(hook));
}

// `generation` and the change model survive a reset, so open handles keep working and unsynced
// changes can still be reverted.
void FaultFileSystem::reset() {
  std::lock_guard lock(state_->mutex);
  state_->armed = {};
  state_->lasting.clear();
  state_->hooks.clear();
  state_->crashed = false;
  state_->count = 0;
  state_->log.clear();
}

std::size_t FaultFileSystem::operation_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

// Returns a copy, so a test can inspect it while other threads keep operating.
std::vector<std::string> FaultFileSystem::operations() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

// The generation is bumped under the same lock as the revert, so every later call through an older
// handle is refused. The revert is handed the wrapped file system, not this layer, so its work is
// neither counted nor gated.
IoResult<void> FaultFileSystem::simulate_power_loss() {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  return state_->changes.revert(base_);
}

IoResult<std::unique_ptr<Directory>> FaultFileSystem::open_directory(const std::string& path) {
  // New handles are stamped with the current generation, so directories opened after a power loss
  // work again.
  auto generation = locked(*state_, [&](UnsyncedChanges&) { return state_->generation; });
  if (auto a = gate(*state_, generation, "open directory", path); !a) return std::unexpected(a.error());
  auto dir = base_.open_directory(path);
  if (!dir) return std::unexpected(dir.error());
  return std::make_unique<FaultDirectory>(state_, generation, std::move(*dir));
}

IoResult<std::size_t> FaultFileSystem::create_directories(const std::string& path, FileMode mode) {
  auto generation = locked(*state_, [&](UnsyncedChanges&) { return state_->generation; });
  // The directories made here are not reported to the change model, so a power loss leaves them in
  // place.
  if (auto a = gate(*state_, generation, "create directories", path); !a) return std::unexpected(a.error());
  return base_.create_directories(path, mode);
}

}  // namespace platform
