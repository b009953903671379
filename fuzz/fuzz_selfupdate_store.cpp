// The self-update store's readers on files of any content in a scratch
// data root: none may crash, hang or leak; an unreadable journal leaves an
// evidence copy byte for byte and stays itself, and the owner's
// cooperative-shutdown lookup only looks at it; a record that reads is
// written back and reads as the same record; a commit gate of any content
// is either kept exactly or replaced by this claim, and no temporary file
// outlives an arbitration.
//
// The first byte chooses, counting modulo 5 from 'a', the file the rest
// becomes:
//   'a' self-update-journal.json
//   'b' current-generation.json
//   'c' self-update-recovery.json
//   'd' self-update-supervision.op-7.json
//   'e' self-update-gate.op-7.handoff.json, beside a journal binding the claim
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/services.hpp"
#include "scratch_dir.hpp"
#include "seed_report.hpp"
#include "selfupdate_handoff/shutdown_binding.hpp"
#include "selfupdate_records/gate_arbitration.hpp"
#include "selfupdate_records/record_store.hpp"
#include "support/real_services.hpp"

namespace su = launcher_core::selfupdate_handoff;
namespace sr = launcher_core::selfupdate_records;
namespace fs = std::filesystem;

namespace {

// Every property in this harness is checked by aborting, so the fuzzer reports any broken rule as
// a crash.
void require(bool ok) {
  if (!ok) std::abort();
}

// The journal reads below pass this as their time, and they expect the evidence copy under the
// name ending ".corrupt.7", the same value.
constexpr std::uint64_t kNow = 7;
const std::string kNonce(64, 'c');
const launcher_core::instances::ProcessIdentity kChild{1700000000123456789u, "boot-5f1c"};

const fs::path& root() {
  // Built once per process; every input reuses the same directory, which the entry point empties
  // first.
  static const fs::path dir = fuzz_scratch::directory() / "root";
  return dir;
}

sr::SelfUpdateLayout layout() { return sr::SelfUpdateLayout::of_root(root()); }

platform::FileSystem& files() { return platform::posix_file_system(); }

void put(const std::string& name, std::string_view bytes) {
  // A temporary ofstream truncates and writes in binary, so the file holds exactly `bytes`,
  // including NULs and an empty input.
  std::ofstream(root() / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get(const std::string& name) {
  std::ifstream in(root() / name, std::ios::binary);
  // Reads the whole file; a missing file gives an empty string, because the failed stream's
  // iterators compare equal at once.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void no_temporary_files() {
  for (const auto& e : fs::directory_iterator(root())) {
    // Any leftover name containing ".tmp." counts as a temporary that outlived the arbitration.
    require(e.path().filename().string().find(".tmp.") == std::string::npos);
  }
}

void journal(std::string_view bytes) {
  put("self-update-journal.json", bytes);
  // The binding lookup runs first, so the check after it proves that the lookup alone never writes
  // evidence.
  const auto binding = su::journal_shutdown_binding(files(), layout());
  require(!fs::exists(root() / "self-update-journal.json.corrupt.7"));
  if (binding) {
    auto parsed = sr::self_update_journal_read_json(bytes);
    require(parsed.has_value());
    const auto bound = sr::journal_bound_child(*parsed);
    // A binding may only come from a journal whose parsed bound child has the same pid, nonce and
    // boot identity.
    require(bound && bound->pid == binding->pid && bound->nonce == binding->nonce &&
            bound->identity.boot_identity == binding->boot_identity);
    fuzz_seed::accepted("shutdown_binding");
  }
  auto read = sr::journal_read(files(), layout(), kNow);
  const bool evidence = fs::exists(root() / "self-update-journal.json.corrupt.7");
  // Whether the read succeeds or not, the journal file itself must keep its exact bytes.
  require(get("self-update-journal.json") == bytes);
  if (!read) {
    // Refused for its content, never for reading a plain small file.
    require(read.error().is<launcher_core::protocol::CoreError::InvalidArgument>());
    // Only a content refusal is allowed here, and it must leave an evidence copy identical to the
    // input.
    require(evidence && get("self-update-journal.json.corrupt.7") == bytes);
    return;
  }
  require(*read && !evidence);
  fuzz_seed::accepted("journal");
  // Only journals that pass journal_validate go through the write-and-reread cycle.
  if (!sr::journal_validate(**read)) return;
  require(sr::journal_write(files(), layout(), **read).has_value());
  auto again = sr::journal_read(files(), layout(), kNow);
  require(again && *again && **again == **read);
}

void pointer(std::string_view bytes) {
  put("current-generation.json", bytes);
  auto read = sr::generation_pointer_read(files(), layout());
  if (!read || !*read) return;
  fuzz_seed::accepted("pointer");
  // The writer is given just the two generations; returning a record equal to the read one shows
  // that nothing else in the pointer survives a read.
  auto written = sr::generation_pointer_write(files(), layout(), (*read)->last_known_good, (*read)->active);
  require(written && *written == **read);
  auto again = sr::generation_pointer_read(files(), layout());
  require(again && *again && **again == **read);
}

void recovery_metadata(std::string_view bytes) {
  put("self-update-recovery.json", bytes);
  auto read = sr::recovery_metadata_read(files(), layout());
  if (!read || !*read) return;
  fuzz_seed::accepted("recovery_metadata");
  require(sr::recovery_metadata_write(files(), layout(), **read).has_value());
  auto again = sr::recovery_metadata_read(files(), layout());
  require(again && *again && **again == **read);
}

void supervision_export(std::string_view bytes) {
  put("self-update-supervision.op-7.json", bytes);
  auto read = sr::supervision_export_read(files(), layout(), "op-7");
  if (!read || !*read) return;
  fuzz_seed::accepted("supervision_export");
  require(sr::supervision_export_write(files(), layout(), **read).has_value());
  auto again = sr::supervision_export_read(files(), layout(), "op-7");
  require(again && *again && **again == **read);
}

void commit_gate(std::string_view bytes) {
  sr::SelfUpdateJournal bound;
  bound.operation_id = "op-7";
  bound.state = "probing";
  bound.source_version = "1";
  bound.target_version = "2";
  // The journal binds op-7 to child 4242 with kChild and kNonce, the same values as the claim
  // built below, so arbitration sees a journal that matches its claim.
  bound.artifact_digest = bound.source_build_identity = bound.target_build_identity = std::string(64, 'a');
  bound.source_generation_path = bound.target_generation_path = bound.active_pointer_path = "/g";
  bound.parent_pid = 1;
  bound.child_pid = 4242;
  bound.child_process_identity = kChild;
  bound.nonce = kNonce;
  require(sr::journal_write(files(), layout(), bound).has_value());
  // The gate is written after the journal, so the journal write cannot touch the fuzzed gate
  // bytes.
  put("self-update-gate.op-7.handoff.json", bytes);
  auto gate = sr::commit_gate_read_json(bytes);
  if (gate && sr::commit_gate_validate(*gate, "op-7")) fuzz_seed::accepted("commit_gate");

  platform::ManualClock clock;
  const platform::Services services = tamctl_test::real_services_with({.files = &files(), .clock = &clock});
  const sr::CommitGate claim = sr::commit_gate_new("terminate", "op-7", 4242, kChild, kNonce);
  // A failing arbitration aborts; a false result means the existing gate was kept.
  auto won = sr::commit_gate_arbitrate(services, layout(), "op-7", sr::GateKind::handoff, claim);
  require(won.has_value());
  const std::string now = get("self-update-gate.op-7.handoff.json");
  if (*won) {
    // A won gate must read back as valid for op-7, with our nonce and this process's pid as
    // claimant.
    auto held = sr::commit_gate_read_json(now);
    require(held && sr::commit_gate_validate(*held, "op-7") && held->nonce == kNonce &&
            held->claimant_pid == platform::ProcessProbe::self_pid());
  } else {
    // When the claim loses, the gate file must be byte for byte what the input put there.
    require(now == bytes);
  }
  no_temporary_files();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte and is skipped.
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::error_code ec;
  // The error_code overload keeps the first run, when no root exists yet, from throwing. Clearing
  // here means no file from an earlier input can affect this one.
  fs::remove_all(root(), ec);
  fs::create_directory(root());
  const std::string_view bytes = input.substr(1);
  // The difference is cast to unsigned char before the modulo: 'f' gives 5 % 5 = 0, the journal,
  // and 'Z' gives (90 - 97) as 249, and 249 % 5 = 4, the commit gate.
  switch (static_cast<unsigned char>(input[0] - 'a') % 5) {
    case 0:
      journal(bytes);
      break;
    case 1:
      pointer(bytes);
      break;
    case 2:
      recovery_metadata(bytes);
      break;
    case 3:
      supervision_export(bytes);
      break;
    default:
      commit_gate(bytes);
      break;
  }
  return 0;
}
