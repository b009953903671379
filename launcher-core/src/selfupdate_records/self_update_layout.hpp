#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the self-update keeps its files. The records lie directly in the
// data root, each under a fixed name; only the launcher generations lie
// under the installs directory. Every name here is one path component: the
// store opens the root once and works by name inside it, so an operation id
// that holds a '/' is refused by the file layer rather than joined into
// another folder.
namespace launcher_core::selfupdate_records {

struct SelfUpdateLayout {
  std::string root;      // the owner's data root
  std::string installs;  // <root>/installs unless the context names another

  // The layout of a data root with its own installs directory.
  [[nodiscard]] static SelfUpdateLayout of_root(const std::string& root);
  friend bool operator==(const SelfUpdateLayout&, const SelfUpdateLayout&) = default;
};

inline constexpr std::string_view kJournalFile = "self-update-journal.json";
inline constexpr std::string_view kPointerFile = "current-generation.json";
inline constexpr std::string_view kRecoveryFile = "self-update-recovery.json";

// The three kinds of commit gate an operation may have.
enum class GateKind : std::uint8_t { handoff, restart, finalize };
// "handoff", "restart", "finalize".
[[nodiscard]] std::string_view gate_kind_word(GateKind kind);

// "self-update-gate.<op>.<kind>.json"
[[nodiscard]] std::string gate_file_name(std::string_view operation_id, GateKind kind);
// The gate's name with ".lock" appended: the file whose whole-file lock
// serialises every read-decide-write on that gate. It is never removed.
[[nodiscard]] std::string gate_lock_file_name(std::string_view operation_id, GateKind kind);
// "self-update-supervision.<op>.json"
[[nodiscard]] std::string supervision_file_name(std::string_view operation_id);

// The operation a record name "<prefix><operation id><suffix>" belongs to;
// none for a name of another form or without an id.
[[nodiscard]] std::optional<std::string_view> operation_of_record_name(std::string_view name, std::string_view prefix,
                                                                       std::string_view suffix);
// "self-update-journal.json.corrupt.<n>": a byte copy of a journal that
// could not be read, kept as evidence.
[[nodiscard]] std::string corrupt_journal_file_name(std::uint64_t n);

// `name` joined to the root, as text: how messages and records (the
// metadata's `active_pointer_path`) name a file of the root.
[[nodiscard]] std::string root_file_path(const SelfUpdateLayout& layout, std::string_view name);
[[nodiscard]] std::string commit_gate_path(const SelfUpdateLayout& layout, std::string_view operation_id,
                                           GateKind kind);
[[nodiscard]] std::string supervision_sidecar_path(const SelfUpdateLayout& layout, std::string_view operation_id);
// <installs>/launcher-generations, and the generation <name> in it.
[[nodiscard]] std::string launcher_generations_dir(const SelfUpdateLayout& layout);
[[nodiscard]] std::string launcher_generation_dir(const SelfUpdateLayout& layout, std::string_view name);
// <root>/staging/selfupdate: where a payload and its extracted tree are
// staged before a generation is placed.
[[nodiscard]] std::string self_update_staging_dir(const SelfUpdateLayout& layout);

// The stage file of a durable record write: the record's name with its last
// extension replaced by "tmp." and a fresh random UUID in 32 lowercase
// hexadecimal digits ("self-update-journal.tmp.<32 digits>"); a name
// without an extension gets ".tmp.<32 digits>" appended.
[[nodiscard]] std::string record_stage_name(std::string_view record_name);

}  // namespace launcher_core::selfupdate_records
