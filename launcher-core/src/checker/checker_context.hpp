#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "checker/update_targets.hpp"
#include "install/install_store.hpp"
#include "network/http_client_settings.hpp"
#include "platform/random_source.hpp"
#include "protocol/core_error.hpp"
#include "protocol/launcher_settings.hpp"

// What both steps of one update check are given: where the state lives,
// the install store, the poll settings, the trust the documents are held
// to, and the transport of the fetch. Built by the caller for one check.
namespace launcher_core::checker {

enum class CheckerDevMode : std::uint8_t { production, dev };

// How long a fetch may wait for response headers, and for each body chunk
// and (the documents being small) for the whole body.
struct FetchStalls {
  std::chrono::milliseconds header{std::chrono::seconds{30}};
  std::chrono::milliseconds body{std::chrono::seconds{60}};
};

struct CheckerContext {
  // The data root: `update-checker.json` and `trust-store.json` live here.
  std::string state_dir;
  // Read, never written; none: the check cannot be cancelled. Must outlive
  // the check.
  const std::atomic<bool>* cancel = nullptr;
  install::InstallStore store;
  // The settings' poll interval; 0 counts as 1.
  std::uint32_t poll_minutes = 30;
  CheckerDevMode dev_mode = CheckerDevMode::production;
  protocol::RolloutEnrollment enrollment = protocol::RolloutEnrollment::stable;
  // Draws the machine roll of a state file that does not exist yet.
  platform::RandomSource& random;
  network::HttpClientSettings http;
  FetchStalls stalls;

  [[nodiscard]] bool cancelled() const { return cancel != nullptr && cancel->load(); }
};

// Where the trust for verification comes from.
struct CheckerAnchorSource {
  enum class Kind : std::uint8_t {
    persisted,      // the data root's trust store, persisted after each verification
    fixture,        // an anchor built from `key_id` and `public_key_hex`, for one verification
    dev_test_root,  // the development test root, for one verification
  };
  Kind kind = Kind::persisted;
  std::string key_id;
  std::string public_key_hex;

  [[nodiscard]] static CheckerAnchorSource persisted() { return {}; }
  [[nodiscard]] static CheckerAnchorSource dev_test_root() { return {Kind::dev_test_root, {}, {}}; }
  [[nodiscard]] static CheckerAnchorSource fixture(std::string key_id, std::string public_key_hex) {
    return {Kind::fixture, std::move(key_id), std::move(public_key_hex)};
  }
};

struct FetchedDocuments {
  std::string manifest;
  std::string sidecar;
};

// Per target: the documents when both were fetched, else the first
// failure of the two fetches (kept only to be logged). A target without an
// entry was not due.
using ChannelDocuments =
    std::map<std::pair<std::string, std::string>, std::expected<FetchedDocuments, protocol::CoreError>>;

// The target of the checker's log events.
inline constexpr std::string_view kCheckerLogTarget = "launcher_core::checker";

// The check's operation id when it is cancelled.
inline constexpr std::string_view kCheckOperationId = "scheduler-poll";

}  // namespace launcher_core::checker
