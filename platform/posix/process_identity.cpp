/*
 * Reads process and boot facts from /proc to tell whether a pid is alive and to pin down a
 * process's identity by its creation time. read_small_file reports ok, missing or failed, which
 * tells a vanished process apart from a file that cannot be read. parse_proc_stat takes the state,
 * parent, group and start ticks from a stat line. ProcessProbe adds the boot time, cached per boot
 * id under a mutex, to the start ticks divided by the clock rate, giving an absolute creation time
 * in nanoseconds. capture pairs that time with a boot identity, so a pid reused later or after a
 * reboot does not match.
 */
#include "platform/process_identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "platform/posix/unique_fd.hpp"

namespace platform {
namespace {

enum class ReadOutcome { ok, missing, failed };

// Reads a small /proc file; /proc reports size 0, so read until end.
ReadOutcome read_small_file(const std::string& path, std::string& out) {
  // O_NOFOLLOW makes the open fail if the last component is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return (errno == ENOENT || errno == ESRCH) ? ReadOutcome::missing : ReadOutcome::failed;
  posix::UniqueFd file(fd);
  out.clear();
  char buf[4096];
  // Reads at most about 64 KiB: a file still longer at that point is reported as failed rather
  // than cut short.
  while (out.size() < 64 * 1024) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A process that exits between open and read reports ESRCH.
      return errno == ESRCH ? ReadOutcome::missing : ReadOutcome::failed;
    }
    if (n == 0) return ReadOutcome::ok;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return ReadOutcome::failed;
}

template <class T>
bool parse_decimal(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A parse error and any trailing text both fail, so "12x" and "" are rejected.
  return ec == std::errc{} && end == text.data() + text.size();
}

class ProcBootSource final : public BootSource {
 public:
  std::optional<std::string> boot_id() const override {
    std::string text;
    if (read_small_file("/proc/sys/kernel/random/boot_id", text) != ReadOutcome::ok) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
  }

