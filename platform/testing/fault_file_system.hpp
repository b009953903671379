#pragma once
// A test double that injects errno values, so it speaks them as the POSIX
// layer does.
#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace platform {

// A file layer for tests that wraps another (normally the real one in a
// temporary directory) and breaks it on purpose, to walk every error path
// of code written against `FileSystem` and to check what a crash leaves.
//
// Every call into the layer (opening, stat, read, create, write, fsync of a
// file or directory, close, rename, unlink, list, lock, ...) is one
// operation, numbered from 1 since construction or the last `reset()`;
// `operations()` names them in order ("create x.tmp.…", "write x.tmp.…",
// "fsync x.tmp.…", "fsync dir /…"), so a test can run the code once cleanly
// and then once per fault point.
//
// Power loss: the layer remembers, for every entry it changed, what the
// entry durably was before the change, and for every file it wrote, the
// bytes that an fsync has made durable. `simulate_power_loss()` rewrites the
// real directory to that durable state: entries created, renamed or removed
// since their directory was last synced go back to what they were, and
// files lose the bytes written since their last fsync. Changes to entries
// the layer never touched, and the contents of renamed directories, are
// outside the model.
class FaultFileSystem final : public FileSystem {
 public:
  enum class FaultKind {
    fail,         // the operation does nothing and fails with `code`
    short_write,  // a write stores and reports only half the bytes offered
                  // (at least one); other operations are unaffected
    crash,        // this operation and every later one fail with EIO and do
                  // nothing, as if the machine had stopped here
  };
  struct Fault {
    std::size_t at = 0;  // 1-based operation number
    FaultKind kind = FaultKind::fail;
    int code = EIO;
  };

  explicit FaultFileSystem(FileSystem& base);
  ~FaultFileSystem() override;

  // Arms one fault, replacing any armed before.
  void arm(Fault fault);
  // From now on, every operation whose name in `operations()` starts with
  // `prefix` ("move /root/instances/", "remove /root/x") fails with `code`
  // and does nothing: a lasting fault on one kind of object, beside the
  // armed one.
  void fail_always(std::string prefix, int code = EIO);
  // Runs `hook` once, right before the first later operation whose name
  // starts with `prefix` goes ahead, with no lock of the layer held: another
  // thread's work, placed at the exact point of a race. The hook's own
  // operations are numbered before the one it preceded.
  void before(std::string prefix, std::function<void()> hook);
  // Disarms the faults, leaves a crash and starts numbering again from 1.
  void reset();

  [[nodiscard]] std::size_t operation_count() const;
  [[nodiscard]] std::vector<std::string> operations() const;

  // Reverts every change that was not synced (see above). Handles opened
  // before the power loss fail with EIO afterwards.
  [[nodiscard]] IoResult<void> simulate_power_loss();

  IoResult<std::unique_ptr<Directory>> open_directory(const std::string& path) override;
  IoResult<std::size_t> create_directories(const std::string& path, FileMode mode) override;

  struct State;  // shared with the handles this layer returns

 private:
  FileSystem& base_;
  std::shared_ptr<State> state_;
};

}  // namespace platform
