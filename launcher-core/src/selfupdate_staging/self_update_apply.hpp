#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "catalog/platform_words.hpp"
#include "network/http_client_settings.hpp"
#include "platform/file_system.hpp"
#include "platform/random_source.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/self_update_records.hpp"
#include "selfupdate_staging/self_update_check.hpp"

// A positive check turned into a staged launcher generation: the payload
// fetched into staging, checked, unpacked, verified, placed as
// `<installs>/launcher-generations/<build identity>` and sealed, then the
// recovery metadata and last the journal "staged" written, so that no
// journal ever names a generation that is not in place. The hand-off
// starts from that journal.
namespace launcher_core::selfupdate_staging {

// The most a payload may declare (1 GiB); 0 is no payload either.
inline constexpr std::uint64_t kLauncherPayloadMaxBytes = std::uint64_t{1} << 30;

// How the payload travels when no overlay stands in for its origin: a
// guarded download whose policy admits the payload URL's origin only, with
// these stalls.
struct PayloadTransport {
  const network::HttpClientSettings& http;
  std::chrono::milliseconds header_stall{std::chrono::seconds{30}};
  std::chrono::milliseconds body_stall{std::chrono::seconds{60}};
};

struct SelfUpdateApplyInput {
  selfupdate_records::SelfUpdateLayout layout;
  SelfUpdateCheckOutcome outcome;  // an update that is available
  std::string operation_id;
  std::string channel;
  // A local directory standing in for the payload's origin: the file the
  // URL's path names beneath it.
  std::optional<std::string> overlay_dir;
  std::uint64_t now_secs = 0;  // `created_at` and `updated_at`
  std::uint32_t parent_pid = 0;
  catalog::OsName os = catalog::OsName::linux;
  catalog::ArchName arch = catalog::ArchName::x86_64;
};

// In this order, the first failure ending the step:
// 1. the pointer (none: `InvalidArgument` "no installed generation
//    pointer; installer repair is required") and the active generation's
//    receipt version, the source version (`installed_receipt_version`);
// 2. the declared size in 1..kLauncherPayloadMaxBytes ("launcher payload
//    declares an unusable size"), before anything is fetched or created;
// 3. the payload streamed into `<root>/staging/selfupdate/<sha256>.tmp`
//    (`payload_to_staging_file`; the staging folder made 0700, `Io`
//    "staging dir create failed at {}: {}");
// 4. `install_launcher_generation_payload` from that file (read as it is unpacked;
//    `Io` "staged payload read failed at {}: {}") through
//    `<sha256>.d` to the target generation, which is placed anew or, when
//    it is there already, verified and reused, never replaced or removed;
//    then sealed;
// 5. the recovery metadata, then the journal "staged" (no child, nonce or
//    failure reason), both naming the same operation, digest, identities
//    and paths.
// The staged payload file is gone when the step returns, whatever the
// outcome (a failed removal is ignored); a failure in 4 may leave the
// extraction directory, which the next apply removes, and a failure in 5 a
// placed generation without a journal, which the next apply reuses.
[[nodiscard]] protocol::SelfUpdateResult<selfupdate_records::SelfUpdateJournal> self_update_apply(
    platform::FileSystem& fs, const SelfUpdateApplyInput& input, const PayloadTransport& transport);

// Before an apply changes anything: `<installs>/launcher-generations`, then
// the data root, are each made with their parents (`Io` "self-update
// preflight: directory not creatable at {}: {}") and shown writable by a
// probe file `.selfupdate-writable.<pid>` holding "writable", written and
// removed (`Io` "self-update preflight: install location is read-only at
// {}: {}", naming the directory). No probe file stays behind.
[[nodiscard]] selfupdate_records::Checked self_update_preflight_writable(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout, std::uint32_t pid);

// "op-selfup-<Unix seconds>-<a version-4 UUID as 32 lowercase hex digits>".
[[nodiscard]] std::string self_update_operation_id(std::uint64_t now_secs, platform::RandomSource& random);

}  // namespace launcher_core::selfupdate_staging
