// The client's readers of a response line into each command's typed result
// (the envelope with `data` read as that command's payload in the same
// pass), and the activation-status reader of the self-update handoff.
// Whatever reads must write back text that reads as the same envelope, and
// the line read as a parsed value must give the same envelope.
//
// The first byte chooses the payload, counting modulo 22 from 'a': 'a'
// ListGamesResponse ... 'u' DevResolveRuntimeResponse (the order of
// kReaders below), 'v' the activation proof. The line follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/activation_proof.hpp"
#include "protocol/dev_contract.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/games_contract.hpp"
#include "protocol/install_contract.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/migration_contract.hpp"
#include "protocol/news_contract.hpp"
#include "protocol/self_update_contract.hpp"
#include "protocol/settings_contract.hpp"
#include "protocol/snapshot_contract.hpp"
#include "protocol/update_check_contract.hpp"
#include "protocol_round_trip.hpp"
#include "seed_report.hpp"

namespace {

namespace p = launcher_core::protocol;

template <class T>
void read_as(std::string_view name, std::string_view line) {
  launcher_core::json::Result<p::ResponseEnvelope<T>> first;
  const auto* envelope = fuzz_protocol::check_round_trip(line, first);
  if (!envelope) return;
  fuzz_protocol::check_value_path(line, *envelope);
  fuzz_seed::accepted(name);
}

void read_activation_status(std::string_view line) {
  // The handoff's reader is the envelope reader for the proof, nothing else.
  const auto proof = p::read_activation_status_response(line);
  const auto envelope = p::read_response<p::ActivationProof>(line);
  if (proof.has_value() != envelope.has_value()) std::abort();
  if (proof ? !(*proof == *envelope) : proof.error().display() != envelope.error().display()) std::abort();
  read_as<p::ActivationProof>("ActivationProof", line);
}

using Reader = void (*)(std::string_view);

#define LC_FUZZ_READER(T) [](std::string_view line) { read_as<p::T>(#T, line); }
constexpr Reader kReaders[] = {
    LC_FUZZ_READER(ListGamesResponse),
    LC_FUZZ_READER(SnapshotResponse),
    LC_FUZZ_READER(GetSettingsResponse),
    LC_FUZZ_READER(SetSettingsResponse),
    LC_FUZZ_READER(LaunchResponse),
    LC_FUZZ_READER(StopInstanceResponse),
    LC_FUZZ_READER(FocusInstanceResponse),
    LC_FUZZ_READER(ListInstancesResponse),
    LC_FUZZ_READER(InstallUpdateResponse),
    LC_FUZZ_READER(VerifyFilesResponse),
    LC_FUZZ_READER(CheckUpdatesResponse),
    LC_FUZZ_READER(CancelOperationResponse),
    LC_FUZZ_READER(FetchNewsResponse),
    LC_FUZZ_READER(GetNewsResponse),
    LC_FUZZ_READER(GetImportantResponse),
    LC_FUZZ_READER(SelfUpdateCheckResponse),
    LC_FUZZ_READER(ApplySelfUpdateResponse),
    LC_FUZZ_READER(MigrateExistingResponse),
    LC_FUZZ_READER(DevValidateCatalogResponse),
    LC_FUZZ_READER(DevVerifyManifestResponse),
    LC_FUZZ_READER(DevResolveRuntimeResponse),
    read_activation_status,
};
#undef LC_FUZZ_READER
constexpr std::size_t kCount = sizeof kReaders / sizeof kReaders[0];
static_assert(kCount == 22);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  kReaders[static_cast<std::uint8_t>(data[0] - 'a') % kCount](line);
  return 0;
}