  std::optional<std::int64_t> boot_epoch_seconds() const override {
    std::string text;
    if (read_small_file("/proc/stat", text) != ReadOutcome::ok) return std::nullopt;
    std::string_view rest(text);
    while (!rest.empty()) {
      auto eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
      // The "btime" line gives the boot time in seconds since the epoch; a malformed value ends
      // the search with nullopt rather than trying later lines.
      if (line.starts_with("btime ")) {
        std::int64_t value = 0;
        if (parse_decimal(line.substr(6), value)) return value;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

BootSource& system_boot_source() {
  static ProcBootSource source;
  return source;
}

ProcessProbe& system_process_probe() {
  static ProcessProbe probe;
  return probe;
}

ProcessProbe::ProcessProbe(BootSource& boot, std::string proc_root) : boot_(boot), proc_root_(std::move(proc_root)) {}

std::uint32_t ProcessProbe::self_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // "pid (comm) state ppid ...": comm may hold spaces and ')', so the
  // fields start after the last ')'.
  auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Field 3 is the state, field 22 the start time in clock ticks.
  ProcStat out;
  // Starts at 2 because the pid and comm, fields 1 and 2, lie before the ')'; the first token
  // after it is field 3.
  int field = 2;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto end = rest.find(' ');
    std::string_view token = rest.substr(0, end);
    // rest keeps the separating space, which the next pass strips.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    ++field;
    if (field == 3) {
      if (token.size() != 1) return std::nullopt;
      out.state = token.front();
    } else if (field == 4 || field == 5) {
      std::uint64_t id = 0;
      // The parent pid (field 4) and the group id (field 5) must fit in 32 bits.
      if (!parse_decimal(token, id) || id > UINT32_MAX) return std::nullopt;
      (field == 4 ? out.parent_pid : out.group) = static_cast<std::uint32_t>(id);
    } else if (field == 22) {
      while (!token.empty() && token.back() == '\n') token.remove_suffix(1);
      if (!parse_decimal(token, out.start_ticks)) return std::nullopt;
      // Returns as soon as field 22 parses; a line that ends before it gives nullopt.
      return out;
    }
  }
  return std::nullopt;
}

std::optional<ProcStat> read_proc_stat(std::uint32_t pid) {
  std::string text;
  if (read_small_file("/proc/" + std::to_string(pid) + "/stat", text) != ReadOutcome::ok) return std::nullopt;
  return parse_proc_stat(text);
}

ProcessProbe::StatRead ProcessProbe::read_stat(std::uint32_t pid, ProcStat& out) const {
  std::string text;
  // proc_root_ lets the probe read a tree other than /proc; read_proc_stat above always reads
  // /proc itself.
  switch (read_small_file(proc_root_ + "/" + std::to_string(pid) + "/stat", text)) {
    case ReadOutcome::missing:
      return StatRead::no_process;
    case ReadOutcome::failed:
      return StatRead::unreadable;
    case ReadOutcome::ok:
      break;
  }
  auto stat = parse_proc_stat(text);
  if (!stat) return StatRead::unreadable;
  out = *stat;
  return StatRead::ok;
}

std::optional<std::int64_t> ProcessProbe::pinned_epoch() const {
  std::string id = boot_.boot_id().value_or("");
  std::lock_guard lock(mutex_);
  // Once stored, the epoch for a boot id is reused, so every creation time within one boot shares
  // the same base; with no boot id, all lookups share a single entry.
  if (auto it = epochs_.find(id); it != epochs_.end()) return it->second;
  auto epoch = boot_.boot_epoch_seconds();
  if (!epoch) return std::nullopt;
  epochs_.emplace(id, *epoch);
  return epoch;
}

ProcessLiveness ProcessProbe::liveness(std::uint32_t pid) const {
  // Pids below 2 count as dead without any read.
  if (pid < 2) return ProcessLiveness::dead;
  ProcStat stat;
  switch (read_stat(pid, stat)) {
    case StatRead::no_process:
      return ProcessLiveness::dead;
    case StatRead::unreadable:
      return ProcessLiveness::undetermined;
    case StatRead::ok:
      break;
  }
  // A zombie has exited; only its parent's wait is missing. 'X' is the
  // instant of reaping.
  if (stat.state == 'Z' || stat.state == 'X') return ProcessLiveness::dead;
  return ProcessLiveness::alive;
}

std::optional<Nanos128> ProcessProbe::creation_nanos_of(const ProcStat& stat) const {
  long hz = ::sysconf(_SC_CLK_TCK);
  auto epoch = pinned_epoch();
  if (hz <= 0 || !epoch || *epoch < 0) return std::nullopt;
  // Ticks are multiplied before dividing by hz so fractions of a second survive: epoch 1000, 250
  // ticks at 100 Hz gives 1002.5 seconds, in nanoseconds.
  return static_cast<Nanos128>(*epoch) * kNanosPerSecond +
         static_cast<Nanos128>(stat.start_ticks) * kNanosPerSecond / static_cast<Nanos128>(hz);
}

CreationTimeProbe ProcessProbe::creation_time(std::uint32_t pid) const {
  CreationTimeProbe probe;
  if (pid < 2) {
    probe.state = ProcessLiveness::dead;
    return probe;
  }
  ProcStat stat;
  // Any failed read, including a missing process, leaves the default state, unlike liveness, which
  // reports a missing process as dead.
  if (read_stat(pid, stat) != StatRead::ok) return probe;  // undetermined
  if (stat.state == 'Z' || stat.state == 'X') {
    probe.state = ProcessLiveness::dead;
    return probe;
  }
  probe.state = ProcessLiveness::alive;
  auto nanos = creation_nanos_of(stat);
  if (!nanos) return probe;
  probe.times_known = true;
  probe.creation_nanos = *nanos;
  return probe;
}

std::string ProcessProbe::boot_identity() const {
  auto id = boot_.boot_id();
  // A known boot id is prefixed with "boot-"; without one, kUnknownBootIdentity is returned.
  return id ? "boot-" + *id : std::string(kUnknownBootIdentity);
}

std::optional<CapturedIdentity> ProcessProbe::capture(std::uint32_t pid) const {
  std::string boot = boot_identity();
  CreationTimeProbe probe = creation_time(pid);
  // Requires both a live process and a known creation time; a zombie or any failed read gives
  // nullopt.
  if (probe.state != ProcessLiveness::alive || !probe.times_known) return std::nullopt;
  return CapturedIdentity{probe.creation_nanos, boot.empty() ? std::string("absolute-start") : boot};
}

std::optional<CapturedIdentity> ProcessProbe::capture_unreaped(std::uint32_t pid) const {
  ProcStat stat;
  // Unlike capture, this accepts a zombie ('Z'), whose stat can still be read until it is reaped;
  // only 'X' is refused.
  if (pid < 2 || read_stat(pid, stat) != StatRead::ok || stat.state == 'X') return std::nullopt;
  auto nanos = creation_nanos_of(stat);
  if (!nanos) return std::nullopt;
  std::string boot = boot_identity();
  return CapturedIdentity{*nanos, boot.empty() ? std::string("absolute-start") : boot};
}

std::optional<std::uint64_t> ProcessProbe::start_time_secs(std::uint32_t pid) const {
  CreationTimeProbe probe = creation_time(pid);
  if (probe.state != ProcessLiveness::alive || !probe.times_known) return std::nullopt;
  // Integer division truncates to whole seconds.
  return static_cast<std::uint64_t>(probe.creation_nanos / kNanosPerSecond);
}

}  // namespace platform
