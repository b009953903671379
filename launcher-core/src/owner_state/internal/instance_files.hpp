#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "instances/instance_records.hpp"
#include "json/error.hpp"
#include "platform/file_system.hpp"

// Naming and reading the files of `instances/`; for the files of owner/
// only.
namespace launcher_core::owner_state::internal {

// The stem of a name whose extension is exactly "json" (the part before
// the last dot, which must not be the first character), or none.
[[nodiscard]] std::optional<std::string_view> json_record_stem(std::string_view name);

// Why a record could not be read: the file (I/O) or its text (JSON).
struct RecordReadFailure {
  enum class Kind { io, parse } kind = Kind::io;
  std::string text;  // the I/O error's reason, or the reader's display
};

// Reads `name` as an instance record without following a link, refusing
// anything that is not a regular file and any file over the record limit.
[[nodiscard]] std::expected<instances::InstanceRecord, RecordReadFailure> read_instance_record(platform::Directory& dir,
                                                                                               std::string_view name);

}  // namespace launcher_core::owner_state::internal
