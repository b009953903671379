#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "trust/trust_store.hpp"

// `trust-store.json` directly under the data root: provisioned outside this
// program, read by every operation that verifies against production trust,
// written back only by the update checker. Nothing here creates the file
// when it is missing.
namespace launcher_core::trust {

inline constexpr std::string_view kTrustStoreFileName = "trust-store.json";
// A file of exactly this many bytes loads; one byte more is refused.
inline constexpr std::size_t kTrustStoreByteLimit = 65'536;

struct LoadedTrustStore {
  PersistedTrustStore store;
  // Where it was read from: the data root joined with the file name; what
  // `trust_store_persist` takes back.
  std::string path;
};

// Reads `<data_root>/trust-store.json` with `trust_store_read_file`.
[[nodiscard]] TrustResult<LoadedTrustStore> trust_store_load(platform::FileSystem& fs, std::string_view data_root);

// In this order: the file or its directory missing is `NoTrustAnchor`; a
// link, a non-regular file or another read failure "trust store read
// failed: {}"; more than 65,536 bytes (as the open handle's fstat says,
// before reading) "trust store of {} bytes exceeds the {} byte limit";
// bytes that are not one `PersistedTrustStore` "trust store is corrupt or
// has an unknown schema"; a schema other than 1 "trust store has an unknown
// schema version"; an anchor that fails `trust_anchor_new` "trust store
// anchor is invalid" (all `TrustStoreUnavailable`).
[[nodiscard]] TrustResult<PersistedTrustStore> trust_store_read_file(platform::FileSystem& fs, std::string_view path);

// The checks of `trust_store_read_file` after the read, on bytes already in
// memory: the size bound (the size being the bytes' own), the record, the
// schema and the anchor.
[[nodiscard]] TrustResult<PersistedTrustStore> trust_store_parse(std::string_view bytes);

// "<name>.tmp.<pid>-<nanoseconds since the epoch>" beside `path`'s last
// component ("trust-store.json" when it has none).
[[nodiscard]] std::string trust_temp_file_name(std::string_view path, const platform::Clock& clock);

// Writes the store back to `path` without ever leaving a mix: nothing at
// all when the file already holds exactly these bytes (so its modification
// time stays); otherwise an exclusive temporary file beside it is written,
// closed, reopened and synced, renamed over `path`, and the directory
// synced, so the new store (a raised floor) survives a power cut. A
// failure before the rename removes the temporary file this call created
// and leaves the old file as it was: "trust store stage failed: {}",
// "trust store file sync failed: {}", "trust store commit failed: {}" (the
// rename or the directory sync). The directory is never created.
[[nodiscard]] TrustStatus trust_store_persist(platform::FileSystem& fs, const PersistedTrustStore& store,
                                              std::string_view path, const platform::Clock& clock);

}  // namespace launcher_core::trust
