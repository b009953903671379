#pragma once
#include <expected>
#include <functional>
#include <string>

#include "owner_life/life_operations.hpp"
#include "owner_state/owner_lock.hpp"
#include "protocol/core_error.hpp"

// Before a `--daemon` process may serve it must hold the data root's owner
// lock (the pre-election) and be the launcher generation that the
// self-update state selects (the admission). Both run once, on the
// program's main task, before the owner starts.
namespace launcher_core::owner_life {

using protocol::CoreError;

// Which generation serves: this process, another one relaunched as owner,
// or none because a supervised target already serves.
struct GenerationAdmission {
  enum class Kind : std::uint8_t { serve, relaunch, supervised };
  Kind kind = Kind::serve;
  std::string entry;           // the selected generation's executable
  std::string version;         // its version label
  std::string generation_dir;  // its directory (relaunch)
  friend bool operator==(const GenerationAdmission&, const GenerationAdmission&) = default;
};

// Takes the owner lock once; a holder that keeps it is judged by the
// self-update's observer (contend again, revoke, or yield with a
// `LockError`).
// Writes "pre-election observer revoked silent holder {} ({}); acquiring\n"
// after a revocation.
[[nodiscard]] std::expected<owner_state::OwnerLock, CoreError> pre_election(const LifeOperations& services,
                                                                            const std::string& root);

// Decides which generation serves. An executable path that cannot be read
// is `Io` "cannot locate launcher binary: {}" (it is never compared as an
// empty path, which would relaunch); an owner that was itself started as a
// relaunched generation and would relaunch again is `SelfUpdateBlocked`.
// The self-update's recovery runs under `lock` and may give it up to a
// generation it restarts; when it then takes the data root back and this
// process serves, `lock` is the lock it holds at the end. Its watch of a
// restarted generation ends with `Cancelled`, having written and signalled
// nothing more, once `stop` says so (empty: never), or once the watched
// generation was stopped after it finalized.
[[nodiscard]] std::expected<GenerationAdmission, CoreError> owner_admission(const LifeOperations& services,
                                                                            const std::string& root,
                                                                            owner_state::OwnerLock& lock,
                                                                            const std::function<bool()>& stop = {});

[[nodiscard]] std::expected<GenerationAdmission, CoreError> select_owner_generation(
    const LifeOperations& services, const std::string& root, owner_state::OwnerLock& lock, const std::string& exe,
    const std::function<bool()>& stop = {});

[[nodiscard]] std::expected<GenerationAdmission, CoreError> admit_selected_generation(const LifeOperations& services,
                                                                                      const std::string& generation_dir,
                                                                                      const std::string& version,
                                                                                      const std::string& exe);

// Starts the selected generation's executable detached with
// "--owner-daemon", "--root", <root> (and "--dev"), its generation settled
// in the environment it receives. `Io` "bootstrap failed to launch {}: {}".
enum class DevFlag : std::uint8_t { off, on };
[[nodiscard]] std::expected<void, CoreError> relaunch_selected_generation(const LifeOperations& services,
                                                                          const GenerationAdmission& admission,
                                                                          const std::string& root, DevFlag dev);

// The owner start-up's first step: the running executable must be the
// selected generation, verified. An executable outside `<root>/installs`
// passes unless the generation pointer records its generation (a seed used
// where its installer put it); a development run passes.
[[nodiscard]] std::expected<void, CoreError> verify_running_generation(const LifeOperations& services,
                                                                       const std::string& root);
[[nodiscard]] std::expected<void, CoreError> verify_generation_self(const LifeOperations& services,
                                                                    const std::string& root, const std::string& exe);

// Links resolved as far as the path exists, absolute, with the names
// below the deepest existing parent kept as given.
[[nodiscard]] std::string normalize_path(const std::string& path);

}  // namespace launcher_core::owner_life
