#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Nanoseconds since the Unix epoch need more than 64 bits in the
// arithmetic of the identity rules (and in the records that keep them).
__extension__ typedef unsigned __int128 Nanos128;

inline constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// The boot identity a probe answers when the boot id cannot be read. Two
// identities that differ only because one of them carries it are not
// evidence of two processes.
inline constexpr std::string_view kUnknownBootIdentity = "boot-unknown";

enum class ProcessLiveness : std::uint8_t { dead = 0, alive = 1, undetermined = 2 };

struct CreationTimeProbe {
  ProcessLiveness state = ProcessLiveness::undetermined;
  bool times_known = false;     // the creation time could be read
  Nanos128 creation_nanos = 0;  // since the Unix epoch; 0 unless alive and known
};

// Who a process is, beyond its pid (which the caller holds): when it was
// created and on which boot of this machine.
struct CapturedIdentity {
  Nanos128 process_start_time_nanos = 0;
  std::string boot_identity;

  friend bool operator==(const CapturedIdentity&, const CapturedIdentity&) = default;
};

// What the system says about the current boot. The real source reads
// /proc/sys/kernel/random/boot_id and the "btime" line of /proc/stat; tests
// substitute one whose wall clock steps.
class BootSource {
 public:
  virtual ~BootSource() = default;
  // The kernel's random id of this boot, or none when unreadable.
  [[nodiscard]] virtual std::optional<std::string> boot_id() const = 0;
  // The boot time in whole seconds since the Unix epoch as the kernel
  // derives it from the wall clock now, or none.
  [[nodiscard]] virtual std::optional<std::int64_t> boot_epoch_seconds() const = 0;
};

BootSource& system_boot_source();

// The fields of a /proc/<pid>/stat line that liveness, identity and the
// process tree rest on: the state letter (field 3), the parent's pid and
// the process group (fields 4 and 5) and the start time in clock ticks
// since boot (field 22).
struct ProcStat {
  char state = '?';
  std::uint32_t parent_pid = 0;
  std::uint32_t group = 0;
  std::uint64_t start_ticks = 0;
};

// Reads them from the whole text of a stat file; none when it is not such
// a line. The command name in parentheses may hold any byte, ')' and
// spaces included. Pure: the probe reads the file and hands it here.
[[nodiscard]] std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The stat fields of a running process (a zombie included), or none when
// there is no such process or its stat cannot be read.
[[nodiscard]] std::optional<ProcStat> read_proc_stat(std::uint32_t pid);

// The process probes on which every identity decision rests. A process's
// creation time is its start time in clock ticks since boot (field 22 of
// /proc/<pid>/stat) plus the boot epoch. The kernel recomputes the boot
// epoch from the wall clock, so a stepped clock would shift every creation
// time; the epoch is therefore read once per boot id and pinned, and an
// identity captured before a step still matches after it.
//
// The pin lives in the probe: a program makes one (system_process_probe())
// and passes it to everything that compares identities. Thread-safe; no
// blocking beyond reading small /proc files.
class ProcessProbe {
 public:
  explicit ProcessProbe(BootSource& boot = system_boot_source(), std::string proc_root = "/proc");

  // A pid below 2, a pid naming no process and a zombie are dead; a process
  // whose state cannot be read is undetermined.
  [[nodiscard]] ProcessLiveness liveness(std::uint32_t pid) const;
  [[nodiscard]] CreationTimeProbe creation_time(std::uint32_t pid) const;
  // "boot-<boot id>", or "boot-unknown" when the boot id cannot be read (the
  // same machine then always answers the same, so identities still compare
  // by creation time).
  [[nodiscard]] std::string boot_identity() const;
  // None unless the process is alive and its creation time known.
  [[nodiscard]] std::optional<CapturedIdentity> capture(std::uint32_t pid) const;
  // The same for a process that may have ended but is not reaped yet (a
  // zombie): for a parent that holds its own child unreaped, whose pid no
  // other process can take meanwhile. Its own child's identity is what it
  // was, however early the child ended.
  [[nodiscard]] std::optional<CapturedIdentity> capture_unreaped(std::uint32_t pid) const;
  // Whole seconds since the Unix epoch of the creation time, or none.
  [[nodiscard]] std::optional<std::uint64_t> start_time_secs(std::uint32_t pid) const;
  // This process's own pid.
  [[nodiscard]] static std::uint32_t self_pid();

 private:
  enum class StatRead { ok, no_process, unreadable };
  StatRead read_stat(std::uint32_t pid, ProcStat& out) const;
  std::optional<std::int64_t> pinned_epoch() const;
  // The creation time of the process `stat` describes, or none.
  std::optional<Nanos128> creation_nanos_of(const ProcStat& stat) const;

  BootSource& boot_;
  std::string proc_root_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::int64_t> epochs_;  // boot id -> epoch seconds
};

// The program's probe over the real boot source.
ProcessProbe& system_process_probe();

}  // namespace platform
