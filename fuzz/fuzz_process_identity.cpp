// How a process is recognised again: the process identity a record keeps
// (read in place inside a larger document, plain or as "or null"), and the
// /proc/<pid>/stat line the probe takes a live process's state and start
// time from.
//
// The first byte chooses, counting modulo 4 from 'a':
//   'a' ChildProcessIdentity in place, then whatever the document holds next;
//   'b' the same where null means none;
//   'c' a stat file's text, as the kernel might give it;
//   'd' a stat line built from the input: a state letter, 8 bytes of start
//       ticks (little-endian), then the command name, any bytes; the parser
//       must give back exactly that state and start time.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "instances/process_identity_record.hpp"
#include "json/json.hpp"
#include "platform/process_identity.hpp"
#include "seed_report.hpp"

namespace j = launcher_core::json;
namespace instances = launcher_core::instances;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// An identity that was read: it fits the 64 bits the record keeps, the text
// it was read from reads as the same identity on its own, and its written
// form reads back in place.
void check_identity(std::string_view consumed, const instances::ProcessIdentity& identity) {
  require(instances::fits_64_bits(identity.process_start_time_nanos));
  auto alone = j::from_text<instances::ChildProcessIdentity>(consumed);
  require(alone && alone->process_start_time_nanos == identity.process_start_time_nanos &&
          alone->boot_identity == identity.boot_identity);
  const std::string written =
      j::to_text(instances::ChildProcessIdentity{identity.process_start_time_nanos, identity.boot_identity});
  j::TextReader again(written);
  auto back = instances::child_process_identity_read_json(again);
  require(back && *back == identity && again.offset() == written.size());
}

void identity_in_place(std::string_view text) {
  j::TextReader reader(text);
  auto identity = instances::child_process_identity_read_json(reader);
  if (!identity) return;
  require(reader.offset() <= text.size());
  check_identity(text.substr(0, reader.offset()), *identity);
  fuzz_seed::accepted("ChildProcessIdentity");
}

void optional_identity_in_place(std::string_view text) {
  j::TextReader reader(text);
  auto identity = instances::deserialize_option_child_process_identity(reader);
  if (!identity) return;
  require(reader.offset() <= text.size());
  if (*identity) {
    check_identity(text.substr(0, reader.offset()), **identity);
    fuzz_seed::accepted("ChildProcessIdentity");
  } else {
    fuzz_seed::accepted("NoProcessIdentity");
  }
}

void stat_text(std::string_view text) {
  if (auto stat = platform::parse_proc_stat(text)) {
    require(stat->state != ' ');
    fuzz_seed::accepted("ProcStat");
  }
}

// The kernel's line: pid, command name in parentheses, state, then the
// numeric fields 4 to 52, of which 22 is the start time.
void stat_line(std::string_view input) {
  if (input.size() < 9) return;
  static constexpr std::string_view kStates = "RSDZTtWXxKPI";
  const char state = kStates[static_cast<std::uint8_t>(input[0]) % kStates.size()];
  std::uint64_t ticks = 0;
  for (int i = 0; i < 8; ++i) ticks |= std::uint64_t{static_cast<std::uint8_t>(input[1 + i])} << (8 * i);
  const std::string_view comm = input.substr(9);
  std::string line = fmt::format("4242 ({}) {}", comm, state);
  for (int field = 4; field <= 52; ++field) line += fmt::format(" {}", field == 22 ? ticks : field * 7);
  line += '\n';
  auto stat = platform::parse_proc_stat(line);
  require(stat && stat->state == state && stat->start_ticks == ticks);
  fuzz_seed::accepted("ProcStatLine");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (static_cast<std::uint8_t>(data[0] - 'a') % 4) {
    case 0:
      identity_in_place(rest);
      break;
    case 1:
      optional_identity_in_place(rest);
      break;
    case 2:
      stat_text(rest);
      break;
    default:
      stat_line(rest);
      break;
  }
  return 0;
}
