#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/ipc_info.hpp"
#include "json/value.hpp"
#include "owner_client/call_records.hpp"

// Blocking exchanges with another owner on 127.0.0.1, for the self-update
// steps that run on a plain thread (the hand-off, the recovery, a process
// table), never on the runtime's workers: each runs on an event loop of its
// own on the calling thread and ends within its time limits. Every failure
// is none: the callers decide from their own deadlines what an owner that
// does not answer means.
namespace launcher_core::selfupdate_handoff {

// The longest answer line an owner request reads, its line feed counted.
inline constexpr std::size_t kOwnerAnswerLimit = std::size_t{4} << 20;

// Connects to the record's endpoint, has the owner prove the record's token
// (hs1, the proof line at most 4,097 bytes with its line feed), sends one
// request (the record's token, no operation id) and reads one answer line
// of at most `answer_limit` bytes; the connect, each write and each read
// within `timeout`. The payload of a successful answer; none for every
// failure, a refused command and an answer without payload included.
[[nodiscard]] std::optional<json::Value> owner_request_once(const discovery::IpcInfo& record, std::string_view command,
                                                            const json::Value& params, std::chrono::nanoseconds timeout,
                                                            std::size_t answer_limit = kOwnerAnswerLimit);

// One request of command `C` as `owner_request_once` makes it, its params
// and its answer those of the command's row (`owner_client/call_records.hpp`),
// like every other client's call: the payload decoded, none when it does
// not decode.
template <class C>
[[nodiscard]] std::optional<owner_client::ClientPayload<C>> owner_call_once(
    const discovery::IpcInfo& record, const typename C::Request& request, std::chrono::nanoseconds timeout,
    std::size_t answer_limit = kOwnerAnswerLimit) {
  auto payload = owner_request_once(record, C::name, owner_client::params_value<C>(request), timeout, answer_limit);
  if (!payload) return std::nullopt;
  auto decoded = json::from_value<owner_client::ClientPayload<C>>(std::move(*payload));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The first line of a connection in place of the hello (a cooperative-
// shutdown request): connects to `endpoint` ("tcp://" dropped), writes
// `line` (it ends in "\n") and reads one answer line of at most 8 KiB; each
// step within `timeout`. The answer without its line feed, or none.
[[nodiscard]] std::optional<std::string> first_line_exchange(std::string_view endpoint, std::string line,
                                                             std::chrono::nanoseconds timeout);

}  // namespace launcher_core::selfupdate_handoff
